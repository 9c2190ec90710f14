// The UTF-8 encoding unit: exports utf8_desc and its record utf8_unit with
// its bulk converters: ASCII copied 32 bytes at a time, other runs decoded
// in windows of 64 bytes and encoded four values at a time.
#include "UTF-8.h"

#include "icv_export.h"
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
namespace {

// The bytes of v in [lo, hi], as 16 bits.
inline uint64_t bytes_in(__m128i v, uint8_t lo, uint8_t hi) {
    __m128i off = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
    __m128i over = _mm_subs_epu8(off, _mm_set1_epi8(static_cast<char>(hi - lo)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())));
}

// Where the sequences of a window of 64 bytes start, and up to where they
// are well formed: each lead must have exactly the continuation bytes its
// length says, the bytes that never start a sequence none, and the leads
// E0, ED, F0 and F4 their narrower second bytes (scan_utf8's rules).
struct utf8_window {
    uint64_t starts = 0; // every byte that is not a continuation byte
    uint64_t good = 0;   // the starts of the sequences taken
    uint64_t three = 0;  // the leads of three bytes
    bool one_or_three = false; // no sequence of two or four bytes is taken
};

inline utf8_window utf8_classify(const unsigned char *in, size_t end_at) {
    uint64_t ascii = 0, cont = 0, two = 0, three = 0, four = 0, ed = 0, e0 = 0, high = 0;
    for (unsigned q = 0; q < 4; ++q) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * q));
        unsigned at = 16 * q;
        ascii |= (~static_cast<uint64_t>(_mm_movemask_epi8(v)) & 0xFFFF) << at;
        cont |= bytes_in(v, 0x80, 0xBF) << at;
        two |= bytes_in(v, 0xC2, 0xDF) << at;
        three |= bytes_in(v, 0xE0, 0xEF) << at;
        four |= bytes_in(v, 0xF0, 0xF4) << at;
        e0 |= bytes_in(v, 0xE0, 0xE0) << at;
        ed |= bytes_in(v, 0xED, 0xED) << at;
        high |= bytes_in(v, 0xA0, 0xBF) << at; // continuation bytes above 9F
    }
    uint64_t expected = (two << 1) | (three << 1) | (three << 2);
    // After E0 a byte below A0 would be overlong, after ED one above 9F a
    // surrogate.
    uint64_t narrow = ((e0 << 1) & cont & ~high) | ((ed << 1) & high);
    if (four != 0) {
        uint64_t f0 = 0, f4 = 0, low = 0;
        for (unsigned q = 0; q < 4; ++q) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * q));
            unsigned at = 16 * q;
            f0 |= bytes_in(v, 0xF0, 0xF0) << at;
            f4 |= bytes_in(v, 0xF4, 0xF4) << at;
            low |= bytes_in(v, 0x80, 0x8F) << at; // below 90
        }
        expected |= (four << 1) | (four << 2) | (four << 3);
        narrow |= ((f0 << 1) & low) | ((f4 << 1) & cont & ~low);
    }
    utf8_window w;
    w.starts = ascii | two | three | four;
    // A byte of no kind never starts a sequence (C0, C1, F5-FF).
    uint64_t look = (expected ^ cont) | ~(w.starts | cont) | narrow | (uint64_t{1} << end_at);
    // The sequences that start in front of the first byte to look at, less
    // the last of them, which that byte may belong to.
    uint64_t before = w.starts & ((look & (0 - look)) - 1);
    if (before != 0)
        before &= ~(uint64_t{1} << (63 - __builtin_clzll(before)));
    w.good = before;
    w.three = three;
    w.one_or_three = ((two | four) & before) == 0;
    return w;
}

} // namespace
#endif

namespace {

// Well-formed sequences, as the reader takes them; anything it would
// report (an ill-formed or cut-off sequence) ends the run in front of it.
// A window of 64 bytes is checked with masks and its sequences read
// without a branch on their length; what a window does not take goes one
// sequence at a time.
size_t utf8_decode_run(conv_state *st, const unsigned char *in, size_t left,
                       uint32_t *ucs4, uint8_t *len, size_t max) {
    if (!reader_settled(st))
        return 0;
    size_t k = 0, p = 0;
    [[maybe_unused]] size_t alone = 0; // sequences to take one at a time
    while (k < max && p < left) {
#if defined(__SSE2__)
        if (alone == 0 && left - p >= 64) {
            // At most max - k sequences, and none past byte 60 (a sequence
            // that starts there ends in the window).
            size_t end_at = max - k < 61 ? max - k : 61;
            utf8_window w = utf8_classify(in + p, end_at);
            if (w.good != 0 && w.one_or_three) {
                // ASCII and three-byte sequences, as Korean text has them.
                uint64_t good = w.good;
                size_t end = 0;
                do {
                    size_t i = static_cast<size_t>(__builtin_ctzll(good));
                    good &= good - 1;
                    uint32_t three = static_cast<uint32_t>(w.three >> i) & 1;
                    uint32_t x;
                    __builtin_memcpy(&x, in + p + i, 4);
                    uint32_t b0 = x & 0xFF;
                    uint32_t v3 = (b0 & 0x0F) << 12 | ((x >> 8) & 0x3F) << 6 | ((x >> 16) & 0x3F);
                    ucs4[k] = b0 ^ ((v3 ^ b0) & (0u - three));
                    len[k++] = static_cast<uint8_t>(1 + 2 * three);
                    end = i + 1 + 2 * three;
                } while (good != 0);
                p += end;
                continue;
            }
            if (w.good != 0) {
                uint64_t good = w.good;
                size_t end = 0;
                do {
                    size_t i = static_cast<size_t>(__builtin_ctzll(good));
                    good &= good - 1;
                    size_t n = static_cast<size_t>(__builtin_ctzll(w.starts >> (i + 1))) + 1;
                    uint32_t x;
                    __builtin_memcpy(&x, in + p + i, 4);
                    uint32_t b0 = x & 0xFF, c1 = (x >> 8) & 0x3F, c2 = (x >> 16) & 0x3F,
                             c3 = x >> 24 & 0x3F;
                    uint32_t v2 = (b0 & 0x1F) << 6 | c1;
                    uint32_t v3 = (b0 & 0x0F) << 12 | c1 << 6 | c2;
                    uint32_t v4 = (b0 & 0x07) << 18 | c1 << 12 | c2 << 6 | c3;
                    // The value of its length, by masks.
                    uint32_t m2 = 0u - static_cast<uint32_t>(n == 2),
                             m3 = 0u - static_cast<uint32_t>(n == 3),
                             m4 = 0u - static_cast<uint32_t>(n == 4);
                    ucs4[k] = (b0 & ~(m2 | m3 | m4)) | (v2 & m2) | (v3 & m3) | (v4 & m4);
                    len[k++] = static_cast<uint8_t>(n);
                    end = i + n;
                } while (good != 0);
                p += end;
                continue;
            }
            alone = 4;
        }
        alone -= alone != 0;
        if (k + 16 <= max && left - p >= 16) {
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
            if (_mm_movemask_epi8(b) == 0) {
                widen_single_bytes(b, ucs4 + k, len + k);
                k += 16;
                p += 16;
                continue;
            }
        }
#endif
        if (in[p] < 0x80) {
            ucs4[k] = in[p];
            len[k++] = 1;
            ++p;
            continue;
        }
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
    if (plain >= 7 && room >= 3 * plain + 1) {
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
