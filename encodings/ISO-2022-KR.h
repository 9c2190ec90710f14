/* The ISO-2022-KR encoding unit's functions (RFC 1557): 7-bit text that
 * designates KS X 1001 once with ESC $ ) C and shifts between ASCII (SI)
 * and KS X 1001 (SO). The first unit with state between characters: the
 * reader's shift state and the writer's designation and shift state live
 * in the private data of each side, with a checkpoint that the engine
 * takes before each step and goes back to when a step cannot complete.
 *
 * Incs: ASCII as itself; a KS X 1001 character as its EUC-KR code (both
 * bytes with the high bit set), so that the shared KS X 1001 search serves
 * it. The repertoire is the standard characters of KS X 1001 as the EUC-KR
 * unit has them, without that unit's user-defined rows (C9, FE) and its
 * Unicode 1.1 Hangul. Included by ISO-2022-KR.cpp, which builds the
 * descriptor and the record from them. */
#ifndef ICV_ISO2022KR_H
#define ICV_ISO2022KR_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <icv/encoding.h>

#include "KSX1001.h"
#include "encoding_common.h"
#include "ucs_common.h"

namespace {

constexpr unsigned char ISO2022KR_ESC = 0x1B;
constexpr unsigned char ISO2022KR_SO = 0x0E;
constexpr unsigned char ISO2022KR_SI = 0x0F;
constexpr unsigned char ISO2022KR_DESIGNATION[4] = {0x1B, 0x24, 0x29, 0x43};

// One side's state. The reader uses `so`; the writer both fields. The
// saved_ fields are the engine's checkpoint.
struct iso2022kr_udata {
    uint8_t so;         // KS X 1001 is shifted in
    uint8_t designated; // the designation has been written
    uint8_t saved_so;
    uint8_t saved_designated;
};

inline int init_iso2022kr_udata(void **udata) {
    auto *u = udata_block<iso2022kr_udata>(udata);
    if (u == nullptr)
        return -1;
    *u = iso2022kr_udata{};
    return 1;
}

inline void save_iso2022kr_udata(void *udata) {
    auto *u = static_cast<iso2022kr_udata *>(udata);
    u->saved_so = u->so;
    u->saved_designated = u->designated;
}

inline void restore_iso2022kr_udata(void *udata) {
    auto *u = static_cast<iso2022kr_udata *>(udata);
    u->so = u->saved_so;
    u->designated = u->saved_designated;
}

constexpr bool is_gl94(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

// An escape sequence at b (b[0] is ESC): the designation is consumed with
// nothing to output. Any other escape sequence (ESC, up to three
// intermediate bytes 0x20-0x2F, a final byte 0x30-0x7E) is illegal as a
// whole, so that skipping it leaves no stray "$)A" in the text; an ESC that
// begins no escape sequence is illegal alone. Cut off by the end of the
// input: EINVAL.
inline int read_iso2022kr_escape(conv_state *st, const unsigned char *b,
                                 size_t left, uint32_t *inc) {
    size_t n = 1;
    while (n < left && n < sizeof ISO2022KR_DESIGNATION &&
           b[n] == ISO2022KR_DESIGNATION[n])
        ++n;
    if (n == sizeof ISO2022KR_DESIGNATION) {
        *inc = INC_NONE;
        return static_cast<int>(n);
    }
    size_t m = 1;
    while (m < left && m < 4 && b[m] >= 0x20 && b[m] <= 0x2F)
        ++m;
    if (n == left || m == left) {
        st->errnum = EINVAL;
        return 0;
    }
    st->errnum = EILSEQ;
    return b[m] >= 0x30 && b[m] <= 0x7E ? static_cast<int>(m + 1) : 1;
}

// One character or control function. SO before the designation is taken
// as it is meant: KS X 1001 is the only set this code set can designate.
// In SO state the C0 controls, SPACE and DEL stay themselves, as shifts
// never change them; CR and LF also end the shift, since every line
// begins in ASCII. A byte above 0x7F is illegal alone, as is a first byte
// of KS X 1001 whose second byte is not 0x21-0x7E (that byte is read again
// for itself).
inline int read_iso2022kr_char(conv_state *st, const char *inbuf,
                               size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    auto *u = static_cast<iso2022kr_udata *>(st->from_enc_udata);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    switch (b[0]) {
    case ISO2022KR_ESC:
        return read_iso2022kr_escape(st, b, inbytesleft, inc);
    case ISO2022KR_SO:
    case ISO2022KR_SI:
        u->so = b[0] == ISO2022KR_SO;
        *inc = INC_NONE;
        return 1;
    default:
        break;
    }
    if (b[0] >= 0x80) {
        st->errnum = EILSEQ;
        return 1;
    }
    if (!u->so || !is_gl94(b[0])) {
        if (b[0] == '\r' || b[0] == '\n')
            u->so = 0;
        *inc = b[0];
        return 1;
    }
    if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    }
    if (!is_gl94(b[1])) {
        st->errnum = EILSEQ;
        return 1;
    }
    *inc = (uint32_t{b[0]} << 8 | b[1]) | 0x8080;
    return 2;
}

// Writes one character with whatever designation and shift it needs, all
// or nothing: the state changes only when the bytes fit.
inline int output_iso2022kr_char(conv_state *st, uint32_t inc, char *outbuf,
                                 size_t outbytesleft) {
    auto *u = static_cast<iso2022kr_udata *>(st->to_enc_udata);
    unsigned char bytes[8];
    size_t n = 0;
    if (!u->designated)
        for (unsigned char c : ISO2022KR_DESIGNATION)
            bytes[n++] = c;
    bool so = inc > 0xFF;
    if (so != static_cast<bool>(u->so))
        bytes[n++] = so ? ISO2022KR_SO : ISO2022KR_SI;
    if (so)
        bytes[n++] = static_cast<unsigned char>((inc >> 8) & 0x7F);
    bytes[n++] = static_cast<unsigned char>(inc & 0x7F);
    if (outbytesleft < n) {
        st->errnum = E2BIG;
        return 0;
    }
    for (size_t i = 0; i < n; ++i)
        outbuf[i] = static_cast<char>(bytes[i]);
    u->designated = 1;
    u->so = so;
    return static_cast<int>(n);
}

// The flush: back to ASCII. Text that wrote nothing stays empty; the
// designation is not written for it.
inline int iso2022kr_output_reset(conv_state *st, char *outbuf,
                                  size_t outbytesleft) {
    auto *u = static_cast<iso2022kr_udata *>(st->to_enc_udata);
    if (!u->so)
        return 0;
    if (outbytesleft < 1) {
        st->errnum = E2BIG;
        return 0;
    }
    *outbuf = static_cast<char>(ISO2022KR_SI);
    u->so = 0;
    return 1;
}

constexpr bool iso2022kr_user_row(uint32_t code) {
    return (code >> 8) == 0xC9 || (code >> 8) == 0xFE;
}

inline int iso2022kr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len,
                                 uint32_t inc) {
    uint32_t u = inc;
    if (inc >= 0x80 &&
        (iso2022kr_user_row(inc) ||
         !dense_search(EUC2UNI_KEYS, EUC2UNI_VALUES, inc, &u)))
        return 0;
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

// SO, SI and ESC have no equivalent: written as themselves they would
// change the meaning of the text after them.
inline int ucs4_to_iso2022kr_inc(uint32_t *inc, const uint32_t *ucs4,
                                 size_t /* ucs4_len: only the first value counts */) {
    uint32_t u = *ucs4;
    if (u == ISO2022KR_SO || u == ISO2022KR_SI || u == ISO2022KR_ESC)
        return 0;
    if (u < 0x80) {
        *inc = u;
        return 4;
    }
    uint32_t code = 0;
    if ((u >= 0x3400 && u <= 0x3D2D) ||
        !dense_search(UNI2EUC_KEYS, UNI2EUC_VALUES, u, &code) ||
        iso2022kr_user_row(code))
        return 0;
    *inc = code;
    return 4;
}

} // namespace

#endif
