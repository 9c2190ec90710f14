// Writes the manifest of a module directory (icv-checksums): the checksum
// of each library in it, which the host library compares with a listed
// file before loading it, so that a file damaged after it was installed is
// refused rather than run. The install runs it on the installed directory.
// Usage: icv_checksums DIR
#include "trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Module files and the libraries beside them: "*.so" and "*.so.N...".
bool is_library(const std::string &name) {
    size_t at = name.find(".so");
    return at != std::string::npos && at > 0 &&
           (at + 3 == name.size() || name[at + 3] == '.');
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icv_checksums DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        std::perror(dir.c_str());
        return 1;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (is_library(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string text = "# Checksums of the libraries in this directory as installed; the host\n"
                       "# library refuses a listed file whose checksum differs.\n";
    for (const std::string &name : names) {
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat sb;
        // Links are listed under the name of the file they lead to.
        if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
            if (fd >= 0) close(fd);
            continue;
        }
        uint64_t sum = 0;
        bool ok = icv_trust::file_checksum(fd, static_cast<uint64_t>(sb.st_size), sum);
        close(fd);
        if (!ok) {
            std::fprintf(stderr, "icv_checksums: cannot read %s\n", path.c_str());
            return 1;
        }
        char line[32];
        std::snprintf(line, sizeof line, "%016llx  ", static_cast<unsigned long long>(sum));
        text += line + name + "\n";
    }
    std::string out = dir + "/" + icv_trust::MANIFEST_NAME, tmp = out + ".new";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = f != nullptr && std::fclose(f) == 0 && ok;
    if (!ok || chmod(tmp.c_str(), 0644) != 0 || std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::perror(out.c_str());
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
