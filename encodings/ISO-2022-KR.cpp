// The ISO-2022-KR encoding unit (RFC 1557): exports iso2022kr_desc and its
// record iso2022kr_unit with its bulk converters, whose reading runs take
// the shifts with the characters after them and leave the escape sequences
// and line ends while shifted out to the steps; the writer's runs shift as
// the steps would, once the first step has written the designation.
#include "ISO-2022-KR.h"

#include "icv_export.h"
#include "korean_runs.h"
#include "unit.h"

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
    static uint32_t syllable(uint32_t, size_t pos, bool exact) {
        return pick(exact, KSX1001_SYLLABLE_CODES[pos], RUN_FAIL);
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

// The decoding run's policy: read_iso2022kr_char and iso2022kr_inc_to_ucs4.
// The run takes the shifts with the characters after them and reads each
// character in the state they set, as the steps would, and leaves the state
// where the characters it returns end. An escape sequence and a line end
// while shifted out (which shifts back) are the steps'.
struct iso2022kr_decoding {
    static constexpr auto ascii_exceptions = ISO2022KR_ASCII_EXCEPTIONS;
    static bool shift(uint32_t b, bool *so) {
        if (b != ISO2022KR_SO && b != ISO2022KR_SI)
            return false;
        *so = b == ISO2022KR_SO;
        return true;
    }
    // The shift state after the first `used` bytes of the run: set by the
    // last shift among them, or as it was where the run began (the run
    // changes it nowhere else). No byte of a character is SO or SI.
    static void settle(conv_state *st, const unsigned char *in, size_t used) {
        iso2022kr_udata *u = state_of(st->from_enc_udata);
        for (size_t i = used; i-- > 0;)
            if (in[i] == ISO2022KR_SO || in[i] == ISO2022KR_SI) {
                u->so = in[i] == ISO2022KR_SO;
                break;
            }
    }
    static bool mode(const conv_state *st) { return state_of(st->from_enc_udata)->so; }
    static bool ascii_fast(bool so) { return !so; }
    static decoded decode(bool so, uint32_t b0, uint32_t b1) {
        bool control = b0 == ISO2022KR_SO || b0 == ISO2022KR_SI || b0 == ISO2022KR_ESC ||
                       b0 >= 0x80;
        if (!so)
            return {b0, control ? scan_kind : value_kind, 0};
        if (!is_gl94(static_cast<unsigned char>(b0))) {
            bool line_end = b0 == '\r' || b0 == '\n';
            return {b0, control || line_end ? scan_kind : value_kind, 0};
        }
        uint32_t code = (b0 << 8 | b1) | 0x8080;
        bool plain = is_gl94(static_cast<unsigned char>(b1)) && !iso2022kr_user_row(code);
        return {code, pick(plain, ksx1001_kind(code), scan_kind), 1};
    }
#if defined(__SSE2__)
    // Shifted out: pairs of 21-7E, the controls, SPACE and DEL alone (CR
    // and LF, which shift back, are the steps'); in ASCII state every byte
    // below 0x80 alone.
    static constexpr uint32_t pair_bits = 0x8080;
    static bool paired(bool so) { return so; }
    static window_bytes classify(bool, __m128i v) {
        window_bytes w;
        unsigned so = bytes_eq(v, ISO2022KR_SO), si = bytes_eq(v, ISO2022KR_SI);
        unsigned steps = so | si | bytes_eq(v, ISO2022KR_ESC);
        unsigned line_end = bytes_eq(v, '\r') | bytes_eq(v, '\n');
        w.pair = bytes_in(v, 0x21, 0x7E);
        w.single = (bytes_in(v, 0x00, 0x20) | bytes_eq(v, 0x7F)) & ~(steps | line_end);
        w.single_out = ~(static_cast<unsigned>(_mm_movemask_epi8(v)) | steps) & 0xFFFF;
        w.lead1 = bytes_eq(v, 0xC9 & 0x7F) | bytes_eq(v, 0xFE & 0x7F); // the user rows
        w.lead2 = 0xFFFF;
        w.shift_in = so;
        w.shift_out = si;
        return w;
    }
#endif
    static size_t scan(const conv_state *, const unsigned char *, size_t, uint32_t *,
                       uint32_t *) {
        return 0;
    }
};

// ASCII is its bytes in ASCII (shifted-in) state, once designated on the
// writing side, but for SO, SI and ESC.
bool iso2022kr_ascii_now(const conv_state *st, bool writing) {
    if (writing) {
        const iso2022kr_udata *u = state_of(st->to_enc_udata);
        return u->designated && !u->so;
    }
    return !state_of(st->from_enc_udata)->so;
}

size_t iso2022kr_ascii_keep(const unsigned char *bytes, size_t n) {
    return ascii_keep_except(bytes, n, ISO2022KR_ASCII_EXCEPTIONS);
}

size_t iso2022kr_encode_run(conv_state *st, const uint32_t *ucs4, size_t n, char *out,
                            size_t room, size_t *written) {
    return korean_encode_run<iso2022kr_encoding>(st, ucs4, n, out, room, written);
}

size_t iso2022kr_decode_run(conv_state *st, const unsigned char *in, size_t left,
                            uint32_t *ucs4, uint8_t *len, size_t max) {
    return korean_decode_run<iso2022kr_decoding>(st, in, left, ucs4, len, max);
}

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit iso2022kr_unit = {
    .desc = &iso2022kr_desc,
    .decode_run = iso2022kr_decode_run,
    .encode_run = iso2022kr_encode_run,
    .ascii_bytes = true,
    .ascii_now = iso2022kr_ascii_now,
    .ascii_keep = iso2022kr_ascii_keep,
    .runs_read_shifts = true,
};
