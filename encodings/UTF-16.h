/* The UTF-16 encoding unit's functions, for its three forms: UTF-16LE,
 * UTF-16BE, and UTF-16, whose byte order a byte-order mark gives. Included
 * by UTF-16.cpp, which builds the descriptors and records from them.
 *
 * The inc of a character is its code point: a surrogate pair reads as one
 * supplementary character of four bytes, and a surrogate that is not part
 * of a pair is illegal (two bytes). */
#ifndef ICV_UTF16_H
#define ICV_UTF16_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <icv/encoding.h>

#include "byte_order.h"
#include "encoding_common.h"
#include "ucs_common.h"

namespace {

inline uint32_t utf16_unit(const unsigned char *b, bool little) {
    return little ? (b[0] | (uint32_t{b[1]} << 8))
                  : ((uint32_t{b[0]} << 8) | b[1]);
}

inline void put_utf16_unit(char *out, uint32_t unit, bool little) {
    auto lo = static_cast<char>(unit & 0xFF);
    auto hi = static_cast<char>(unit >> 8);
    out[0] = little ? lo : hi;
    out[1] = little ? hi : lo;
}

template <form_order F>
inline int read_utf16_char(conv_state *st, const char *inbuf,
                           size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    }
    order_state &s = reader_state(st);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    bool little;
    if (order_of_unit<F>(s, utf16_unit(b, true), utf16_unit(b, false), &little)) {
        *inc = INC_NONE;
        return 2;
    }
    const uint32_t first = utf16_unit(b, little);
    int len = 2;
    if (first >= 0xD800 && first <= 0xDBFF) {
        // A cut-off pair leaves everything as it was: the state is only
        // changed once bytes are consumed.
        if (inbytesleft < 4) {
            st->errnum = EINVAL;
            return 0;
        }
        const uint32_t second = utf16_unit(b + 2, little);
        if (second >= 0xDC00 && second <= 0xDFFF) {
            *inc = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
            len = 4;
        } else {
            st->errnum = EILSEQ; // the unit after it is read on its own
        }
    } else if (first >= 0xDC00 && first <= 0xDFFF) {
        st->errnum = EILSEQ;
    } else if (F != form_order::marked && first == 0xFEFF && s.at_start) {
        *inc = INC_NONE;
    } else {
        *inc = first;
    }
    settle_order<F>(s, little);
    return len;
}

// A supplementary character is written as its pair, both units or
// neither; UTF-16 writes its mark with the first character.
template <form_order F>
inline int output_utf16_char(conv_state *st, uint32_t inc, char *outbuf,
                             size_t outbytesleft) {
    ICV_ASSERT(is_unicode_scalar(inc));
    constexpr bool little = F != form_order::big;
    size_t mark = 0;
    order_state *s = nullptr;
    if constexpr (F == form_order::marked) {
        s = &writer_state(st);
        mark = s->bom_written ? 0 : 2;
    }
    const size_t need = mark + (inc > 0xFFFF ? 4 : 2);
    if (outbytesleft < need) {
        st->errnum = E2BIG;
        return 0;
    }
    if (mark != 0) {
        put_utf16_unit(outbuf, 0xFEFF, little);
        s->bom_written = true;
    }
    char *o = outbuf + mark;
    if (inc > 0xFFFF) {
        const uint32_t v = inc - 0x10000;
        put_utf16_unit(o, 0xD800 + (v >> 10), little);
        put_utf16_unit(o + 2, 0xDC00 + (v & 0x3FF), little);
    } else {
        put_utf16_unit(o, inc, little);
    }
    return static_cast<int>(need);
}

} // namespace

#endif
