// The module instance UCS-2LE to EUC-KR: the one place that names the pair.
#include <icv/generic_iconv.h>
#include <icv/module.h>

#include <cerrno>
#include <cstdlib>

#include "EUC-KR.h"
#include "UCS-2.h"
#include "engine.h"
#include "icv_export.h"
#include "module_hooks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" ICV_EXPORT void *_icv_open(const void *) {
    return icv_open_record(&ucs2le_desc, &euckr_desc);
}

namespace {

// The two encodings of this pair as the engine's slots, called directly so
// that the compiler inlines them into the loop. The checkpoint slots do
// nothing because both descriptors leave them NULL.
struct ucs2le_euckr_slots {
    static int read(conv_state *st, const char *in, size_t left,
                    uint32_t *inc) {
        return read_ucs2_char(st, in, left, inc);
    }
    static int write(conv_state *st, uint32_t inc, char *out, size_t left) {
        return output_euckr_char(st, inc, out, left);
    }
    static int inc_to_ucs4(conv_state *, uint32_t *ucs4, size_t *len,
                           uint32_t inc) {
        return ucs2_inc_to_ucs4(ucs4, len, inc);
    }
    static int ucs4_to_inc(conv_state *, uint32_t *inc, const uint32_t *ucs4,
                           size_t len) {
        return ucs4_to_euckr_inc(inc, ucs4, len);
    }
    static int hex_to_int(conv_state *, uint32_t inc) {
        return ascii_hex_to_int(inc);
    }
    static void save_from(conv_state *) {}
    static void restore_from(conv_state *) {}
    static void save_to(conv_state *) {}
    static void restore_to(conv_state *) {}
    static bool same_encoding(conv_state *) { return false; }

    // Reading a character twice gives the same inc: the reader's only
    // effect on its state is fixing the byte order, and that again to the
    // same value.
    static constexpr bool reread_safe = true;

    // Converts the run of ASCII at the input position, once the reader has
    // fixed its byte order as little-endian (as every read here does). A
    // unit below 0x80 reads as itself, converts to the same value and is
    // written as that one byte, so the run is narrowed in place of the
    // per-character steps: 16 units at a time while whole blocks are ASCII,
    // then one at a time. True when something was converted.
    static bool bulk_plain(conv_state *st, const char **in, size_t *left,
                           char **out, size_t *room) {
        const auto *b = reinterpret_cast<const unsigned char *>(*in);
        if (*left < 2)
            return false;
        const auto *u = static_cast<const unicode_udata *>(st->from_enc_udata);
        if (!u->endianness_assigned || !u->little_endian)
            return false;
        if (b[1] != 0 || b[0] >= 0x80)
            return bulk_table(b, in, left, out, room);
        // A short ASCII run (a space between words) is taken with the
        // characters after it, so that the table searches stay batched.
        if (!(*left >= 8 && ascii_units(b, 4)) &&
            bulk_table(b, in, left, out, room))
            return true;
        size_t units = *left / 2 < *room ? *left / 2 : *room;
        char *o = *out;
        size_t k = 0;
        // The short runs between words (a space, a full stop) would only
        // pay for a failed block test: blocks are tried when the first four
        // units are ASCII.
        if (units >= 16 && ascii_units(b, 4))
            for (; k + 16 <= units && ascii_block(b + 2 * k, o + k); k += 16) {
            }
        const unsigned char *p = b + 2 * k, *end = b + 2 * units;
        char *q = o + k;
        for (; p != end && p[1] == 0 && p[0] < 0x80; p += 2, ++q)
            *q = static_cast<char>(p[0]);
        k = static_cast<size_t>(q - o);
        *in += 2 * k;
        *left -= 2 * k;
        *out += k;
        *room -= k;
        return true;
    }

    // Converts a run of ASCII and of characters that the KS X 1001 table
    // maps, searching the table for up to eight of them at a time. Such a
    // unit reads as itself, has itself as UCS-4 value and converts to
    // itself (ASCII, one byte) or to the table's two-byte code, exactly as
    // the per-character loop finds them; the first unit that is anything
    // else (illegal, a mark, the user-defined area, not in the table, or not
    // fitting the room) ends the run and is left to that loop.
    static bool bulk_table(const unsigned char *b, const char **in,
                           size_t *left, char **out, size_t *room) {
        constexpr size_t B = 8, MAX_UNITS = 64;
        size_t units = *left / 2 < MAX_UNITS ? *left / 2 : MAX_UNITS;
        uint32_t code[B] = {}, value[B];
        size_t m = 0, k = 0, need = 0;
        for (; k < units && m < B; ++k) {
            uint32_t c = b[2 * k] | (uint32_t{b[2 * k + 1]} << 8);
            size_t bytes = c < 0x80 ? 1 : 2;
            if (need + bytes > *room)
                break;
            if (c >= 0x80) {
                if ((c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE ||
                    c == 0xFEFF || (c >= 0xF700 && c <= 0xF8FF))
                    break;
                code[m++] = c;
            }
            need += bytes;
        }
        if (m < 2)
            return false;
        size_t found = uni2euc_search_batch(code, value, m);
        char *o = *out;
        size_t j = 0, i = 0;
        for (; i < k; ++i) {
            unsigned char lo = b[2 * i], hi = b[2 * i + 1];
            if (hi == 0 && lo < 0x80) {
                *o++ = static_cast<char>(lo);
                continue;
            }
            if (j == found)
                break;
            *o++ = static_cast<char>(value[j] >> 8);
            *o++ = static_cast<char>(value[j] & 0xFF);
            ++j;
        }
        if (i == 0)
            return false;
        *in += 2 * i;
        *left -= 2 * i;
        *room -= static_cast<size_t>(o - *out);
        *out = o;
        return true;
    }

    // Whether the first n (at most 4) little-endian units at p are ASCII.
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
};

} // namespace

// The record this module opens always runs the instance above; a record
// that names other encodings, or either process-code form, and the flush
// take the engine's general entry.
extern "C" size_t icv_module_iconv(conv_state *st, char **inbuf,
                                   size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft) {
    if (st != nullptr && inbuf != nullptr && *inbuf != nullptr &&
        st->from_enc == &ucs2le_desc && st->to_enc == &euckr_desc &&
        !st->from_wchar && !st->to_wchar)
        return icv_engine::engine<ucs2le_euckr_slots>::convert_call(
            st, inbuf, inbytesleft, outbuf, outbytesleft);
    return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}
