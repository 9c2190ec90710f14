// Character shapes of the code sets icvconv knows, by name, what follows
// from a shape (line feeds, byte-order marks), and the walk over consumed
// input that counts characters and cuts runs of one width.
#include "chars.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace icvconv {
namespace {

bool is(std::string_view name, std::string_view known) {
    return name.size() == known.size() &&
           strncasecmp(name.data(), known.data(), name.size()) == 0;
}

bool starts(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() &&
           strncasecmp(name.data(), prefix.data(), prefix.size()) == 0;
}

bool ends(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() &&
           strncasecmp(name.data() + name.size() - suffix.size(), suffix.data(),
                       suffix.size()) == 0;
}

} // namespace

CharShape shape_of(std::string_view n) {
    CharShape s;
    if (starts(n, "UCS-2") || starts(n, "UCS2")) {
        s.shape = Shape::fixed;
        s.width = 2;
        s.big_endian = ends(n, "BE");
    } else if (starts(n, "UCS-4") || starts(n, "UCS4") || starts(n, "UTF-32") ||
               starts(n, "UTF32")) {
        s.shape = Shape::fixed;
        s.width = 4;
        s.big_endian = !ends(n, "LE");
        s.detect_bom = starts(n, "UTF") && !ends(n, "LE") && !ends(n, "BE");
    } else if (starts(n, "UTF-16") || starts(n, "UTF16")) {
        s.shape = Shape::utf16;
        s.big_endian = !ends(n, "LE");
        s.detect_bom = !ends(n, "LE") && !ends(n, "BE");
    } else if (is(n, "UTF-8") || is(n, "UTF8")) {
        s.shape = Shape::utf8;
    } else if (is(n, "EUC-KR") || is(n, "EUCKR") || is(n, "CP949") ||
               is(n, "UHC") || is(n, "ko_KR.EUC")) {
        s.shape = Shape::double_byte;
        s.lead_min = 0x81;
    } else if (is(n, "JOHAB")) {
        s.shape = Shape::double_byte;
        s.lead_min = 0x84;
    }
    return s;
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

size_t CharCounter::run(const unsigned char *p, size_t n, unsigned &width) const {
    width = shape_.shape == Shape::fixed ? shape_.width : 0;
    if (shape_.shape == Shape::fixed || shape_.shape == Shape::unknown) return n;
    // ASCII has an equivalent in every code set the modules convert to, so
    // one-byte characters of the ASCII-compatible shapes never count as
    // non-identical and need not end a run.
    bool ascii_free = shape_.shape == Shape::utf8 || shape_.shape == Shape::double_byte;
    size_t i = 0;
    while (i < n) {
        size_t len = length(p + i, n - i);
        if (!(ascii_free && len == 1)) {
            if (width == 0)
                width = static_cast<unsigned>(len);
            else if (len != width)
                break;
        }
        i += len;
    }
    return i < n ? i : n;
}

} // namespace icvconv
