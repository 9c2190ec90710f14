// The UTF-16 encoding unit: exports utf16_desc, utf16le_desc and
// utf16be_desc, which differ only in how they treat byte order, and their
// records with bulk converters: ASCII narrowed and widened 16 units at a
// time, runs without surrogates decoded eight units at a time and pairs one
// by one.
#include "UTF-16.h"
#include "unicode_bulk.h"

#include "icv_export.h"
#include "unit.h"

extern "C" ICV_EXPORT constinit const encoding_desc utf16_desc = order_form_descriptor(
    read_utf16_char<form_order::marked>, output_utf16_char<form_order::marked>);
extern "C" ICV_EXPORT constinit const encoding_desc utf16le_desc = order_form_descriptor(
    read_utf16_char<form_order::little>, output_utf16_char<form_order::little>);
extern "C" ICV_EXPORT constinit const encoding_desc utf16be_desc = order_form_descriptor(
    read_utf16_char<form_order::big>, output_utf16_char<form_order::big>);

namespace {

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

// The runs in each byte order.
struct utf16_runs {
    static constexpr size_t width = 2;
    template <bool Little>
    static size_t narrow(const unsigned char *in, size_t left, char *out, size_t room) {
        return narrow_ascii_units<Little>(in, left / 2, out, room);
    }
    template <bool Little>
    static size_t widen(const unsigned char *in, size_t left, char *out, size_t room,
                        size_t *written) {
        return widen_ascii_units<Little>(in, left, out, room, written);
    }
    template <bool Little>
    static size_t decode(const unsigned char *in, size_t left, uint32_t *ucs4, uint8_t *len,
                         size_t max) {
        return decode_utf16<Little>(in, left, ucs4, len, max);
    }
    template <bool Little>
    static size_t encode(const uint32_t *ucs4, size_t n, char *out, size_t room,
                         size_t *written) {
        return encode_utf16<Little>(ucs4, n, out, room, written);
    }
};

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit utf16_unit =
    order_form_record<form_order::marked, utf16_runs>(&utf16_desc);
extern "C" ICV_EXPORT constinit const icv_unit utf16le_unit =
    order_form_record<form_order::little, utf16_runs>(&utf16le_desc);
extern "C" ICV_EXPORT constinit const icv_unit utf16be_unit =
    order_form_record<form_order::big, utf16_runs>(&utf16be_desc);
