// Test text and byte dumps shared by every suite, fuzzer and benchmark: one
// way to write UCS-2LE input in a table row, one readable form of bytes for
// failure messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace icv_test {

// Appends one 16-bit unit, low byte first.
inline void put_ucs2le(std::string &s, uint32_t unit) {
    s.push_back(static_cast<char>(unit & 0xFF));
    s.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

namespace detail {

inline uint32_t parse_hex(std::string_view h) {
    if (h.empty())
        throw std::invalid_argument("empty {} in test text");
    uint32_t v = 0;
    for (char c : h) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
        if (d < 0)
            throw std::invalid_argument("bad hex in test text");
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

} // namespace detail

// Decodes test text: UTF-8, where "{D800}" stands for that raw code point
// (any value, surrogates and all) and "{.41}" for one raw byte. Calls
// point(cp) for each code point and byte(b) for each raw byte, in order.
template <class Point, class Byte>
void for_each_code(std::string_view t, Point point, Byte byte) {
    for (size_t i = 0; i < t.size();) {
        auto c = static_cast<unsigned char>(t[i]);
        if (c == '{') {
            size_t close = t.find('}', i);
            if (close == std::string_view::npos)
                throw std::invalid_argument("unclosed { in test text");
            std::string_view body = t.substr(i + 1, close - i - 1);
            if (!body.empty() && body[0] == '.')
                byte(static_cast<unsigned char>(detail::parse_hex(body.substr(1))));
            else
                point(detail::parse_hex(body));
            i = close + 1;
            continue;
        }
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        if (i + len > t.size())
            throw std::invalid_argument("cut-off UTF-8 in test text");
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3Fu);
        point(cp);
        i += len;
    }
}

// Test text (see for_each_code) as UCS-2LE: "가{D800}{.41}" is 00 AC 00 D8 41.
// Code points above U+FFFF do not exist in UCS-2 and are refused.
inline std::string ucs2le(std::string_view text) {
    std::string s;
    for_each_code(
        text,
        [&](uint32_t cp) {
            if (cp > 0xFFFF)
                throw std::invalid_argument("UCS-2 test text outside the BMP");
            put_ucs2le(s, cp);
        },
        [&](unsigned char b) { s.push_back(static_cast<char>(b)); });
    return s;
}

// Bytes for a failure message: printable ASCII as itself, everything else
// (and '<') as <XX>, so that "IL--00" and raw EUC-KR bytes both read.
inline std::string show(std::string_view bytes) {
    std::string s = "\"";
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '<') {
            s.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02X>", c);
            s += buf;
        }
    }
    return s + "\"";
}

} // namespace icv_test
