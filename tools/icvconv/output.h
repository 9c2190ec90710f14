// Where the converted text goes. A regular file named with -o is written
// as a temporary file beside it and renamed over it at the end, so that a
// run that fails (an input that cannot be opened or read, illegal input,
// a full disk) leaves the old file whole; nothing at all is created before
// an input has been opened. The replacement keeps what the old file had:
// its mode, owner and group (as far as the caller may set them) and its
// extended attributes (ACLs); where a rename would lose something (other
// names of the file, an owner the caller cannot give, attributes that
// cannot be copied, a directory the caller cannot write), the temporary
// file is copied into the old one instead, which keeps its inode. A name
// of a descriptor (/dev/stdout, /dev/fd/N) writes that descriptor, as the
// shell's redirection set it up; a FIFO or a device is written directly.
#pragma once

#include <sys/stat.h>

#include <string>

namespace icvconv {

class Output {
  public:
    Output() = default;
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Decides how to write path (empty: standard output), and checks that
    // it can be written; creates and truncates nothing. False with a
    // message.
    bool prepare(const std::string &path, std::string &error);

    // The file that will be written, for the check that it is no input:
    // false if there is none yet.
    bool identity(struct stat &sb) const;

    // Opens the output, once an input is open. False with a message.
    bool open(std::string &error);
    bool is_open() const { return fd_ >= 0; }

    int fd() const { return fd_; }
    const std::string &name() const { return name_; }

    // Ends the output. A run that did not succeed leaves an old file as it
    // was (kept_old() tells) and keeps what it wrote only where there was
    // none. False with a message when finishing the file failed.
    bool commit(bool succeeded, std::string &error);
    bool kept_old() const { return kept_old_; }

    // Removes a temporary file, from the out-of-memory and signal paths:
    // async-signal-safe, allocates nothing.
    static void remove_temporary();

  private:
    enum class Way { standard_output, descriptor, direct, replace };

    bool make_temporary(std::string &error);
    bool finish_replace(std::string &error);
    bool copy_into_target(std::string &error);
    bool copy_attributes();
    void drop_temporary();

    Way way_ = Way::standard_output;
    std::string name_ = "standard output"; // as the user gave it
    std::string target_;                    // the file itself, links followed
    int fd_ = -1;
    int described_fd_ = -1; // for Way::descriptor
    bool existed_ = false;
    struct stat old_ {};
    bool copy_back_ = false; // replace by copying, not by renaming
    std::string temp_;
    bool kept_old_ = false;
};

} // namespace icvconv
