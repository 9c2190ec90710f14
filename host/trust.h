// What must hold before a shared object is loaded into the caller's
// process: who could have written it and the directory it stands in
// (owner, mode bits, POSIX ACLs), whether it is a complete and undamaged
// ELF object for this machine, and loading it through the very descriptor
// that was checked. The host library checks modules and the libraries
// beside them with it, and the engine the transliteration library, so that
// every file this project loads passes one set of checks.
//
// Written for code that runs inside other people's programs: no
// exceptions, no allocating containers, every refusal a reason in a
// caller's buffer. A file is read once, through a mapping of the checked
// descriptor, so that checking it costs a handful of system calls whatever
// its size.
#ifndef ICV_HOST_TRUST_H
#define ICV_HOST_TRUST_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace icv_trust {

// A descriptor closed when it goes.
struct fd_guard {
    int fd = -1;
    fd_guard() = default;
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    ~fd_guard();
};

// A read-only mapping of the whole of a checked file, unmapped when it goes.
// The mapping shows the file as it is: it changes only if someone who may
// write the file (which the checks allow only to root and the caller)
// writes it meanwhile, as the loader's own mapping would; the checks copy
// each value out once before they use it, and one who cut the file short
// meanwhile would fault them as the loader's reads of its own mapping.
struct file_view {
    const unsigned char *data = nullptr;
    uint64_t size = 0;
    file_view() = default;
    file_view(const file_view &) = delete;
    file_view &operator=(const file_view &) = delete;
    ~file_view();
};

// Maps the file open on fd, of the given size (from its attributes); an
// empty file is an empty view. False with errno set (ENOMEM when there is
// no address space for it) when it cannot be mapped.
bool map_view(int fd, uint64_t size, file_view &file);

// Why someone other than root or the caller could have put in or changed
// the file or directory open on fd, whose attributes are sb; null if no
// one could. Reads the owner, the mode bits and the POSIX ACLs (the access
// ACL, and a directory's default ACL, which new files in it inherit).
const char *untrusted(int fd, const struct stat &sb, char *why, size_t n);

// Opens a directory to search; -1 with a reason when it does not exist
// (absent set, where given) or is not trusted.
int open_dir(const char *dir, char *why, size_t n, bool *absent = nullptr);

enum class found { no_file, refused, ok };

// Opens name in the directory dir (open on dirfd) for loading, following a
// symbolic link only to a file that passes the same checks in the
// directory that really holds it. On ok, file holds the descriptor and sb
// its attributes, and holder, when given, the checked directory that
// really holds the file if a link led there (it stays -1 when the file is
// in dirfd's directory); on refused, why says why. The file's ELF
// structure is not looked at (not_loadable).
found open_checked(int dirfd, const char *dir, const char *name, fd_guard &file,
                   struct stat &sb, char *why, size_t n, fd_guard *holder = nullptr);

// The same for an absolute path: its directory is opened and checked
// first. Used for a library at a fixed path.
found open_checked_path(const char *path, fd_guard &file, struct stat &sb,
                        char *why, size_t n);

// Why the mapped file is not a complete and sound shared object for this
// machine; null if it is one. Every value the dynamic loader reads before
// it runs relocations is checked against the file: the ELF header, the
// program headers (segment bounds, order and alignment), and the dynamic
// section with the tables it points at (strings, symbols, hash tables,
// versions, relocations, initialisers). The result points into why or at a
// constant.
const char *not_loadable(const file_view &file, char *why, size_t n);

// The same for the file open on fd, of the given size, mapped for the check.
const char *not_loadable(int fd, uint64_t size, char *why, size_t n);

// Calls fn(name, ctx) for each library that the mapped shared object names
// as needed (DT_NEEDED), in order, while fn returns true. The file must
// have passed not_loadable. False when the dynamic section cannot be read.
bool for_each_needed(const file_view &file, bool (*fn)(const char *name, void *ctx),
                     void *ctx);

// The address space the loader reserves for the mapped shared object (from
// its first loadable segment to the end of its last), which must have
// passed not_loadable; 0 if it cannot tell.
uint64_t load_span(const file_view &file);

// The directory that really holds the file open on fd (links resolved),
// in out, and the file's own name there in *base when given (it follows
// the directory in out); false when /proc/self/fd cannot tell.
bool real_dir_of(int fd, char *out, size_t n, const char **base = nullptr);

// Loads the checked file open on fd (attributes sb, mapped as file) with
// dlopen flags, through the descriptor's entry in /proc, so that the loader
// maps exactly the file that was checked whatever happens to its name
// meanwhile. Null with a reason when /proc cannot name the descriptor or
// the loader fails; err is then ENOMEM when what failed was memory (the
// loader's own, or the address space the file needs), else EINVAL.
void *load_checked(int fd, const struct stat &sb, const file_view &file, int flags, char *why,
                   size_t n, int &err);

// A 64-bit checksum of the whole file open on fd: it changes with any
// single changed byte or word. Damage detection for files that only trusted
// users can write, not a defence against them. False when the file cannot
// be read or memory runs out.
bool file_checksum(int fd, uint64_t size, uint64_t &sum);

// The checksum of a buffer, continued from sum (start with CHECKSUM_START).
constexpr uint64_t CHECKSUM_START = 0xcbf29ce484222325ull;
uint64_t checksum(const void *data, size_t len, uint64_t sum);

// The checksum of the whole mapped file, as file_checksum gives it.
uint64_t checksum(const file_view &file);

// The manifest an install writes into a module directory: one line
// "<16 hex digits>  <file name>" for each library in it, the checksum of
// the file as installed.
constexpr const char MANIFEST_NAME[] = "icv-checksums";

// The manifest of one directory, read once for every file checked against
// it.
struct manifest {
    const char *dir = nullptr; // the directory, for messages; the caller's
    char *text = nullptr;      // the manifest, ended by a NUL; null if none
    size_t len = 0;
    // Why it cannot be used (not trusted, unreadable), which then refuses
    // every file of the directory; no_memory when that was memory.
    const char *problem = nullptr;
    bool no_memory = false;
    char problem_text[320];
    manifest() = default;
    manifest(const manifest &) = delete;
    manifest &operator=(const manifest &) = delete;
    ~manifest();
};

// Reads the manifest of the directory dir, open on dirfd, into m.
void read_manifest(int dirfd, const char *dir, manifest &m);

// Why the mapped file, the directory's file name, is refused by the
// directory's manifest m: listed there with another checksum, or the
// manifest itself not trusted or unreadable. Null when the directory has no
// manifest, the file is not listed, or it matches.
const char *manifest_refusal(const manifest &m, const char *name, const file_view &file,
                             char *why, size_t n);

} // namespace icv_trust

#endif
