/* The UCS-2 encoding unit's functions, little- and big-endian. Included by
 * UCS-2.cpp, which builds the descriptors and records from them. */
#ifndef ICV_UCS2_H
#define ICV_UCS2_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <icv/encoding.h>

#include "encoding_common.h"
#include "ucs_common.h"

namespace {

// Byte-order state of one side of a conversion. Only three 4-bit fields of
// the first word are used; the block is 8 bytes so that it can grow without
// changing what init_unicode_udata allocates.
struct unicode_udata {
    uint32_t endianness_assigned : 4;
    uint32_t little_endian : 4;
    uint32_t bom_written : 4;
    uint32_t unused : 20;
    uint32_t reserved;
};
static_assert(sizeof(unicode_udata) == 8);

inline int init_unicode_udata(void **udata) {
    auto *u = udata_block<unicode_udata>(udata);
    if (u == nullptr)
        return -1;
    u->endianness_assigned = 0;
    u->little_endian = 0;
    u->bom_written = 0;
    return 1;
}

// Each UCS-2 form has one fixed byte order and never writes a byte-order
// mark: a mark never switches the order of the input either.
inline void assign_endianness(unicode_udata *u, bool little) {
    u->little_endian = little ? 1 : 0;
    u->endianness_assigned = 1;
    u->bom_written = 1;
}

// The reader of both forms once the caller has checked its arguments; the
// order is fixed on the first unit read, so that a cut-off read changes
// nothing.
template <bool Little>
inline int read_ucs2_unit(conv_state *st, const char *inbuf,
                          size_t inbytesleft, uint32_t *inc) {
    if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    }
    auto *u = static_cast<unicode_udata *>(st->from_enc_udata);
    if (u->endianness_assigned == 0)
        assign_endianness(u, Little);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    uint32_t unit = u->little_endian ? (b[0] | (uint32_t{b[1]} << 8))
                                     : ((uint32_t{b[0]} << 8) | b[1]);
    if (unit == 0xFEFF) {
        *inc = INC_NONE;
        return 2;
    }
    if (unit >= 0xFFFE || (unit >= 0xD800 && unit <= 0xDFFF)) {
        st->errnum = EILSEQ;
        return 2;
    }
    *inc = unit;
    return 2;
}

// UCS-2LE: the reader its assertion names read_ucs2_char.
inline int read_ucs2_char(conv_state *st, const char *inbuf,
                          size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    return read_ucs2_unit<true>(st, inbuf, inbytesleft, inc);
}

// UCS-2BE: the same rules in big-endian order.
inline int read_ucs2be_char(conv_state *st, const char *inbuf,
                            size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    return read_ucs2_unit<false>(st, inbuf, inbytesleft, inc);
}

template <bool Little>
inline int output_ucs2_unit(conv_state *st, uint32_t inc, char *outbuf,
                            size_t outbytesleft) {
    auto *u = static_cast<unicode_udata *>(st->to_enc_udata);
    if (u->endianness_assigned == 0)
        assign_endianness(u, Little);
    auto lo = static_cast<char>(inc & 0xFF);
    auto hi = static_cast<char>((inc >> 8) & 0xFF);
    if (u->bom_written) {
        if (outbytesleft < 2) {
            st->errnum = E2BIG;
            return 0;
        }
        outbuf[0] = u->little_endian ? lo : hi;
        outbuf[1] = u->little_endian ? hi : lo;
        return 2;
    }
    if (outbytesleft < 4) {
        st->errnum = E2BIG;
        return 0;
    }
    outbuf[0] = u->little_endian ? '\xFF' : '\xFE';
    outbuf[1] = u->little_endian ? '\xFE' : '\xFF';
    u->bom_written = 1;
    outbuf[2] = u->little_endian ? lo : hi;
    outbuf[3] = u->little_endian ? hi : lo;
    return 4;
}

inline int output_ucs2_char(conv_state *st, uint32_t inc, char *outbuf,
                            size_t outbytesleft) {
    return output_ucs2_unit<true>(st, inc, outbuf, outbytesleft);
}

inline int output_ucs2be_char(conv_state *st, uint32_t inc, char *outbuf,
                              size_t outbytesleft) {
    return output_ucs2_unit<false>(st, inc, outbuf, outbytesleft);
}

inline int ucs2_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    if (inc == INC_NONE)
        return -1;
    *ucs4 = inc;
    *ucs4_len = 4;
    return 4;
}

inline int ucs4_to_ucs2_inc(uint32_t *inc, const uint32_t *ucs4,
                            size_t ucs4_len) {
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    uint32_t u = *ucs4;
    if (u >= 0xFFFE || (u >= 0xD800 && u <= 0xDFFF))
        return 0;
    *inc = u;
    return 4;
}

} // namespace

#endif