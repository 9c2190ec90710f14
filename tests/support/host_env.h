// Helpers for tests of the host library and the tool: setting the module
// search path for one test, putting module files (links, copies, cut
// copies) into scratch directories, and giving them ACL entries.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace icv_test {

// Sets ICV_MODULE_PATH for one test and puts back what was there.
class ModulePath {
  public:
    ModulePath() {
        if (const char *v = std::getenv("ICV_MODULE_PATH")) saved_ = v;
    }
    ~ModulePath() {
        if (saved_)
            setenv("ICV_MODULE_PATH", saved_->c_str(), 1);
        else
            unsetenv("ICV_MODULE_PATH");
    }
    ModulePath(const ModulePath &) = delete;
    ModulePath &operator=(const ModulePath &) = delete;

    void set(const std::string &v) { setenv("ICV_MODULE_PATH", v.c_str(), 1); }
    void unset() { unsetenv("ICV_MODULE_PATH"); }

  private:
    std::optional<std::string> saved_;
};

// The file name of the module for a pair.
inline std::string module_name(const std::string &from, const std::string &to) {
    return from + "%" + to + ".so";
}

// Makes dir/FROM%TO.so a link to target, creating directories on the way.
inline std::filesystem::path plant(const std::filesystem::path &dir,
                                   const std::string &from, const std::string &to,
                                   const std::filesystem::path &target) {
    std::filesystem::path p = dir / module_name(from, to);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
}

// The whole content of a file.
inline std::string read_bytes(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Writes bytes as the file p (creating its directory), with mode bits.
inline std::filesystem::path write_bytes(const std::filesystem::path &p,
                                         const std::string &bytes,
                                         std::filesystem::perms mode =
                                             std::filesystem::perms(0644)) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(p, mode);
    return p;
}

// Sets an ACL entry with setfacl (Debian's acl package), for example
// setfacl("-m u:65534:rw", file); false when it cannot.
inline bool setfacl(const std::string &args, const std::filesystem::path &p) {
    std::string cmd = "setfacl " + args + " '" + p.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

inline bool have_setfacl() {
    return std::system("command -v setfacl >/dev/null 2>&1") == 0;
}

// Whether the tests run as root, who can give files to other users.
inline bool running_as_root() {
    return geteuid() == 0;
}

} // namespace icv_test
