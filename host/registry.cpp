// The registry of loaded modules: finding the module file for a pair in the
// search directories, checking it (trust.h) and the libraries it needs
// beside it, loading each file once per process, and remembering which
// module a pair of names resolved to, so that a later open of the same pair
// is a lookup in memory.
//
// Modules and the libraries beside them are never unloaded: a record
// pointer stays valid without holding the lock, and a conversion's code
// cannot vanish under it.
#include "host.h"
#include "registry.h"
#include "trust.h"

#include "aliases.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace icv_host {

namespace {

using icv_trust::fd_guard;
using icv_trust::found;

// One loaded module file. Every conversion call reads a record's entry
// points, so a record has cache lines of its own: a neighbouring
// allocation written by one thread (a conversion's state) would otherwise
// slow down the calls of all the others.
struct alignas(64) loaded : module {
    loaded *next;
    dev_t dev; // identity of the file, so that two paths to one file
    ino_t ino; // (symbolic links, "dir/../dir") share one record
    void *dl;
    unsigned refs; // open handles on this module; guarded by registry_lock
};

// Guards the records, the libraries beside them and the resolved pairs.
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
loaded *registry = nullptr;
size_t registry_count = 0;

loaded *registered(const struct stat &sb) {
    loaded *m = registry;
    while (m != nullptr && !(m->dev == sb.st_dev && m->ino == sb.st_ino))
        m = m->next;
    return m;
}

// Why the manifest of the directory that really holds the file open on fd
// refuses it; null when it does not (or there is none).
const char *manifest_check(int fd, const struct stat &sb, char *why, size_t n) {
    char real[PATH_MAX];
    const char *base = nullptr;
    if (!icv_trust::real_dir_of(fd, real, sizeof real, &base)) return nullptr;
    fd_guard dir;
    dir.fd = open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return nullptr;
    return icv_trust::manifest_refusal(dir.fd, real, base, fd,
                                       static_cast<uint64_t>(sb.st_size), why, n);
}

// ---- the libraries beside a module ----------------------------------------

// A library loaded (or found loaded) because a module needs it, under the
// name modules ask for it by. The dynamic loader gives a module whatever
// library of that name the process has already loaded, wherever it came
// from; so a module is loaded only when the library beside it is that same
// file, or one with the same bytes: two directories with different
// libraries of one name never mix in a process. Guarded by registry_lock.
struct neighbour {
    neighbour *next;
    dev_t dev;
    ino_t ino;
    // The content's checksum and size when it was found: a copy elsewhere
    // is compared with these, whatever has become of the file since.
    uint64_t sum;
    off_t size;
    char name[NAME_MAX + 1];
    char path[PATH_MAX]; // where it was found, for messages
};
neighbour *neighbours = nullptr;

neighbour *neighbour_named(const char *name) {
    neighbour *x = neighbours;
    while (x != nullptr && std::strcmp(x->name, name) != 0)
        x = x->next;
    return x;
}

// The checksum of the file open on fd; false when it cannot be read.
bool content_sum(int fd, const struct stat &sb, uint64_t &sum) {
    return icv_trust::file_checksum(fd, static_cast<uint64_t>(sb.st_size), sum);
}

struct neighbour_walk {
    int dirfd;
    const char *dir;
    char *why;
    size_t n;
    bool ok = true;
};

bool refuse(neighbour_walk &w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool refuse(neighbour_walk &w, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(w.why, w.n, fmt, ap);
    va_end(ap);
    w.ok = false;
    return false;
}

// One library the module needs, by name: from the module's directory,
// checked, or refused.
bool bind_neighbour(const char *name, void *ctx) {
    auto &w = *static_cast<neighbour_walk *>(ctx);
    if (std::strchr(name, '/') != nullptr) return true;
    neighbour *known = neighbour_named(name);
    fd_guard f;
    struct stat sb;
    char reason[320];
    found r = icv_trust::open_checked(w.dirfd, w.dir, name, f, sb, reason, sizeof reason);
    if (r == found::no_file) {
        // The system's libraries (the C library) are the system's search's;
        // but a library of ours that another directory's modules brought
        // in would be taken for this module's own.
        if (known != nullptr)
            return refuse(w, "needs %s beside it in %s, where there is none; this process "
                             "has %s for other modules, and a module is bound only to the "
                             "library beside it",
                          name, w.dir, known->path);
        return true;
    }
    if (r == found::refused)
        return refuse(w, "needs %.64s, which is refused: %s", name, reason);
    if (const char *bad = icv_trust::not_loadable(f.fd, static_cast<uint64_t>(sb.st_size),
                                                  reason, sizeof reason))
        return refuse(w, "needs %.64s, which is refused: %s", name, bad);
    if (const char *bad = manifest_check(f.fd, sb, reason, sizeof reason))
        return refuse(w, "needs %.64s, which is refused: %s", name, bad);
    char path[PATH_MAX];
    int len = std::snprintf(path, sizeof path, "%s/%s", w.dir, name);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path)
        return refuse(w, "needs %.64s, whose file name is too long", name);
    if (known != nullptr && known->dev == sb.st_dev && known->ino == sb.st_ino) return true;
    uint64_t sum = 0;
    if (!content_sum(f.fd, sb, sum))
        return refuse(w, "needs %.64s, which cannot be read whole", name);
    if (known != nullptr) {
        if (sum == known->sum && sb.st_size == known->size) return true;
        return refuse(w, "needs %s, and the one beside it (%s) is not the %s this process "
                         "already uses (%s); a module is bound only to the library beside it",
                      name, path, name, known->path);
    }
    // Loaded already, but not by this library (the program, or a module
    // loaded by hand): the same test against the file it came from.
    if (void *h = dlopen(name, RTLD_NOLOAD | RTLD_LAZY)) {
        char loaded_from[PATH_MAX] = "";
        struct link_map *lm = nullptr;
        if (dlinfo(h, RTLD_DI_LINKMAP, &lm) == 0 && lm != nullptr && lm->l_name != nullptr)
            std::snprintf(loaded_from, sizeof loaded_from, "%s", lm->l_name);
        dlclose(h);
        fd_guard other;
        struct stat os;
        uint64_t other_sum = 0;
        bool same = loaded_from[0] == '/' &&
                    (other.fd = open(loaded_from, O_RDONLY | O_CLOEXEC | O_NONBLOCK)) >= 0 &&
                    fstat(other.fd, &os) == 0 &&
                    ((os.st_dev == sb.st_dev && os.st_ino == sb.st_ino) ||
                     (os.st_size == sb.st_size && content_sum(other.fd, os, other_sum) &&
                      other_sum == sum));
        if (!same)
            return refuse(w, "needs %s, and the one beside it (%s) is not the %s this "
                             "process already has (%s); a module is bound only to the "
                             "library beside it",
                          name, path, name, loaded_from[0] ? loaded_from : "of unknown origin");
    } else if (icv_trust::load_checked(f.fd, sb, RTLD_NOW | RTLD_LOCAL, reason,
                                       sizeof reason) == nullptr) {
        return refuse(w, "needs %.64s, which %s", name, reason);
    }
    auto *x = static_cast<neighbour *>(std::malloc(sizeof(neighbour)));
    if (x == nullptr) return refuse(w, "out of memory");
    x->next = neighbours;
    x->dev = sb.st_dev;
    x->ino = sb.st_ino;
    x->sum = sum;
    x->size = sb.st_size;
    std::snprintf(x->name, sizeof x->name, "%s", name);
    std::snprintf(x->path, sizeof x->path, "%s", path);
    neighbours = x;
    return true;
}

// Loads, from the module's own directory, the libraries the module needs
// that lie there (the code-set library beside the modules), each checked as
// a module is, before the module itself: the module is loaded through
// /proc, so its own search path ("$ORIGIN") names no directory, and the
// loader gives it the library already loaded under the name it needs.
// False with a reason when one is refused. Under registry_lock.
bool load_neighbours(int module_fd, char *why, size_t n) {
    // The directory that really holds the module: a module found through
    // a symbolic link needs the libraries beside the file it leads to.
    char dir[PATH_MAX];
    if (!icv_trust::real_dir_of(module_fd, dir, sizeof dir)) {
        std::snprintf(why, n, "not loaded: /proc/self/fd is not available to find the "
                              "libraries beside the file that was checked");
        return false;
    }
    char dir_why[160];
    int dirfd = icv_trust::open_dir(dir, dir_why, sizeof dir_why);
    if (dirfd < 0) {
        std::snprintf(why, n, "its directory %.*s is %s", 96, dir, dir_why);
        return false;
    }
    neighbour_walk w{dirfd, dir, why, n};
    bool readable = icv_trust::for_each_needed(module_fd, bind_neighbour, &w);
    close(dirfd);
    if (!readable) {
        std::snprintf(why, n, "a damaged ELF file (dynamic section)");
        return false;
    }
    return w.ok;
}

template <class T> bool lookup(void *dl, const char *name, T &slot) {
    slot = reinterpret_cast<T>(dlsym(dl, name));
    return slot != nullptr;
}

// Loads the checked file open on fd (identified by sb) and registers it,
// or finds the record another thread registered meanwhile. Null with err
// EINVAL and a reason in why when it is not a usable module, or ENOMEM.
// Under registry_lock: loading under it keeps two threads from registering
// one file twice; module constructors do not call back into this library.
loaded *load_module(int fd, const struct stat &sb, int &err, char *why, size_t n) {
    err = EINVAL;
    if (loaded *m = registered(sb)) return m;
    if (!load_neighbours(fd, why, n)) return nullptr;
    void *dl = icv_trust::load_checked(fd, sb, RTLD_NOW | RTLD_LOCAL, why, n);
    if (dl == nullptr) return nullptr;
    module probe{};
    const char *missing = nullptr;
    auto need = [&](const char *name, auto &slot) {
        if (!lookup(dl, name, slot) && missing == nullptr) missing = name;
    };
    need("_icv_open", probe.open);
    need("_icv_open_attr", probe.open_attr);
    need("_icv_iconv", probe.iconv);
    need("_icv_close", probe.close);
    need("_icv_iconvctl", probe.ctl);
    need("_icv_iconvstr", probe.iconvstr);
    // Optional: the engine's report on the transliteration library, found
    // in the module or the library it runs the engine from.
    (void)lookup(dl, "_generic_iconv_translit_status", probe.translit_status);
    if (missing != nullptr) {
        std::snprintf(why, n, "not a conversion module (no %s)", missing);
        dlclose(dl);
        return nullptr;
    }
    auto *m = static_cast<loaded *>(std::aligned_alloc(alignof(loaded), sizeof(loaded)));
    if (m == nullptr) {
        err = ENOMEM;
        std::snprintf(why, n, "out of memory");
        dlclose(dl);
        return nullptr;
    }
    *m = loaded{};
    static_cast<module &>(*m) = probe;
    m->dev = sb.st_dev;
    m->ino = sb.st_ino;
    m->dl = dl;
    m->next = registry;
    registry = m;
    ++registry_count;
    return m;
}

// ---- the search -------------------------------------------------------------

// What one search for a module found, for the message of a failed open.
struct search_report {
    text t;
    bool dir_notes_done = false; // directories are described on the first pass
};

struct exact_search {
    const char *file;
    bool hold;
    bool notes;
    int &err;
    search_report &rep;
    text missing;
    loaded *m = nullptr;
};

// Adds the directories found lacking the file since the last item, as one
// item, so that the report keeps the search order.
void flush_missing(exact_search &s) {
    if (s.missing.len == 0) return;
    s.rep.t.item("; ", "%s: no such file in %s", s.file, s.missing.data);
    s.missing = text{};
}

// Looks for the module file in one directory; true when the search ends.
bool search_dir(exact_search &s, const char *dir) {
    char why[PATH_MAX + 256];
    bool absent = false;
    int dirfd = icv_trust::open_dir(dir, why, sizeof why, &absent);
    if (dirfd < 0) {
        if (s.notes) {
            flush_missing(s);
            s.rep.t.item("; ", "directory %s: %s%s", dir, why, absent ? "" : ", not searched");
        }
        return false;
    }
    fd_guard f;
    struct stat sb;
    found r = icv_trust::open_checked(dirfd, dir, s.file, f, sb, why, sizeof why);
    if (r == found::no_file) {
        close(dirfd);
        s.missing.item(", ", "%s", dir);
        return false;
    }
    if (r == found::ok) {
        pthread_mutex_lock(&registry_lock);
        loaded *m = registered(sb);
        // A file loaded before passed every check then; its pages are the
        // ones mapped, whatever has happened to its name since.
        if (m == nullptr) {
            const char *bad = icv_trust::not_loadable(f.fd, static_cast<uint64_t>(sb.st_size),
                                                      why, sizeof why);
            if (bad == nullptr && manifest_check(f.fd, sb, why, sizeof why) == nullptr)
                m = load_module(f.fd, sb, s.err, why, sizeof why);
            else if (bad != nullptr && bad != why)
                std::snprintf(why, sizeof why, "%s", bad);
        }
        if (m != nullptr && s.hold) ++m->refs;
        pthread_mutex_unlock(&registry_lock);
        if (m != nullptr) {
            close(dirfd);
            s.m = m;
            return true;
        }
    }
    close(dirfd);
    flush_missing(s);
    s.rep.t.item("; ", "%s in %s: %s", s.file, dir, why);
    // A file that is not a module hides nothing: go on searching. Out of
    // memory ends the search.
    return s.err == ENOMEM;
}

loaded *find_exact(const char *from, const char *to, bool hold, int &err,
                   search_report &rep) {
    err = EINVAL;
    char file[2 * ICV_CODESET_NAME_MAX + 8];
    std::snprintf(file, sizeof file, "%s%%%s.so", from, to);
    exact_search s{file, hold, !rep.dir_notes_done, err, rep, {}, nullptr};
    rep.dir_notes_done = true;
    // The variable's ignored entries are described as they are met, before
    // the directories after them.
    text notes;
    for_each_dir(
        [&](const char *dir, const char *) {
            if (notes.len > 0) {
                flush_missing(s);
                rep.t.item("; ", "%s", notes.data);
                notes = text{};
            }
            return search_dir(s, dir);
        },
        s.notes ? &notes : nullptr);
    if (s.m == nullptr) {
        flush_missing(s);
        if (notes.len > 0) rep.t.item("; ", "%s", notes.data);
    }
    return s.m;
}

// Whether a module file in the search directories names the code set
// (as given, or in upper case) on either side.
bool offered(const char *name) {
    char upper[ICV_CODESET_NAME_MAX + 1];
    upper_name(name, upper);
    bool seen = false;
    for_each_dir(
        [&](const char *dir, const char *) {
            DIR *d = opendir(dir);
            if (d == nullptr) return false;
            while (struct dirent *e = readdir(d)) {
                const char *from, *to;
                size_t from_len, to_len;
                if (!parse_module_name(e->d_name, from, from_len, to, to_len)) continue;
                for (const char *want : {name, static_cast<const char *>(upper)}) {
                    size_t len = std::strlen(want);
                    if ((len == from_len && std::memcmp(from, want, len) == 0) ||
                        (len == to_len && std::memcmp(to, want, len) == 0))
                        seen = true;
                }
            }
            closedir(d);
            return seen;
        },
        nullptr);
    return seen;
}

// ---- the pairs resolved so far ---------------------------------------------

// A successful search is remembered under the names as the caller gave
// them, so that opening a pair again costs no system call. It stays valid
// while ICV_MODULE_PATH keeps the value it was found under (the other
// directories are fixed for the process): the module it names is loaded
// and never unloaded, and its pages are the file that was checked, whatever
// happens to the path later. A file put earlier in the search afterwards is
// seen by pairs not yet opened and by every pair once the variable
// changes; a failed search is not remembered, so a module installed later
// is found by the next open. Guarded by registry_lock.
struct resolved {
    uint64_t key;
    loaded *m;
    char from[ICV_CODESET_NAME_MAX + 1];
    char to[ICV_CODESET_NAME_MAX + 1];
};
constexpr unsigned RESOLVED_MAX = 64;
resolved resolutions[RESOLVED_MAX];
unsigned resolutions_used = 0, resolutions_next = 0;
char *resolved_under = nullptr; // the variable's value they were found under
bool resolutions_valid = true;  // false: no memory to remember the value

uint64_t pair_key(const char *from, const char *to) {
    uint64_t k = icv_trust::checksum(from, std::strlen(from), icv_trust::CHECKSUM_START);
    k = icv_trust::checksum("%", 1, k);
    return icv_trust::checksum(to, std::strlen(to), k);
}

// Makes the remembered pairs those of the variable's present value,
// forgetting them all when it changed; false when they cannot be
// remembered (no memory for the value). Under registry_lock.
bool resolutions_for(const char *env) {
    bool same = env == nullptr ? resolved_under == nullptr
                               : resolved_under != nullptr && std::strcmp(env, resolved_under) == 0;
    if (same && resolutions_valid) return true;
    resolutions_used = resolutions_next = 0;
    std::free(resolved_under);
    resolved_under = env != nullptr ? strdup(env) : nullptr;
    resolutions_valid = env == nullptr || resolved_under != nullptr;
    return resolutions_valid;
}

loaded *resolved_pair(const char *from, const char *to, uint64_t key, const char *env) {
    if (!resolutions_for(env)) return nullptr;
    for (unsigned i = 0; i < resolutions_used; ++i) {
        const resolved &r = resolutions[i];
        if (r.key == key && std::strcmp(r.from, from) == 0 && std::strcmp(r.to, to) == 0)
            return r.m;
    }
    return nullptr;
}

void remember_pair(const char *from, const char *to, uint64_t key, const char *env,
                   loaded *m) {
    if (!resolutions_for(env)) return;
    resolved &r = resolutions[resolutions_next];
    resolutions_next = (resolutions_next + 1) % RESOLVED_MAX;
    if (resolutions_used < RESOLVED_MAX) ++resolutions_used;
    r.key = key;
    r.m = m;
    std::snprintf(r.from, sizeof r.from, "%s", from);
    std::snprintf(r.to, sizeof r.to, "%s", to);
}

} // namespace

module *find_module(const char *from, const char *to, bool hold, int &err) {
    const char *env = module_path_variable();
    uint64_t key = pair_key(from, to);
    pthread_mutex_lock(&registry_lock);
    loaded *m = resolved_pair(from, to, key, env);
    if (m != nullptr && hold) ++m->refs;
    pthread_mutex_unlock(&registry_lock);
    if (m != nullptr) return m;

    // Known names and their aliases are looked up under the canonical name;
    // others as given, then in upper case: people type "euc-kr" for
    // "EUC-KR".
    search_report rep;
    const char *file_from = file_name_of(from), *file_to = file_name_of(to);
    m = find_exact(file_from, file_to, hold, err, rep);
    if (m == nullptr && err != ENOMEM) {
        char ufrom[ICV_CODESET_NAME_MAX + 1], uto[ICV_CODESET_NAME_MAX + 1];
        bool changed = upper_name(file_from, ufrom);
        changed = upper_name(file_to, uto) || changed;
        if (changed) m = find_exact(ufrom, uto, hold, err, rep);
    }
    if (m == nullptr) {
        if (rep.t.len == 0) rep.t.add("no directory to search");
        // A name neither the library nor any module file knows is most
        // likely mistyped: say so first.
        text why;
        for (const char *name : {from, to})
            if (code_set_of(name) == nullptr && !offered(name) &&
                (name == from || std::strcmp(from, to) != 0))
                why.item("; ", "unknown code set '%s'", name);
        why.item("; ", "%s", rep.t.data);
        set_last_error(why);
        return nullptr;
    }
    pthread_mutex_lock(&registry_lock);
    remember_pair(from, to, key, env, static_cast<loaded *>(m));
    pthread_mutex_unlock(&registry_lock);
    return m;
}

void release_module(module *m) {
    pthread_mutex_lock(&registry_lock);
    --static_cast<loaded *>(m)->refs;
    pthread_mutex_unlock(&registry_lock);
}

} // namespace icv_host

// Views for the library's own tests (registry.h).
extern "C" {

unsigned icv_registry_refs(const void *mod) {
    pthread_mutex_lock(&icv_host::registry_lock);
    unsigned refs = static_cast<const icv_host::loaded *>(mod)->refs;
    pthread_mutex_unlock(&icv_host::registry_lock);
    return refs;
}

size_t icv_registry_size(void) {
    pthread_mutex_lock(&icv_host::registry_lock);
    size_t n = icv_host::registry_count;
    pthread_mutex_unlock(&icv_host::registry_lock);
    return n;
}

} // extern "C"
