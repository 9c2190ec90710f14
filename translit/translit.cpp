// The transliteration library that conversion modules load to replace a
// character EUC-KR lacks with characters it has: Hangul syllables as KS X
// 1001's own jamo sequences, look-alike symbols, other forms of jamo, and
// letters stripped of their diacritics.
//
// Every value written is a character that our EUC-KR unit can encode, so the
// engine never has to throw a transliteration away. The library is loaded
// into arbitrary processes: constant tables only, no heap, no state, safe to
// call from any number of threads.

#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>

#include "hangul_jamo.h"

namespace {

// The engine hands over a 32-byte area: room for this many UCS-4 values.
constexpr size_t MAX_OUTPUT = 8;

// ---- Hangul syllables -------------------------------------------------------

constexpr uint32_t SYLLABLE_FIRST = HANGUL_SYLLABLE_FIRST;
constexpr uint32_t SYLLABLE_LAST = HANGUL_SYLLABLE_LAST;

size_t transliterate_syllable(uint32_t *out, uint32_t cp) {
    const uint32_t s = cp - SYLLABLE_FIRST;
    out[0] = HANGUL_FILLER;
    out[1] = INITIAL_JAMO[s / SYLLABLES_PER_INITIAL];
    out[2] = MEDIAL_JAMO[s % SYLLABLES_PER_INITIAL / FINALS_PER_MEDIAL];
    out[3] = FINAL_JAMO[s % FINALS_PER_MEDIAL];
    return 4;
}

// ---- Look-alikes ------------------------------------------------------------

struct pair_entry {
    uint16_t from;
    uint16_t to;
};

// Characters for whose look-alikes EUC-KR has a cell; decomposition knows
// nothing of these, so they are listed by hand. Sorted by `from`.
constexpr pair_entry LOOK_ALIKES[] = {
    {0x00A2, 0xFFE0}, // CENT SIGN -> FULLWIDTH CENT SIGN
    {0x00A3, 0xFFE1}, // POUND SIGN -> FULLWIDTH POUND SIGN
    {0x00A5, 0xFFE5}, // YEN SIGN -> FULLWIDTH YEN SIGN
    {0x00AC, 0xFFE2}, // NOT SIGN -> FULLWIDTH NOT SIGN
    {0x2010, 0x00AD}, // HYPHEN -> SOFT HYPHEN
    {0x2014, 0x2015}, // EM DASH -> HORIZONTAL BAR
    {0x2016, 0x2225}, // DOUBLE VERTICAL LINE -> PARALLEL TO
    {0x20A9, 0xFFE6}, // WON SIGN -> FULLWIDTH WON SIGN
    {0x301C, 0x223C}, // WAVE DASH -> TILDE OPERATOR
    {0x30FB, 0x00B7}, // KATAKANA MIDDLE DOT -> MIDDLE DOT
};

// ---- Generated table: jamo forms and decompositions -------------------------

struct translit_entry {
    uint16_t code;
    uint16_t offset; // into TRANSLIT_OUTPUTS
    uint8_t count;
};

#include "translit_table.inc"

constexpr size_t NUM_OUTPUTS =
    sizeof TRANSLIT_OUTPUTS / sizeof TRANSLIT_OUTPUTS[0];

// Both tables are searched by the same binary search on their key.
constexpr uint32_t key_of(const pair_entry &e) {
    return e.from;
}
constexpr uint32_t key_of(const translit_entry &e) {
    return e.code;
}

template <typename T, size_t N>
constexpr bool strictly_ascending(const T (&table)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (key_of(table[i - 1]) >= key_of(table[i])) return false;
    return true;
}

constexpr bool entries_fit() {
    for (const translit_entry &e : TRANSLIT_ENTRIES)
        if (e.count == 0 || e.count > MAX_OUTPUT ||
            e.offset + e.count > NUM_OUTPUTS)
            return false;
    return true;
}

static_assert(strictly_ascending(LOOK_ALIKES),
              "look-alikes must be sorted for the binary search");
static_assert(strictly_ascending(TRANSLIT_ENTRIES),
              "generated table must be sorted for the binary search");
static_assert(entries_fit(), "every generated entry must lie within the "
                             "outputs and fit the caller's 8 values");

template <typename T, size_t N>
constexpr const T *find(const T (&table)[N], uint32_t cp) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const uint32_t k = key_of(table[mid]);
        if (k == cp) return &table[mid];
        if (k < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

constexpr const pair_entry *find_look_alike(uint32_t cp) {
    return find(LOOK_ALIKES, cp);
}

constexpr const translit_entry *find_entry(uint32_t cp) {
    return find(TRANSLIT_ENTRIES, cp);
}

// The look-alikes run first; an entry of the generated table for the same
// character would be dead data and a sign that the two disagree.
constexpr bool look_alikes_not_generated() {
    for (const pair_entry &e : LOOK_ALIKES)
        if (find_entry(e.from) != nullptr) return false;
    return true;
}
static_assert(look_alikes_not_generated(),
              "a look-alike also has a generated entry");

// The hand-written syllable jamo must agree with what the generator derived
// from Unicode for the conjoining jamo of the same positions.
constexpr bool maps_to(uint32_t cp, uint16_t jamo) {
    const translit_entry *e = find_entry(cp);
    return e != nullptr && e->count == 1 && TRANSLIT_OUTPUTS[e->offset] == jamo;
}
constexpr bool syllable_jamo_agree_with_table() {
    for (uint32_t i = 0; i < INITIALS; ++i)
        if (!maps_to(0x1100 + i, INITIAL_JAMO[i])) return false;
    for (uint32_t i = 0; i < MEDIALS_PER_INITIAL; ++i)
        if (!maps_to(0x1161 + i, MEDIAL_JAMO[i])) return false;
    for (uint32_t i = 1; i < FINALS_PER_MEDIAL; ++i)
        if (!maps_to(0x11A7 + i, FINAL_JAMO[i])) return false;
    return maps_to(0x1160, HANGUL_FILLER);
}
static_assert(
    syllable_jamo_agree_with_table(),
    "syllable jamo maps disagree with the conjoining jamo of the table");

size_t transliterate_char(uint32_t *out, uint32_t cp) {
    if (cp >= SYLLABLE_FIRST && cp <= SYLLABLE_LAST)
        return transliterate_syllable(out, cp);
    if (const pair_entry *p = find_look_alike(cp)) {
        out[0] = p->to;
        return 1;
    }
    if (const translit_entry *e = find_entry(cp)) {
        for (size_t i = 0; i < e->count; ++i)
            out[i] = TRANSLIT_OUTPUTS[e->offset + i];
        return e->count;
    }
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
transliterate(uint32_t *out, size_t *out_len, const uint32_t *ucs4,
              size_t ucs4_len) {
    if (ucs4 == nullptr || ucs4_len < sizeof(uint32_t) || out == nullptr ||
        out_len == nullptr)
        return 0;
    const size_t n = transliterate_char(out, ucs4[0]);
    if (n == 0) return 0;
    *out_len = n * sizeof(uint32_t);
    return 1;
}

// The engine finds the function by name and calls it through this type; a
// definition that drifted from it would fail here rather than at run time.
[[maybe_unused]] static constexpr icv_transliterate_fn
    TRANSLITERATE_TYPE_CHECK = &transliterate;
