// The CP949 encoding unit (Unified Hangul Code): exports cp949_desc and its
// record cp949_unit with its bulk converters: the KS X 1001 characters
// through the batched search the EUC-KR unit uses, the added syllables by
// their arithmetic.
#include "CP949.h"

#include "icv_export.h"
#include "korean_runs.h"
#include "unit.h"

extern "C" ICV_EXPORT const encoding_desc cp949_desc = {
    ICV_ASCII_REPLACEMENT_SLOTS,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_cp949_char,
    .read_wchar = nullptr,
    .output_char = output_cp949_char,
    .output_wchar = nullptr,
    .output_reset = nullptr,
    .inc_to_ucs4 = cp949_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_cp949_inc,
};

namespace {

// The difference table removes only cells of row C9: only there does a
// code the shared tables hold need a look at it.
constexpr bool delta_in_row_c9() {
    for (const table_entry &e : cp949_ksx1001_delta)
        if ((e.key >> 8) != 0xC9)
            return false;
    return true;
}
static_assert(delta_in_row_c9());

bool removed(uint32_t euc) {
    uint32_t v = 0;
    return (euc >> 8) == 0xC9 && table_search(cp949_ksx1001_delta, euc, &v);
}

// The encoding run's policy (korean_runs.h): ucs4_to_cp949_inc by kinds.
struct cp949_encoding {
    static constexpr std::array<uint32_t, 0> ascii_exceptions{};
    static constexpr bool syllables_direct = false;
    static run_kind classify(uint32_t c, uint32_t *) {
        if (c > 0xFFFF || (c >= 0x3400 && c <= 0x3D2D))
            return run_kind::stop;
        return run_kind::table;
    }
    static uint32_t syllable(uint32_t u, size_t pos, bool exact) {
        uint32_t k = u - 0xAC00 - static_cast<uint32_t>(pos) - 1; // when not exact
        return pick(exact, KSX1001_SYLLABLE_CODES[pos], uhc_code_of(k));
    }
    static uint32_t table(uint32_t euc) { return removed(euc) ? RUN_FAIL : euc; }
};

// The decoding run's policy: read_cp949_char and cp949_inc_to_ucs4 at once.
// The added syllables go to a batch of their own, ranked among the missing
// ones as uhc_syllable does; row C9, where the difference table removes
// cells, is the scan's.
struct cp949_decoding {
    static constexpr std::array<uint32_t, 0> ascii_exceptions{};
    static int mode(const conv_state *) { return 0; }
    static bool ascii_fast(int) { return true; }
    using extra_search = uhc_rank_search;
    static uint32_t extra_value(uint32_t k, size_t pos) { return uhc_syllable_at(k, pos); }
    static decoded decode(int, uint32_t b0, uint32_t b1) {
        uint32_t code = b0 << 8 | b1, two = b0 >> 7;
        bool added = false;
        uint32_t k = uhc_index_of(b0, b1, &added);
        bool shared = ksx1001_byte(b0) & ksx1001_byte(b1) & (b0 != 0xC9);
        uint32_t kind = pick(shared, ksx1001_kind(code), pick(added, extra_kind, scan_kind));
        return {pick(two, pick(added, k, code), b0), pick(two, kind, value_kind), two};
    }
#if defined(__SSE2__)
    static constexpr uint32_t pair_bits = 0;
    // Leads and the trails above 0x80 are 81-FE; a lead may end with a
    // letter too (an added syllable's trail).
    static window_bytes classify(int, __m128i v) {
        window_bytes w;
        w.pair = bytes_in(v, 0x81, 0xFE);
        w.single = ~static_cast<unsigned>(_mm_movemask_epi8(v)) & 0xFFFF;
        w.low_trail = bytes_in(v, 0x41, 0x5A) | bytes_in(v, 0x61, 0x7A);
        w.lead1 = bytes_eq(v, 0xC9);
        w.lead2 = 0xFFFF;
        return w;
    }
#endif
    // A pair of the window that is not at a dense row's place: a KS X 1001
    // code for the table, an added syllable (its index in *k) for the
    // batch of its own, or anything else for the step.
    static run_kind other_pair(uint32_t code, uint32_t *k) {
        uint32_t lead = code >> 8, trail = code & 0xFF;
        if (ksx1001_byte(lead) & ksx1001_byte(trail))
            return run_kind::table;
        bool added = false;
        *k = uhc_index_of(lead, trail, &added);
        return added ? run_kind::direct : run_kind::stop;
    }
    static size_t scan(const conv_state *, const unsigned char *b, size_t left,
                       uint32_t *value, uint32_t *euc) {
        uint32_t lead = b[0];
        if (lead < 0x80) {
            *value = lead;
            return 1;
        }
        if (left < 2)
            return 0;
        uint32_t trail = b[1], code = lead << 8 | trail;
        if (lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE) {
            if (removed(code))
                return 0;
            *euc = code;
            return 2;
        }
        long k = uhc_index(code);
        if (k < 0)
            return 0;
        *value = uhc_syllable(static_cast<size_t>(k));
        return 2;
    }
};

size_t cp949_encode_run(conv_state *st, const uint32_t *ucs4, size_t n, char *out,
                        size_t room, size_t *written) {
    return korean_encode_run<cp949_encoding>(st, ucs4, n, out, room, written);
}

size_t cp949_decode_run(conv_state *st, const unsigned char *in, size_t left,
                        uint32_t *ucs4, uint8_t *len, size_t max) {
    return korean_decode_run<cp949_decoding>(st, in, left, ucs4, len, max);
}

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit cp949_unit = {
    .desc = &cp949_desc,
    .decode_run = cp949_decode_run,
    .encode_run = cp949_encode_run,
    .ascii_bytes = true,
};
