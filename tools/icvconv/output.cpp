// The output file: how it is chosen, and how a temporary file replaces it.
#include "output.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace icvconv {
namespace {

// The temporary file's path, where the signal and out-of-memory paths can
// reach it without allocating.
char temporary_path[PATH_MAX];

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

// The result can always be joined with a slash and a name: "out.txt" gives ".", "/out.txt" gives
// "/", and "a/b.txt" gives "a".
std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor that a name stands for: /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N; -1 for any other name.
int descriptor_named(const std::string &path) {
    if (path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits = std::string_view(path).substr(prefix.size());
        // Nine digits at most, so the sum below cannot overflow an int; a longer number is treated
        // as an ordinary path.
        if (digits.empty() || digits.size() > 9) return -1;
        int fd = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return -1;
            fd = fd * 10 + (c - '0');
        }
        return fd;
    }
    return -1;
}

// Follows the symbolic links of path to the file they lead to (which may
// not exist yet), or to the descriptor a name stands for.
bool resolve(std::string path, std::string &target, int &descriptor, std::string &error) {
    // The limit ends a cycle of links, which would otherwise be followed forever; running out of
    // hops is reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        // Tested before the link is read: an entry such as /proc/self/fd/1 is itself a link, and
        // its text may be no usable path, for instance when it stands for a pipe.
        descriptor = descriptor_named(path);
        if (descriptor >= 0) return true;
        struct stat sb;
        // A failed lstat also ends the walk, since a name that does not exist yet is a valid
        // target; prepare's own stat then sorts out other errors.
        if (lstat(path.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) {
            target = path;
            return true;
        }
        // One byte more than the expected length, so that a result filling the whole buffer shows
        // that the text may be cut off. Links that report size 0 get room for PATH_MAX.
        std::vector<char> link(static_cast<size_t>(sb.st_size > 0 ? sb.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) {
            target = path;
            return true;
        }
        std::string next(link.data(), static_cast<size_t>(n));
        // A relative link counts from the directory of the link, not from the working directory:
        // /a/b pointing to c leads to /a/c.
        path = next[0] == '/' ? next : dir_of(path) + "/" + next;
    }
    error = std::strerror(ELOOP);
    return false;
}

bool writable(const std::string &path, int mode) {
    // AT_EACCESS asks for the effective user, as a later open would. On failure errno is left for
    // the caller's message.
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The extended attributes of a file, by name (listxattr's list).
std::vector<std::string> attribute_names(const char *path, int fd) {
    std::vector<std::string> names;
    ssize_t size = fd >= 0 ? flistxattr(fd, nullptr, 0) : listxattr(path, nullptr, 0);
    if (size <= 0) return names;
    std::vector<char> list(static_cast<size_t>(size));
    size = fd >= 0 ? flistxattr(fd, list.data(), list.size())
                   : listxattr(path, list.data(), list.size());
    // The names lie back to back, each ended by a NUL: for "user.a" and "user.b", size is 14 and i
    // goes 0, 7, 14. A failed second call gives a negative size, and the loop does not run.
    for (ssize_t i = 0; i < size;) {
        names.emplace_back(list.data() + i);
        i += static_cast<ssize_t>(names.back().size()) + 1;
    }
    return names;
}

} // namespace

Output::~Output() {
    drop_temporary();
}

// Works from the static path alone and leaves temp_ and fd_ as they are; drop_temporary is the
// counterpart that also resets the object.
void Output::remove_temporary() {
    if (temporary_path[0] != '\0') {
        unlink(temporary_path);
        temporary_path[0] = '\0';
    }
}

// Chooses way_ and checks permissions without creating or truncating anything, so a bad output
// name is reported while an old file is still whole. It must run before open and commit, which act
// on the way chosen here.
bool Output::prepare(const std::string &path, std::string &error) {
    if (path.empty()) {
        way_ = Way::standard_output;
        return true;
    }
    name_ = path;
    int descriptor = -1;
    if (!resolve(path, target_, descriptor, error)) {
        error = "cannot open output file " + quoted(path) + ": " + error;
        return false;
    }
    if (descriptor >= 0) {
        // One call answers both questions: it fails if the descriptor is not open, and otherwise
        // its access mode tells whether writing is possible.
        int fl = fcntl(descriptor, F_GETFL);
        if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY) {
            error = "cannot open output file " + quoted(path) + ": " +
                    std::strerror(fl < 0 ? EBADF : EACCES);
            return false;
        }
        way_ = Way::descriptor;
        described_fd_ = descriptor;
        return true;
    }
    if (stat(target_.c_str(), &old_) != 0) {
        if (errno != ENOENT) {
            error = "cannot open output file " + quoted(path) + ": " + std::strerror(errno);
            return false;
        }
        // A new file: its directory must let us create it.
        std::string dir = dir_of(target_);
        if (!writable(dir, W_OK | X_OK)) {
            error = "cannot open output file " + quoted(path) + ": " + std::strerror(errno);
            return false;
        }
        way_ = Way::replace;
        existed_ = false;
        return true;
    }
    if (S_ISDIR(old_.st_mode)) {
        error = "cannot open output file " + quoted(path) + ": " + std::strerror(EISDIR);
        return false;
    }
    // A rename needs rights on the directory only, so without this test a read-only file would be
    // replaced.
    if (!writable(target_, W_OK)) {
        error = "cannot open output file " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    // Devices and pipes are written in place; a rename would put a regular file where they stood.
    if (!S_ISREG(old_.st_mode)) {
        way_ = Way::direct;
        return true;
    }
    way_ = Way::replace;
    // From here on copy_back_ can only turn from false to true: make_temporary and finish_replace
    // set it when a rename will not do.
    existed_ = true;
    // A rename would part the file from its other names, or give it to
    // the caller.
    copy_back_ = old_.st_nlink > 1 || (geteuid() != 0 && old_.st_uid != geteuid());
    return true;
}

// For a replaced file this describes the target, not the temporary file, and so it is false while
// a new output does not exist yet.
bool Output::identity(struct stat &sb) const {
    switch (way_) {
    case Way::standard_output:
        return fstat(STDOUT_FILENO, &sb) == 0;
    case Way::descriptor:
        return fstat(described_fd_, &sb) == 0;
    case Way::direct:
    case Way::replace:
        return stat(target_.c_str(), &sb) == 0;
    }
    return false;
}

bool Output::make_temporary(std::string &error) {
    // Beside the file, so that a rename replaces it; elsewhere only to be
    // copied in.
    std::vector<std::string> dirs = {dir_of(target_)};
    // A second directory helps only an existing file, which can be written in place even if its
    // directory admits no new entries. A relative TMPDIR is ignored.
    if (existed_) {
        const char *tmp = std::getenv("TMPDIR");
        dirs.emplace_back(tmp != nullptr && *tmp == '/' ? tmp : "/tmp");
    }
    int err = 0;
    for (size_t i = 0; i < dirs.size(); ++i) {
        std::string tmpl = dirs[i] + "/." + base_of(target_) + ".icvconv-XXXXXX";
        // The path must fit temporary_path with its final NUL, or remove_temporary could not find
        // the file.
        if (tmpl.size() >= sizeof temporary_path) {
            err = ENAMETOOLONG;
            continue;
        }
        // mkostemp writes the chosen name over the X's in tmpl and creates the file with mode
        // 0600; finish_replace gives it its final mode.
        fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd_ >= 0) {
            temp_ = tmpl;
            std::memcpy(temporary_path, tmpl.c_str(), tmpl.size() + 1);
            if (i > 0) copy_back_ = true;
            return true;
        }
        err = errno;
    }
    error = "cannot open output file " + quoted(name_) + ": " + std::strerror(err);
    return false;
}

bool Output::open(std::string &error) {
    switch (way_) {
    case Way::standard_output:
        fd_ = STDOUT_FILENO;
        return true;
    case Way::descriptor:
        // The descriptor is used as it is, not duplicated, and commit leaves it open.
        fd_ = described_fd_;
        return true;
    case Way::direct:
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error = "cannot open output file " + quoted(name_) + ": " + std::strerror(errno);
            return false;
        }
        return true;
    case Way::replace:
        return make_temporary(error);
    }
    return false;
}

void Output::drop_temporary() {
    // Makes repeated calls harmless, and keeps fd_ from being closed when it is standard output or
    // another descriptor not owned here.
    if (temp_.empty()) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(temp_.c_str());
    temp_.clear();
    temporary_path[0] = '\0';
}

bool Output::copy_attributes() {
    std::vector<std::string> keep = attribute_names(target_.c_str(), -1);
    // What the new file got from its directory (a default ACL) and the old
    // one did not have goes.
    for (const std::string &name : attribute_names(nullptr, fd_)) {
        bool wanted = false;
        for (const std::string &k : keep) wanted = wanted || k == name;
        if (!wanted && fremovexattr(fd_, name.c_str()) != 0) return false;
    }
    for (const std::string &name : keep) {
        // The size is asked first, then the value read. If the value grows in between, the read
        // fails, and the false result makes finish_replace copy the contents instead.
        ssize_t size = getxattr(target_.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return false;
        std::vector<char> value(static_cast<size_t>(size));
        size = getxattr(target_.c_str(), name.c_str(), value.data(), value.size());
        if (size < 0 || fsetxattr(fd_, name.c_str(), value.data(),
                                  static_cast<size_t>(size), 0) != 0)
            return false;
    }
    return true;
}

// Writes into the existing file, which thereby keeps its owner, links and attributes. The open
// empties it, so from then on the temporary file holds the only full copy; it is dropped at the
// end, whether or not the copy succeeded.
bool Output::copy_into_target(std::string &error) {
    int to = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (to < 0) {
        error = "cannot open output file " + quoted(name_) + ": " + std::strerror(errno);
        return false;
    }
    // The offset stands at the end of what was written, so reading must start over.
    bool ok = lseek(fd_, 0, SEEK_SET) == 0;
    std::vector<char> buf(ok ? 1 << 20 : 0);
    while (ok) {
        ssize_t n = read(fd_, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A write may take less than asked: of 1000 bytes, 600 may go first, and the next round
        // offers the remaining 400. A result of 0 counts as failure, so the loop cannot spin.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(to, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    // Saved before close can change errno; an error from close is taken only if the copy itself
    // went well.
    int err = errno;
    if (close(to) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) error = "cannot write to " + quoted(name_) + ": " + std::strerror(err);
    drop_temporary();
    return ok;
}

// Prefers a rename, after giving the temporary file the old one's owner, attributes and mode. Any
// of these steps failing sets copy_back_, which skips the rest and copies the contents instead.
bool Output::finish_replace(std::string &error) {
    if (!copy_back_) {
        mode_t mode;
        if (existed_) {
            mode = old_.st_mode & 07777;
        } else {
            // The mask can only be read by setting it, so it is put back at once. With a mask of
            // 022 a new file gets 0644.
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        struct stat now;
        bool same_owner = !existed_ || (fstat(fd_, &now) == 0 && now.st_uid == old_.st_uid &&
                                        now.st_gid == old_.st_gid);
        if (!same_owner && fchown(fd_, old_.st_uid, old_.st_gid) != 0) copy_back_ = true;
        if (!copy_back_ && existed_ && !copy_attributes()) copy_back_ = true;
        // The mode after the owner: a change of owner clears set-user-ID.
        if (!copy_back_ && fchmod(fd_, mode) != 0) copy_back_ = true;
    }
    if (copy_back_) return copy_into_target(error);
    // A write that fails late (a full or remote file system) shows at
    // close, which must come before the old file goes.
    int fd = fd_;
    // Cleared before close, so that drop_temporary does not close the same number again.
    fd_ = -1;
    if (close(fd) != 0) {
        error = "cannot write to " + quoted(name_) + ": " + std::strerror(errno);
        drop_temporary();
        return false;
    }
    // A failed rename leaves the target untouched, so the temporary file is reopened for reading
    // and copied in.
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot replace " + quoted(name_) + ": " + std::strerror(errno);
            drop_temporary();
            return false;
        }
        return copy_into_target(error);
    }
    // The temporary name is gone after the rename; forgetting it keeps later cleanup from
    // unlinking that path.
    temp_.clear();
    temporary_path[0] = '\0';
    return true;
}

bool Output::commit(bool succeeded, std::string &error) {
    switch (way_) {
    case Way::standard_output:
    case Way::descriptor:
        return true;
    case Way::direct: {
        if (fd_ < 0) return true;
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) {
            error = "cannot write to " + quoted(name_) + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    case Way::replace:
        if (fd_ < 0) return true; // never opened: nothing was written
        // A failed conversion keeps the old file. With no old file to protect, what was written so
        // far still goes to the target.
        if (!succeeded && existed_) {
            drop_temporary();
            kept_old_ = true;
            return true;
        }
        return finish_replace(error);
    }
    return true;
}

} // namespace icvconv
