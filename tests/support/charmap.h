// Reads a Debian locales charmap (/usr/share/i18n/charmaps/NAME.gz) into its
// two-byte character lines, so that tests and fuzz models can check the
// conversion against published data rather than against the project's own
// tables. Free of any test framework; needs zlib.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

namespace icv_test {

inline const char *const EUCKR_CHARMAP = "/usr/share/i18n/charmaps/EUC-KR.gz";

// One line "<UXXXX> /xHH/xHH name" of the CHARMAP section.
struct charmap_entry {
    uint32_t code; // the two bytes, first byte high
    uint32_t unicode;
};

// The two-byte entries of the charmap at `path`, in file order; false (and
// why, in *error) when the file cannot be read or holds none.
inline bool read_two_byte_charmap(const char *path, std::vector<charmap_entry> *out,
                                  std::string *error) {
    gzFile f = gzopen(path, "rb");
    if (f == nullptr) {
        *error = std::string(path) + " cannot be read";
        return false;
    }
    out->clear();
    char line[512];
    bool in_charmap = false;
    while (gzgets(f, line, sizeof line) != nullptr) {
        std::string l(line);
        if (l.rfind("CHARMAP", 0) == 0)
            in_charmap = true;
        else if (l.rfind("END CHARMAP", 0) == 0)
            in_charmap = false;
        unsigned u = 0, b0 = 0, b1 = 0;
        char next = 0;
        // "<U3000>...<U8A70>" ranges and one-byte lines do not match.
        if (in_charmap &&
            std::sscanf(line, "<U%x> /x%2x/x%2x%c", &u, &b0, &b1, &next) == 4 &&
            (next == ' ' || next == '\t' || next == '\n'))
            out->push_back({(b0 << 8) | b1, u});
    }
    gzclose(f);
    if (out->empty()) {
        *error = std::string(path) + " has no two-byte characters";
        return false;
    }
    return true;
}

} // namespace icv_test
