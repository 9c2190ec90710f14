// The JOHAB encoding unit: exports johab_desc and its record johab_unit with
// its bulk converters: the Hangul area by its arithmetic, the symbols and
// Hanja through the batched KS X 1001 search.
#include "JOHAB.h"

#include "icv_export.h"
#include "korean_runs.h"
#include "unit.h"

// Converts JOHAB in two ways that have to agree: one character at a time through the slots of
// johab_desc, and in runs through johab_unit. Each run pairs a shared Korean template with a
// policy struct, which computes syllables from their bit fields and sends symbols and Hanja
// through EUC-KR codes. Both structs hold only static functions and constants, so no state is kept
// here between calls.
extern "C" ICV_EXPORT const encoding_desc johab_desc = {
    ICV_ASCII_REPLACEMENT_SLOTS,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_johab_char,
    .read_wchar = nullptr,
    .output_char = output_johab_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = johab_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_johab_inc,
};

namespace {

// U+005C has no JOHAB code, and byte 0x5C decodes to another character, so neither direction may
// copy this value through as ASCII.
constexpr std::array<uint32_t, 1> JOHAB_ASCII_EXCEPTIONS = {0x5C};

// The encoding run's policy (korean_runs.h): ucs4_to_johab_inc by kinds.
struct johab_encoding {
    static constexpr auto ascii_exceptions = JOHAB_ASCII_EXCEPTIONS;
    static constexpr bool syllables_direct = true;
    static run_kind classify(uint32_t c, uint32_t *inc) {
        static_assert(johab_byte_exceptions.size() == 1);
        if (c == johab_byte_exceptions[0].value) {
            *inc = johab_byte_exceptions[0].key;
            return run_kind::direct;
        }
        if (c < 0x80 || c > 0xFFFF) // the byte that means something else
            return run_kind::stop;
        // The lone jamo go before the table because JOHAB codes them in the Hangul area, not in
        // the moved KS X 1001 rows.
        if (c >= JOHAB_JAMO_FIRST && c < JOHAB_JAMO_FIRST + JOHAB_JAMO) {
            *inc = JOHAB_JAMO_CODE[c - JOHAB_JAMO_FIRST];
            return run_kind::direct;
        }
        // These characters are absent from the shared tables, so leaving them to run_kind::table
        // would lose them.
        uint32_t euc = 0;
        if (table_search(JOHAB_ADDITIONS, c, &euc)) {
            *inc = euc_to_johab_symbol(euc);
            return run_kind::direct;
        }
        return run_kind::table;
    }
    // Each syllable has a code by arithmetic, with no ranking needed: U+D7A3 is index 11171,
    // giving fields 20, 29 and 29 and the code 0xD3BD.
    static uint32_t syllable(uint32_t u, size_t, bool) { return johab_syllable_code(u); }
    static uint32_t table(uint32_t euc) {
        uint32_t v = 0, code = euc_to_johab_symbol(euc);
        // A zero code means a row outside the byte mapping, such as the syllable rows B0-C8. Codes
        // in the delta fail too, as in ucs4_to_johab_inc.
        return code == 0 || table_search(johab_ksx1001_delta, euc, &v) ? RUN_FAIL : code;
    }
};

// The decoding run's policy: read_johab_char and johab_inc_to_ucs4 at once:
// ASCII and the syllables by their fields; the lone jamo, the symbols and
// the Hanja are the scan's.
struct johab_decoding {
    static constexpr auto ascii_exceptions = JOHAB_ASCII_EXCEPTIONS;
    static int mode(const conv_state *) { return 0; }
    static bool ascii_fast(int) { return true; }
    static decoded decode(int, uint32_t b0, uint32_t b1) {
        uint32_t code = b0 << 8 | b1, two = b0 >> 7;
        uint32_t i = (code >> 10) & 31;
        int m = johab_medial_index[(code >> 5) & 31], f = johab_final_index[code & 31];
        // Unsigned wraparound makes each subtraction a two-sided range test: b0 - 0x84 < 0x50
        // accepts only 0x84-0xD3.
        bool syllable = (b0 - 0x84 < 0x50) & ((b1 - 0x41 < 0x3E) | (b1 - 0x81 < 0x7E)) &
                        (i - 2 < 19) & (m >= 0) & (f >= 0);
        // Computed even for bytes that form no syllable; the result counts only when the kind
        // chosen below is value_kind. For 0x8861 the initial field is 2 and both indices are 0,
        // giving U+AC00.
        uint32_t u = 0xAC00 + ((i - 2) * 21 + static_cast<uint32_t>(m)) * 28 +
                     static_cast<uint32_t>(f);
        uint32_t ascii = pick(b0 == johab_byte_exceptions[0].key,
                              johab_byte_exceptions[0].value, b0);
        return {pick(two, u, ascii), pick(two & !syllable, scan_kind, value_kind), two};
    }
    static size_t scan(const conv_state *, const unsigned char *b, size_t left,
                       uint32_t *value, uint32_t *euc) {
        uint32_t lead = b[0];
        // Zero stands for a cut-off pair as well as an illegal one; read_johab_char tells them
        // apart as EINVAL and EILSEQ.
        if (left < 2 || (!johab_hangul_lead(lead) && !johab_symbol_lead(lead)) ||
            !johab_is_trail(lead, b[1]))
            return 0;
        uint32_t code = lead << 8 | b[1];
        if (johab_hangul_lead(lead)) {
            *value = johab_hangul_ucs4(code);
            return *value != 0 ? 2 : 0;
        }
        uint32_t e = johab_symbol_to_euc(code), u = 0;
        if (e == 0)
            return 0;
        // The delta overrides the shared table: a nonzero entry is the character itself, while
        // zero marks a code JOHAB leaves out.
        if (table_search(johab_ksx1001_delta, e, &u)) {
            *value = u;
            return u != 0 ? 2 : 0;
        }
        *euc = e;
        // Only the EUC-KR code is set here, leaving its Unicode value to be looked up: 0xD931
        // gives 0xA1A1.
        return 2;
    }
};

// ASCII is its bytes but for 0x5C, the WON SIGN.
size_t johab_ascii_keep(const unsigned char *bytes, size_t n) {
    return ascii_keep_except(bytes, n, JOHAB_ASCII_EXCEPTIONS);
}

size_t johab_encode_run(conv_state *st, const uint32_t *ucs4, size_t n, char *out,
                        size_t room, size_t *written) {
    return korean_encode_run<johab_encoding>(st, ucs4, n, out, room, written);
}

size_t johab_decode_run(conv_state *st, const unsigned char *in, size_t left,
                        uint32_t *ucs4, uint8_t *len, size_t max) {
    return korean_decode_run<johab_decoding>(st, in, left, ucs4, len, max);
}

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit johab_unit = {
    .desc = &johab_desc,
    .decode_run = johab_decode_run,
    .encode_run = johab_encode_run,
    .ascii_bytes = true,
    .ascii_keep = johab_ascii_keep,
};
