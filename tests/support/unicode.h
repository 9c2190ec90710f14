// Test text (see icv_test::for_each_code in text.h) in each Unicode form,
// for every suite, fuzzer and benchmark that needs input or expected output
// in one: "A{1F600}" is a supplementary character, "{D800}" a raw surrogate
// and "{.80}" a raw byte, so that illegal input fits in a table row as well.
// The encoders write what they are given, illegal or not; only the forms
// themselves limit it (UCS-2 has no supplementary characters).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <icv/encoding.h>

#include "text.h"

namespace icv_test {

// The Unicode forms of the units, by the names the code sets have.
enum class unicode_form {
    utf8, utf16, utf16le, utf16be, utf32, utf32le, utf32be, ucs2le, ucs2be, unicode
};

inline const char *form_name(unicode_form f) {
    switch (f) {
    case unicode_form::utf8: return "UTF-8";
    case unicode_form::utf16: return "UTF-16";
    case unicode_form::utf16le: return "UTF-16LE";
    case unicode_form::utf16be: return "UTF-16BE";
    case unicode_form::utf32: return "UTF-32";
    case unicode_form::utf32le: return "UTF-32LE";
    case unicode_form::utf32be: return "UTF-32BE";
    case unicode_form::ucs2le: return "UCS-2LE";
    case unicode_form::ucs2be: return "UCS-2BE";
    case unicode_form::unicode: return "UNICODE";
    }
    return "?";
}

// The descriptor of the unit that reads and writes the form.
inline const encoding_desc *form_desc(unicode_form f) {
    switch (f) {
    case unicode_form::utf8: return &utf8_desc;
    case unicode_form::utf16: return &utf16_desc;
    case unicode_form::utf16le: return &utf16le_desc;
    case unicode_form::utf16be: return &utf16be_desc;
    case unicode_form::utf32: return &utf32_desc;
    case unicode_form::utf32le: return &utf32le_desc;
    case unicode_form::utf32be: return &utf32be_desc;
    case unicode_form::ucs2le: return &ucs2le_desc;
    case unicode_form::ucs2be: return &ucs2be_desc;
    case unicode_form::unicode: return &unicode_desc;
    }
    return nullptr;
}

constexpr unicode_form ALL_UNICODE_FORMS[] = {
    unicode_form::utf8,    unicode_form::utf16,   unicode_form::utf16le,
    unicode_form::utf16be, unicode_form::utf32,   unicode_form::utf32le,
    unicode_form::utf32be, unicode_form::ucs2le,  unicode_form::ucs2be,
    unicode_form::unicode};

// Whether the form is UCS-2: the Basic Multilingual Plane only.
inline bool bmp_only(unicode_form f) {
    return f == unicode_form::ucs2le || f == unicode_form::ucs2be || f == unicode_form::unicode;
}

// Appends the UTF-8 bit pattern of any value below 2^21, surrogates
// included (D800 gives ED A0 80), so that ill-formed input can be written
// as a code point.
inline void put_utf8(std::string &s, uint32_t cp) {
    if (cp >= 0x200000)
        throw std::invalid_argument("no UTF-8 pattern for a value this large");
    auto put = [&](uint32_t b) { s.push_back(static_cast<char>(b)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

inline void put_unit(std::string &s, uint32_t unit, bool little) {
    auto lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>((unit >> 8) & 0xFF);
    s.push_back(little ? lo : hi);
    s.push_back(little ? hi : lo);
}

// Appends a code point as UTF-16 units: a pair above U+FFFF, the value
// itself (a lone surrogate too) below.
inline void put_utf16(std::string &s, uint32_t cp, bool little) {
    if (cp > 0x10FFFF)
        throw std::invalid_argument("no UTF-16 form for a value above U+10FFFF");
    if (cp > 0xFFFF) {
        put_unit(s, 0xD800 + ((cp - 0x10000) >> 10), little);
        put_unit(s, 0xDC00 + ((cp - 0x10000) & 0x3FF), little);
    } else {
        put_unit(s, cp, little);
    }
}

// Appends a value as one UTF-32 unit, whatever it is.
inline void put_utf32(std::string &s, uint32_t cp, bool little) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(cp >> (8 * (little ? i : 3 - i))));
}

// Test text in the form `f`. UTF-16 and UTF-32 are written big-endian
// without a mark, the order their readers assume when there is none, and
// UNICODE in the machine's order (little-endian here) without one; put
// "{FEFF}" or raw bytes in front to test a mark.
inline std::string encode(unicode_form f, std::string_view text) {
    std::string s;
    auto raw = [&](unsigned char b) { s.push_back(static_cast<char>(b)); };
    switch (f) {
    case unicode_form::utf8:
        for_each_code(text, [&](uint32_t cp) { put_utf8(s, cp); }, raw);
        break;
    case unicode_form::utf16:
    case unicode_form::utf16be:
    case unicode_form::utf16le: {
        bool little = f == unicode_form::utf16le;
        for_each_code(text, [&](uint32_t cp) { put_utf16(s, cp, little); }, raw);
        break;
    }
    case unicode_form::utf32:
    case unicode_form::utf32be:
    case unicode_form::utf32le: {
        bool little = f == unicode_form::utf32le;
        for_each_code(text, [&](uint32_t cp) { put_utf32(s, cp, little); }, raw);
        break;
    }
    case unicode_form::ucs2le:
    case unicode_form::unicode:
        return ucs2le(text);
    case unicode_form::ucs2be:
        for_each_code(
            text,
            [&](uint32_t cp) {
                if (cp > 0xFFFF)
                    throw std::invalid_argument("UCS-2 test text outside the BMP");
                put_unit(s, cp, false);
            },
            raw);
        break;
    }
    return s;
}

inline std::string utf8(std::string_view text) { return encode(unicode_form::utf8, text); }
inline std::string utf16le(std::string_view text) { return encode(unicode_form::utf16le, text); }
inline std::string utf16be(std::string_view text) { return encode(unicode_form::utf16be, text); }
inline std::string ucs2be(std::string_view text) { return encode(unicode_form::ucs2be, text); }

} // namespace icv_test
