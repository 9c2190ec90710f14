// The host library's public interface (<icv/icv.h>): opening conversions by
// code-set name, forwarding calls to the module behind a handle, listing
// what the module directories offer, and the descriptions of failures.
//
// It runs inside other people's programs, so it is written without
// exceptions or the C++ library's allocating containers: every failure is
// an errno, and allocation failure is ENOMEM rather than an abort. What a
// file must pass before it is loaded is in trust.h; finding and loading
// modules in registry.cpp.
#include <icv/icv.h>
#include <icv/encoding.h>

#include "aliases.h"
#include "detect.h"
#include "host.h"
#include "registry.h"
#include "trust.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace icv_host {

namespace {

// The description of the calling thread's last failed open.
thread_local char last_error[1024];

} // namespace

void set_last_error(const text &t) {
    std::memcpy(last_error, t.data, t.len);
    last_error[t.len] = '\0';
}

void set_last_error(const char *fmt, ...) {
    text t;
    va_list ap;
    va_start(ap, fmt);
    t.vadd(fmt, ap);
    va_end(ap);
    set_last_error(t);
}

namespace {

icv_t open_common(const char *tocode, const char *fromcode, bool attr, int flags) {
    if (!check_names(tocode, fromcode)) return ICV_OPEN_FAILED;
    icv_handle *h = take_handle();
    if (h == nullptr) {
        set_last_error("out of memory");
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    int err = 0;
    module *m = find_module(fromcode, tocode, true, err);
    void *cd = reinterpret_cast<void *>(-1);
    if (m != nullptr) {
        cd = attr ? m->open_attr(flags, nullptr) : m->open(nullptr);
        if (cd == reinterpret_cast<void *>(-1)) {
            err = errno;
            set_last_error("the module for %s to %s could not open a conversion: %s",
                           fromcode, tocode, std::strerror(err));
            release_module(m);
        }
    }
    if (cd == reinterpret_cast<void *>(-1)) {
        give_back(h);
        errno = err;
        return ICV_OPEN_FAILED;
    }
    h->mod = m;
    h->cd = cd;
    std::snprintf(h->from, sizeof h->from, "%s", file_name_of(fromcode));
    count_open(1);
    h->open.store(1, std::memory_order_release);
    return h;
}

// A pair as one block "FROM\0TO\0", for sorting and dropping duplicates.
struct pair_entry {
    char *from;
    const char *to;
};

int compare_pairs(const void *a, const void *b) {
    auto *x = static_cast<const pair_entry *>(a);
    auto *y = static_cast<const pair_entry *>(b);
    int c = std::strcmp(x->from, y->from);
    return c != 0 ? c : std::strcmp(x->to, y->to);
}

struct pair_list {
    pair_entry *items = nullptr;
    size_t count = 0;
    size_t cap = 0;
    bool oom = false;

    void add(const char *from, size_t from_len, const char *to, size_t to_len) {
        if (count == cap) {
            size_t ncap = cap == 0 ? 16 : cap * 2;
            auto *n = static_cast<pair_entry *>(std::realloc(items, ncap * sizeof(pair_entry)));
            if (n == nullptr) {
                oom = true;
                return;
            }
            items = n;
            cap = ncap;
        }
        auto *block = static_cast<char *>(std::malloc(from_len + to_len + 2));
        if (block == nullptr) {
            oom = true;
            return;
        }
        std::memcpy(block, from, from_len);
        block[from_len] = '\0';
        std::memcpy(block + from_len + 1, to, to_len);
        block[from_len + 1 + to_len] = '\0';
        items[count++] = pair_entry{block, block + from_len + 1};
    }

    ~pair_list() {
        for (size_t i = 0; i < count; ++i)
            std::free(items[i].from);
        std::free(items);
    }
};

// What icv_translit_status last described, per thread.
thread_local char translit_detail[1024];

} // namespace

} // namespace icv_host

using namespace icv_host;

extern "C" {

ICV_API icv_t icv_open(const char *tocode, const char *fromcode) {
    return open_common(tocode, fromcode, false, 0);
}

ICV_API icv_t icv_open_attr(const char *tocode, const char *fromcode, int flags) {
    return open_common(tocode, fromcode, true, flags);
}

namespace {

// After a call that began at start and stopped with EILSEQ: illegal input
// is described for icv_last_error(); a character without an equivalent
// (ICV_NON_ID_STOP) is no illegal input, and is not.
void describe_stop(icv_t cd, const char *start, char **inbuf, size_t *inbytesleft) {
    struct icv_counts k;
    if (cd->mod->ctl(cd->cd, ICV_CTL_GET_COUNTS, &k) == 0 && k.stop == ICV_STOP_NON_IDENTICAL)
        return;
    text t;
    describe_illegal(t, cd->from, reinterpret_cast<const unsigned char *>(*inbuf),
                     static_cast<size_t>(*inbuf - start), *inbytesleft);
    set_last_error(t);
}

} // namespace

ICV_API size_t icv_iconv(icv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                         size_t *outbytesleft) {
    if (!handle_ok(cd)) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    char *start = inbuf != nullptr && inbytesleft != nullptr ? *inbuf : nullptr;
    size_t r = cd->mod->iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
    if (r == static_cast<size_t>(-1) && errno == EILSEQ && start != nullptr) {
        describe_stop(cd, start, inbuf, inbytesleft);
        errno = EILSEQ;
    }
    return r;
}

ICV_API size_t icv_iconv_end(icv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                             size_t *outbytesleft) {
    if (!handle_ok(cd)) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    int end = 1;
    if (cd->mod->ctl(cd->cd, ICV_CTL_SET_END_OF_INPUT, &end) != 0)
        return static_cast<size_t>(-1);
    // No bytes left is still a conversion call: it settles what is held.
    char none = 0;
    char *empty = &none;
    size_t nothing = 0;
    bool given = inbuf != nullptr && *inbuf != nullptr && inbytesleft != nullptr;
    char *start = given ? *inbuf : nullptr;
    size_t r = cd->mod->iconv(cd->cd, given ? inbuf : &empty, given ? inbytesleft : &nothing,
                              outbuf, outbytesleft);
    if (r == static_cast<size_t>(-1)) {
        if (errno == EILSEQ && given) {
            describe_stop(cd, start, inbuf, inbytesleft);
            errno = EILSEQ;
        }
        return r;
    }
    int saved = errno;
    if (cd->mod->iconv(cd->cd, nullptr, nullptr, outbuf, outbytesleft) == static_cast<size_t>(-1))
        return static_cast<size_t>(-1);
    errno = saved;
    return r;
}

ICV_API int icv_counts(icv_t cd, struct icv_counts *out) {
    if (!handle_ok(cd)) {
        errno = EBADF;
        return -1;
    }
    if (out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return cd->mod->ctl(cd->cd, ICV_CTL_GET_COUNTS, out);
}

ICV_API size_t icv_nonidentical(icv_t cd) {
    if (!handle_ok(cd)) return 0;
    // Every module here is built on the engine, whose handle is its record.
    return static_cast<const conv_state *>(cd->cd)->non_identical_count;
}

ICV_API int icv_close(icv_t cd) {
    // Marked closed first, so that of two closes racing for one handle
    // only one goes on.
    int expected = 1;
    if (!in_pool(cd) ||
        !cd->open.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        errno = EBADF;
        return -1;
    }
    int saved = errno;
    cd->mod->close(cd->cd);
    release_module(cd->mod);
    count_open(-1);
    give_back(cd);
    errno = saved;
    return 0;
}

ICV_API int icv_ctl(icv_t cd, int request, void *arg) {
    if (!handle_ok(cd)) {
        errno = EBADF;
        return -1;
    }
    // The module treats a NULL argument as a broken contract and stops the
    // process; a library caller gets an error instead.
    if (arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return cd->mod->ctl(cd->cd, request, arg);
}

ICV_API size_t icv_str(const char *tocode, const char *fromcode, const char *in,
                       size_t *inlen, char *out, size_t *outlen, int flags) {
    if (!check_names(tocode, fromcode)) return static_cast<size_t>(-1);
    // A string the caller says is there but did not give; the module
    // would take the null input for a flush and report success.
    if (inlen == nullptr || outlen == nullptr || (in == nullptr && *inlen != 0) ||
        (out == nullptr && *outlen != 0)) {
        set_last_error("icv_str: %s", inlen == nullptr || outlen == nullptr
                                          ? "a length pointer is NULL"
                                          : "a NULL buffer with a non-zero length");
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    int err = 0;
    // No reference is taken: modules are never unloaded, and the call
    // leaves no handle behind.
    module *m = find_module(fromcode, tocode, false, err);
    if (m == nullptr) {
        errno = err;
        return static_cast<size_t>(-1);
    }
    return m->iconvstr(in, inlen, out, outlen, flags);
}

ICV_API const char *icv_last_error(void) {
    return last_error;
}

ICV_API int icv_translit_status(icv_t cd, const char **detail) {
    if (!handle_ok(cd)) {
        errno = EBADF;
        return -1;
    }
    int state = ICV_TRANSLIT_UNKNOWN;
    translit_detail[0] = '\0';
    if (cd->mod->translit_status != nullptr)
        state = cd->mod->translit_status(translit_detail, sizeof translit_detail);
    else
        std::snprintf(translit_detail, sizeof translit_detail,
                      "the module does not report on its transliteration library");
    if (detail != nullptr) *detail = translit_detail;
    return state;
}

ICV_API const char *icv_canonical_name(const char *name) {
    if (!valid_name(name)) return nullptr;
    const code_set_names *c = code_set_of(name);
    return c != nullptr ? c->canonical : nullptr;
}

ICV_API int icv_aliases(const char *name, void (*cb)(const char *alias, void *ctx),
                        void *ctx) {
    if (cb == nullptr || !valid_name(name)) {
        errno = EINVAL;
        return -1;
    }
    const code_set_names *c = code_set_of(name);
    if (c == nullptr) return 0;
    int n = 0;
    for (const char *a : c->aliases) {
        if (a == nullptr) break;
        cb(a, ctx);
        ++n;
    }
    return n;
}

ICV_API int icv_codesets(void (*cb)(const char *name, const char *const *aliases, void *ctx),
                         void *ctx) {
    if (cb == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int n = 0;
    for (const code_set_names &c : CODE_SETS) {
        // The table's alias array ends at its first null, or at its end.
        constexpr size_t MAX = sizeof c.aliases / sizeof c.aliases[0];
        const char *aliases[MAX + 1];
        size_t k = 0;
        for (; k < MAX && c.aliases[k] != nullptr; ++k)
            aliases[k] = c.aliases[k];
        aliases[k] = nullptr;
        cb(c.canonical, aliases, ctx);
        ++n;
    }
    return n;
}

ICV_API int icv_module_dirs(void (*cb)(const char *dir, const char *source, void *ctx),
                            void *ctx) {
    if (cb == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int n = 0;
    for_each_dir(
        [&](const char *dir, const char *source) {
            cb(dir, source, ctx);
            ++n;
            return false;
        },
        nullptr);
    return n;
}

ICV_API int icv_list(void (*cb)(const char *from, const char *to, void *ctx), void *ctx) {
    if (cb == nullptr) {
        errno = EINVAL;
        return -1;
    }
    pair_list pairs;
    for_each_dir(
        [&](const char *dir, const char *) {
            char why[PATH_MAX + 256];
            int dirfd = icv_trust::open_dir(dir, why, sizeof why);
            if (dirfd < 0) return false; // offers nothing
            DIR *d = fdopendir(dirfd);
            if (d == nullptr) {
                close(dirfd);
                return false;
            }
            // Only what an open would accept is listed; the files are
            // checked as for loading, but not loaded.
            while (struct dirent *e = readdir(d)) {
                const char *from, *to;
                size_t from_len, to_len;
                if (!parse_module_name(e->d_name, from, from_len, to, to_len)) continue;
                icv_trust::fd_guard f;
                struct stat sb;
                if (icv_trust::open_checked(dirfd, dir, e->d_name, f, sb, why, sizeof why) !=
                        icv_trust::found::ok ||
                    icv_trust::not_loadable(f.fd, static_cast<uint64_t>(sb.st_size), why,
                                            sizeof why) != nullptr)
                    continue;
                pairs.add(from, from_len, to, to_len);
                if (pairs.oom) break;
            }
            closedir(d);
            return pairs.oom;
        },
        nullptr);
    if (pairs.oom) {
        errno = ENOMEM;
        return -1;
    }
    if (pairs.count > 0)
        std::qsort(pairs.items, pairs.count, sizeof(pair_entry), compare_pairs);
    int reported = 0;
    for (size_t i = 0; i < pairs.count; ++i) {
        if (i > 0 && compare_pairs(&pairs.items[i - 1], &pairs.items[i]) == 0) continue;
        cb(pairs.items[i].from, pairs.items[i].to, ctx);
        ++reported;
    }
    return reported;
}

// Views for the library's own tests (registry.h).

const void *icv_registry_module_of(icv_t cd) {
    return handle_ok(cd) ? cd->mod : nullptr;
}

size_t icv_registry_live_handles(void) {
    return open_count();
}

} // extern "C"
