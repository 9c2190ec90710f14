/* The UCS-2 encoding unit's functions. Included by UCS-2.cpp, which builds
 * the descriptor from them, and by module sources that instantiate the
 * engine with the slots known at compile time; they stay private to the
 * module either way. */
#ifndef ICV_UCS2_H
#define ICV_UCS2_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <icv/encoding.h>

#include "encoding_common.h"
#include "ucs_common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if (*udata == nullptr) {
        void *block = std::malloc(sizeof(unicode_udata));
        if (block == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        *udata = block;
    }
    auto *u = static_cast<unicode_udata *>(*udata);
    u->endianness_assigned = 0;
    u->little_endian = 0;
    u->bom_written = 0;
    return 1;
}

// UCS-2LE is fixed little-endian and never writes a byte-order mark.
inline void assign_endianness(unicode_udata *u) {
    u->little_endian = 1;
    u->endianness_assigned = 1;
    u->bom_written = 1;
}

// The input is not examined: a mark never switches the order of UCS-2LE.
inline void detect_endianness(unicode_udata *, const char *) {}

inline void set_endianness(unicode_udata *u, const char *in) {
    assign_endianness(u);
    detect_endianness(u, in);
}

inline int read_ucs2_char(conv_state *st, const char *inbuf,
                          size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    }
    auto *u = static_cast<unicode_udata *>(st->from_enc_udata);
    if (u->endianness_assigned == 0)
        set_endianness(u, inbuf);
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

inline int output_ucs2_char(conv_state *st, uint32_t inc, char *outbuf,
                            size_t outbytesleft) {
    auto *u = static_cast<unicode_udata *>(st->to_enc_udata);
    if (u->endianness_assigned == 0)
        assign_endianness(u);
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

// UCS-2LE as one of a module's two known units (see unit_pair.h), with
// its bulk converters: ASCII narrowed 16 units at a time, other runs
// decoded and encoded a block at a time.
struct ucs2le_unit {
    static const encoding_desc *desc() { return &ucs2le_desc; }
    static int read(conv_state *st, const char *in, size_t left, uint32_t *inc) {
        return read_ucs2_char(st, in, left, inc);
    }
    static int write(conv_state *st, uint32_t inc, char *out, size_t left) {
        return output_ucs2_char(st, inc, out, left);
    }
    static int to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) {
        return ucs2_inc_to_ucs4(ucs4, len, inc);
    }
    static int from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return ucs4_to_ucs2_inc(inc, ucs4, len);
    }
    static int hex_to_int(uint32_t inc) { return ascii_hex_to_int(inc); }
    static void checkpoint(void *) {}
    static void rollback(void *) {}

    static constexpr size_t ascii_width = 2;

    // The bulk paths read and write only once the byte order is fixed as
    // little-endian, as the first character's step fixes it.
    static bool little_endian_fixed(const void *udata) {
        const auto *u = static_cast<const unicode_udata *>(udata);
        return u->endianness_assigned && u->little_endian && u->bom_written;
    }

    // Whether the first n (at most 4) units at p are ASCII.
    static bool ascii_units(const unsigned char *p, size_t n) {
        // high byte 0, low byte below 0x80, in memory order
        static constexpr unsigned char mask_bytes[8] = {0x80, 0xFF, 0x80, 0xFF,
                                                       0x80, 0xFF, 0x80, 0xFF};
        uint64_t w = 0, mask = 0;
        __builtin_memcpy(&w, p, 2 * n);
        __builtin_memcpy(&mask, mask_bytes, 8);
        return (w & mask) == 0;
    }

    // Narrows 16 units at p to out when all are ASCII; false, writing
    // nothing, otherwise.
    static bool ascii_block(const unsigned char *p, char *out) {
#if defined(__SSE2__)
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        __m128i high_bits = _mm_and_si128(
            _mm_or_si128(lo, hi), _mm_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high_bits, _mm_setzero_si128())) !=
            0xFFFF)
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_packus_epi16(lo, hi));
#else
        for (size_t i = 0; i < 16; i += 4)
            if (!ascii_units(p + 2 * i, 4))
                return false;
        for (size_t i = 0; i < 16; ++i)
            out[i] = static_cast<char>(p[2 * i]);
#endif
        return true;
    }

    // A long run of ASCII units as bytes. The short runs between words (a
    // space, a full stop) are left to the block converters, which take
    // them with the characters around them at no extra cost.
    static size_t narrow_ascii(conv_state *st, const unsigned char *in,
                               size_t left, char *out, size_t room) {
        size_t units = left / 2 < room ? left / 2 : room;
        if (units < 8 || !ascii_units(in, 4) || !ascii_units(in + 8, 4) ||
            !little_endian_fixed(st->from_enc_udata))
            return 0;
        size_t k = 0;
        for (; k + 16 <= units && ascii_block(in + 2 * k, out + k); k += 16) {
        }
        for (; k < units && in[2 * k + 1] == 0 && in[2 * k] < 0x80; ++k)
            out[k] = static_cast<char>(in[2 * k]);
        return k;
    }

    // Units that read as themselves: not a mark, not illegal.
    static bool plain_unit(uint32_t c) {
        return c < 0xD800 || (c > 0xDFFF && c < 0xFEFF) ||
               (c > 0xFEFF && c < 0xFFFE);
    }

    static size_t decode_run(conv_state *st, const unsigned char *in,
                             size_t left, uint32_t *ucs4, uint8_t *len,
                             size_t max) {
        if (!little_endian_fixed(st->from_enc_udata))
            return 0;
        size_t n = left / 2 < max ? left / 2 : max;
        size_t k = 0;
        for (; k < n; ++k) {
            uint32_t c = in[2 * k] | (uint32_t{in[2 * k + 1]} << 8);
            if (!plain_unit(c))
                break;
            ucs4[k] = c;
            len[k] = 2;
        }
        return k;
    }

    static size_t encode_run(conv_state *st, const uint32_t *ucs4, size_t n,
                             char *out, size_t room, size_t *written) {
        if (!little_endian_fixed(st->to_enc_udata)) {
            *written = 0;
            return 0;
        }
        size_t k = 0, fit = room / 2 < n ? room / 2 : n;
        for (; k < fit; ++k) {
            uint32_t c = ucs4[k];
            if (c >= 0xFFFE || (c >= 0xD800 && c <= 0xDFFF))
                break;
            out[2 * k] = static_cast<char>(c & 0xFF);
            out[2 * k + 1] = static_cast<char>(c >> 8);
        }
        *written = 2 * k;
        return k;
    }

    // ASCII bytes as units, 16 at a time while whole blocks are ASCII.
    static size_t widen_ascii(conv_state *st, const unsigned char *in,
                              size_t left, char *out, size_t room,
                              size_t *written) {
        size_t n = left < room / 2 ? left : room / 2;
        if (n == 0 || in[0] >= 0x80 || !little_endian_fixed(st->to_enc_udata)) {
            *written = 0;
            return 0;
        }
        size_t k = 0;
#if defined(__SSE2__)
        for (; k + 16 <= n; k += 16) {
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
            if (_mm_movemask_epi8(b) != 0)
                break;
            __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k),
                             _mm_unpacklo_epi8(b, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k + 16),
                             _mm_unpackhi_epi8(b, zero));
        }
#endif
        for (; k < n && in[k] < 0x80; ++k) {
            out[2 * k] = static_cast<char>(in[k]);
            out[2 * k + 1] = 0;
        }
        *written = 2 * k;
        return k;
    }
};

} // namespace

#endif