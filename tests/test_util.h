// Small helpers shared by the core tests: UCS-2LE byte strings from UTF-16
// literals, hex rendering for failure messages, and a one-call conversion.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <icv/module.h>

namespace test_util {

using bytes = std::string;

inline bytes ucs2le(std::u16string_view s) {
    bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

inline bytes ucs2le_units(std::initializer_list<uint16_t> units) {
    bytes out;
    for (uint16_t c : units) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

inline std::string hex(const bytes &b) {
    static const char *digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        if (!s.empty())
            s += ' ';
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

struct result {
    size_t ret;
    int err;
    size_t in_left;
    bytes out;
};

// One conversion call on a fresh handle with the given room, no flush.
inline result convert_once(const bytes &in, uint32_t flags = 0,
                           size_t room = 4096) {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    std::vector<char> buf(room + 1);
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = buf.data();
    size_t ol = room;
    errno = 0;
    size_t r = _icv_iconv(cd, &ip, &il, &op, &ol);
    int e = errno;
    result res{r, e, il, bytes(buf.data(), op)};
    _icv_close(cd);
    return res;
}

} // namespace test_util
