// The host library: finds the conversion module for a pair of code-set
// names, loads it once per process and forwards calls to its entry points.
//
// It runs inside other people's programs, so it is written without
// exceptions or the C++ library's allocating containers: every failure is
// an errno, and allocation failure is ENOMEM rather than an abort.
#include <icv/icv.h>
#include <icv/encoding.h>
#include <icv/module.h>

#include "registry.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#ifndef ICV_MODULE_DIR
#error "the build must define ICV_MODULE_DIR, the installed module directory"
#endif

namespace {

// One loaded module file. Records are never freed and modules never
// unloaded: a later open of the same pair is then only a lookup, and a
// record pointer stays valid without holding the lock.
struct module {
    module *next;
    dev_t dev; // identity of the file, so that two paths to one file
    ino_t ino; // (symbolic links, "dir/../dir") share one record
    void *dl;
    unsigned refs; // open handles on this module; guarded by registry_lock
    decltype(&_icv_open) open;
    decltype(&_icv_open_attr) open_attr;
    decltype(&_icv_iconv) iconv;
    decltype(&_icv_close) close;
    decltype(&_icv_iconvctl) ctl;
    decltype(&_icv_iconvstr) iconvstr;
};

pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
module *registry = nullptr;
size_t registry_count = 0;

// Catches use of a closed or foreign handle in the common cases; using a
// freed handle stays undefined.
constexpr unsigned HANDLE_MAGIC = 0x69637631u; // "icv1"

} // namespace

struct icv_handle {
    unsigned magic;
    module *mod;
    void *cd;
};

namespace {

bool name_char_ok(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
           c == ':' || c == '+';
}

// A code-set name becomes part of a file path: no separators, no "..", no
// hidden files, no '%' (which splits the pair in a module's file name).
bool valid_name(const char *s, size_t len) {
    if (len == 0 || len > ICV_CODESET_NAME_MAX || s[0] == '.') return false;
    for (size_t i = 0; i < len; ++i)
        if (!name_char_ok(s[i])) return false;
    return true;
}

bool valid_name(const char *s) {
    if (s == nullptr) return false;
    size_t len = strnlen(s, ICV_CODESET_NAME_MAX + 1);
    return valid_name(s, len);
}

// Copies a valid name in upper case; true when that changed anything.
bool upper_name(const char *s, char (&out)[ICV_CODESET_NAME_MAX + 1]) {
    bool changed = false;
    size_t i = 0;
    for (; s[i] != '\0'; ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            changed = true;
        }
        out[i] = c;
    }
    out[i] = '\0';
    return changed;
}

// Calls fn(dir, length) for each non-empty entry of the search path, in
// order, until fn returns true; returns whether it did.
template <class Fn> bool for_each_dir(Fn fn) {
    // secure_getenv: a set-user-ID program must not load modules from
    // directories its caller chose.
    const char *env = secure_getenv("ICV_MODULE_PATH");
    const char *list = (env != nullptr && *env != '\0') ? env : ICV_MODULE_DIR;
    for (const char *p = list;;) {
        const char *end = strchrnul(p, ':');
        if (end > p && fn(p, static_cast<size_t>(end - p))) return true;
        if (*end == '\0') return false;
        p = end + 1;
    }
}

template <class T> bool lookup(void *dl, const char *name, T &slot) {
    slot = reinterpret_cast<T>(dlsym(dl, name));
    return slot != nullptr;
}

// The record for the module file at path (identified by sb), loading it
// on first use; with hold, one more reference. Null with err set when the
// file is not a usable module (err EINVAL: try the next directory) or
// memory ran out (ENOMEM).
module *registry_get(const char *path, const struct stat &sb, bool hold,
                     int &err) {
    pthread_mutex_lock(&registry_lock);
    module *m = registry;
    while (m != nullptr && !(m->dev == sb.st_dev && m->ino == sb.st_ino))
        m = m->next;
    if (m == nullptr) {
        err = EINVAL;
        // Loading under the lock keeps two threads from registering one
        // file twice; module constructors do not call back into us.
        void *dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (dl != nullptr) {
            module probe{};
            bool ok = lookup(dl, "_icv_open", probe.open) &&
                      lookup(dl, "_icv_open_attr", probe.open_attr) &&
                      lookup(dl, "_icv_iconv", probe.iconv) &&
                      lookup(dl, "_icv_close", probe.close) &&
                      lookup(dl, "_icv_iconvctl", probe.ctl) &&
                      lookup(dl, "_icv_iconvstr", probe.iconvstr);
            if (ok) {
                m = static_cast<module *>(std::malloc(sizeof(module)));
                if (m == nullptr) err = ENOMEM;
            }
            if (m != nullptr) {
                *m = probe;
                m->dev = sb.st_dev;
                m->ino = sb.st_ino;
                m->dl = dl;
                m->next = registry;
                registry = m;
                ++registry_count;
            } else {
                dlclose(dl);
            }
        }
    }
    if (m != nullptr && hold) ++m->refs;
    pthread_mutex_unlock(&registry_lock);
    return m;
}

void registry_release(module *m) {
    pthread_mutex_lock(&registry_lock);
    --m->refs;
    pthread_mutex_unlock(&registry_lock);
}

// The module for the pair, searching every directory; null with err.
module *find_exact(const char *from, const char *to, bool hold, int &err) {
    module *found = nullptr;
    err = EINVAL;
    for_each_dir([&](const char *dir, size_t len) {
        char path[PATH_MAX];
        int n = std::snprintf(path, sizeof path, "%.*s/%s%%%s.so",
                              static_cast<int>(len), dir, from, to);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
        struct stat sb;
        if (stat(path, &sb) != 0 || !S_ISREG(sb.st_mode)) return false;
        found = registry_get(path, sb, hold, err);
        // A file that is not a module hides nothing: go on searching. Out
        // of memory ends the search.
        return found != nullptr || err == ENOMEM;
    });
    return found;
}

// Names as given first; people type "euc-kr" for "EUC-KR".
module *find_module(const char *from, const char *to, bool hold, int &err) {
    module *m = find_exact(from, to, hold, err);
    if (m != nullptr || err == ENOMEM) return m;
    char ufrom[ICV_CODESET_NAME_MAX + 1], uto[ICV_CODESET_NAME_MAX + 1];
    bool changed = upper_name(from, ufrom);
    changed = upper_name(to, uto) || changed;
    if (!changed) return nullptr;
    return find_exact(ufrom, uto, hold, err);
}

icv_t open_common(const char *tocode, const char *fromcode, bool attr,
                  int flags) {
    if (!valid_name(tocode) || !valid_name(fromcode)) {
        errno = EINVAL;
        return ICV_OPEN_FAILED;
    }
    auto *h = static_cast<icv_handle *>(std::calloc(1, sizeof(icv_handle)));
    if (h == nullptr) {
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    int err = 0;
    module *m = find_module(fromcode, tocode, true, err);
    if (m == nullptr) {
        std::free(h);
        errno = err;
        return ICV_OPEN_FAILED;
    }
    void *cd = attr ? m->open_attr(flags, nullptr) : m->open(nullptr);
    if (cd == reinterpret_cast<void *>(-1)) {
        int saved = errno;
        registry_release(m);
        std::free(h);
        errno = saved;
        return ICV_OPEN_FAILED;
    }
    h->magic = HANDLE_MAGIC;
    h->mod = m;
    h->cd = cd;
    return h;
}

bool handle_ok(icv_t cd) {
    return cd != nullptr && cd != ICV_OPEN_FAILED && cd->magic == HANDLE_MAGIC;
}

// A module file name "FROM%TO.so" split into its two valid names.
bool parse_module_name(const char *name, const char *&from, size_t &from_len,
                       const char *&to, size_t &to_len) {
    size_t len = std::strlen(name);
    if (len < 3 || std::strcmp(name + len - 3, ".so") != 0) return false;
    const char *pct = static_cast<const char *>(std::memchr(name, '%', len));
    if (pct == nullptr) return false;
    from = name;
    from_len = static_cast<size_t>(pct - name);
    to = pct + 1;
    to_len = len - 3 - from_len - 1;
    return valid_name(from, from_len) && valid_name(to, to_len);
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
            auto *n = static_cast<pair_entry *>(
                std::realloc(items, ncap * sizeof(pair_entry)));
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

} // namespace

extern "C" {

ICV_API icv_t icv_open(const char *tocode, const char *fromcode) {
    return open_common(tocode, fromcode, false, 0);
}

ICV_API icv_t icv_open_attr(const char *tocode, const char *fromcode,
                            int flags) {
    return open_common(tocode, fromcode, true, flags);
}

ICV_API size_t icv_iconv(icv_t cd, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft) {
    if (!handle_ok(cd)) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    return cd->mod->iconv(cd->cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_API size_t icv_nonidentical(icv_t cd) {
    if (!handle_ok(cd))
        return 0;
    // Every module here is built on the engine, whose handle is its record.
    return static_cast<const conv_state *>(cd->cd)->non_identical_count;
}

ICV_API int icv_close(icv_t cd) {
    if (!handle_ok(cd)) {
        errno = EBADF;
        return -1;
    }
    int saved = errno;
    cd->mod->close(cd->cd);
    cd->magic = 0;
    registry_release(cd->mod);
    std::free(cd);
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
    if (!valid_name(tocode) || !valid_name(fromcode)) {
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

ICV_API int icv_list(void (*cb)(const char *from, const char *to, void *ctx),
                     void *ctx) {
    if (cb == nullptr) {
        errno = EINVAL;
        return -1;
    }
    pair_list pairs;
    for_each_dir([&](const char *dir, size_t len) {
        char path[PATH_MAX];
        int n = std::snprintf(path, sizeof path, "%.*s", static_cast<int>(len),
                              dir);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
        DIR *d = opendir(path);
        if (d == nullptr) return false; // a missing directory offers nothing
        while (struct dirent *e = readdir(d)) {
            const char *from, *to;
            size_t from_len, to_len;
            if (!parse_module_name(e->d_name, from, from_len, to, to_len))
                continue;
            struct stat sb;
            if (fstatat(dirfd(d), e->d_name, &sb, 0) != 0 ||
                !S_ISREG(sb.st_mode))
                continue;
            pairs.add(from, from_len, to, to_len);
            if (pairs.oom) break;
        }
        closedir(d);
        return pairs.oom;
    });
    if (pairs.oom) {
        errno = ENOMEM;
        return -1;
    }
    if (pairs.count > 0)
        std::qsort(pairs.items, pairs.count, sizeof(pair_entry), compare_pairs);
    int reported = 0;
    for (size_t i = 0; i < pairs.count; ++i) {
        if (i > 0 && compare_pairs(&pairs.items[i - 1], &pairs.items[i]) == 0)
            continue;
        cb(pairs.items[i].from, pairs.items[i].to, ctx);
        ++reported;
    }
    return reported;
}

const void *icv_registry_module_of(icv_t cd) {
    return handle_ok(cd) ? cd->mod : nullptr;
}

unsigned icv_registry_refs(const void *mod) {
    pthread_mutex_lock(&registry_lock);
    unsigned refs = static_cast<const module *>(mod)->refs;
    pthread_mutex_unlock(&registry_lock);
    return refs;
}

size_t icv_registry_size(void) {
    pthread_mutex_lock(&registry_lock);
    size_t n = registry_count;
    pthread_mutex_unlock(&registry_lock);
    return n;
}

} // extern "C"
