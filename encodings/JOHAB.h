/* The JOHAB encoding unit's functions (the combinational code of KS X 1001's
 * annex): one byte for ASCII (with 0x5C the WON SIGN), the Hangul area at
 * leads 0x84-0xD3 where a code is the 5-bit initial, medial and final
 * fields of a syllable or lone jamo, and KS X 1001's symbols and Hanja
 * moved onto leads 0xD9-0xDE and 0xE0-0xF9 by the annex's byte mapping.
 * Its contents are those of the JOHAB charmap of the locales package: the
 * symbols and Hanja come from the EUC-KR unit's tables less what
 * tools/gen_korean_tables.py found different (JOHAB_tables.h, with the
 * field values and the lone jamo). Included by JOHAB.cpp, which builds the
 * descriptor and the record from them. */
#ifndef ICV_JOHAB_H
#define ICV_JOHAB_H

#include <array>
#include <cerrno>
#include <cstdint>

#include <icv/encoding.h>

#include "JOHAB_tables.h"
#include "KSX1001.h"
#include "encoding_common.h"
#include "ucs_common.h"

namespace {

// ---- the Hangul area ---------------------------------------------------------

constexpr uint32_t JOHAB_JAMO_FIRST = 0x3131; // the lone jamo: U+3131-U+3163
constexpr size_t JOHAB_JAMO = 51;

constexpr bool johab_hangul_lead(uint32_t l) { return l >= 0x84 && l <= 0xD3; }
constexpr bool johab_symbol_lead(uint32_t l) {
    return (l >= 0xD8 && l <= 0xDE) || (l >= 0xE0 && l <= 0xF9);
}

// The field value of each syllable index: the inverse of the generated maps.
template <size_t N>
constexpr std::array<uint8_t, N>
johab_field_values(const std::array<int8_t, 32> &index) {
    std::array<uint8_t, N> v{};
    for (size_t f = 0; f < index.size(); ++f)
        if (index[f] >= 0 && static_cast<size_t>(index[f]) < N)
            v[static_cast<size_t>(index[f])] = static_cast<uint8_t>(f);
    return v;
}
constexpr auto JOHAB_MEDIAL_VALUE = johab_field_values<21>(johab_medial_index);
constexpr auto JOHAB_FINAL_VALUE = johab_field_values<28>(johab_final_index);

// JOHAB code of each lone jamo, by Unicode from U+3131.
constexpr std::array<uint16_t, JOHAB_JAMO> johab_jamo_codes() {
    std::array<uint16_t, JOHAB_JAMO> c{};
    for (const table_entry &e : johab_jamo)
        if (e.value >= JOHAB_JAMO_FIRST && e.value < JOHAB_JAMO_FIRST + JOHAB_JAMO)
            c[e.value - JOHAB_JAMO_FIRST] = static_cast<uint16_t>(e.key);
    return c;
}
constexpr auto JOHAB_JAMO_CODE = johab_jamo_codes();

// Unicode of a Hangul-area code, or 0 where it is none.
constexpr uint32_t johab_hangul_ucs4(uint32_t code) {
    uint32_t i = (code >> 10) & 31;
    int m = johab_medial_index[(code >> 5) & 31];
    int f = johab_final_index[code & 31];
    if (i >= 2 && i <= 20 && m >= 0 && f >= 0)
        return 0xAC00 + ((i - 2) * 21 + static_cast<uint32_t>(m)) * 28 +
               static_cast<uint32_t>(f);
    uint32_t u = 0;
    return table_search(johab_jamo, code, &u) ? u : 0;
}

constexpr uint32_t johab_syllable_code(uint32_t u) {
    uint32_t s = u - 0xAC00;
    return 0x8000 | (s / 588 + 2) << 10 |
           uint32_t{JOHAB_MEDIAL_VALUE[s / 28 % 21]} << 5 |
           JOHAB_FINAL_VALUE[s % 28];
}

// ---- the symbols and Hanja: KS X 1001 rows in pairs ------------------------
//
// Lead D9 + k holds rows A1 + 2k and A2 + 2k, lead E0 + k rows CA + 2k and
// CB + 2k: the first row of a pair at trails 0x31-0x7E and 0x91-0xA0, the
// second at 0xA1-0xFE. Lead D8 is the annex's user-defined area, which the
// charmap leaves empty.

// The EUC-KR code of a symbol-area code, or 0 where it is none.
constexpr uint32_t johab_symbol_to_euc(uint32_t code) {
    uint32_t lead = code >> 8, trail = code & 0xFF, row;
    if (lead >= 0xD9 && lead <= 0xDE)
        row = 0xA1 + 2 * (lead - 0xD9);
    else if (lead >= 0xE0 && lead <= 0xF9)
        row = 0xCA + 2 * (lead - 0xE0);
    else
        return 0;
    if (trail >= 0x31 && trail <= 0x7E)
        return row << 8 | (trail - 0x31 + 0xA1);
    if (trail >= 0x91 && trail <= 0xA0)
        return row << 8 | (trail - 0x91 + 0x4E + 0xA1);
    if (trail >= 0xA1 && trail <= 0xFE)
        return (row + 1) << 8 | trail;
    return 0;
}

// The JOHAB code of a KS X 1001 symbol or Hanja, or 0 for the other rows.
constexpr uint32_t euc_to_johab_symbol(uint32_t euc) {
    uint32_t row = euc >> 8, cell = (euc & 0xFF) - 0xA1, lead, pair;
    if (row >= 0xA1 && row <= 0xAC) {
        lead = 0xD9 + (row - 0xA1) / 2;
        pair = (row - 0xA1) % 2;
    } else if (row >= 0xCA && row <= 0xFD) {
        lead = 0xE0 + (row - 0xCA) / 2;
        pair = (row - 0xCA) % 2;
    } else {
        return 0;
    }
    if (pair == 1)
        return lead << 8 | (cell + 0xA1);
    return lead << 8 | (cell < 0x4E ? cell + 0x31 : cell - 0x4E + 0x91);
}

// The characters JOHAB adds to the shared rows, sorted by Unicode.
constexpr size_t johab_additions_count() {
    size_t n = 0;
    for (const table_entry &e : johab_ksx1001_delta)
        n += e.value != 0;
    return n;
}
constexpr std::array<table_entry, johab_additions_count()> johab_additions() {
    std::array<table_entry, johab_additions_count()> a{};
    size_t n = 0;
    for (const table_entry &e : johab_ksx1001_delta)
        if (e.value != 0)
            a[n++] = {e.value, e.key};
    for (size_t i = 1; i < n; ++i) // insertion sort: a handful of entries
        for (size_t j = i; j > 0 && a[j - 1].key > a[j].key; --j) {
            table_entry t = a[j];
            a[j] = a[j - 1];
            a[j - 1] = t;
        }
    return a;
}
constexpr auto JOHAB_ADDITIONS = johab_additions();

constexpr uint32_t johab_symbol_ucs4(uint32_t code) {
    uint32_t euc = johab_symbol_to_euc(code), u = 0;
    if (euc == 0)
        return 0;
    if (table_search(johab_ksx1001_delta, euc, &u))
        return u;
    return dense_search(EUC2UNI_KEYS, EUC2UNI_VALUES, euc, &u) ? u : 0;
}

// Unicode of any two-byte code, or 0 where the charmap assigns none.
constexpr uint32_t johab_code_ucs4(uint32_t code) {
    if (johab_hangul_lead(code >> 8))
        return johab_hangul_ucs4(code);
    return johab_symbol_ucs4(code);
}

namespace johab_checks {

// The generated maps are one-to-one onto the syllable indices, with the
// fillers where the lone jamo need them.
template <size_t N>
constexpr bool onto(const std::array<int8_t, 32> &index) {
    std::array<int, N> seen{};
    for (int8_t i : index)
        if (i >= 0) {
            if (static_cast<size_t>(i) >= N || seen[static_cast<size_t>(i)]++)
                return false;
        }
    for (int s : seen)
        if (s != 1)
            return false;
    return true;
}
static_assert(onto<21>(johab_medial_index) && onto<28>(johab_final_index));
static_assert(johab_medial_index[2] == -1 && johab_final_index[1] == 0);

// Every syllable to its code and back.
constexpr bool syllables_round_trip() {
    for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
        uint32_t c = johab_syllable_code(u);
        if (!johab_hangul_lead(c >> 8) || johab_hangul_ucs4(c) != u)
            return false;
    }
    return true;
}
static_assert(syllables_round_trip());
static_assert(johab_syllable_code(0xAC00) == 0x8861 &&
              johab_syllable_code(0xD7A3) == 0xD3BD);

// The lone jamo are U+3131-U+3163, each once, each a code of the Hangul
// area that is not a syllable: one field set, the other two fillers.
constexpr bool jamo_valid() {
    std::array<bool, JOHAB_JAMO> seen{};
    for (size_t k = 0; k < johab_jamo.size(); ++k) {
        const table_entry &e = johab_jamo[k];
        uint32_t i = (e.key >> 10) & 31, m = (e.key >> 5) & 31,
                 f = e.key & 31;
        int set = (i != 1) + (m != 2) + (f != 1);
        if (e.value < JOHAB_JAMO_FIRST ||
            e.value >= JOHAB_JAMO_FIRST + JOHAB_JAMO ||
            seen[e.value - JOHAB_JAMO_FIRST] || set != 1 ||
            !johab_hangul_lead(e.key >> 8) ||
            (k > 0 && johab_jamo[k - 1].key >= e.key))
            return false;
        seen[e.value - JOHAB_JAMO_FIRST] = true;
    }
    return johab_jamo.size() == JOHAB_JAMO;
}
static_assert(jamo_valid());

// The byte mapping is one-to-one between the rows it covers and the
// symbol area's codes, both ways.
constexpr bool byte_mapping_round_trips() {
    for (uint32_t lead = 0xD9; lead <= 0xF9; ++lead)
        for (uint32_t trail = 0x31; trail <= 0xFE; ++trail) {
            uint32_t code = lead << 8 | trail, euc = johab_symbol_to_euc(code);
            if (euc != 0 && euc_to_johab_symbol(euc) != code)
                return false;
        }
    size_t n = 0;
    for (uint32_t row = 0xA1; row <= 0xFE; ++row)
        for (uint32_t cell = 0xA1; cell <= 0xFE; ++cell) {
            uint32_t code = euc_to_johab_symbol(row << 8 | cell);
            if (code == 0)
                continue;
            ++n;
            if (johab_symbol_to_euc(code) != (row << 8 | cell))
                return false;
        }
    return n == (12 + 52) * 94;
}
static_assert(byte_mapping_round_trips());

// Removals only where the shared rows hold a lone jamo, which the Hangul
// area carries instead; additions at codes the shared tables leave empty.
constexpr bool delta_valid() {
    for (size_t k = 0; k < johab_ksx1001_delta.size(); ++k) {
        const table_entry &e = johab_ksx1001_delta[k];
        uint32_t ours = 0, code = 0;
        bool shared = table_search(euc2uni_tbl, e.key, &ours);
        if (euc_to_johab_symbol(e.key) == 0 ||
            (k > 0 && johab_ksx1001_delta[k - 1].key >= e.key))
            return false;
        if (e.value == 0 &&
            (!shared || ours < JOHAB_JAMO_FIRST ||
             ours >= JOHAB_JAMO_FIRST + JOHAB_JAMO))
            return false;
        if (e.value != 0 &&
            (shared || table_search(uni2euc_tbl, e.value, &code)))
            return false;
    }
    return true;
}
static_assert(delta_valid());
static_assert(johab_byte_exceptions.size() == 1 &&
              johab_byte_exceptions[0].key == 0x5C);

} // namespace johab_checks

// ---- the slots ----------------------------------------------------------

// Whether t can follow lead (a lead byte) in a two-byte code.
constexpr bool johab_is_trail(uint32_t lead, uint32_t t) {
    if (johab_hangul_lead(lead))
        return (t >= 0x41 && t <= 0x7E) || (t >= 0x81 && t <= 0xFE);
    return (t >= 0x31 && t <= 0x7E) || (t >= 0x91 && t <= 0xFE);
}

// One JOHAB character, by the rules of the CP949 reader: illegal sequences
// are as short as the bytes that cannot be part of a character, a byte that
// never starts one is illegal alone, and a lead as the last byte is EINVAL.
// An ASCII byte after a lead is taken as its trail only where the two make
// a character, so that a stray lead never swallows it.
inline int read_johab_char(conv_state *st, const char *inbuf,
                           size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    if (b[0] < 0x80) {
        *inc = b[0];
        return 1;
    }
    if (!johab_hangul_lead(b[0]) && !johab_symbol_lead(b[0])) {
        st->errnum = EILSEQ;
        return 1;
    }
    if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    }
    uint32_t code = uint32_t{b[0]} << 8 | b[1];
    if (!johab_is_trail(b[0], b[1]) ||
        (b[1] < 0x80 && johab_code_ucs4(code) == 0)) {
        st->errnum = EILSEQ;
        return b[1] < 0x80 ? 1 : 2;
    }
    *inc = code;
    return 2;
}

constexpr auto output_johab_char = output_double_byte_char;

inline int johab_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    uint32_t u = inc;
    if (inc < 0x80) {
        (void)table_search(johab_byte_exceptions, inc, &u);
    } else if (inc > 0xFFFF || (u = johab_code_ucs4(inc)) == 0) {
        return 0;
    }
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

inline int ucs4_to_johab_inc(uint32_t *inc, const uint32_t *ucs4,
                             size_t /* ucs4_len: only the first value counts */) {
    uint32_t u = *ucs4, code = 0;
    for (const table_entry &e : johab_byte_exceptions) {
        if (u == e.value) {
            *inc = e.key;
            return 4;
        }
        if (u == e.key) // that byte means something else here
            return 0;
    }
    if (u < 0x80) {
        *inc = u;
        return 4;
    }
    if (u >= 0xAC00 && u <= 0xD7A3) {
        *inc = johab_syllable_code(u);
        return 4;
    }
    if (u >= JOHAB_JAMO_FIRST && u < JOHAB_JAMO_FIRST + JOHAB_JAMO) {
        *inc = JOHAB_JAMO_CODE[u - JOHAB_JAMO_FIRST];
        return 4;
    }
    if (table_search(JOHAB_ADDITIONS, u, &code)) {
        *inc = euc_to_johab_symbol(code);
        return 4;
    }
    // U+3400-U+3D2D reach the KS X 1001 syllables, which are not in the
    // rows the byte mapping covers.
    uint32_t removed = 0;
    if (!dense_search(UNI2EUC_KEYS, UNI2EUC_VALUES, u, &code) ||
        table_search(johab_ksx1001_delta, code, &removed) ||
        (code = euc_to_johab_symbol(code)) == 0)
        return 0;
    *inc = code;
    return 4;
}

} // namespace

#endif
