// Character shapes of the code sets icvconv knows, by name (the list of code
// sets gives them), what follows from a shape (line feeds, byte-order
// marks), and the walk over consumed input that counts characters and cuts
// runs of one width.
#include "chars.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace icvconv {
namespace {

enum class order { LE, BE, MARK };

constexpr CharShape utf16_shape(order o) {
    CharShape s;
    s.shape = Shape::utf16;
    s.big_endian = o != order::LE;
    s.detect_bom = o == order::MARK;
    return s;
}

// The byte order of a fixed width matters to the byte-order mark --bom
// writes and to line feeds.
constexpr CharShape fixed_shape(unsigned width, order o) {
    CharShape s;
    s.shape = Shape::fixed;
    s.width = width;
    s.big_endian = o != order::LE;
    s.detect_bom = o == order::MARK;
    return s;
}

constexpr CharShape double_byte_shape(unsigned char lead_min) {
    CharShape s;
    s.shape = Shape::double_byte;
    s.lead_min = lead_min;
    return s;
}

constexpr CharShape utf8_shape() {
    CharShape s;
    s.shape = Shape::utf8;
    return s;
}

struct known_code_set {
    const char *name;
    CharShape shape;
    const char *aliases[8]; // ends at the first null
};

// The shape of every code set of the list (encodings/codesets.def).
#define ICV_SHAPE_BYTES CharShape{}
#define ICV_SHAPE_UTF8 utf8_shape()
#define ICV_SHAPE_UTF16(o) utf16_shape(order::o)
#define ICV_SHAPE_FIXED(width, o) fixed_shape(width, order::o)
#define ICV_SHAPE_DOUBLE_BYTE(lead) double_byte_shape(lead)
constexpr known_code_set CODE_SETS[] = {
#define ICV_CODE_SET(name, unit, source, shape, ...) {name, shape, {__VA_ARGS__}},
#include <icv/codesets.def>
#undef ICV_CODE_SET
};
#undef ICV_SHAPE_BYTES
#undef ICV_SHAPE_UTF8
#undef ICV_SHAPE_UTF16
#undef ICV_SHAPE_FIXED
#undef ICV_SHAPE_DOUBLE_BYTE

bool is(std::string_view name, const char *known) {
    return name.size() == std::strlen(known) &&
           strncasecmp(name.data(), known, name.size()) == 0;
}

} // namespace

CharShape shape_of(std::string_view n) {
    for (const known_code_set &c : CODE_SETS) {
        if (is(n, c.name))
            return c.shape;
        for (const char *a : c.aliases)
            if (a != nullptr && is(n, a))
                return c.shape;
    }
    return CharShape{};
}

LineFeed line_feed_of(const CharShape &shape) {
    switch (shape.shape) {
    case Shape::fixed:
        return {shape.width, shape.big_endian};
    case Shape::utf16:
        return {2, shape.big_endian};
    default:
        return {1, false};
    }
}

std::string line_feed_bytes(const LineFeed &lf) {
    std::string unit(lf.width, '\0');
    unit[lf.big_endian ? lf.width - 1 : 0] = '\n';
    return unit;
}

std::string_view byte_order_mark(const CharShape &shape) {
    using namespace std::string_view_literals;
    switch (shape.shape) {
    case Shape::utf8:
        return "\xEF\xBB\xBF"sv;
    case Shape::utf16:
        return shape.big_endian ? "\xFE\xFF"sv : "\xFF\xFE"sv;
    case Shape::fixed:
        if (shape.width == 2) return shape.big_endian ? "\xFE\xFF"sv : "\xFF\xFE"sv;
        return shape.big_endian ? "\0\0\xFE\xFF"sv : "\xFF\xFE\0\0"sv;
    default:
        return {};
    }
}

CharShape settle_order(CharShape shape, const unsigned char *p, size_t n,
                       size_t &bom_length) {
    bom_length = 0;
    if (shape.detect_bom) {
        shape.detect_bom = false;
        for (bool big : {true, false}) {
            CharShape s = shape;
            s.big_endian = big;
            std::string_view mark = byte_order_mark(s);
            if (!mark.empty() && n >= mark.size() &&
                std::memcmp(p, mark.data(), mark.size()) == 0) {
                bom_length = mark.size();
                return s;
            }
        }
        shape.big_endian = true;
        return shape;
    }
    std::string_view mark = byte_order_mark(shape);
    if (!mark.empty() && n >= mark.size() &&
        std::memcmp(p, mark.data(), mark.size()) == 0)
        bom_length = mark.size();
    return shape;
}

size_t CharCounter::length(const unsigned char *p, size_t n) const {
    switch (shape_.shape) {
    case Shape::fixed:
        return shape_.width;
    case Shape::utf16: {
        if (n < 2) return 2;
        unsigned hi = shape_.big_endian ? p[0] : p[1];
        return hi >= 0xD8 && hi <= 0xDB ? 4 : 2;
    }
    case Shape::utf8:
        if (p[0] >= 0xF0) return 4;
        if (p[0] >= 0xE0) return 3;
        if (p[0] >= 0xC0) return 2;
        return 1;
    case Shape::double_byte:
        return p[0] >= shape_.lead_min ? 2 : 1;
    case Shape::unknown:
        break;
    }
    return n;
}

void CharCounter::add(const unsigned char *p, size_t n) {
    if (!known()) return;
    if (skip_ >= n) {
        skip_ -= n;
        return;
    }
    p += skip_;
    n -= skip_;
    skip_ = 0;
    if (shape_.shape == Shape::utf16 && shape_.detect_bom && !order_known_ && n >= 2) {
        // A byte-order mark decides the order and is no character.
        order_known_ = true;
        if ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)) {
            shape_.big_endian = p[0] == 0xFE;
            p += 2;
            n -= 2;
        }
    }
    if (shape_.shape == Shape::fixed) {
        // Whole characters only reach here, except what illegal input the
        // library skipped; the rest of a unit is skipped next time.
        chars_ += (n + shape_.width - 1) / shape_.width;
        skip_ = (shape_.width - n % shape_.width) % shape_.width;
        return;
    }
    while (n > 0) {
        size_t len = length(p, n);
        ++chars_;
        if (len > n) {
            skip_ = len - n;
            return;
        }
        p += len;
        n -= len;
    }
}

} // namespace icvconv
