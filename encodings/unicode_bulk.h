/* The bulk converters' shared pieces for the Unicode units: ASCII narrowed
 * from and widened to 16-bit units of either byte order, and 16-bit units
 * checked eight at a time for the ones that need a step. Included by
 * UCS-2.cpp, UTF-16.cpp and UTF-32.cpp; each keeps its own copy. */
#ifndef ICV_UNICODE_BULK_H
#define ICV_UNICODE_BULK_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <bool Little> inline uint32_t load_unit(const unsigned char *p) {
    return Little ? (p[0] | (uint32_t{p[1]} << 8)) : ((uint32_t{p[0]} << 8) | p[1]);
}

template <bool Little> inline void store_unit(char *out, uint32_t u) {
    out[Little ? 0 : 1] = static_cast<char>(u & 0xFF);
    out[Little ? 1 : 0] = static_cast<char>((u >> 8) & 0xFF);
}

#if defined(__SSE2__)
// Eight units at p as 16-bit values, whatever their byte order.
template <bool Little> inline __m128i load8_units(const unsigned char *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (!Little)
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
}

// Lanes of v (16-bit, unsigned) in [lo, lo + size).
inline __m128i units_in(__m128i v, uint16_t lo, uint16_t size) {
    __m128i off = _mm_sub_epi16(v, _mm_set1_epi16(static_cast<short>(lo)));
    __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    return _mm_cmplt_epi16(_mm_xor_si128(off, bias),
                           _mm_set1_epi16(static_cast<short>(size ^ 0x8000)));
}
#endif

#if defined(__SSE2__)
// Lanes of v (32-bit, unsigned) in [lo, lo + size).
inline __m128i values_in(__m128i v, uint32_t lo, uint32_t size) {
    __m128i off = _mm_sub_epi32(v, _mm_set1_epi32(static_cast<int>(lo)));
    __m128i bias = _mm_set1_epi32(INT32_MIN);
    return _mm_cmplt_epi32(_mm_xor_si128(off, bias),
                           _mm_set1_epi32(static_cast<int>(size ^ 0x80000000u)));
}
#endif

// Whether the eight values at c are all below `limit` (at most 0x10000)
// and none is a surrogate; if so, writes them to out as 16-bit units.
template <bool Little>
inline bool store8_units(const uint32_t *c, char *out, [[maybe_unused]] uint32_t limit) {
#if defined(__SSE2__)
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 4));
    __m128i ok = _mm_and_si128(values_in(a, 0, limit), values_in(b, 0, limit));
    __m128i surrogate = _mm_or_si128(values_in(a, 0xD800, 0x800), values_in(b, 0xD800, 0x800));
    if (_mm_movemask_epi8(_mm_andnot_si128(surrogate, ok)) != 0xFFFF)
        return false;
    // Below 0x10000: biased into the signed range, packed exactly, and back.
    __m128i bias = _mm_set1_epi32(0x8000);
    __m128i v = _mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias));
    v = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
    if constexpr (!Little)
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
    return true;
#else
    (void)c;
    (void)out;
    return false;
#endif
}

// Whether the 16 units at p are ASCII; if so, writes them as bytes to out.
template <bool Little> inline bool narrow16(const unsigned char *p, char *out) {
#if defined(__SSE2__)
    __m128i lo = load8_units<Little>(p);
    __m128i hi = load8_units<Little>(p + 16);
    __m128i high_bits = _mm_and_si128(_mm_or_si128(lo, hi),
                                      _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high_bits, _mm_setzero_si128())) != 0xFFFF)
        return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(lo, hi));
#else
    for (size_t i = 0; i < 16; ++i)
        if (load_unit<Little>(p + 2 * i) >= 0x80)
            return false;
    for (size_t i = 0; i < 16; ++i)
        out[i] = static_cast<char>(load_unit<Little>(p + 2 * i));
#endif
    return true;
}

// A leading run of ASCII units as bytes, at most min(units, room): 16 at a
// time while whole blocks are ASCII. Runs shorter than eight units are
// left to the block converters, which take them with the characters
// around them at no extra cost.
template <bool Little>
inline size_t narrow_ascii_units(const unsigned char *in, size_t units, char *out,
                                 size_t room) {
    size_t n = units < room ? units : room;
    if (n < 8)
        return 0;
    for (size_t i = 0; i < 8; ++i)
        if (load_unit<Little>(in + 2 * i) >= 0x80)
            return 0;
    size_t k = 0;
    for (; k + 32 <= n && narrow16<Little>(in + 2 * k, out + k) &&
           narrow16<Little>(in + 2 * k + 32, out + k + 16);
         k += 32) {
    }
    for (; k + 16 <= n && narrow16<Little>(in + 2 * k, out + k); k += 16) {
    }
    for (; k < n && load_unit<Little>(in + 2 * k) < 0x80; ++k)
        out[k] = static_cast<char>(in[2 * k + (Little ? 0 : 1)]);
    return k;
}

// A leading run of ASCII bytes as 16-bit units, at most min(left, room / 2).
template <bool Little>
inline size_t widen_ascii_units(const unsigned char *in, size_t left, char *out,
                                size_t room, size_t *written) {
    size_t n = left < room / 2 ? left : room / 2;
    size_t k = 0;
#if defined(__SSE2__)
    // 32 bytes a round while they are ASCII, then 16.
    for (; k + 32 <= n; k += 32) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k + 16));
        if (_mm_movemask_epi8(_mm_or_si128(b, d)) != 0)
            break;
        __m128i zero = _mm_setzero_si128();
        char *o = out + 2 * k;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                         Little ? _mm_unpacklo_epi8(b, zero) : _mm_unpacklo_epi8(zero, b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16),
                         Little ? _mm_unpackhi_epi8(b, zero) : _mm_unpackhi_epi8(zero, b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 32),
                         Little ? _mm_unpacklo_epi8(d, zero) : _mm_unpacklo_epi8(zero, d));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 48),
                         Little ? _mm_unpackhi_epi8(d, zero) : _mm_unpackhi_epi8(zero, d));
    }
    for (; k + 16 <= n; k += 16) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        if (_mm_movemask_epi8(b) != 0)
            break;
        __m128i zero = _mm_setzero_si128();
        __m128i a = Little ? _mm_unpacklo_epi8(b, zero) : _mm_unpacklo_epi8(zero, b);
        __m128i c = Little ? _mm_unpackhi_epi8(b, zero) : _mm_unpackhi_epi8(zero, b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k + 16), c);
    }
#endif
    for (; k < n && in[k] < 0x80; ++k)
        store_unit<Little>(out + 2 * k, in[k]);
    *written = 2 * k;
    return k;
}

// A leading run of units that read as themselves, into UCS-4 values of two
// bytes each: at most max, up to the first unit that `needs_step` marks
// (SSE2: eight at a time, with `needs_step8` as the same test on lanes).
template <bool Little, class Scalar, class Lanes>
inline size_t decode_plain_units(const unsigned char *in, size_t units, uint32_t *ucs4,
                                 uint8_t *len, size_t max, Scalar needs_step,
                                 [[maybe_unused]] Lanes needs_step8) {
    size_t n = units < max ? units : max;
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= n; k += 8) {
        __m128i v = load8_units<Little>(in + 2 * k);
        if (_mm_movemask_epi8(needs_step8(v)) != 0)
            break;
        __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ucs4 + k), _mm_unpacklo_epi16(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ucs4 + k + 4),
                         _mm_unpackhi_epi16(v, zero));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(len + k),
                         _mm_set1_epi8(2));
    }
#endif
    for (; k < n; ++k) {
        uint32_t c = load_unit<Little>(in + 2 * k);
        if (needs_step(c))
            break;
        ucs4[k] = c;
        len[k] = 2;
    }
    return k;
}

} // namespace

#endif
