/* The UTF-32 encoding unit's functions, for its three forms: UTF-32LE,
 * UTF-32BE, and UTF-32, whose byte order a byte-order mark gives. Included
 * by UTF-32.cpp, which builds the descriptors and records from them.
 *
 * A character is one 32-bit unit, its code point the inc. A unit that is
 * no Unicode scalar value (a surrogate, a value above U+10FFFF) is illegal,
 * four bytes; U+FEFF after the start is a character, as in UTF-16. */
#ifndef ICV_UTF32_H
#define ICV_UTF32_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>

#include "byte_order.h"
#include "encoding_common.h"
#include "ucs_common.h"

namespace {

inline uint32_t utf32_unit(const unsigned char *b, bool little) {
    return little ? (b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24)
                  : (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
}

inline void put_utf32_unit(char *out, uint32_t unit, bool little) {
    for (int i = 0; i < 4; ++i)
        out[little ? i : 3 - i] = static_cast<char>((unit >> (8 * i)) & 0xFF);
}

template <form_order F>
inline int read_utf32_char(conv_state *st, const char *inbuf,
                           size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < 4) {
        st->errnum = EINVAL;
        return 0;
    }
    order_state &s = reader_state(st);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    bool little;
    if (order_of_unit<F>(s, utf32_unit(b, true), utf32_unit(b, false), &little)) {
        *inc = INC_NONE;
        return 4;
    }
    const uint32_t unit = utf32_unit(b, little);
    if (!is_unicode_scalar(unit))
        st->errnum = EILSEQ;
    else if (F != form_order::marked && unit == 0xFEFF && s.at_start)
        *inc = INC_NONE;
    else
        *inc = unit;
    settle_order<F>(s, little);
    return 4;
}

// UTF-32 writes its mark with the first character.
template <form_order F>
inline int output_utf32_char(conv_state *st, uint32_t inc, char *outbuf,
                             size_t outbytesleft) {
    ICV_ASSERT(is_unicode_scalar(inc));
    constexpr bool little = F != form_order::big;
    size_t mark = 0;
    order_state *s = nullptr;
    if constexpr (F == form_order::marked) {
        s = &writer_state(st);
        mark = s->bom_written ? 0 : 4;
    }
    if (outbytesleft < mark + 4) {
        st->errnum = E2BIG;
        return 0;
    }
    if (mark != 0) {
        put_utf32_unit(outbuf, 0xFEFF, little);
        s->bom_written = true;
    }
    put_utf32_unit(outbuf + mark, inc, little);
    return static_cast<int>(mark + 4);
}

} // namespace

#endif
