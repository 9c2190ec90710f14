// Reads a Debian locales charmap (/usr/share/i18n/charmaps/NAME.gz), so that
// tests and fuzz models can check a conversion against published data
// rather than against the project's own tables. Free of any test framework;
// needs zlib.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

namespace icv_test {

inline const char *const EUCKR_CHARMAP = "/usr/share/i18n/charmaps/EUC-KR.gz";

inline std::string charmap_path(const std::string &name) {
    return "/usr/share/i18n/charmaps/" + name + ".gz";
}

// One line "<UXXXX> /xHH/xHH name" of the CHARMAP section.
struct charmap_entry {
    uint32_t code; // the bytes, first byte high (as an inc packs them)
    uint32_t unicode;
};

namespace detail {

// Every single-character line of the CHARMAP section, one byte or more;
// "<U3000>..<U8A70>" ranges are left out. False when the file cannot be read.
inline bool read_charmap_lines(const char *path, std::vector<charmap_entry> *out,
                               std::vector<unsigned> *lengths, std::string *error) {
    gzFile f = gzopen(path, "rb");
    if (f == nullptr) {
        *error = std::string(path) + " cannot be read";
        return false;
    }
    out->clear();
    lengths->clear();
    char line[512];
    bool in_charmap = false;
    while (gzgets(f, line, sizeof line) != nullptr) {
        std::string l(line);
        if (l.rfind("CHARMAP", 0) == 0)
            in_charmap = true;
        else if (l.rfind("END CHARMAP", 0) == 0)
            in_charmap = false;
        unsigned u = 0;
        int used = 0;
        if (!in_charmap || std::sscanf(line, "<U%x>%n", &u, &used) != 1 ||
            (line[used] != ' ' && line[used] != '\t'))
            continue;
        const char *p = line + used;
        while (*p == ' ' || *p == '\t')
            ++p;
        uint32_t code = 0;
        unsigned byte = 0, n = 0;
        int step = 0;
        while (n < 4 && std::sscanf(p, "/x%2x%n", &byte, &step) == 1) {
            code = code << 8 | byte;
            p += step;
            ++n;
        }
        if (n != 0 && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\0')) {
            out->push_back({code, u});
            lengths->push_back(n);
        }
    }
    gzclose(f);
    return true;
}

} // namespace detail

// The two-byte entries of the charmap at `path`, in file order; false (and
// why, in *error) when the file cannot be read or holds none.
inline bool read_two_byte_charmap(const char *path, std::vector<charmap_entry> *out,
                                  std::string *error) {
    std::vector<charmap_entry> all;
    std::vector<unsigned> lengths;
    if (!detail::read_charmap_lines(path, &all, &lengths, error))
        return false;
    out->clear();
    for (size_t i = 0; i < all.size(); ++i)
        if (lengths[i] == 2)
            out->push_back(all[i]);
    if (out->empty()) {
        *error = std::string(path) + " has no two-byte characters";
        return false;
    }
    return true;
}

// Every character of the charmap at `path` (one-byte codes too), by code;
// false (and why) when the file cannot be read or holds none.
inline bool read_charmap(const char *path, std::map<uint32_t, uint32_t> *out,
                         std::string *error) {
    std::vector<charmap_entry> all;
    std::vector<unsigned> lengths;
    if (!detail::read_charmap_lines(path, &all, &lengths, error))
        return false;
    out->clear();
    for (const charmap_entry &e : all)
        (*out)[e.code] = e.unicode;
    if (out->empty()) {
        *error = std::string(path) + " has no characters";
        return false;
    }
    return true;
}

} // namespace icv_test
