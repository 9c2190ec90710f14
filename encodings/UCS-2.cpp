// The UCS-2 encoding unit: exports ucs2le_desc, ucs2be_desc and unicode_desc,
// the same rules in a fixed byte order each and in the order of a mark, and
// their records with bulk converters: ASCII narrowed and widened 16 units
// at a time, other runs decoded eight units at a time and encoded a block
// at a time.
#include "UCS-2.h"
#include "unicode_bulk.h"

#include "icv_export.h"
#include "unit.h"

namespace {

template <ucs2_form F> constexpr encoding_desc ucs2_descriptor() {
    return {
        ICV_ASCII_REPLACEMENT_SLOTS,
        .init_udata = init_unicode_udata,
        .save_udata = F == ucs2_form::marked ? save_unicode_udata : nullptr,
        .restore_udata = F == ucs2_form::marked ? restore_unicode_udata : nullptr,
        .read_char = F == ucs2_form::little ? read_ucs2_char
                     : F == ucs2_form::big  ? read_ucs2be_char
                                            : read_unicode_char,
        .read_wchar = nullptr,
        .output_char = F == ucs2_form::little ? output_ucs2_char
                       : F == ucs2_form::big  ? output_ucs2be_char
                                              : output_unicode_char,
        .output_wchar = nullptr,
        .output_reset = nullptr,
        .inc_to_ucs4 = ucs2_inc_to_ucs4,
        .ucs4_to_inc = ucs4_to_ucs2_inc,
    };
}

} // namespace

extern "C" ICV_EXPORT constinit const encoding_desc ucs2le_desc =
    ucs2_descriptor<ucs2_form::little>();
extern "C" ICV_EXPORT constinit const encoding_desc ucs2be_desc =
    ucs2_descriptor<ucs2_form::big>();
extern "C" ICV_EXPORT constinit const encoding_desc unicode_desc =
    ucs2_descriptor<ucs2_form::marked>();

namespace {

// The bulk paths read and write only once the first character's step has
// fixed the byte order (and, on the writing side, written the mark or
// found none due); the order they then run in.
bool order_fixed(const void *udata, bool *little) {
    const auto *u = static_cast<const unicode_udata *>(udata);
    *little = u->little_endian;
    return u->endianness_assigned && u->bom_written;
}

// Units that need a step: a mark to drop, and the illegal ones.
bool ucs2_needs_step(uint32_t c) {
    return (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFEFF;
}

#if defined(__SSE2__)
__m128i ucs2_needs_step8(__m128i v) {
    return _mm_or_si128(units_in(v, 0xD800, 0x800), units_in(v, 0xFEFF, 0x101));
}
#else
int ucs2_needs_step8(int) { return 0; }
#endif

template <bool Little>
size_t encode_ucs2(const uint32_t *ucs4, size_t n, char *out, size_t room, size_t *written) {
    size_t k = 0, fit = room / 2 < n ? room / 2 : n;
    // Eight at a time while none needs a step.
    while (k + 8 <= fit && store8_units<Little>(ucs4 + k, out + 2 * k, 0xFFFE))
        k += 8;
    for (; k < fit; ++k) {
        uint32_t c = ucs4[k];
        if (c >= 0xFFFE || (c >= 0xD800 && c <= 0xDFFF))
            break;
        store_unit<Little>(out + 2 * k, c);
    }
    *written = 2 * k;
    return k;
}

size_t ucs2_narrow(conv_state *st, const unsigned char *in, size_t left, char *out,
                   size_t room) {
    bool little = false;
    if (!order_fixed(st->from_enc_udata, &little))
        return 0;
    return little ? narrow_ascii_units<true>(in, left / 2, out, room)
                  : narrow_ascii_units<false>(in, left / 2, out, room);
}

size_t ucs2_widen(conv_state *st, const unsigned char *in, size_t left, char *out,
                  size_t room, size_t *written) {
    *written = 0;
    bool little = false;
    if (!order_fixed(st->to_enc_udata, &little))
        return 0;
    return little ? widen_ascii_units<true>(in, left, out, room, written)
                  : widen_ascii_units<false>(in, left, out, room, written);
}

size_t ucs2_decode(conv_state *st, const unsigned char *in, size_t left, uint32_t *ucs4,
                   uint8_t *len, size_t max) {
    bool little = false;
    if (!order_fixed(st->from_enc_udata, &little))
        return 0;
    return little ? decode_plain_units<true>(in, left / 2, ucs4, len, max, ucs2_needs_step,
                                             ucs2_needs_step8)
                  : decode_plain_units<false>(in, left / 2, ucs4, len, max,
                                              ucs2_needs_step, ucs2_needs_step8);
}

size_t ucs2_encode(conv_state *st, const uint32_t *ucs4, size_t n, char *out, size_t room,
                   size_t *written) {
    *written = 0;
    bool little = false;
    if (!order_fixed(st->to_enc_udata, &little))
        return 0;
    return little ? encode_ucs2<true>(ucs4, n, out, room, written)
                  : encode_ucs2<false>(ucs4, n, out, room, written);
}

constexpr icv_unit ucs2_record(const encoding_desc *desc) {
    return {
        .desc = desc,
        .decode_run = ucs2_decode,
        .encode_run = ucs2_encode,
        .narrow_ascii = ucs2_narrow,
        .widen_ascii = ucs2_widen,
        .ascii_width = 2,
    };
}

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit ucs2le_unit = ucs2_record(&ucs2le_desc);
extern "C" ICV_EXPORT constinit const icv_unit ucs2be_unit = ucs2_record(&ucs2be_desc);
extern "C" ICV_EXPORT constinit const icv_unit unicode_unit = ucs2_record(&unicode_desc);
