// The host library: finds the conversion module for a pair of code-set
// names, checks and loads it once per process, and forwards calls to its
// entry points.
//
// It runs inside other people's programs, so it is written without
// exceptions or the C++ library's allocating containers: every failure is
// an errno, and allocation failure is ENOMEM rather than an abort.
//
// Loading a module runs its code, so a file is loaded only when it is safe
// to: it lies in an absolute search directory, the file and the directory
// that holds it belong to root or to the caller and no one else may write
// them, and it is a complete shared object for this machine (a truncated
// file would make the loader fault on pages past its end). The checks are
// made on the opened descriptor, and the loader is given that same
// descriptor, so the file cannot be swapped between the check and the load.
#include <icv/icv.h>
#include <icv/encoding.h>
#include <icv/module.h>

#include "aliases.h"
#include "registry.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ICV_MODULE_DIR
#error "the build must define ICV_MODULE_DIR, the installed module directory"
#endif
#ifndef ICV_MODULE_RELDIR
#error "the build must define ICV_MODULE_RELDIR, the module directory relative to the library"
#endif

namespace {

// One loaded module file. Records are never freed and modules never
// unloaded: a later open of the same pair is then only a lookup, and a
// record pointer stays valid without holding the lock. Every conversion
// call reads a record's entry points, so a record has cache lines of its
// own: a neighbouring allocation written by one thread (a conversion's
// state) would otherwise slow down the calls of all the others.
struct alignas(64) module {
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

// Guards the module records and the handles' free list.
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
module *registry = nullptr;
size_t registry_count = 0;

} // namespace

struct icv_handle {
    std::atomic<int> open; // 1 from the open until the close that ends it
    module *mod;
    void *cd;
    icv_handle *next_free; // guarded by registry_lock
};

namespace {

// ---- handles ----------------------------------------------------------------

// Handles live in chunks that are never freed: a closed handle goes back to
// a free list and its memory stays the library's, so checking a handle
// never reads memory the allocator has taken back. A value is a handle only
// if it points at an element of a chunk, which is decided by comparing
// addresses, so a foreign pointer is never read either. The check takes no
// lock, and conversion calls on different handles share no written memory.
constexpr unsigned HANDLE_CHUNKS = 40;

size_t chunk_size(unsigned k) {
    return size_t{64} << k;
}

std::atomic<icv_handle *> handle_chunks[HANDLE_CHUNKS];
std::atomic<unsigned> handle_chunk_count{0};
icv_handle *free_head = nullptr, *free_tail = nullptr; // guarded by registry_lock
size_t open_handles = 0;                                // guarded by registry_lock

// Whether p is an element of a chunk; what it holds is not read.
bool in_pool(const void *p) {
    auto addr = reinterpret_cast<uintptr_t>(p);
    unsigned n = handle_chunk_count.load(std::memory_order_acquire);
    for (unsigned k = 0; k < n; ++k) {
        auto base = reinterpret_cast<uintptr_t>(
            handle_chunks[k].load(std::memory_order_relaxed));
        uintptr_t end = base + chunk_size(k) * sizeof(icv_handle);
        if (addr >= base && addr < end)
            return (addr - base) % sizeof(icv_handle) == 0;
    }
    return false;
}

bool handle_ok(icv_t cd) {
    return in_pool(cd) && cd->open.load(std::memory_order_acquire) == 1;
}

// A handle that is not open, from the free list (the one closed longest
// ago, so that a stale value meets a new conversion as late as possible)
// or a new chunk; null when memory ran out. Under registry_lock.
icv_handle *take_handle() {
    if (free_head == nullptr) {
        unsigned k = handle_chunk_count.load(std::memory_order_relaxed);
        if (k == HANDLE_CHUNKS) return nullptr;
        // Whole cache lines, for the reason given at struct module.
        size_t bytes = (chunk_size(k) * sizeof(icv_handle) + 63) / 64 * 64;
        auto *chunk = static_cast<icv_handle *>(std::aligned_alloc(64, bytes));
        if (chunk == nullptr) return nullptr;
        for (size_t i = 0; i < chunk_size(k); ++i) {
            icv_handle *h = new (&chunk[i]) icv_handle();
            h->next_free = i + 1 < chunk_size(k) ? &chunk[i + 1] : nullptr;
        }
        handle_chunks[k].store(chunk, std::memory_order_relaxed);
        handle_chunk_count.store(k + 1, std::memory_order_release);
        free_head = chunk;
        free_tail = &chunk[chunk_size(k) - 1];
    }
    icv_handle *h = free_head;
    free_head = h->next_free;
    if (free_head == nullptr) free_tail = nullptr;
    h->next_free = nullptr;
    return h;
}

// Puts a handle that is no longer open at the end of the free list. Under
// registry_lock.
void give_back(icv_handle *h) {
    if (free_tail != nullptr)
        free_tail->next_free = h;
    else
        free_head = h;
    free_tail = h;
}

// ---- messages ---------------------------------------------------------------

// The description of the calling thread's last failed open.
thread_local char last_error[1024];

// Text built in a fixed buffer; what does not fit is cut and marked.
struct text {
    char data[1024];
    size_t len = 0;
    bool cut = false;

    text() { data[0] = '\0'; }

    void vadd(const char *fmt, va_list ap) {
        if (cut) return;
        int n = std::vsnprintf(data + len, sizeof data - len, fmt, ap);
        if (n < 0) return;
        if (static_cast<size_t>(n) >= sizeof data - len) {
            cut = true;
            len = sizeof data - 1;
            std::memcpy(data + len - 3, "...", 3);
            return;
        }
        len += static_cast<size_t>(n);
    }
    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        vadd(fmt, ap);
        va_end(ap);
    }
    // One more item of a list of items separated by sep.
    __attribute__((format(printf, 3, 4))) void item(const char *sep,
                                                    const char *fmt, ...) {
        if (len > 0) add("%s", sep);
        va_list ap;
        va_start(ap, fmt);
        vadd(fmt, ap);
        va_end(ap);
    }
};

void set_last_error(const text &t) {
    std::memcpy(last_error, t.data, t.len);
    last_error[t.len] = '\0';
}

__attribute__((format(printf, 1, 2))) void set_last_error(const char *fmt, ...) {
    text t;
    va_list ap;
    va_start(ap, fmt);
    t.vadd(fmt, ap);
    va_end(ap);
    set_last_error(t);
}

// ---- names ------------------------------------------------------------------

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

// Records why a name was refused; false when either is invalid.
bool check_names(const char *tocode, const char *fromcode) {
    const char *names[] = {fromcode, tocode};
    for (const char *name : names) {
        if (valid_name(name)) continue;
        if (name == nullptr) {
            set_last_error("no code-set name given (NULL)");
        } else {
            // The message stays one line of plain text whatever the name.
            char shown[ICV_CODESET_NAME_MAX + 1];
            size_t len = strnlen(name, ICV_CODESET_NAME_MAX);
            for (size_t i = 0; i < len; ++i) {
                auto c = static_cast<unsigned char>(name[i]);
                shown[i] = c < 0x20 || c >= 0x7F ? '?' : name[i];
            }
            shown[len] = '\0';
            set_last_error("invalid code-set name '%s%s': a name has 1 to %d "
                           "letters, digits or '-_.:+' and does not start "
                           "with '.'",
                           shown, name[len] != '\0' ? "..." : "",
                           ICV_CODESET_NAME_MAX);
        }
        errno = EINVAL;
        return false;
    }
    return true;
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

// ---- the search directories -------------------------------------------------

// The address of something in this library, to find the library's file.
const char library_anchor = 0;

// The module directory beside the library's own file ("<libdir>/icv"),
// where an installed tree keeps its modules wherever it was installed or
// moved to; empty if the library's place cannot be told.
const char *library_module_dir() {
    static char dir[PATH_MAX];
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        Dl_info info;
        if (dladdr(&library_anchor, &info) == 0 || info.dli_fname == nullptr)
            return;
        char real[PATH_MAX];
        if (realpath(info.dli_fname, real) == nullptr) return;
        char *slash = std::strrchr(real, '/');
        if (slash == nullptr) return;
        *slash = '\0';
        int n = std::snprintf(dir, sizeof dir, "%s/%s", real, ICV_MODULE_RELDIR);
        if (n < 0 || static_cast<size_t>(n) >= sizeof dir) dir[0] = '\0';
    });
    return dir;
}

// Length of a directory name without trailing slashes (but "/" stays).
size_t trimmed(const char *d, size_t len) {
    while (len > 1 && d[len - 1] == '/')
        --len;
    return len;
}

bool same_dir(const char *a, size_t alen, const char *b, size_t blen) {
    alen = trimmed(a, alen);
    blen = trimmed(b, blen);
    return alen == blen && std::memcmp(a, b, alen) == 0;
}

// Whether the search path's entries before `upto` include dir.
bool listed_before(const char *list, const char *upto, const char *dir,
                   size_t len) {
    for (const char *p = list; p != nullptr && p < upto;) {
        const char *end = strchrnul(p, ':');
        if (end > p && *p == '/' && same_dir(p, static_cast<size_t>(end - p), dir, len))
            return true;
        if (*end == '\0') break;
        p = end + 1;
    }
    return false;
}

// Calls fn(dir, source) for each directory to search, in order, until fn
// returns true; returns whether it did. The directories are the absolute
// entries of ICV_MODULE_PATH, then the one beside the library, then the
// one configured at build time, each once. Entries that are ignored are
// described in notes, when given.
template <class Fn> bool for_each_dir(Fn fn, text *notes) {
    // secure_getenv: a set-user-ID program must not load modules from
    // directories its caller chose.
    const char *env = secure_getenv("ICV_MODULE_PATH");
    char dir[PATH_MAX];
    for (const char *p = env; p != nullptr;) {
        const char *end = strchrnul(p, ':');
        size_t len = static_cast<size_t>(end - p);
        // A relative entry would depend on the current directory, which is
        // whatever the program happens to run in; an empty one means the
        // same to many loaders.
        if (len > 0 && *p != '/') {
            if (notes != nullptr)
                notes->item("; ", "ICV_MODULE_PATH entry '%.*s' ignored: not an "
                            "absolute directory",
                            static_cast<int>(len), p);
        } else if (len > 0 && len < sizeof dir && !listed_before(env, p, p, len)) {
            std::memcpy(dir, p, len);
            dir[trimmed(p, len)] = '\0';
            if (fn(static_cast<const char *>(dir), "ICV_MODULE_PATH")) return true;
        }
        if (*end == '\0') break;
        p = end + 1;
    }
    // The other two are skipped where the variable already named them.
    const char *env_end = env != nullptr ? env + std::strlen(env) + 1 : nullptr;
    const char *beside = library_module_dir();
    size_t beside_len = std::strlen(beside);
    if (beside_len > 0 && !listed_before(env, env_end, beside, beside_len) &&
        fn(beside, "library"))
        return true;
    const char *configured = ICV_MODULE_DIR;
    size_t configured_len = std::strlen(configured);
    if (!listed_before(env, env_end, configured, configured_len) &&
        !(beside_len > 0 &&
          same_dir(beside, beside_len, configured, configured_len)) &&
        fn(configured, "configured"))
        return true;
    return false;
}

// ---- checking a file before it is loaded ----------------------------------

// Why no one but root or the caller could have put in or changed a file or
// directory with these attributes; null if so.
const char *untrusted(const struct stat &sb, char *why, size_t size) {
    uid_t me = geteuid();
    if (sb.st_uid != 0 && sb.st_uid != me) {
        std::snprintf(why, size, "owned by user %lu, not by root or the caller",
                      static_cast<unsigned long>(sb.st_uid));
        return why;
    }
    unsigned mode = static_cast<unsigned>(sb.st_mode) & 07777;
    if (sb.st_mode & S_IWOTH) {
        std::snprintf(why, size, "writable by other users (mode %04o)", mode);
        return why;
    }
    // A group of its own (the caller's, or root's) adds no one else.
    if ((sb.st_mode & S_IWGRP) && sb.st_gid != 0 && sb.st_gid != getegid()) {
        std::snprintf(why, size, "writable by group %lu (mode %04o)",
                      static_cast<unsigned long>(sb.st_gid), mode);
        return why;
    }
    return nullptr;
}

// The ELF identity of the objects this process can load: that of this
// library's own image, which the loader has mapped with its header.
struct elf_identity {
    unsigned char cls, data;
    uint16_t machine; // 0: unknown, not checked
};

const elf_identity &own_identity() {
    static elf_identity id;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        id.cls = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
        id.data = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB
                                                            : ELFDATA2MSB;
        id.machine = 0;
        Dl_info info;
        if (dladdr(&library_anchor, &info) != 0 && info.dli_fbase != nullptr) {
            const auto *eh = static_cast<const ElfW(Ehdr) *>(info.dli_fbase);
            if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 &&
                eh->e_ident[EI_CLASS] == id.cls && eh->e_ident[EI_DATA] == id.data)
                id.machine = eh->e_machine;
        }
    });
    return id;
}

bool read_at(int fd, void *buf, size_t n, off_t at) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

// Why the file open on fd, of the given size, is not a complete shared
// object for this machine; null if it is one. Every loadable segment must
// lie inside the file: the loader maps them, and a page past the end of
// the file faults when touched.
const char *not_loadable(int fd, uint64_t size, char *why, size_t n) {
    ElfW(Ehdr) eh;
    unsigned char magic[SELFMAG];
    if (size < SELFMAG || !read_at(fd, magic, SELFMAG, 0) ||
        std::memcmp(magic, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (size < sizeof eh || !read_at(fd, &eh, sizeof eh, 0)) {
        std::snprintf(why, n, "truncated: %llu bytes, less than an ELF header",
                      static_cast<unsigned long long>(size));
        return why;
    }
    const elf_identity &me = own_identity();
    if (eh.e_ident[EI_CLASS] != me.cls)
        return eh.e_ident[EI_CLASS] == ELFCLASS32 ? "a 32-bit ELF file"
                                                   : "not a 32-bit ELF file";
    if (eh.e_ident[EI_DATA] != me.data)
        return "an ELF file of the other byte order";
    if (me.machine != 0 && eh.e_machine != me.machine) {
        std::snprintf(why, n, "an ELF file for another machine (type %u, this "
                      "one is %u)",
                      static_cast<unsigned>(eh.e_machine),
                      static_cast<unsigned>(me.machine));
        return why;
    }
    if (eh.e_type != ET_DYN) return "not a shared object";
    if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 ||
        eh.e_phnum == PN_XNUM)
        return "a damaged ELF file (program header table)";
    uint64_t ph_end = static_cast<uint64_t>(eh.e_phoff) +
                      uint64_t{eh.e_phnum} * sizeof(ElfW(Phdr));
    if (eh.e_phoff > size || ph_end > size) {
        std::snprintf(why, n, "truncated: its program headers end at byte %llu "
                      "of %llu",
                      static_cast<unsigned long long>(ph_end),
                      static_cast<unsigned long long>(size));
        return why;
    }
    bool has_load = false, has_dynamic = false;
    ElfW(Phdr) ph[32];
    for (unsigned i = 0; i < eh.e_phnum;) {
        unsigned k = eh.e_phnum - i < 32 ? eh.e_phnum - i : 32;
        if (!read_at(fd, ph, k * sizeof ph[0],
                     static_cast<off_t>(eh.e_phoff + i * sizeof ph[0])))
            return "unreadable program headers";
        for (unsigned j = 0; j < k; ++j) {
            if (ph[j].p_type != PT_LOAD && ph[j].p_type != PT_DYNAMIC) continue;
            uint64_t off = ph[j].p_offset, len = ph[j].p_filesz;
            if (ph[j].p_type == PT_LOAD) {
                has_load = true;
                if (len > ph[j].p_memsz)
                    return "a damaged ELF file (segment larger on file than in "
                           "memory)";
            } else {
                has_dynamic = true;
            }
            if (off > size || len > size - off) {
                std::snprintf(why, n, "truncated: a %s segment ends at byte "
                              "%llu of %llu",
                              ph[j].p_type == PT_LOAD ? "loadable" : "dynamic",
                              static_cast<unsigned long long>(off + len),
                              static_cast<unsigned long long>(size));
                return why;
            }
        }
        i += k;
    }
    if (!has_load || !has_dynamic) return "not a shared object";
    return nullptr;
}

// ---- the registry of loaded modules ----------------------------------------

template <class T> bool lookup(void *dl, const char *name, T &slot) {
    slot = reinterpret_cast<T>(dlsym(dl, name));
    return slot != nullptr;
}

// The record of a module already loaded from the file identified by sb,
// with one more reference when hold; null if none is.
module *registry_find(const struct stat &sb, bool hold) {
    pthread_mutex_lock(&registry_lock);
    module *m = registry;
    while (m != nullptr && !(m->dev == sb.st_dev && m->ino == sb.st_ino))
        m = m->next;
    if (m != nullptr && hold) ++m->refs;
    pthread_mutex_unlock(&registry_lock);
    return m;
}

// Loads made so far, each under a name of its own; guarded by registry_lock.
unsigned long long load_serial = 0;

// The path under which the loader opens the file on fd: the descriptor's
// own entry in /proc, which names exactly the file that was checked,
// whatever happens to its name meanwhile. The loader takes a path it has
// loaded before for the object loaded then, and descriptor numbers are
// reused, so each load spells the path differently: after the first, the
// bits of serial as "./" (0) and ".//" (1) segments, which the kernel
// ignores.
void loader_name(char *out, size_t size, int fd, unsigned long long serial) {
    size_t len = static_cast<size_t>(std::snprintf(out, size, "/proc/self/fd/"));
    int top = 63;
    while (top >= 0 && !((serial >> top) & 1))
        --top;
    for (int b = top; b >= 0 && len + 4 < size; --b) {
        bool one = (serial >> b) & 1;
        std::memcpy(out + len, one ? ".//" : "./", one ? 3 : 2);
        len += one ? 3 : 2;
    }
    std::snprintf(out + len, size - len, "%d", fd);
}

// ---- libraries a module needs beside it ------------------------------------

struct fd_guard;
enum class found { no_file, refused, ok };
found open_candidate(int dirfd, const char *dir, const char *name, fd_guard &file,
                     struct stat &sb, char *why, size_t n, bool under_lock = false);

// Libraries loaded because a module needs them, by file identity; never
// unloaded, as modules are not. Guarded by registry_lock.
struct neighbour {
    neighbour *next;
    dev_t dev;
    ino_t ino;
    void *dl;
};
neighbour *neighbours = nullptr;

// Calls fn(name) for each library the shared object open on fd names as
// needed (DT_NEEDED), while fn returns true; false when the dynamic section
// cannot be read. The file passed not_loadable(), so its program headers
// are whole.
template <class Fn> bool for_each_needed(int fd, uint64_t size, Fn fn) {
    ElfW(Ehdr) eh;
    if (!read_at(fd, &eh, sizeof eh, 0) || eh.e_phnum > 64)
        return false;
    ElfW(Phdr) ph[64];
    if (!read_at(fd, ph, eh.e_phnum * sizeof ph[0], static_cast<off_t>(eh.e_phoff)))
        return false;
    const ElfW(Phdr) *dyn = nullptr;
    for (unsigned i = 0; i < eh.e_phnum; ++i)
        if (ph[i].p_type == PT_DYNAMIC)
            dyn = &ph[i];
    if (dyn == nullptr)
        return false;
    // A virtual address of the file as an offset in it.
    auto file_offset = [&](uint64_t addr, uint64_t *off) {
        for (unsigned i = 0; i < eh.e_phnum; ++i)
            if (ph[i].p_type == PT_LOAD && addr >= ph[i].p_vaddr &&
                addr - ph[i].p_vaddr < ph[i].p_filesz) {
                *off = addr - ph[i].p_vaddr + ph[i].p_offset;
                return true;
            }
        return false;
    };
    ElfW(Dyn) d[256];
    size_t count = dyn->p_filesz / sizeof d[0];
    if (count > 256)
        count = 256;
    if (!read_at(fd, d, count * sizeof d[0], static_cast<off_t>(dyn->p_offset)))
        return false;
    uint64_t strtab = 0, strsz = 0;
    for (size_t i = 0; i < count && d[i].d_tag != DT_NULL; ++i) {
        if (d[i].d_tag == DT_STRTAB)
            strtab = d[i].d_un.d_ptr;
        if (d[i].d_tag == DT_STRSZ)
            strsz = d[i].d_un.d_val;
    }
    uint64_t str_off = 0;
    if (strtab == 0 || !file_offset(strtab, &str_off) || str_off > size ||
        strsz > size - str_off)
        return false;
    for (size_t i = 0; i < count && d[i].d_tag != DT_NULL; ++i) {
        if (d[i].d_tag != DT_NEEDED || d[i].d_un.d_val >= strsz)
            continue;
        char name[NAME_MAX + 1];
        size_t want = strsz - d[i].d_un.d_val;
        if (want > NAME_MAX)
            want = NAME_MAX;
        if (!read_at(fd, name, want, static_cast<off_t>(str_off + d[i].d_un.d_val)))
            return false;
        name[want] = '\0';
        if (!fn(static_cast<const char *>(name)))
            break;
    }
    return true;
}

// Loads, from the module's own directory, the libraries the module needs
// that lie there (the code-set library beside the modules), each checked as
// a module is, before the module itself. The loader takes a needed library
// that is already loaded under its name instead of searching for it, and
// it could not search the module's directory: the module is loaded through
// /proc, so its own search path ("$ORIGIN") names no directory. Libraries
// that are not there are left to the system's search. False with a reason
// when one that is there is refused.
bool load_neighbours(int module_fd, uint64_t size, char *why, size_t n);

// Loads the checked file open on fd (identified by sb) and registers it,
// or finds the record another thread registered meanwhile. Null with err
// EINVAL and a reason in why when it is not a usable module, or ENOMEM.
module *registry_load(int fd, const struct stat &sb, bool hold, int &err,
                      char *why, size_t n) {
    err = EINVAL;
    pthread_mutex_lock(&registry_lock);
    module *m = registry;
    while (m != nullptr && !(m->dev == sb.st_dev && m->ino == sb.st_ino))
        m = m->next;
    char proc[sizeof "/proc/self/fd/" + 3 * 64 + 16];
    if (m == nullptr) {
        loader_name(proc, sizeof proc, fd, load_serial++);
        struct stat ps;
        if (stat(proc, &ps) != 0 || ps.st_dev != sb.st_dev ||
            ps.st_ino != sb.st_ino) {
            std::snprintf(why, n, "not loaded: /proc/self/fd is not available "
                          "to load the file that was checked");
            pthread_mutex_unlock(&registry_lock);
            return nullptr;
        }
    }
    if (m == nullptr &&
        !load_neighbours(fd, static_cast<uint64_t>(sb.st_size), why, n)) {
        pthread_mutex_unlock(&registry_lock);
        return nullptr;
    }
    if (m == nullptr) {
        // Loading under the lock keeps two threads from registering one
        // file twice; module constructors do not call back into us.
        void *dl = dlopen(proc, RTLD_NOW | RTLD_LOCAL);
        if (dl == nullptr) {
            const char *e = dlerror();
            std::snprintf(why, n, "cannot be loaded: %s", e ? e : "unknown error");
        } else {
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
            if (missing != nullptr) {
                std::snprintf(why, n, "not a conversion module (no %s)", missing);
            } else {
                m = static_cast<module *>(std::aligned_alloc(alignof(module), sizeof(module)));
                if (m == nullptr) {
                    err = ENOMEM;
                    std::snprintf(why, n, "out of memory");
                }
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

// ---- finding a module file --------------------------------------------------

// A file opened for checking, closed when it goes.
struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) close(fd);
    }
};

// Opens a directory to search; -1 with a reason when it does not exist or
// is not trusted.
int open_dir(const char *dir, char *why, size_t n, bool *absent = nullptr) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (absent != nullptr) *absent = errno == ENOENT;
        std::snprintf(why, n, "%s", errno == ENOENT ? "does not exist" : std::strerror(errno));
        return -1;
    }
    struct stat sb;
    char reason[96];
    if (fstat(fd, &sb) != 0) {
        std::snprintf(why, n, "%s", std::strerror(errno));
    } else if (const char *r = untrusted(sb, reason, sizeof reason)) {
        std::snprintf(why, n, "%s", r);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// Opens name in the directory open on dirfd for loading, following a
// symbolic link only to a file in a trusted directory. On ok, file holds
// the descriptor and sb its attributes; on refused, why says why.
found open_candidate(int dirfd, const char *dir, const char *name, fd_guard &file,
                     struct stat &sb, char *why, size_t n, bool under_lock) {
    constexpr int FLAGS = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = openat(dirfd, name, FLAGS);
    char link_note[PATH_MAX + 32] = "";
    if (fd < 0 && errno == ELOOP) {
        // A link is taken for the file it leads to, and that file must pass
        // every check in the directory that really holds it: a link in a
        // trusted directory to a file anyone could have put down is refused.
        char path[PATH_MAX], real[PATH_MAX];
        int len = std::snprintf(path, sizeof path, "%s/%s", dir, name);
        if (len < 0 || static_cast<size_t>(len) >= sizeof path ||
            realpath(path, real) == nullptr) {
            std::snprintf(why, n, "a symbolic link that leads nowhere");
            return found::refused;
        }
        char *slash = std::strrchr(real, '/');
        *slash = '\0';
        const char *real_dir = real[0] != '\0' ? real : "/";
        char reason[128];
        int rdir = open_dir(real_dir, reason, sizeof reason);
        if (rdir < 0) {
            std::snprintf(why, n, "a symbolic link to %s/%s, whose directory is %s",
                          real, slash + 1, reason);
            return found::refused;
        }
        fd = openat(rdir, slash + 1, FLAGS);
        int saved = errno;
        close(rdir);
        std::snprintf(link_note, sizeof link_note, "a symbolic link to %s/%s: ",
                      real, slash + 1);
        errno = saved;
    }
    if (fd < 0) {
        if (errno == ENOENT && link_note[0] == '\0') return found::no_file;
        std::snprintf(why, n, "%scannot be opened: %s", link_note, std::strerror(errno));
        return found::refused;
    }
    file.fd = fd;
    char reason[128];
    const char *r = nullptr;
    if (fstat(fd, &sb) != 0)
        r = std::strerror(errno);
    else if (!S_ISREG(sb.st_mode))
        r = "not a regular file";
    else
        r = untrusted(sb, reason, sizeof reason);
    if (r != nullptr) {
        std::snprintf(why, n, "%s%s", link_note, r);
        return found::refused;
    }
    // A file loaded before passed this; under the registry's lock (a library
    // a module needs) it is checked again rather than looked up.
    if (under_lock || registry_find(sb, false) == nullptr) {
        r = not_loadable(fd, static_cast<uint64_t>(sb.st_size), reason, sizeof reason);
        if (r != nullptr) {
            std::snprintf(why, n, "%s%s", link_note, r);
            return found::refused;
        }
    }
    return found::ok;
}

bool load_neighbours(int module_fd, uint64_t size, char *why, size_t n) {
    // The directory that really holds the module: a module found through
    // a symbolic link needs the libraries beside the file it leads to.
    char self[64], real[PATH_MAX];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", module_fd);
    ssize_t len = readlink(self, real, sizeof real - 1);
    if (len <= 0) {
        std::snprintf(why, n, "not loaded: /proc/self/fd is not available to find "
                      "the libraries beside the file that was checked");
        return false;
    }
    real[len] = '\0';
    char *slash = std::strrchr(real, '/');
    if (slash == nullptr) {
        std::snprintf(why, n, "not loaded: the directory of the file is unknown");
        return false;
    }
    *slash = '\0';
    const char *dir = real[0] != '\0' ? real : "/";
    char dir_why[160];
    int dirfd = open_dir(dir, dir_why, sizeof dir_why);
    if (dirfd < 0) {
        std::snprintf(why, n, "its directory %.*s is %s", 96, dir, dir_why);
        return false;
    }
    bool ok = true;
    bool readable = for_each_needed(module_fd, size, [&](const char *name) {
        if (std::strchr(name, '/') != nullptr)
            return true;
        fd_guard f;
        struct stat sb;
        char reason[256];
        found r = open_candidate(dirfd, dir, name, f, sb, reason, sizeof reason, true);
        if (r == found::no_file)
            return true;
        if (r == found::refused) {
            std::snprintf(why, n, "needs %.*s, which is refused: %.*s", 64, name, 160,
                          reason);
            ok = false;
            return false;
        }
        for (neighbour *x = neighbours; x != nullptr; x = x->next)
            if (x->dev == sb.st_dev && x->ino == sb.st_ino)
                return true;
        char proc[sizeof "/proc/self/fd/" + 3 * 64 + 16];
        loader_name(proc, sizeof proc, f.fd, load_serial++);
        void *dl = dlopen(proc, RTLD_NOW | RTLD_LOCAL);
        auto *x = dl != nullptr ? static_cast<neighbour *>(std::malloc(sizeof(neighbour)))
                                : nullptr;
        if (x == nullptr) {
            const char *e = dl == nullptr ? dlerror() : "out of memory";
            std::snprintf(why, n, "needs %s, which cannot be loaded: %s", name,
                          e != nullptr ? e : "unknown error");
            if (dl != nullptr)
                dlclose(dl);
            ok = false;
            return false;
        }
        *x = neighbour{neighbours, sb.st_dev, sb.st_ino, dl};
        neighbours = x;
        return true;
    });
    close(dirfd);
    if (!readable) {
        std::snprintf(why, n, "a damaged ELF file (dynamic section)");
        return false;
    }
    return ok;
}

// What one search for a module found, for the message of a failed open.
struct search_report {
    text t;
    bool dir_notes_done = false; // directories are described on the first pass
};

// The module for the pair, searching every directory; null with err, and
// what was refused and why added to the report.
module *find_exact(const char *from, const char *to, bool hold, int &err,
                   search_report &rep) {
    module *m = nullptr;
    err = EINVAL;
    char file[2 * ICV_CODESET_NAME_MAX + 8];
    std::snprintf(file, sizeof file, "%s%%%s.so", from, to);
    text missing;
    bool notes = !rep.dir_notes_done;
    rep.dir_notes_done = true;
    for_each_dir(
        [&](const char *dir, const char *) {
            char why[PATH_MAX + 256];
            bool absent = false;
            int dirfd = open_dir(dir, why, sizeof why, &absent);
            if (dirfd < 0) {
                if (notes)
                    rep.t.item("; ", "directory %s: %s%s", dir, why,
                               absent ? "" : ", not searched");
                return false;
            }
            fd_guard f;
            struct stat sb;
            found r = open_candidate(dirfd, dir, file, f, sb, why, sizeof why);
            close(dirfd);
            if (r == found::no_file) {
                missing.item(", ", "%s", dir);
                return false;
            }
            if (r == found::ok) {
                m = registry_find(sb, hold);
                if (m == nullptr) m = registry_load(f.fd, sb, hold, err, why, sizeof why);
                if (m != nullptr) return true;
            }
            rep.t.item("; ", "%s in %s: %s", file, dir, why);
            // A file that is not a module hides nothing: go on searching.
            // Out of memory ends the search.
            return err == ENOMEM;
        },
        notes ? &rep.t : nullptr);
    if (m == nullptr && missing.len > 0)
        rep.t.item("; ", "%s: no such file in %s", file, missing.data);
    return m;
}

// Known names and their aliases are looked up under the canonical name;
// others as given, then in upper case: people type "euc-kr" for "EUC-KR".
module *find_module(const char *from, const char *to, bool hold, int &err,
                    search_report &rep) {
    if (const icv_host::code_set_names *c = icv_host::code_set_of(from))
        from = c->canonical;
    if (const icv_host::code_set_names *c = icv_host::code_set_of(to))
        to = c->canonical;
    module *m = find_exact(from, to, hold, err, rep);
    if (m != nullptr || err == ENOMEM) return m;
    char ufrom[ICV_CODESET_NAME_MAX + 1], uto[ICV_CODESET_NAME_MAX + 1];
    bool changed = upper_name(from, ufrom);
    changed = upper_name(to, uto) || changed;
    if (!changed) return nullptr;
    return find_exact(ufrom, uto, hold, err, rep);
}

module *find_or_report(const char *from, const char *to, bool hold, int &err) {
    search_report rep;
    module *m = find_module(from, to, hold, err, rep);
    if (m == nullptr) {
        if (rep.t.len == 0) rep.t.add("no directory to search");
        set_last_error(rep.t);
    }
    return m;
}

icv_t open_common(const char *tocode, const char *fromcode, bool attr,
                  int flags) {
    if (!check_names(tocode, fromcode)) return ICV_OPEN_FAILED;
    pthread_mutex_lock(&registry_lock);
    icv_handle *h = take_handle();
    pthread_mutex_unlock(&registry_lock);
    if (h == nullptr) {
        set_last_error("out of memory");
        errno = ENOMEM;
        return ICV_OPEN_FAILED;
    }
    int err = 0;
    module *m = find_or_report(fromcode, tocode, true, err);
    void *cd = reinterpret_cast<void *>(-1);
    if (m != nullptr) {
        cd = attr ? m->open_attr(flags, nullptr) : m->open(nullptr);
        if (cd == reinterpret_cast<void *>(-1)) {
            err = errno;
            set_last_error("the module for %s to %s could not open a conversion: %s",
                           fromcode, tocode, std::strerror(err));
            registry_release(m);
        }
    }
    if (cd == reinterpret_cast<void *>(-1)) {
        pthread_mutex_lock(&registry_lock);
        give_back(h);
        pthread_mutex_unlock(&registry_lock);
        errno = err;
        return ICV_OPEN_FAILED;
    }
    h->mod = m;
    h->cd = cd;
    pthread_mutex_lock(&registry_lock);
    ++open_handles;
    pthread_mutex_unlock(&registry_lock);
    h->open.store(1, std::memory_order_release);
    return h;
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
    registry_release(cd->mod);
    pthread_mutex_lock(&registry_lock);
    --open_handles;
    give_back(cd);
    pthread_mutex_unlock(&registry_lock);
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
    int err = 0;
    // No reference is taken: modules are never unloaded, and the call
    // leaves no handle behind.
    module *m = find_or_report(fromcode, tocode, false, err);
    if (m == nullptr) {
        errno = err;
        return static_cast<size_t>(-1);
    }
    return m->iconvstr(in, inlen, out, outlen, flags);
}

ICV_API const char *icv_last_error(void) {
    return last_error;
}

ICV_API const char *icv_canonical_name(const char *name) {
    if (!valid_name(name))
        return nullptr;
    const icv_host::code_set_names *c = icv_host::code_set_of(name);
    return c != nullptr ? c->canonical : nullptr;
}

ICV_API int icv_aliases(const char *name, void (*cb)(const char *alias, void *ctx),
                        void *ctx) {
    if (cb == nullptr || !valid_name(name)) {
        errno = EINVAL;
        return -1;
    }
    const icv_host::code_set_names *c = icv_host::code_set_of(name);
    if (c == nullptr)
        return 0;
    int n = 0;
    for (const char *a : c->aliases) {
        if (a == nullptr)
            break;
        cb(a, ctx);
        ++n;
    }
    return n;
}

ICV_API int icv_module_dirs(void (*cb)(const char *dir, const char *source,
                                       void *ctx),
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

ICV_API int icv_list(void (*cb)(const char *from, const char *to, void *ctx),
                     void *ctx) {
    if (cb == nullptr) {
        errno = EINVAL;
        return -1;
    }
    pair_list pairs;
    for_each_dir(
        [&](const char *dir, const char *) {
            char why[PATH_MAX + 256];
            int dirfd = open_dir(dir, why, sizeof why);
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
                if (!parse_module_name(e->d_name, from, from_len, to, to_len))
                    continue;
                fd_guard f;
                struct stat sb;
                if (open_candidate(dirfd, dir, e->d_name, f, sb, why, sizeof why) !=
                    found::ok)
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

size_t icv_registry_live_handles(void) {
    pthread_mutex_lock(&registry_lock);
    size_t n = open_handles;
    pthread_mutex_unlock(&registry_lock);
    return n;
}

} // extern "C"
