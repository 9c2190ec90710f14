/* Helpers every encoding unit shares. Each unit that includes this gets its
 * own private copy (anonymous namespace), so a descriptor never points into
 * another unit. */
#ifndef ICV_ENCODING_COMMON_H
#define ICV_ENCODING_COMMON_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <icv/encoding.h>

#include "icv_assert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A reader's inc for bytes that are consumed and produce nothing.
constexpr uint32_t INC_NONE = ICV_INC_NONE;

// The private data block of type T that a unit's init_udata works on:
// allocated with malloc at open, when the field is still null, and found
// there at every reset, to be initialised in place. Null, with errno
// ENOMEM, when it cannot be allocated.
template <class T> inline T *udata_block(void **udata) {
    if (*udata == nullptr) {
        void *block = std::malloc(sizeof(T));
        if (block == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        *udata = block;
    }
    return static_cast<T *>(*udata);
}

// Packs up to four bytes into an inc, first byte most significant, so that
// an inc sorts and prints like the bytes it stands for.
inline uint32_t mb_to_inc(const unsigned char *bytes, size_t len) {
    ICV_ASSERT(len <= 4);
    uint32_t inc = 0;
    for (size_t i = 0; i < len; ++i)
        inc = (inc << 8) + bytes[i];
    return inc;
}

// The hex digits of every encoding here have their ASCII codes as incs.
inline int ascii_hex_to_int(uint32_t inc) {
    if (inc >= 0x30 && inc <= 0x39)
        return static_cast<int>(inc - 0x30);
    if (inc >= 0x41 && inc <= 0x46)
        return static_cast<int>(inc - 0x41 + 10);
    if (inc >= 0x61 && inc <= 0x66)
        return static_cast<int>(inc - 0x61 + 10);
    return -1;
}

// The writer of a code set whose characters are one byte (ASCII) or two
// (an inc above 0xFF, first byte most significant).
inline int output_double_byte_char(conv_state *st, uint32_t inc, char *outbuf,
                                   size_t outbytesleft) {
    size_t n = inc > 0xFF ? 2 : 1;
    if (outbytesleft < n) {
        st->errnum = E2BIG;
        return 0;
    }
    if (n == 2)
        *outbuf++ = static_cast<char>(inc >> 8);
    *outbuf = static_cast<char>(inc & 0xFF);
    return static_cast<int>(n);
}

#if defined(__SSE2__)
// 16 bytes that are each a character of one byte, its value the byte's:
// their values at ucs4 and their lengths (1) at len.
inline void widen_single_bytes(__m128i b, uint32_t *ucs4, uint8_t *len) {
    __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
    auto *u = reinterpret_cast<__m128i *>(ucs4);
    _mm_storeu_si128(u, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(u + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(u + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(u + 3, _mm_unpackhi_epi16(hi, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(len), _mm_set1_epi8(1));
}
#endif

} // namespace

#endif
