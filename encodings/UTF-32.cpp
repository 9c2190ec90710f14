// The UTF-32 encoding unit: exports utf32_desc, utf32le_desc and
// utf32be_desc, which differ only in how they treat byte order, and their
// records with bulk converters: ASCII narrowed and widened 16 units at a
// time, other runs decoded and encoded four units at a time.
#include "UTF-32.h"
#include "unicode_bulk.h"

#include "icv_export.h"
#include "unit.h"

extern "C" ICV_EXPORT constinit const encoding_desc utf32_desc = order_form_descriptor(
    read_utf32_char<form_order::marked>, output_utf32_char<form_order::marked>);
extern "C" ICV_EXPORT constinit const encoding_desc utf32le_desc = order_form_descriptor(
    read_utf32_char<form_order::little>, output_utf32_char<form_order::little>);
extern "C" ICV_EXPORT constinit const encoding_desc utf32be_desc = order_form_descriptor(
    read_utf32_char<form_order::big>, output_utf32_char<form_order::big>);

namespace {

#if defined(__SSE2__)
// Four units at p as 32-bit values, whatever their byte order.
template <bool Little> __m128i load4_units(const unsigned char *p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (!Little) {
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    }
    return v;
}

// Lanes of v that are Unicode scalar values.
__m128i scalar_lanes(__m128i v) {
    return _mm_andnot_si128(values_in(v, 0xD800, 0x800), values_in(v, 0, 0x110000));
}

bool all_lanes(__m128i mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
#endif

// A leading run of units that are ASCII as bytes, at most min(units,
// room): 16 at a time while whole blocks are ASCII. Runs shorter than
// eight units are left to the block converters.
template <bool Little>
size_t narrow_utf32(const unsigned char *in, size_t units, char *out, size_t room) {
    size_t n = units < room ? units : room;
    if (n < 8)
        return 0;
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i v[4];
        __m128i high = _mm_setzero_si128();
        for (int q = 0; q < 4; ++q) {
            v[q] = load4_units<Little>(in + 4 * (k + 4 * q));
            high = _mm_or_si128(high, v[q]);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(
                _mm_and_si128(high, _mm_set1_epi32(static_cast<int>(0xFFFFFF80u))),
                _mm_setzero_si128())) != 0xFFFF)
            break;
        __m128i lo = _mm_packs_epi32(v[0], v[1]), hi = _mm_packs_epi32(v[2], v[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; k < n; ++k) {
        uint32_t c = utf32_unit(in + 4 * k, Little);
        if (c >= 0x80)
            break;
        out[k] = static_cast<char>(c);
    }
    return k;
}

// A leading run of ASCII bytes as units, at most min(left, room / 4).
template <bool Little>
size_t widen_utf32(const unsigned char *in, size_t left, char *out, size_t room,
                   size_t *written) {
    size_t n = left < room / 4 ? left : room / 4;
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        if (_mm_movemask_epi8(b) != 0)
            break;
        uint32_t ucs4[16];
        uint8_t len[16];
        widen_single_bytes(b, ucs4, len);
        for (int q = 0; q < 4; ++q) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ucs4 + 4 * q));
            if constexpr (!Little) {
                // Each ASCII value stands in its lane's low byte: to the high one.
                v = _mm_slli_epi32(v, 24);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * (k + 4 * q)), v);
        }
    }
#endif
    for (; k < n && in[k] < 0x80; ++k)
        put_utf32_unit(out + 4 * k, in[k], Little);
    *written = 4 * k;
    return k;
}

// A leading run of units that are scalar values, at most max.
template <bool Little>
size_t decode_utf32(const unsigned char *in, size_t units, uint32_t *ucs4, uint8_t *len,
                    size_t max) {
    size_t n = units < max ? units : max;
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= n; k += 4) {
        __m128i v = load4_units<Little>(in + 4 * k);
        if (!all_lanes(scalar_lanes(v)))
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ucs4 + k), v);
        uint32_t four = 0x04040404;
        __builtin_memcpy(len + k, &four, 4);
    }
#endif
    for (; k < n; ++k) {
        uint32_t c = utf32_unit(in + 4 * k, Little);
        if (!is_unicode_scalar(c))
            break;
        ucs4[k] = c;
        len[k] = 4;
    }
    return k;
}

template <bool Little>
size_t encode_utf32(const uint32_t *ucs4, size_t n, char *out, size_t room, size_t *written) {
    size_t fit = room / 4 < n ? room / 4 : n;
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= fit; k += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ucs4 + k));
        if (!all_lanes(scalar_lanes(v)))
            break;
        if constexpr (!Little) {
            v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * k), v);
    }
#endif
    for (; k < fit && is_unicode_scalar(ucs4[k]); ++k)
        put_utf32_unit(out + 4 * k, ucs4[k], Little);
    *written = 4 * k;
    return k;
}

// The runs in each byte order.
struct utf32_runs {
    static constexpr size_t width = 4;
    template <bool Little>
    static size_t narrow(const unsigned char *in, size_t left, char *out, size_t room) {
        return narrow_utf32<Little>(in, left / 4, out, room);
    }
    template <bool Little>
    static size_t widen(const unsigned char *in, size_t left, char *out, size_t room,
                        size_t *written) {
        return widen_utf32<Little>(in, left, out, room, written);
    }
    template <bool Little>
    static size_t decode(const unsigned char *in, size_t left, uint32_t *ucs4, uint8_t *len,
                         size_t max) {
        return decode_utf32<Little>(in, left / 4, ucs4, len, max);
    }
    template <bool Little>
    static size_t encode(const uint32_t *ucs4, size_t n, char *out, size_t room,
                         size_t *written) {
        return encode_utf32<Little>(ucs4, n, out, room, written);
    }
};

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit utf32_unit =
    order_form_record<form_order::marked, utf32_runs>(&utf32_desc);
extern "C" ICV_EXPORT constinit const icv_unit utf32le_unit =
    order_form_record<form_order::little, utf32_runs>(&utf32le_desc);
extern "C" ICV_EXPORT constinit const icv_unit utf32be_unit =
    order_form_record<form_order::big, utf32_runs>(&utf32be_desc);
