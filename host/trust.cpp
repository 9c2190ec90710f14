// The checks a file passes before this project loads it: who could have
// written it (owner, mode bits, ACLs), loading it through the descriptor
// that was checked, and the checksums of an installed directory's manifest.
// Whether it is a sound ELF object is trust_elf.cpp's. See trust.h.
#include "trust.h"
#include "trust_io.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace icv_trust {

fd_guard::~fd_guard() {
    if (fd >= 0) close(fd);
}

file_view::~file_view() {
    if (size > 0) munmap(const_cast<unsigned char *>(data), size);
}

bool map_view(int fd, uint64_t size, file_view &file) {
    if (size == 0) return true;
    if (size > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return false;
    file.data = static_cast<const unsigned char *>(p);
    file.size = size;
    return true;
}

namespace {

// ---- who could have written it ----------------------------------------------

// The POSIX ACL as the kernel stores it in the extended attributes
// system.posix_acl_access and system.posix_acl_default: a version word,
// then entries of tag, permissions and user or group id, little-endian.
constexpr uint32_t ACL_VERSION = 2;
constexpr uint16_t TAG_USER = 0x02, TAG_GROUP = 0x08,
                   TAG_MASK = 0x10, TAG_OTHER = 0x20;
constexpr uint16_t PERM_WRITE = 0x02;
constexpr size_t ACL_MAX_ENTRIES = 256;

uint32_t le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
           uint32_t{p[3]} << 24;
}

uint16_t le16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Why the ACL in the attribute `name` of fd lets someone other than root
// or the caller write; null if it does not or there is none. A named entry
// grants only what the mask allows, as the kernel applies it.
const char *acl_refusal(int fd, const char *name, const char *what, char *why,
                        size_t n) {
    unsigned char buf[4 + 8 * ACL_MAX_ENTRIES];
    ssize_t len = fgetxattr(fd, name, buf, sizeof buf);
    if (len < 0) {
        if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)
            return nullptr; // no ACL: the mode bits say it all
        if (errno == ERANGE) {
            std::snprintf(why, n, "its %s has more than %zu entries", what,
                          ACL_MAX_ENTRIES);
        } else {
            std::snprintf(why, n, "its %s cannot be read: %s", what, std::strerror(errno));
        }
        return why;
    }
    if (len < 4 || (len - 4) % 8 != 0 || le32(buf) != ACL_VERSION) {
        std::snprintf(why, n, "its %s is not in a form this library reads", what);
        return why;
    }
    size_t count = static_cast<size_t>(len - 4) / 8;
    uint16_t mask = 0x7;
    for (size_t i = 0; i < count; ++i)
        if (le16(buf + 4 + 8 * i) == TAG_MASK)
            mask = le16(buf + 4 + 8 * i + 2);
    uid_t me = geteuid();
    gid_t my_group = getegid();
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *e = buf + 4 + 8 * i;
        uint16_t tag = le16(e), perm = le16(e + 2);
        uint32_t id = le32(e + 4);
        bool writes = (tag == TAG_OTHER ? perm : perm & mask) & PERM_WRITE;
        if (!writes) continue;
        if (tag == TAG_USER && id != 0 && id != me) {
            std::snprintf(why, n, "writable by user %lu through its %s",
                          static_cast<unsigned long>(id), what);
            return why;
        }
        if (tag == TAG_GROUP && id != 0 && id != my_group) {
            std::snprintf(why, n, "writable by group %lu through its %s",
                          static_cast<unsigned long>(id), what);
            return why;
        }
        // The access ACL's other and owning-group entries are the mode
        // bits, checked already; a default ACL's are what files made in
        // the directory will have.
        if (tag == TAG_OTHER) {
            std::snprintf(why, n, "writable by other users through its %s", what);
            return why;
        }
    }
    return nullptr;
}

} // namespace

const char *untrusted(int fd, const struct stat &sb, char *why, size_t n) {
    uid_t me = geteuid();
    if (sb.st_uid != 0 && sb.st_uid != me) {
        std::snprintf(why, n, "owned by user %lu, not by root or the caller",
                      static_cast<unsigned long>(sb.st_uid));
        return why;
    }
    unsigned mode = static_cast<unsigned>(sb.st_mode) & 07777;
    if (sb.st_mode & S_IWOTH) {
        std::snprintf(why, n, "writable by other users (mode %04o)", mode);
        return why;
    }
    // A group of its own (the caller's, or root's) adds no one else.
    if ((sb.st_mode & S_IWGRP) && sb.st_gid != 0 && sb.st_gid != getegid()) {
        std::snprintf(why, n, "writable by group %lu (mode %04o)",
                      static_cast<unsigned long>(sb.st_gid), mode);
        return why;
    }
    if (const char *r = acl_refusal(fd, "system.posix_acl_access", "ACL", why, n))
        return r;
    if (S_ISDIR(sb.st_mode))
        return acl_refusal(fd, "system.posix_acl_default", "default ACL", why, n);
    return nullptr;
}

int open_dir(const char *dir, char *why, size_t n, bool *absent) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (absent != nullptr) *absent = errno == ENOENT;
        std::snprintf(why, n, "%s", errno == ENOENT ? "does not exist" : std::strerror(errno));
        return -1;
    }
    struct stat sb;
    char reason[128];
    if (fstat(fd, &sb) != 0) {
        std::snprintf(why, n, "%s", std::strerror(errno));
    } else if (const char *r = untrusted(fd, sb, reason, sizeof reason)) {
        std::snprintf(why, n, "%s", r);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

namespace {

constexpr int OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Opens the file the symbolic link name in dir leads to, in the directory
// that really holds it once that directory passes the checks: a link in a
// trusted directory to a file anyone could have put down is refused. The
// descriptor, or -1 with errno; why then begins with what the link leads to
// ("a symbolic link to ...: "). Refused set when the link cannot be
// followed, why saying why. Apart from open_checked, which every load
// calls, so that its buffers take no room on the stack beneath the loader.
[[gnu::noinline]] int open_through_link(const char *dir, const char *name, fd_guard *holder,
                                        char *why, size_t n, bool &refused) {
    char path[PATH_MAX], real[PATH_MAX];
    int len = std::snprintf(path, sizeof path, "%s/%s", dir, name);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path || realpath(path, real) == nullptr) {
        std::snprintf(why, n, "a symbolic link that leads nowhere");
        refused = true;
        return -1;
    }
    char *slash = std::strrchr(real, '/');
    *slash = '\0';
    const char *real_dir = real[0] != '\0' ? real : "/";
    char reason[160];
    int rdir = open_dir(real_dir, reason, sizeof reason);
    if (rdir < 0) {
        std::snprintf(why, n, "a symbolic link to %s/%s, whose directory is %s", real, slash + 1,
                      reason);
        refused = true;
        return -1;
    }
    int fd = openat(rdir, slash + 1, OPEN_FLAGS);
    int saved = errno;
    if (holder != nullptr && fd >= 0)
        holder->fd = rdir;
    else
        close(rdir);
    std::snprintf(why, n, "a symbolic link to %s/%s: ", real, slash + 1);
    errno = saved;
    return fd;
}

} // namespace

found open_checked(int dirfd, const char *dir, const char *name, fd_guard &file,
                   struct stat &sb, char *why, size_t n, fd_guard *holder) {
    int fd = openat(dirfd, name, OPEN_FLAGS);
    size_t note = 0; // the length of a link's description at the start of why
    if (fd < 0 && errno == ELOOP) {
        bool refused = false;
        fd = open_through_link(dir, name, holder, why, n, refused);
        if (refused) return found::refused;
        note = std::strlen(why);
    }
    if (fd < 0) {
        if (errno == ENOENT && note == 0) return found::no_file;
        std::snprintf(why + note, n - note, "cannot be opened: %s", std::strerror(errno));
        return found::refused;
    }
    file.fd = fd;
    char reason[160];
    const char *r = nullptr;
    if (fstat(fd, &sb) != 0)
        r = std::strerror(errno);
    else if (!S_ISREG(sb.st_mode))
        r = "not a regular file";
    else
        r = untrusted(fd, sb, reason, sizeof reason);
    if (r != nullptr) {
        std::snprintf(why + note, n - note, "%s", r);
        return found::refused;
    }
    return found::ok;
}

found open_checked_path(const char *path, fd_guard &file, struct stat &sb,
                        char *why, size_t n) {
    const char *slash = std::strrchr(path, '/');
    if (path[0] != '/' || slash == nullptr || slash[1] == '\0') {
        std::snprintf(why, n, "not an absolute file name");
        return found::refused;
    }
    char dir[PATH_MAX];
    size_t len = static_cast<size_t>(slash - path);
    if (len >= sizeof dir) {
        std::snprintf(why, n, "a directory name too long");
        return found::refused;
    }
    std::memcpy(dir, path, len);
    dir[len == 0 ? 1 : len] = '\0';
    if (len == 0) dir[0] = '/';
    char reason[160];
    bool absent = false;
    int dirfd = open_dir(dir, reason, sizeof reason, &absent);
    if (dirfd < 0) {
        if (absent) return found::no_file;
        std::snprintf(why, n, "its directory %s is %s", dir, reason);
        return found::refused;
    }
    found r = open_checked(dirfd, dir, slash + 1, file, sb, why, n);
    close(dirfd);
    return r;
}

namespace {

// The address of something in this image, which names its loads.
const char image_anchor = 0;

// Loads made so far by this image, each under a name of its own.
std::atomic<unsigned long long> load_serial{0};

// The path under which the loader opens the file on fd: the descriptor's
// own entry in /proc, which names exactly the file that was checked. The
// loader takes a path it has loaded before for the object loaded then, and
// descriptor numbers are reused, so no two loads may spell it alike: the
// bits of this image's address, then of the load's serial, are written as
// "./" (0) and ".//" (1) segments, which the kernel ignores. Every image
// that links these checks (the host library, the engine) so has names of
// its own.
void loader_name(char *out, size_t size, int fd, unsigned long long serial) {
    join(out, size, {"/proc/self/fd/"});
    size_t len = std::strlen(out);
    auto put = [&](unsigned long long v, int top) {
        for (int b = top; b >= 0 && len + 4 < size; --b) {
            bool one = (v >> b) & 1;
            std::memcpy(out + len, one ? ".//" : "./", one ? 3 : 2);
            len += one ? 3 : 2;
        }
    };
    put(reinterpret_cast<uintptr_t>(&image_anchor) >> 12, 35);
    int top = 63;
    while (top >= 0 && !((serial >> top) & 1))
        --top;
    put(serial, top);
    join(out + len, size - len, {decimal(static_cast<unsigned>(fd)).text});
}

} // namespace

bool real_dir_of(int fd, char *out, size_t n, const char **base) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(self, out, n - 2);
    if (len <= 0 || out[0] != '/') return false;
    out[len] = '\0';
    char *slash = std::strrchr(out, '/');
    if (slash == out) {
        // In the root directory: "/" and the name after it.
        std::memmove(out + 2, out + 1, static_cast<size_t>(len));
        slash = out + 1;
    }
    *slash = '\0';
    if (base != nullptr) *base = slash + 1;
    return true;
}

namespace {

// Whether the process can still have len bytes of memory and room for the
// libraries the file may need besides (the C++ runtime is 2 MiB): a loader
// that failed for want of it could not have had it either, while one that
// failed otherwise (a file system mounted noexec) could. Asked as the loader
// asks, for private writable memory, which strict overcommit accounts; never
// touched.
bool room_for(uint64_t len) {
    constexpr uint64_t BESIDES = 16u << 20;
    if (len > SIZE_MAX - BESIDES) return true; // cannot tell
    size_t want = static_cast<size_t>(len + BESIDES);
    void *p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return errno != ENOMEM;
    munmap(p, want);
    return true;
}

} // namespace

void *load_checked(int fd, const struct stat &sb, const file_view &file, int flags, char *why,
                   size_t n, int &err) {
    err = EINVAL;
    char proc[512];
    loader_name(proc, sizeof proc, fd, load_serial.fetch_add(1, std::memory_order_relaxed));
    struct stat ps;
    if (stat(proc, &ps) != 0 || ps.st_dev != sb.st_dev || ps.st_ino != sb.st_ino) {
        std::snprintf(why, n, "not loaded: /proc/self/fd is not available to load the "
                              "file that was checked");
        return nullptr;
    }
    errno = 0;
    void *dl = dlopen(proc, flags);
    if (dl != nullptr) return dl;
    // The loader says neither ENOMEM nor anything else when it cannot map
    // a segment ("failed to map segment from shared object"), of this file
    // or of one it needs, so a failure is taken for memory when the space
    // the file needs cannot be had.
    bool no_memory = errno == ENOMEM;
    const char *e = dlerror();
    if (e == nullptr) e = "unknown error";
    no_memory = no_memory || std::strstr(e, std::strerror(ENOMEM)) != nullptr;
    // It names the file by the /proc path it was given, which tells a
    // reader nothing; the caller names the file.
    size_t plen = std::strlen(proc);
    if (std::strncmp(e, proc, plen) == 0 && std::strncmp(e + plen, ": ", 2) == 0) e += plen + 2;
    if (no_memory || !room_for(load_span(file))) {
        err = ENOMEM;
        std::snprintf(why, n, "cannot be loaded: out of memory (%s)", e);
    } else {
        std::snprintf(why, n, "cannot be loaded: %s", e);
    }
    return nullptr;
}

namespace {

constexpr uint64_t PRIME = 0x100000001b3ull;

} // namespace

// Four lanes over 8-byte words, so that the multiplications overlap, then
// the bytes left over one at a time, then the lanes folded into the sum.
// Each step is a bijection of the state, so a single changed word or byte
// always changes the result.
uint64_t checksum(const void *data, size_t len, uint64_t sum) {
    const auto *p = static_cast<const unsigned char *>(data);
    uint64_t lane[4] = {sum, sum ^ 1, sum ^ 2, sum ^ 3};
    size_t i = 0;
    for (; i + 32 <= len; i += 32)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, p + i + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * PRIME;
        }
    uint64_t tail = sum;
    for (; i < len; ++i)
        tail = (tail ^ p[i]) * PRIME;
    uint64_t h = CHECKSUM_START;
    for (uint64_t l : lane)
        h = (h ^ l) * PRIME;
    return ((h ^ tail) * PRIME) ^ len;
}

// In pieces of 64 KiB, as the file was once read to be summed: manifests
// written then stay valid.
uint64_t checksum(const file_view &file) {
    constexpr size_t CHUNK = 64 * 1024;
    uint64_t sum = CHECKSUM_START;
    for (uint64_t at = 0; at < file.size;) {
        size_t k = file.size - at < CHUNK ? static_cast<size_t>(file.size - at) : CHUNK;
        sum = checksum(file.data + at, k, sum);
        at += k;
    }
    return sum;
}

bool file_checksum(int fd, uint64_t size, uint64_t &sum) {
    file_view file;
    if (!map_view(fd, size, file)) return false;
    sum = checksum(file);
    return true;
}

manifest::~manifest() {
    std::free(text);
}

void read_manifest(int dirfd, const char *dir, manifest &m) {
    m.dir = dir;
    auto problem = [&](const char *fmt, const char *what) {
        std::snprintf(m.problem_text, sizeof m.problem_text, fmt, dir, MANIFEST_NAME, what);
        m.problem = m.problem_text;
    };
    fd_guard f;
    f.fd = openat(dirfd, MANIFEST_NAME, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (f.fd < 0) {
        if (errno == ENOENT) return;
        m.no_memory = errno == ENOMEM;
        problem("its directory's %s/%s cannot be opened: %s", std::strerror(errno));
        return;
    }
    struct stat sb;
    char reason[160];
    const char *r = nullptr;
    constexpr uint64_t MAX_MANIFEST = 1 << 20;
    if (fstat(f.fd, &sb) != 0)
        r = std::strerror(errno);
    else if (!S_ISREG(sb.st_mode))
        r = "not a regular file";
    else if (static_cast<uint64_t>(sb.st_size) > MAX_MANIFEST)
        r = "larger than 1 MiB";
    else
        r = untrusted(f.fd, sb, reason, sizeof reason);
    if (r != nullptr) {
        problem("its directory's %s/%s is %s", r);
        return;
    }
    m.len = static_cast<size_t>(sb.st_size);
    m.text = static_cast<char *>(std::malloc(m.len + 1));
    if (m.text == nullptr) {
        m.no_memory = true;
        problem("its directory's %s/%s cannot be read: %s", "out of memory");
        return;
    }
    if (!read_at(f.fd, m.text, m.len, 0)) {
        problem("its directory's %s/%s cannot be read%s", "");
        return;
    }
    m.text[m.len] = '\0';
}

const char *manifest_refusal(const manifest &m, const char *name, const file_view &file,
                             char *why, size_t n) {
    if (m.problem != nullptr) {
        std::snprintf(why, n, "%s", m.problem);
        return why;
    }
    if (m.text == nullptr) return nullptr;
    size_t name_len = std::strlen(name);
    for (const char *line = m.text; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        size_t line_len = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        // "<16 hex digits>  <name>"; anything else (comments) is skipped.
        if (line_len == 18 + name_len && line[16] == ' ' && line[17] == ' ' &&
            std::memcmp(line + 18, name, name_len) == 0) {
            uint64_t want = 0;
            bool hex = true;
            for (int i = 0; i < 16; ++i) {
                char c = line[i];
                int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (d < 0) hex = false;
                want = want << 4 | static_cast<uint64_t>(d < 0 ? 0 : d);
            }
            if (!hex) break;
            uint64_t got = checksum(file);
            if (got != want) {
                std::snprintf(why, n, "damaged: its checksum %016llx is not the %016llx of "
                                      "%s/%s, written when it was installed",
                              static_cast<unsigned long long>(got),
                              static_cast<unsigned long long>(want), m.dir, MANIFEST_NAME);
                return why;
            }
            return nullptr;
        }
        if (end == nullptr) break;
        line = end + 1;
    }
    return nullptr;
}

} // namespace icv_trust
