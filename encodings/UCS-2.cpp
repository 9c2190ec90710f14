// The UCS-2 encoding unit: exports ucs2le_desc and ucs2be_desc, the same
// rules in the two byte orders, and the units' slots; UCS-2LE's come with
// bulk converters: ASCII narrowed 16 units at a time, other runs decoded
// and encoded a block at a time.
#include "UCS-2.h"

#include "icv_export.h"
#include "units.h"

extern "C" ICV_EXPORT const encoding_desc ucs2le_desc = {
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .hex_to_int = ascii_hex_to_int,
    .init_udata = init_unicode_udata,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_ucs2_char,
    .read_wchar = nullptr,
    .output_char = output_ucs2_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = ucs2_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_ucs2_inc,
};

extern "C" ICV_EXPORT const encoding_desc ucs2be_desc = {
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),
    .hex_to_int = ascii_hex_to_int,
    .init_udata = init_unicode_udata,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_ucs2be_char,
    .read_wchar = nullptr,
    .output_char = output_ucs2be_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = ucs2_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_ucs2_inc,
};

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The bulk paths read and write only once the byte order is fixed as
// little-endian, as the first character's step fixes it.
bool little_endian_fixed(const void *udata) {
    const auto *u = static_cast<const unicode_udata *>(udata);
    return u->endianness_assigned && u->little_endian && u->bom_written;
}

// Whether the first n (at most 4) units at p are ASCII.
bool ascii_units(const unsigned char *p, size_t n) {
    // high byte 0, low byte below 0x80, in memory order
    static constexpr unsigned char mask_bytes[8] = {0x80, 0xFF, 0x80, 0xFF,
                                                   0x80, 0xFF, 0x80, 0xFF};
    uint64_t w = 0, mask = 0;
    __builtin_memcpy(&w, p, 2 * n);
    __builtin_memcpy(&mask, mask_bytes, 8);
    return (w & mask) == 0;
}

// Narrows 16 units at p to out when all are ASCII; false, writing nothing,
// otherwise.
bool ascii_block(const unsigned char *p, char *out) {
#if defined(__SSE2__)
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    __m128i high_bits = _mm_and_si128(_mm_or_si128(lo, hi),
                                      _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high_bits, _mm_setzero_si128())) != 0xFFFF)
        return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(lo, hi));
#else
    for (size_t i = 0; i < 16; i += 4)
        if (!ascii_units(p + 2 * i, 4))
            return false;
    for (size_t i = 0; i < 16; ++i)
        out[i] = static_cast<char>(p[2 * i]);
#endif
    return true;
}

// Units that read as themselves: not a mark, not illegal.
bool plain_unit(uint32_t c) {
    return c < 0xD800 || (c > 0xDFFF && c < 0xFEFF) || (c > 0xFEFF && c < 0xFFFE);
}

} // namespace

ICV_DEFINE_UNIT_SLOTS(ucs2le_unit, ucs2le_desc, read_ucs2_char, output_ucs2_char,
                      ucs2_inc_to_ucs4, ucs4_to_ucs2_inc, ascii_hex_to_int,
                      nullptr, nullptr)
ICV_DEFINE_UNIT_SLOTS(ucs2be_unit, ucs2be_desc, read_ucs2be_char,
                      output_ucs2be_char, ucs2_inc_to_ucs4, ucs4_to_ucs2_inc,
                      ascii_hex_to_int, nullptr, nullptr)

// A long run of ASCII units as bytes. The short runs between words (a
// space, a full stop) are left to the block converters, which take them
// with the characters around them at no extra cost.
size_t icv_units::ucs2le_unit::narrow_ascii(conv_state *st, const unsigned char *in,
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

size_t icv_units::ucs2le_unit::decode_run(conv_state *st, const unsigned char *in,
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

size_t icv_units::ucs2le_unit::encode_run(conv_state *st, const uint32_t *ucs4, size_t n,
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
size_t icv_units::ucs2le_unit::widen_ascii(conv_state *st, const unsigned char *in,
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
