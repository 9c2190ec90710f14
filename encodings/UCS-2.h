/* The UCS-2 encoding unit's functions: UCS-2LE and UCS-2BE, each with one
 * fixed byte order and no mark, and UNICODE, UCS-2 whose byte order a mark
 * at the start of the text gives and which writes one. Included by
 * UCS-2.cpp, which builds the descriptors and records from them. */
#ifndef ICV_UCS2_H
#define ICV_UCS2_H

#include <bit>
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
    u->reserved = 0;
    return 1;
}

enum class ucs2_form { little, big, marked };

// UNICODE's writer can take back the mark it wrote with a character whose
// list of incs was then refused, and its reader the order it fixed on a
// unit read ahead: its checkpoint is a copy of the three fields in the
// block's second word. The fixed forms need none.
inline void save_unicode_udata(void *udata) {
    auto *u = static_cast<unicode_udata *>(udata);
    u->reserved = u->endianness_assigned | u->little_endian << 4 | u->bom_written << 8;
}

inline void restore_unicode_udata(void *udata) {
    auto *u = static_cast<unicode_udata *>(udata);
    u->endianness_assigned = u->reserved & 0xF;
    u->little_endian = (u->reserved >> 4) & 0xF;
    u->bom_written = (u->reserved >> 8) & 0xF;
}

constexpr bool MACHINE_LITTLE_ENDIAN = std::endian::native == std::endian::little;

// Fixes the byte order of one side and marks the byte-order mark as not
// due. The fixed forms take their own order on their first unit, and a
// mark never switches the order of their input.
inline void assign_endianness(unicode_udata *u, bool little) {
    u->little_endian = little ? 1 : 0;
    u->endianness_assigned = 1;
    u->bom_written = 1;
}

// UNICODE's first unit: a mark gives the order of the text (and is then
// dropped as any mark is); without one the text is in the machine's order,
// as the host's converters of that name read it.
inline void detect_endianness(unicode_udata *u, const unsigned char *b) {
    bool le_mark = b[0] == 0xFF && b[1] == 0xFE, be_mark = b[0] == 0xFE && b[1] == 0xFF;
    assign_endianness(u, le_mark || (!be_mark && MACHINE_LITTLE_ENDIAN));
}

// The reader of every form once the caller has checked its arguments; the
// order is fixed on the first unit read, so that a cut-off read changes
// nothing.
template <ucs2_form F>
inline int read_ucs2_unit(conv_state *st, const char *inbuf,
                          size_t inbytesleft, uint32_t *inc) {
    if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    }
    auto *u = static_cast<unicode_udata *>(st->from_enc_udata);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    if (u->endianness_assigned == 0) {
        if constexpr (F == ucs2_form::marked)
            detect_endianness(u, b);
        else
            assign_endianness(u, F == ucs2_form::little);
    }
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
    return read_ucs2_unit<ucs2_form::little>(st, inbuf, inbytesleft, inc);
}

// UCS-2BE: the same rules in big-endian order.
inline int read_ucs2be_char(conv_state *st, const char *inbuf,
                            size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    return read_ucs2_unit<ucs2_form::big>(st, inbuf, inbytesleft, inc);
}

// UNICODE: the same rules in the order its first unit gives.
inline int read_unicode_char(conv_state *st, const char *inbuf,
                             size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    return read_ucs2_unit<ucs2_form::marked>(st, inbuf, inbytesleft, inc);
}

// UNICODE writes its mark, in the machine's order, before the first
// character; the fixed forms none.
template <ucs2_form F>
inline int output_ucs2_unit(conv_state *st, uint32_t inc, char *outbuf,
                            size_t outbytesleft) {
    auto *u = static_cast<unicode_udata *>(st->to_enc_udata);
    if (u->endianness_assigned == 0) {
        assign_endianness(u, F == ucs2_form::marked ? MACHINE_LITTLE_ENDIAN
                                                    : F == ucs2_form::little);
        if constexpr (F == ucs2_form::marked)
            u->bom_written = 0;
    }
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
    return output_ucs2_unit<ucs2_form::little>(st, inc, outbuf, outbytesleft);
}

inline int output_ucs2be_char(conv_state *st, uint32_t inc, char *outbuf,
                              size_t outbytesleft) {
    return output_ucs2_unit<ucs2_form::big>(st, inc, outbuf, outbytesleft);
}

inline int output_unicode_char(conv_state *st, uint32_t inc, char *outbuf,
                               size_t outbytesleft) {
    return output_ucs2_unit<ucs2_form::marked>(st, inc, outbuf, outbytesleft);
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