// The UTF-16 encoding unit: exports utf16_desc, utf16le_desc and
// utf16be_desc, which differ only in how they treat byte order, and their
// records with bulk converters: ASCII narrowed and widened 16 units at a
// time, runs without surrogates decoded eight units at a time and pairs one
// by one.
#include "UTF-16.h"
#include "unicode_bulk.h"

#include "icv_export.h"
#include "unit.h"

namespace {

template <utf16_form F> constexpr encoding_desc utf16_descriptor() {
    return {
        ICV_ASCII_REPLACEMENT_SLOTS,
        .init_udata = init_utf16_udata,
        .save_udata = save_utf16_udata,
        .restore_udata = restore_utf16_udata,
        .read_char = read_utf16_char<F>,
        .read_wchar = nullptr,
        .output_char = output_utf16_char<F>,
        .output_wchar = nullptr,
        .output_reset = nullptr,
        .inc_to_ucs4 = utf16_inc_to_ucs4,
        .ucs4_to_inc = ucs4_to_utf16_inc,
    };
}

} // namespace

extern "C" ICV_EXPORT constinit const encoding_desc utf16_desc =
    utf16_descriptor<utf16_form::marked>();
extern "C" ICV_EXPORT constinit const encoding_desc utf16le_desc =
    utf16_descriptor<utf16_form::little>();
extern "C" ICV_EXPORT constinit const encoding_desc utf16be_desc =
    utf16_descriptor<utf16_form::big>();

namespace {

// The byte order of the reader's runs, or false when the first character
// has not had its step yet (the mark and the order are the step's).
template <utf16_form F> bool reader_order(const conv_state *st, bool *little) {
    const utf16_state &s = static_cast<const utf16_udata *>(st->from_enc_udata)->now;
    *little = F == utf16_form::marked ? s.little_endian : F == utf16_form::little;
    return !s.at_start;
}

// The writer's runs wait for UTF-16's mark, which the first step writes.
template <utf16_form F> bool writer_ready(const conv_state *st) {
    if constexpr (F == utf16_form::marked)
        return static_cast<const utf16_udata *>(st->to_enc_udata)->now.bom_written;
    return true;
}

bool surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
#if defined(__SSE2__)
__m128i surrogate8(__m128i v) { return units_in(v, 0xD800, 0x800); }
#else
int surrogate8(int) { return 0; }
#endif

template <bool Little>
size_t decode_utf16(const unsigned char *in, size_t left, uint32_t *ucs4, uint8_t *len,
                    size_t max) {
    size_t k = 0, p = 0;
    for (;;) {
        size_t m = decode_plain_units<Little>(in + p, (left - p) / 2, ucs4 + k, len + k,
                                              max - k, surrogate, surrogate8);
        k += m;
        p += 2 * m;
        // A pair whole in the input; a lone or cut-off surrogate is the step's.
        if (k == max || left - p < 4)
            return k;
        uint32_t first = load_unit<Little>(in + p), second = load_unit<Little>(in + p + 2);
        if (first > 0xDBFF || second < 0xDC00 || second > 0xDFFF)
            return k;
        ucs4[k] = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
        len[k++] = 4;
        p += 4;
    }
}

template <bool Little>
size_t encode_utf16(const uint32_t *ucs4, size_t n, char *out, size_t room,
                    size_t *written) {
    size_t k = 0, o = 0;
    // Eight units at a time while none needs a pair or a step.
    while (k + 8 <= n && room - o >= 16 && store8_units<Little>(ucs4 + k, out + o, 0x10000)) {
        k += 8;
        o += 16;
    }
    for (; k < n; ++k) {
        uint32_t c = ucs4[k];
        if (c <= 0xFFFF) {
            if (surrogate(c) || room - o < 2)
                break;
            store_unit<Little>(out + o, c);
            o += 2;
        } else {
            if (c > 0x10FFFF || room - o < 4)
                break;
            uint32_t v = c - 0x10000;
            store_unit<Little>(out + o, 0xD800 + (v >> 10));
            store_unit<Little>(out + o + 2, 0xDC00 + (v & 0x3FF));
            o += 4;
        }
    }
    *written = o;
    return k;
}

template <utf16_form F>
size_t utf16_narrow(conv_state *st, const unsigned char *in, size_t left, char *out,
                    size_t room) {
    bool little = false;
    if (!reader_order<F>(st, &little))
        return 0;
    return little ? narrow_ascii_units<true>(in, left / 2, out, room)
                  : narrow_ascii_units<false>(in, left / 2, out, room);
}

template <utf16_form F>
size_t utf16_widen(conv_state *st, const unsigned char *in, size_t left, char *out,
                   size_t room, size_t *written) {
    *written = 0;
    if (!writer_ready<F>(st))
        return 0;
    return widen_ascii_units<F != utf16_form::big>(in, left, out, room, written);
}

template <utf16_form F>
size_t utf16_decode(conv_state *st, const unsigned char *in, size_t left, uint32_t *ucs4,
                    uint8_t *len, size_t max) {
    bool little = false;
    if (!reader_order<F>(st, &little))
        return 0;
    return little ? decode_utf16<true>(in, left, ucs4, len, max)
                  : decode_utf16<false>(in, left, ucs4, len, max);
}

template <utf16_form F>
size_t utf16_encode(conv_state *st, const uint32_t *ucs4, size_t n, char *out,
                    size_t room, size_t *written) {
    *written = 0;
    if (!writer_ready<F>(st))
        return 0;
    return encode_utf16<F != utf16_form::big>(ucs4, n, out, room, written);
}

template <utf16_form F> constexpr icv_unit utf16_record(const encoding_desc *desc) {
    return {
        .desc = desc,
        .decode_run = utf16_decode<F>,
        .encode_run = utf16_encode<F>,
        .narrow_ascii = utf16_narrow<F>,
        .widen_ascii = utf16_widen<F>,
        .ascii_width = 2,
    };
}

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit utf16_unit =
    utf16_record<utf16_form::marked>(&utf16_desc);
extern "C" ICV_EXPORT constinit const icv_unit utf16le_unit =
    utf16_record<utf16_form::little>(&utf16le_desc);
extern "C" ICV_EXPORT constinit const icv_unit utf16be_unit =
    utf16_record<utf16_form::big>(&utf16be_desc);
