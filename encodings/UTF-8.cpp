// The UTF-8 encoding unit: exports utf8_desc and its record utf8_unit with
// its bulk converters: ASCII copied 32 bytes at a time, other runs decoded
// in windows of 64 bytes and encoded four values at a time.
#include "UTF-8.h"

#include "icv_export.h"
#include "simd.h"
#include "unit.h"

extern "C" ICV_EXPORT const encoding_desc utf8_desc = {
    ICV_UNICODE_REPLACEMENT_SLOTS,
    .init_udata = init_utf8_udata,
    .save_udata = save_utf8_udata,
    .restore_udata = restore_utf8_udata,
    .read_char = read_utf8_char,
    .read_wchar = nullptr,
    .output_char = output_utf8_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = utf8_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_utf8_inc,
};

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The reader's runs start once the first character has had its step: only
// there is a mark dropped, and the step is what clears at_start.
bool reader_settled(const conv_state *st) {
    return !static_cast<const utf8_udata *>(st->from_enc_udata)->at_start;
}

// Copies the leading run of ASCII bytes, at most n, in one pass: 32 bytes
// at a time while they are ASCII (a library copy after the scan would read
// them twice, and some copies are slow where the output is not aligned as
// the input).
size_t copy_ascii(const unsigned char *in, size_t n, char *out) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 32 <= n; k += 32) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k + 16));
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k + 16), b);
    }
#endif
    for (; k < n && in[k] < 0x80; ++k)
        out[k] = static_cast<char>(in[k]);
    return k;
}

size_t utf8_narrow_ascii(conv_state *st, const unsigned char *in, size_t left, char *out,
                         size_t room) {
    if (!reader_settled(st))
        return 0;
    return copy_ascii(in, left < room ? left : room, out);
}

size_t utf8_widen_ascii(conv_state *, const unsigned char *in, size_t left, char *out,
                        size_t room, size_t *written) {
    size_t k = copy_ascii(in, left < room ? left : room, out);
    *written = k;
    return k;
}

} // namespace

#if defined(__SSE2__)
namespace icv_simd::sse2 {
namespace {
#include "UTF-8_vector.h"
} // namespace
} // namespace icv_simd::sse2

ICV_SIMD_KIND_BEGIN_avx2
namespace icv_simd::avx2 {
namespace {
#include "UTF-8_vector.h"
} // namespace
} // namespace icv_simd::avx2
ICV_SIMD_KIND_END_avx2
#endif

namespace {

// Well-formed sequences, as the reader takes them; anything it would
// report (an ill-formed or cut-off sequence) ends the run in front of it.
// Blocks of the best vector kind, the last bytes too few for one in a copy
// padded with FF, which is no part of any sequence (the short inputs of
// small calls); one sequence at a time where a block takes none.
size_t utf8_decode_run(conv_state *st, const unsigned char *in, size_t left,
                       uint32_t *ucs4, uint8_t *len, size_t max) {
    if (!reader_settled(st))
        return 0;
    size_t k = 0, p = 0;
#if defined(__SSE2__)
    const bool avx2 = icv_simd::best_kind() == icv_simd::kind::avx2;
#endif
    while (k < max && p < left) {
#if defined(__SSE2__)
        using namespace icv_simd;
        if (left - p >= avx2::WIDTH + 2)
            k += avx2 ? avx2::read_utf8_blocks(in, left, &p, ucs4 + k, len + k, max - k)
                      : sse2::read_utf8_blocks(in, left, &p, ucs4 + k, len + k, max - k);
        if (k == max || p == left)
            break;
        if (left - p < avx2::WIDTH + 2) {
            unsigned char last[avx2::WIDTH + 2];
            __builtin_memset(last, 0xFF, sizeof last);
            __builtin_memcpy(last, in + p, left - p);
            size_t taken = 0;
            size_t n = avx2 ? avx2::read_utf8_blocks(last, sizeof last, &taken, ucs4 + k, len + k,
                                                     max - k)
                            : sse2::read_utf8_blocks(last, sizeof last, &taken, ucs4 + k, len + k,
                                                     max - k);
            k += n;
            p += taken;
            if (n != 0)
                continue;
        }
#endif
        utf8_scan s = scan_utf8(in + p, left - p);
        if (s.err != 0)
            break;
        ucs4[k] = s.cp;
        len[k++] = static_cast<uint8_t>(s.len);
        p += static_cast<size_t>(s.len);
    }
    return k;
}

#if defined(__SSE2__)
// Lanes of v (32-bit) that are below U+10000 and no surrogate.
inline __m128i bmp_lanes(__m128i v) {
    __m128i bias = _mm_set1_epi32(INT32_MIN);
    __m128i below = _mm_cmplt_epi32(_mm_xor_si128(v, bias),
                                    _mm_set1_epi32(static_cast<int>(0x10000 ^ 0x80000000u)));
    __m128i off = _mm_xor_si128(_mm_sub_epi32(v, _mm_set1_epi32(0xD800)), bias);
    __m128i surrogate =
        _mm_cmplt_epi32(off, _mm_set1_epi32(static_cast<int>(0x800 ^ 0x80000000u)));
    return _mm_andnot_si128(surrogate, below);
}

// The leading values of c[0..n) that bmp_lanes takes, four at a time.
inline size_t bmp_prefix(const uint32_t *c, size_t n) {
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + k));
        if (_mm_movemask_ps(_mm_castsi128_ps(bmp_lanes(v))) != 0xF)
            break;
    }
    while (k < n && c[k] < 0x10000 && c[k] - 0xD800 >= 0x800)
        ++k;
    return k;
}

// The UTF-8 bytes of four values below U+10000 (no surrogates), first byte
// lowest in each lane, and their counts: every form computed in the lanes
// and the right one kept by masks.
inline void utf8_lanes(__m128i c, uint32_t (&bytes)[4], uint32_t (&count)[4]) {
    __m128i six = _mm_set1_epi32(0x3F);
    __m128i low = _mm_and_si128(c, six), mid = _mm_and_si128(_mm_srli_epi32(c, 6), six);
    __m128i two = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0x80C0), _mm_srli_epi32(c, 6)),
                               _mm_slli_epi32(low, 8));
    __m128i three = _mm_or_si128(
        _mm_or_si128(_mm_set1_epi32(0x8080E0), _mm_srli_epi32(c, 12)),
        _mm_or_si128(_mm_slli_epi32(mid, 8), _mm_slli_epi32(low, 16)));
    __m128i m2 = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7F));
    __m128i m3 = _mm_cmpgt_epi32(c, _mm_set1_epi32(0x7FF));
    __m128i v = _mm_or_si128(_mm_andnot_si128(m2, c),
                             _mm_or_si128(_mm_and_si128(_mm_andnot_si128(m3, m2), two),
                                          _mm_and_si128(m3, three)));
    __m128i n = _mm_sub_epi32(_mm_sub_epi32(_mm_set1_epi32(1), m2), m3);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(count), n);
}

} // namespace

ICV_SIMD_KIND_BEGIN_avx2
namespace icv_simd::avx2 {
namespace {

// The UTF-8 forms of values below U+10000 (no surrogates) from c, eight at
// a time while six more follow: every form computed in the lanes, and the
// bytes of each two lanes gathered by one bit extraction; Hangul, three
// bytes each, by a shuffle. Each store may write past its bytes, which the
// next store, or the six characters after the last, writes over; the
// output needs room for three bytes a value and eight more. The values
// taken; *written, their bytes.
size_t write_utf8_bmp(const uint32_t *c, size_t plain, char *out, size_t *written) {
    size_t k = 0;
    char *o = out;
    const __m256i six = _mm256_set1_epi32(0x3F);
    // Each lane's three bytes, lanes in order, in both halves.
    const __m256i threes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (; k + 8 + 6 <= plain; k += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + k));
        __m256i low = _mm256_and_si256(v, six);
        __m256i mid = _mm256_and_si256(_mm256_srli_epi32(v, 6), six);
        __m256i three = _mm256_or_si256(
            _mm256_or_si256(_mm256_set1_epi32(0x8080E0), _mm256_srli_epi32(v, 12)),
            _mm256_or_si256(_mm256_slli_epi32(mid, 8), _mm256_slli_epi32(low, 16)));
        __m256i m3 = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x7FF));
        if (_mm256_movemask_epi8(m3) == -1) {
            __m256i packed = _mm256_shuffle_epi8(three, threes);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 12),
                             _mm256_extracti128_si256(packed, 1));
            o += 24;
            continue;
        }
        __m256i two = _mm256_or_si256(
            _mm256_or_si256(_mm256_set1_epi32(0x80C0), _mm256_srli_epi32(v, 6)),
            _mm256_slli_epi32(low, 8));
        __m256i m2 = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x7F));
        __m256i form = _mm256_blendv_epi8(_mm256_blendv_epi8(v, two, m2), three, m3);
        // The bytes of each lane's form: 1 << 8 * count, less one.
        __m256i bits = _mm256_slli_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_set1_epi32(1), m2), m3), 3);
        __m256i keep = _mm256_sub_epi32(_mm256_sllv_epi32(_mm256_set1_epi32(1), bits),
                                        _mm256_set1_epi32(1));
        alignas(32) uint64_t f[4], m[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(f), form);
        _mm256_store_si256(reinterpret_cast<__m256i *>(m), keep);
        for (size_t j = 0; j < 4; ++j) {
            uint64_t b = _pext_u64(f[j], m[j]);
            __builtin_memcpy(o, &b, 8);
            o += static_cast<size_t>(__builtin_popcountll(m[j])) / 8;
        }
    }
    *written = static_cast<size_t>(o - out);
    return k;
}

} // namespace
} // namespace icv_simd::avx2
ICV_SIMD_KIND_END_avx2

namespace {
#endif

// Scalar values in their shortest form; a surrogate or a value beyond
// U+10FFFF has none and ends the run, as does the lack of room.
size_t utf8_encode_run(conv_state *, const uint32_t *ucs4, size_t n, char *out,
                       size_t room, size_t *written) {
    size_t k = 0, o = 0;
#if defined(__SSE2__)
    // Values below U+10000, four at a time: each is stored as four bytes
    // and the next one written over what its own bytes leave. Three
    // characters that are written too follow each one so stored, and cover
    // at least three bytes, so that nothing stays written behind the bytes
    // reported; room for three bytes each and one more keeps the stores
    // inside the output.
    size_t plain = bmp_prefix(ucs4, n);
    if (plain >= 8 + 6 && room >= 3 * plain + 8 &&
        icv_simd::best_kind() == icv_simd::kind::avx2)
        k = icv_simd::avx2::write_utf8_bmp(ucs4, plain, out, &o);
    if (plain - k >= 7 && room - o >= 3 * (plain - k) + 1) {
        for (; k + 4 + 3 <= plain; k += 4) {
            uint32_t bytes[4], count[4];
            utf8_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ucs4 + k)), bytes,
                       count);
            for (size_t j = 0; j < 4; ++j) {
                __builtin_memcpy(out + o, &bytes[j], 4);
                o += count[j];
            }
        }
    }
#endif
    for (; k < n; ++k) {
        uint32_t c = ucs4[k];
        if (c < 0x80) {
            if (o == room)
                break;
            out[o++] = static_cast<char>(c);
        } else if (c < 0x800) {
            if (room - o < 2)
                break;
            out[o] = static_cast<char>(0xC0 | (c >> 6));
            out[o + 1] = static_cast<char>(0x80 | (c & 0x3F));
            o += 2;
        } else if (c < 0x10000) {
            if ((c >= 0xD800 && c <= 0xDFFF) || room - o < 3)
                break;
            out[o] = static_cast<char>(0xE0 | (c >> 12));
            out[o + 1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o + 2] = static_cast<char>(0x80 | (c & 0x3F));
            o += 3;
        } else {
            if (c > 0x10FFFF || room - o < 4)
                break;
            out[o] = static_cast<char>(0xF0 | (c >> 18));
            out[o + 1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[o + 2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[o + 3] = static_cast<char>(0x80 | (c & 0x3F));
            o += 4;
        }
    }
    *written = o;
    return k;
}

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit utf8_unit = {
    .desc = &utf8_desc,
    .decode_run = utf8_decode_run,
    .encode_run = utf8_encode_run,
    .narrow_ascii = utf8_narrow_ascii,
    .widen_ascii = utf8_widen_ascii,
    .ascii_width = 1,
};
