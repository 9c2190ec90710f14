// The ISO-2022-KR encoding unit (RFC 1557): exports iso2022kr_desc and the
// unit's slots with its bulk converters, which take runs within one shift
// state and leave the shifts, the escape sequences and the designation to
// the steps; the writer's runs shift as the steps would.
#include "ISO-2022-KR.h"

#include "icv_export.h"
#include "korean_runs.h"
#include "units.h"

extern "C" ICV_EXPORT const encoding_desc iso2022kr_desc = {
    ICV_ASCII_REPLACEMENT_SLOTS,
    .init_udata = init_iso2022kr_udata,
    .save_udata = save_iso2022kr_udata,
    .restore_udata = restore_iso2022kr_udata,
    .read_char = read_iso2022kr_char,
    .read_wchar = nullptr,
    .output_char = output_iso2022kr_char,
    .output_wchar = nullptr,
    .output_reset = iso2022kr_output_reset,
    .inc_to_ucs4 = iso2022kr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_iso2022kr_inc,
};

ICV_DEFINE_UNIT_SLOTS(iso2022kr_unit, iso2022kr_desc, read_iso2022kr_char, output_iso2022kr_char,
                      iso2022kr_inc_to_ucs4, ucs4_to_iso2022kr_inc, ascii_hex_to_int,
                      save_iso2022kr_udata, restore_iso2022kr_udata)

namespace {

constexpr std::array<uint32_t, 3> ISO2022KR_ASCII_EXCEPTIONS = {
    ISO2022KR_SO, ISO2022KR_SI, ISO2022KR_ESC};

iso2022kr_udata *state_of(void *udata) { return static_cast<iso2022kr_udata *>(udata); }

// The encoding run's policy (korean_runs.h): ucs4_to_iso2022kr_inc by kinds
// and output_iso2022kr_char's shifts.
struct iso2022kr_encoding {
    static constexpr auto ascii_exceptions = ISO2022KR_ASCII_EXCEPTIONS;
    static constexpr bool syllables_direct = false;
    static run_kind classify(uint32_t c, uint32_t *) {
        if (c < 0x80 || c > 0xFFFF || (c >= 0x3400 && c <= 0x3D2D))
            return run_kind::stop; // the controls that would shift
        return run_kind::table;
    }
    static uint32_t syllable(uint32_t, size_t rank, bool exact) {
        return exact ? KSX1001_SYLLABLE_CODES[rank] : RUN_FAIL;
    }
    static uint32_t table(uint32_t euc) { return iso2022kr_user_row(euc) ? RUN_FAIL : euc; }

    // Until the first step has written the designation, nothing is written.
    static size_t write_incs(conv_state *st, const uint32_t *inc, size_t n, char **o,
                             const char *end) {
        iso2022kr_udata *u = state_of(st->to_enc_udata);
        if (!u->designated)
            return 0;
        char *p = *o;
        size_t j = 0;
        for (; j < n; ++j) {
            bool so = inc[j] > 0xFF;
            size_t shift = so != static_cast<bool>(u->so);
            if (static_cast<size_t>(end - p) < shift + 1 + so)
                break;
            if (shift != 0) {
                *p++ = static_cast<char>(so ? ISO2022KR_SO : ISO2022KR_SI);
                u->so = so;
            }
            if (so)
                *p++ = static_cast<char>((inc[j] >> 8) & 0x7F);
            *p++ = static_cast<char>(inc[j] & 0x7F);
        }
        *o = p;
        return j;
    }
};

// The decoding run's policy: read_iso2022kr_char and iso2022kr_inc_to_ucs4
// in the reader's present shift state, which the run never changes: a
// shift, an escape sequence, and a line end while shifted out, are the
// steps'.
struct iso2022kr_decoding {
    static constexpr auto ascii_exceptions = ISO2022KR_ASCII_EXCEPTIONS;
    static bool ascii_fast(const conv_state *st) {
        return !state_of(st->from_enc_udata)->so;
    }
    static size_t scan(const conv_state *st, const unsigned char *b, size_t left,
                       uint32_t *value, uint32_t *euc) {
        uint32_t c = b[0];
        if (c >= 0x80 || c == ISO2022KR_SO || c == ISO2022KR_SI || c == ISO2022KR_ESC)
            return 0;
        if (!state_of(st->from_enc_udata)->so || !is_gl94(b[0])) {
            if (c == '\r' || c == '\n')
                return state_of(st->from_enc_udata)->so ? 0 : 1;
            *value = c;
            return 1;
        }
        if (left < 2 || !is_gl94(b[1]))
            return 0;
        uint32_t code = (c << 8 | b[1]) | 0x8080;
        if (iso2022kr_user_row(code))
            return 0;
        *euc = code;
        return 2;
    }
};

} // namespace

bool icv_units::iso2022kr_unit::ascii_now(conv_state *st, bool writing) {
    if (writing) {
        const iso2022kr_udata *u = state_of(st->to_enc_udata);
        return u->designated && !u->so;
    }
    return !state_of(st->from_enc_udata)->so;
}

size_t icv_units::iso2022kr_unit::ascii_keep(const unsigned char *bytes, size_t n) {
    return ascii_keep_except(bytes, n, ISO2022KR_ASCII_EXCEPTIONS);
}

size_t icv_units::iso2022kr_unit::encode_run(conv_state *st, const uint32_t *ucs4,
                                             size_t n, char *out, size_t room,
                                             size_t *written) {
    return korean_encode_run<iso2022kr_encoding>(st, ucs4, n, out, room, written);
}

size_t icv_units::iso2022kr_unit::decode_run(conv_state *st, const unsigned char *in,
                                             size_t left, uint32_t *ucs4, uint8_t *len,
                                             size_t max) {
    return korean_decode_run<iso2022kr_decoding>(st, in, left, ucs4, len, max);
}
