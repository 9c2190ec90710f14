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
#include "trust_io.h"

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

// Where a module file really lies, looked at once for the module and the
// libraries beside it: the checked directory that holds it (the search
// directory, or the one a symbolic link led to), its name (as searched, or
// as /proc tells it after a link), the module's own name there, and the
// directory's manifest.
struct module_site {
    int dirfd = -1;
    const char *dir = nullptr;
    const char *base = nullptr;
    icv_trust::manifest man;
};

// The reason for a file that cannot be mapped to be checked, with err.
const char *unmappable(int &err, char *why, size_t n) {
    err = errno == ENOMEM ? ENOMEM : EINVAL;
    if (err == ENOMEM)
        std::snprintf(why, n, "out of memory: no address space to map it for its checks");
    else
        std::snprintf(why, n, "cannot be read: %s", std::strerror(errno));
    return why;
}

// ---- the libraries beside a module ----------------------------------------

// A library loaded (or found loaded) because a module needs it, under the
// name modules ask for it by. The dynamic loader gives a module whatever
// library of that name the process has already loaded, wherever it came
// from; so a module is loaded only when the library beside it is that same
// file, or one with the same bytes: two directories with different
// libraries of one name never mix in a process. Guarded by registry_lock.
//
// The checked file stays open, and its bytes are compared with another
// library of its name only when one turns up: reading the whole library to
// sum it at its first load cost every process's first open more than all
// the other checks together, for a comparison that most never make. The
// descriptor names the very file the loader mapped, whatever has become of
// its name since, and its bytes are the ones the process runs: only a
// writer the checks trust could change them, and would change the loaded
// pages with them. The comparison is byte for byte, which no two different
// files pass, where a checksum kept at load would be passed by a collision.
struct neighbour {
    neighbour *next;
    dev_t dev;
    ino_t ino;
    int fd; // the checked file, open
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

enum class sameness { same, different, unreadable, no_memory };

// Whether the file open on fd (attributes sb) has the bytes of the mapped
// file.
sameness same_bytes(int fd, const struct stat &sb, const icv_trust::file_view &file) {
    if (static_cast<uint64_t>(sb.st_size) != file.size) return sameness::different;
    icv_trust::file_view other;
    if (!icv_trust::map_view(fd, file.size, other))
        return errno == ENOMEM ? sameness::no_memory : sameness::unreadable;
    return file.size == 0 || std::memcmp(other.data, file.data, file.size) == 0
               ? sameness::same
               : sameness::different;
}

// The known library's file compared with the mapped file: through the
// descriptor kept open, or, should the program have closed it, the path it
// was found at while that still leads to the same file.
sameness same_as_known(const neighbour &known, const icv_trust::file_view &file) {
    struct stat ks;
    if (known.fd >= 0 && fstat(known.fd, &ks) == 0 && ks.st_dev == known.dev &&
        ks.st_ino == known.ino)
        return same_bytes(known.fd, ks, file);
    fd_guard again;
    again.fd = open(known.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (again.fd < 0 || fstat(again.fd, &ks) != 0 || ks.st_dev != known.dev ||
        ks.st_ino != known.ino)
        return sameness::unreadable;
    return same_bytes(again.fd, ks, file);
}

// Whether a loaded object's dynamic section names it `name` (DT_SONAME),
// read from memory with every address inside the object's segments.
bool has_soname(const struct dl_phdr_info *info, const char *name) {
    auto inside = [&](uintptr_t at, uintptr_t len) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr) &p = info->dlpi_phdr[i];
            uintptr_t start = info->dlpi_addr + p.p_vaddr;
            if (p.p_type == PT_LOAD && at >= start && at - start <= p.p_memsz &&
                len <= p.p_memsz - (at - start))
                return true;
        }
        return false;
    };
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &p = info->dlpi_phdr[i];
        if (p.p_type != PT_DYNAMIC) continue;
        uintptr_t at = info->dlpi_addr + p.p_vaddr;
        if (!inside(at, p.p_memsz)) return false;
        const auto *d = reinterpret_cast<const ElfW(Dyn) *>(at);
        uintptr_t strtab = 0, strsz = 0, soname = 0;
        bool named = false;
        for (size_t k = 0; k < p.p_memsz / sizeof *d && d[k].d_tag != DT_NULL; ++k) {
            if (d[k].d_tag == DT_STRTAB) strtab = d[k].d_un.d_ptr;
            if (d[k].d_tag == DT_STRSZ) strsz = d[k].d_un.d_val;
            if (d[k].d_tag == DT_SONAME) {
                soname = d[k].d_un.d_val;
                named = true;
            }
        }
        if (!named || soname >= strsz) return false;
        // The loader rewrites the table's address in place where the
        // section is writable; elsewhere it stays relative to the object.
        if (strtab < info->dlpi_addr) strtab += info->dlpi_addr;
        if (!inside(strtab, strsz)) return false;
        const char *s = reinterpret_cast<const char *>(strtab) + soname;
        size_t len = std::strlen(name);
        return len < strsz - soname && std::memcmp(s, name, len + 1) == 0;
    }
    return false;
}

// The file of a library the process has loaded, not through this library,
// under the name a module asks for (its SONAME, or the file name it was
// found by), as the loader records it ("" if it records none); false if
// there is none. Read from the loader's list, without the search of the
// system's directories that a dlopen of the bare name would make.
bool loaded_elsewhere(const char *name, char *path, size_t n) {
    struct search {
        const char *name;
        char *path;
        size_t n;
        bool found;
    } s{name, path, n, false};
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *ctx) {
            auto &s = *static_cast<search *>(ctx);
            const char *file = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const char *slash = std::strrchr(file, '/');
            if (std::strcmp(slash != nullptr ? slash + 1 : file, s.name) != 0 &&
                !has_soname(info, s.name))
                return 0;
            icv_trust::join(s.path, s.n, {file});
            s.found = true;
            return 1;
        },
        &s);
    return s.found;
}

struct neighbour_walk {
    const module_site &site;
    char *why;
    size_t n;
    bool ok = true;
    int err = EINVAL;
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

bool out_of_memory(neighbour_walk &w, const char *name, const char *what) {
    w.err = ENOMEM;
    return refuse(w, "needs %.64s, which cannot be %s: out of memory", name, what);
}

// The helpers below keep what only some loads need apart from
// bind_neighbour, whose frame lies beneath the loader's: a first open then
// takes a few pages of stack, not a dozen.

// Why the manifest of the directory a link led to (open on holder) refuses
// the library open on fd; null if it does not. no_memory when that was
// memory.
[[gnu::noinline]] const char *linked_manifest_refusal(int fd, int holder,
                                                      const icv_trust::file_view &file,
                                                      char *why, size_t n, bool &no_memory) {
    char real[PATH_MAX];
    const char *listed = nullptr;
    if (!icv_trust::real_dir_of(fd, real, sizeof real, &listed)) return nullptr;
    icv_trust::manifest there;
    icv_trust::read_manifest(holder, real, there);
    no_memory = there.no_memory;
    return icv_trust::manifest_refusal(there, listed, file, why, n);
}

// Whether the library name beside the module (attributes sb, mapped as
// file) may stand for one the process already has, loaded not by this
// library (the program, or a module loaded by hand): it must be the file
// that came from, or have its bytes. True when there is none (loaded set
// false) or it may; false with the walk refused.
[[gnu::noinline]] bool agrees_with_loaded(neighbour_walk &w, const char *name,
                                          const struct stat &sb,
                                          const icv_trust::file_view &file, bool &loaded) {
    char loaded_from[PATH_MAX] = "";
    loaded = loaded_elsewhere(name, loaded_from, sizeof loaded_from);
    if (!loaded) return true;
    fd_guard other;
    struct stat os;
    sameness same = sameness::unreadable;
    if (loaded_from[0] == '/' &&
        (other.fd = open(loaded_from, O_RDONLY | O_CLOEXEC | O_NONBLOCK)) >= 0 &&
        fstat(other.fd, &os) == 0)
        same = os.st_dev == sb.st_dev && os.st_ino == sb.st_ino ? sameness::same
                                                                : same_bytes(other.fd, os, file);
    if (same == sameness::no_memory) return out_of_memory(w, name, "compared");
    if (same == sameness::same) return true;
    return refuse(w, "needs %s, and the one beside it (%s/%s) is not the %s this process "
                     "already has (%s); a module is bound only to the library beside it",
                  name, w.site.dir, name, name, loaded_from[0] ? loaded_from : "of unknown origin");
}

// The same for the one this library loaded for other modules.
bool agrees_with_known(neighbour_walk &w, const neighbour &known, const char *name,
                       const icv_trust::file_view &file) {
    switch (same_as_known(known, file)) {
    case sameness::same:
        return true;
    case sameness::no_memory:
        return out_of_memory(w, name, "compared");
    case sameness::unreadable:
        return refuse(w, "needs %s, and the %s this process already uses (%s) can no longer be "
                         "read to compare it with the one beside it (%s/%s); a module is bound "
                         "only to the library beside it",
                      name, name, known.path, w.site.dir, name);
    case sameness::different:
        break;
    }
    return refuse(w, "needs %s, and the one beside it (%s/%s) is not the %s this process "
                     "already uses (%s); a module is bound only to the library beside it",
                  name, w.site.dir, name, name, known.path);
}

// One library the module needs, by name: from the module's directory,
// checked, or refused.
bool bind_neighbour(const char *name, void *ctx) {
    auto &w = *static_cast<neighbour_walk *>(ctx);
    if (std::strchr(name, '/') != nullptr) return true;
    neighbour *known = neighbour_named(name);
    fd_guard f, holder;
    struct stat sb;
    char reason[320];
    found r = icv_trust::open_checked(w.site.dirfd, w.site.dir, name, f, sb, reason,
                                      sizeof reason, &holder);
    if (r == found::no_file) {
        // The system's libraries (the C library) are the system's search's;
        // but a library of ours that another directory's modules brought
        // in would be taken for this module's own.
        if (known != nullptr)
            return refuse(w, "needs %s beside it in %s, where there is none; this process "
                             "has %s for other modules, and a module is bound only to the "
                             "library beside it",
                          name, w.site.dir, known->path);
        return true;
    }
    if (r == found::refused)
        return refuse(w, "needs %.64s, which is refused: %s", name, reason);
    icv_trust::file_view file;
    if (!icv_trust::map_view(f.fd, static_cast<uint64_t>(sb.st_size), file)) {
        if (errno == ENOMEM) return out_of_memory(w, name, "checked");
        return refuse(w, "needs %.64s, which cannot be read: %s", name, std::strerror(errno));
    }
    if (const char *bad = icv_trust::not_loadable(file, reason, sizeof reason))
        return refuse(w, "needs %.64s, which is refused: %s", name, bad);
    // Beside the module, it is listed in the module's manifest; reached
    // through a link, in that of the directory the link leads to.
    bool no_memory = w.site.man.no_memory;
    const char *bad = holder.fd >= 0
                          ? linked_manifest_refusal(f.fd, holder.fd, file, reason, sizeof reason,
                                                    no_memory)
                          : icv_trust::manifest_refusal(w.site.man, name, file, reason,
                                                        sizeof reason);
    if (bad != nullptr) {
        if (no_memory) w.err = ENOMEM;
        return refuse(w, "needs %.64s, which is refused: %s", name, bad);
    }
    if (std::strlen(w.site.dir) + 1 + std::strlen(name) >= PATH_MAX)
        return refuse(w, "needs %.64s, whose file name is too long", name);
    if (known != nullptr && known->dev == sb.st_dev && known->ino == sb.st_ino) return true;
    if (known != nullptr) return agrees_with_known(w, *known, name, file);
    bool loaded = false;
    if (!agrees_with_loaded(w, name, sb, file, loaded)) return false;
    if (!loaded && icv_trust::load_checked(f.fd, sb, file, RTLD_NOW | RTLD_LOCAL, reason,
                                           sizeof reason, w.err) == nullptr)
        return refuse(w, "needs %.64s, which %s", name, reason);
    auto *x = static_cast<neighbour *>(std::malloc(sizeof(neighbour)));
    if (x == nullptr) return out_of_memory(w, name, "recorded");
    x->next = neighbours;
    x->dev = sb.st_dev;
    x->ino = sb.st_ino;
    x->fd = f.fd;
    f.fd = -1;
    icv_trust::join(x->name, sizeof x->name, {name});
    icv_trust::join(x->path, sizeof x->path, {w.site.dir, "/", name});
    neighbours = x;
    return true;
}

// Loads, from the module's own directory, the libraries the module needs
// that lie there (the code-set library beside the modules), each checked as
// a module is, before the module itself: the module is loaded through
// /proc, so its own search path ("$ORIGIN") names no directory, and the
// loader gives it the library already loaded under the name it needs.
// False with a reason and err when one is refused. Under registry_lock.
bool load_neighbours(const module_site &site, const icv_trust::file_view &module_file,
                     int &err, char *why, size_t n) {
    neighbour_walk w{site, why, n};
    bool readable = icv_trust::for_each_needed(module_file, bind_neighbour, &w);
    if (!readable) {
        std::snprintf(why, n, "a damaged ELF file (dynamic section)");
        return false;
    }
    if (!w.ok) err = w.err;
    return w.ok;
}

template <class T> bool lookup(void *dl, const char *name, T &slot) {
    slot = reinterpret_cast<T>(dlsym(dl, name));
    return slot != nullptr;
}

// Loads the checked file open on fd (identified by sb, mapped as file,
// found at site) and registers it. Null with err EINVAL and a reason in why
// when it is not a usable module, or ENOMEM. Under registry_lock: loading
// under it keeps two threads from registering one file twice; module
// constructors do not call back into this library.
loaded *load_module(int fd, const struct stat &sb, const icv_trust::file_view &file,
                    const module_site &site, int &err, char *why, size_t n) {
    err = EINVAL;
    if (!load_neighbours(site, file, err, why, n)) return nullptr;
    void *dl = icv_trust::load_checked(fd, sb, file, RTLD_NOW | RTLD_LOCAL, why, n, err);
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
        std::snprintf(why, n, "out of memory: cannot record the module loaded");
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

// Checks the module file name open on fd (identified by sb), found in the
// search directory dir (open on dirfd), or in the directory open on
// holder when a link led there, and loads it: its ELF structure, then the
// manifest of the directory that holds it, then the libraries beside it.
// Null with err and a reason in why when it is refused. Under
// registry_lock.
loaded *check_and_load(int fd, const struct stat &sb, int dirfd, const char *dir,
                       const char *name, int holder, int &err, char *why, size_t n) {
    err = EINVAL;
    icv_trust::file_view file;
    if (!icv_trust::map_view(fd, static_cast<uint64_t>(sb.st_size), file)) {
        unmappable(err, why, n);
        return nullptr;
    }
    if (const char *bad = icv_trust::not_loadable(file, why, n)) {
        if (bad != why) std::snprintf(why, n, "%s", bad);
        return nullptr;
    }
    module_site site;
    site.dirfd = dirfd;
    site.dir = dir;
    site.base = name;
    icv_trust::heap_block real;
    if (holder >= 0) {
        // Reached through a link: the directory it leads to, by the name
        // /proc gives it, and the file's own name there.
        site.dirfd = holder;
        real.p = std::malloc(PATH_MAX);
        if (real.p == nullptr) {
            err = ENOMEM;
            std::snprintf(why, n, "out of memory: cannot name the directory it is in");
            return nullptr;
        }
        if (!icv_trust::real_dir_of(fd, static_cast<char *>(real.p), PATH_MAX, &site.base)) {
            std::snprintf(why, n, "not loaded: /proc/self/fd is not available to find the "
                                  "libraries beside the file that was checked");
            return nullptr;
        }
        site.dir = static_cast<const char *>(real.p);
    }
    icv_trust::read_manifest(site.dirfd, site.dir, site.man);
    if (icv_trust::manifest_refusal(site.man, site.base, file, why, n) != nullptr) {
        if (site.man.no_memory) err = ENOMEM;
        return nullptr;
    }
    return load_module(fd, sb, file, site, err, why, n);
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
    fd_guard f, holder;
    struct stat sb;
    found r = icv_trust::open_checked(dirfd, dir, s.file, f, sb, why, sizeof why, &holder);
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
        if (m == nullptr)
            m = check_and_load(f.fd, sb, dirfd, dir, s.file, holder.fd, s.err, why, sizeof why);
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
    icv_trust::join(file, sizeof file, {from, "%", to, ".so"});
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
    icv_trust::join(r.from, sizeof r.from, {from});
    icv_trust::join(r.to, sizeof r.to, {to});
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
        // Out of memory, the search ended at the file it could not load:
        // what failed is that, not the names.
        if (err == ENOMEM) {
            set_last_error(rep.t);
            return nullptr;
        }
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
