// The EUC-KR encoding unit: exports euckr_desc and its record euckr_unit
// with its bulk converters, which search the KS X 1001 tables for several
// characters at a time, so that their chains of dependent loads overlap,
// and the composition table of the 8-byte Hangul form with its match.
#include "EUC-KR.h"

#include "icv_export.h"
#include "korean_runs.h"
#include "unit.h"

extern "C" ICV_EXPORT const encoding_desc euckr_desc = {
    ICV_ASCII_REPLACEMENT_SLOTS,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_euckr_char,
    .read_wchar = read_euckr_wchar,
    .output_char = output_euckr_char,
    .output_wchar = output_euckr_wchar,
    .output_reset = nullptr,
    .inc_to_ucs4 = euckr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_euckr_inc,
};

namespace {

// The bulk converters send every code to the table search and let
// the ones it does not find go to a step. That gives the scalar functions'
// answers only because the table holds nothing that those functions
// compute otherwise: no ASCII and nothing of the private use area in
// uni2euc_tbl, and of the user-defined rows only the five syllables of row
// C9 in euc2uni_tbl, which euckr_inc_to_ucs4 looks up there too.
template <size_t N>
constexpr bool keys_clear_of_arithmetic(const std::array<uint16_t, N> &keys) {
    for (uint32_t k : keys)
        if (k < 0x80 || (k >= USER_AREA_FIRST && k <= PRIVATE_USE_LAST))
            return false;
    return true;
}
template <size_t N>
constexpr bool user_rows_only_syllables(const std::array<uint16_t, N> &keys) {
    for (uint32_t k : keys)
        if (((k >> 8) == 0xC9 || (k >> 8) == 0xFE) &&
            !(k >= ROW_C9_SYLLABLES_FIRST && k <= ROW_C9_SYLLABLES_LAST))
            return false;
    return true;
}
static_assert(keys_clear_of_arithmetic(UNI2EUC_KEYS));
static_assert(user_rows_only_syllables(EUC2UNI_KEYS));

// The encoding run's policy (korean_runs.h), ucs4_to_euckr_inc by kinds.
struct euckr_encoding {
    static constexpr std::array<uint32_t, 0> ascii_exceptions{};
    static constexpr bool syllables_direct = false;
    static run_kind classify(uint32_t c, uint32_t *inc) {
        // U+3400-U+3D2D become syllables one step each, where the engine
        // counts them: in today's Unicode they are CJK Extension A.
        if (c > 0xFFFF || (c > USER_AREA_LAST && c <= PRIVATE_USE_LAST) ||
            (c >= 0x3400 && c <= 0x3D2D))
            return run_kind::stop;
        if (c >= USER_AREA_FIRST && c <= USER_AREA_LAST) {
            uint32_t k = c - USER_AREA_FIRST;
            *inc = k < USER_ROW_CELLS ? 0xC9A1 + k : 0xFEA1 + (k - USER_ROW_CELLS);
            return run_kind::direct;
        }
        return run_kind::table;
    }
    // The five syllables of row C9 are the step's.
    static uint32_t syllable(uint32_t, size_t pos, bool exact) {
        return pick(exact, KSX1001_SYLLABLE_CODES[pos], RUN_FAIL);
    }
    static uint32_t table(uint32_t euc) { return euc; }
};

// The decoding run's policy: read_euckr_char and euckr_inc_to_ucs4 at once.
// Its mode is whether a HANGUL FILLER ends the run: while a composition
// table is installed it may begin an 8-byte syllable, which a step
// composes.
struct euckr_decoding {
    static constexpr std::array<uint32_t, 0> ascii_exceptions{};
    static bool mode(const conv_state *st) { return st->compose_items != nullptr; }
    static bool ascii_fast(bool) { return true; }
    static decoded decode(bool filler_stops, uint32_t b0, uint32_t b1) {
        uint32_t code = b0 << 8 | b1, two = b0 >> 7;
        bool plain = ksx1001_byte(b0) & ksx1001_byte(b1) &
                     !(filler_stops & (code == EUCKR_FILLER));
        uint32_t kind = pick(plain, ksx1001_kind(code), scan_kind);
        return {pick(two, code, b0), pick(two, kind, value_kind), two};
    }
#if defined(__SSE2__)
    static constexpr uint32_t pair_bits = 0;
    static window_bytes classify(bool filler_stops, __m128i v) {
        window_bytes w;
        w.pair = bytes_in(v, 0xA1, 0xFE);
        w.single = ~static_cast<unsigned>(_mm_movemask_epi8(v)) & 0xFFFF;
        w.lead1 = filler_stops ? bytes_eq(v, EUCKR_FILLER >> 8) : 0;
        w.lead2 = bytes_eq(v, EUCKR_FILLER & 0xFF);
        return w;
    }
#endif
    // A pair of the window not at a dense row's place: for the table.
    static run_kind other_pair(uint32_t, uint32_t *) { return run_kind::table; }
    // Anything else is the step's.
    static size_t scan(const conv_state *, const unsigned char *, size_t, uint32_t *,
                       uint32_t *) {
        return 0;
    }
};

} // namespace

// ---- the 8-byte form of a Hangul syllable ----------------------------------

namespace {

// The compatibility jamo U+3131-U+3164 are row A4, cells A1-D4, in order.
constexpr uint32_t jamo_code(uint32_t u) { return 0xA4A1 + (u - 0x3131); }

constexpr bool jamo_row_in_order() {
    for (uint32_t u = 0x3131; u <= HANGUL_FILLER; ++u) {
        uint32_t inc = 0;
        if (!dense_search(UNI2EUC_KEYS, UNI2EUC_VALUES, u, &inc) || inc != jamo_code(u))
            return false;
    }
    return jamo_code(HANGUL_FILLER) == EUCKR_FILLER;
}
static_assert(jamo_row_in_order());

constexpr compose_item eight_byte_form(uint32_t s) {
    return {{EUCKR_FILLER, jamo_code(INITIAL_JAMO[s / SYLLABLES_PER_INITIAL]),
             jamo_code(MEDIAL_JAMO[s % SYLLABLES_PER_INITIAL / FINALS_PER_MEDIAL]),
             jamo_code(FINAL_JAMO[s % FINALS_PER_MEDIAL])},
            4,
            EIGHT_BYTE_FORM_FIRST + s};
}

// Where a final (its position in FINAL_JAMO) stands among the finals in
// the order of their codes: the filler, first in syllable order, has the
// highest code of the row and stands last; the others keep their order.
constexpr uint32_t final_rank(uint32_t f) { return f == 0 ? FINALS_PER_MEDIAL - 1 : f - 1; }

constexpr bool finals_rank_by_code() {
    for (uint32_t f = 0; f < FINALS_PER_MEDIAL; ++f)
        for (uint32_t g = 0; g < FINALS_PER_MEDIAL; ++g)
            if ((jamo_code(FINAL_JAMO[f]) < jamo_code(FINAL_JAMO[g])) !=
                (final_rank(f) < final_rank(g)))
                return false;
    return true;
}
static_assert(finals_rank_by_code());

// Syllable s's entry: by initial, medial and the final's rank, so that the
// table is in ascending order of its sequences, which lets the engine's
// general path search it by halving rather than read it all for every
// character.
constexpr size_t eight_byte_form_index(uint32_t s) {
    return s - s % FINALS_PER_MEDIAL + final_rank(s % FINALS_PER_MEDIAL);
}

constexpr std::array<compose_item, HANGUL_SYLLABLES> eight_byte_forms() {
    std::array<compose_item, HANGUL_SYLLABLES> t{};
    for (uint32_t s = 0; s < HANGUL_SYLLABLES; ++s)
        t[eight_byte_form_index(s)] = eight_byte_form(s);
    return t;
}
constexpr std::array<compose_item, HANGUL_SYLLABLES> EIGHT_BYTE_FORMS = eight_byte_forms();

// Every entry four long, each sequence above the one before it.
constexpr bool eight_byte_forms_ascend() {
    for (size_t j = 0; j < EIGHT_BYTE_FORMS.size(); ++j) {
        const compose_item &e = EIGHT_BYTE_FORMS[j];
        if (e.length != 4)
            return false;
        if (j == 0)
            continue;
        const compose_item &d = EIGHT_BYTE_FORMS[j - 1];
        size_t k = 0;
        while (k < 4 && d.sequence[k] == e.sequence[k])
            ++k;
        if (k == 4 || d.sequence[k] > e.sequence[k])
            return false;
    }
    return true;
}
static_assert(eight_byte_forms_ascend());

// Index in its list of the jamo with code `inc`, or -1: row A4 cells
// A1-D4 by trail.
template <size_t N>
constexpr std::array<int8_t, 52> jamo_index(const uint16_t (&jamo)[N]) {
    std::array<int8_t, 52> idx{};
    for (auto &i : idx)
        i = -1;
    for (size_t k = 0; k < N; ++k)
        idx[jamo_code(jamo[k]) - 0xA4A1] = static_cast<int8_t>(k);
    return idx;
}
constexpr auto INITIAL_INDEX = jamo_index(INITIAL_JAMO);
constexpr auto MEDIAL_INDEX = jamo_index(MEDIAL_JAMO);
constexpr auto FINAL_INDEX = jamo_index(FINAL_JAMO);

constexpr int jamo_position(const std::array<int8_t, 52> &idx, uint32_t inc) {
    return inc >= 0xA4A1 && inc <= EUCKR_FILLER ? idx[inc - 0xA4A1] : -1;
}

// The first entry of EIGHT_BYTE_FORMS at least count long that begins with
// buf, as the engine's search in table order finds it: entries run in the
// order of (initial, medial, final's rank), and the jamo of each list are
// distinct, so the first entry that begins with an initial i (and medial
// m, and final f) is entry i 588 + m 28 + rank(f), with the positions not
// given taken as 0.
constexpr long eight_byte_form_match(const uint32_t *buf, size_t count) {
    if (count == 0 || count > 4 || buf[0] != EUCKR_FILLER)
        return -1;
    long s = 0;
    if (count >= 2) {
        int i = jamo_position(INITIAL_INDEX, buf[1]);
        if (i < 0)
            return -1;
        s += i * static_cast<long>(SYLLABLES_PER_INITIAL);
    }
    if (count >= 3) {
        int m = jamo_position(MEDIAL_INDEX, buf[2]);
        if (m < 0)
            return -1;
        s += m * static_cast<long>(FINALS_PER_MEDIAL);
    }
    if (count == 4) {
        int f = jamo_position(FINAL_INDEX, buf[3]);
        if (f < 0)
            return -1;
        s += final_rank(static_cast<uint32_t>(f));
    }
    return s;
}

// Every entry is found at its own index by its full sequence and by each
// prefix at the first entry of that prefix; a neighbour that is no jamo
// of the position is not found.
constexpr bool matcher_finds_every_entry() {
    for (uint32_t s = 0; s < HANGUL_SYLLABLES; ++s) {
        const compose_item &e = EIGHT_BYTE_FORMS[s];
        if (eight_byte_form_match(e.sequence, 4) != static_cast<long>(s))
            return false;
        long first3 = s - s % FINALS_PER_MEDIAL;
        long first2 = s - s % SYLLABLES_PER_INITIAL;
        if (eight_byte_form_match(e.sequence, 3) != first3 ||
            eight_byte_form_match(e.sequence, 2) != first2 ||
            eight_byte_form_match(e.sequence, 1) != 0)
            return false;
    }
    return true;
}
static_assert(matcher_finds_every_entry());

constexpr bool jamo_lists_distinct() {
    for (const auto *idx : {&INITIAL_INDEX, &MEDIAL_INDEX, &FINAL_INDEX}) {
        size_t found = 0;
        for (int8_t i : *idx)
            found += i >= 0;
        if (found != (idx == &INITIAL_INDEX  ? INITIALS
                      : idx == &MEDIAL_INDEX ? MEDIALS_PER_INITIAL
                                             : FINALS_PER_MEDIAL))
            return false;
    }
    return true;
}
static_assert(jamo_lists_distinct());

// Writes UCS-4 values that are ASCII, standard syllables, in the table or
// in the user-defined area: the bytes that ucs4_to_euckr_inc and the writer
// give them. Anything else (a value without an equivalent, one of the five
// syllables of row C9, or no room) ends the run.
size_t euckr_encode_run(conv_state *st, const uint32_t *ucs4, size_t n, char *out,
                        size_t room, size_t *written) {
    return korean_encode_run<euckr_encoding>(st, ucs4, n, out, room, written);
}

// Reads ASCII and two-byte characters of the table into UCS-4. Bytes
// the reader rejects, a character cut by the end of the input, a code the
// table lacks (an empty cell, the user-defined rows but for the five
// syllables of row C9) and, while a composition table is installed, a
// HANGUL FILLER end the run.
size_t euckr_decode_run(conv_state *st, const unsigned char *in, size_t left,
                        uint32_t *ucs4, uint8_t *len, size_t max) {
    return korean_decode_run<euckr_decoding>(st, in, left, ucs4, len, max);
}

} // namespace

extern "C" ICV_EXPORT constinit const icv_unit euckr_unit = {
    .desc = &euckr_desc,
    .decode_run = euckr_decode_run,
    .encode_run = euckr_encode_run,
    .ascii_bytes = true,
    .compose_items = EIGHT_BYTE_FORMS.data(),
    .num_compose_items = EIGHT_BYTE_FORMS.size(),
    .compose_match = eight_byte_form_match,
};
