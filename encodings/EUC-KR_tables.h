// KS X 1001 <-> Unicode tables of the EUC-KR unit and the binary search over
// them, which every Korean unit reaches through KSX1001.h.
//
// The entries come from tools/gen_ksx1001_tables.py; the static_asserts below
// re-derive the tables' shape from the data themselves, so a hand edit or a
// regenerated file that breaks an invariant the search relies on does not
// compile.
#ifndef ICV_ENCODINGS_EUC_KR_TABLES_H
#define ICV_ENCODINGS_EUC_KR_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

// A named namespace and inline variables, not an anonymous namespace: the
// units that include this are linked into one library, which then holds
// one copy of each table rather than one per unit.
namespace icv_ksx1001 {

struct table_entry {
    uint32_t key;
    uint32_t value;
};

// Unicode -> EUC-KR, sorted by Unicode: the standard characters, the five
// syllables kept in row C9, and U+3400-U+3D2D (the Unicode 1.1 Hangul).
inline constexpr std::array<table_entry, 10581> uni2euc_tbl = {{
#include "ksx1001_uni2euc.inc"
}};

// EUC-KR -> Unicode, sorted by code: every code of uni2euc_tbl back to its
// standard (or row C9) character, never to the Unicode 1.1 Hangul.
inline constexpr std::array<table_entry, 8231> euc2uni_tbl = {{
#include "ksx1001_euc2uni.inc"
}};

// Binary search for code among the keys of t. Signed indices, so that hi may
// step below the first entry; it starts at t's own last index, so no table
// length, however small, lets the search read outside t.
template <std::size_t N>
constexpr bool table_search(const std::array<table_entry, N> &t, uint32_t code,
                            uint32_t *value) {
    static_assert(N > 0, "a table holds at least one entry");
    // Through a plain pointer: the constant evaluator runs this for every
    // entry of both tables, and operator[] calls would double its work.
    const table_entry *const entries = t.data();
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(N) - 1;
    while (lo <= hi) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        if (code < entries[mid].key) {
            hi = mid - 1;
        } else if (code > entries[mid].key) {
            lo = mid + 1;
        } else {
            *value = entries[mid].value;
            return true;
        }
    }
    return false;
}

// Compile-time checks of the tables. Every loop is linear or n log n and the
// searching ones are split into slices, so that each static_assert stays
// within the default constant-evaluation limits of both compilers.
namespace table_checks {

constexpr uint32_t old_hangul_first = 0x3400;
constexpr std::size_t hangul_syllables = 2350;

// EUC-KR code of the k-th KS X 1001 Hangul syllable in code order.
constexpr uint32_t hangul_code(std::size_t k) {
    return ((0xB0 + static_cast<uint32_t>(k / 94)) << 8) |
           (0xA1 + static_cast<uint32_t>(k % 94));
}

constexpr bool is_old_hangul(uint32_t u) {
    return u >= old_hangul_first && u < old_hangul_first + hangul_syllables;
}

constexpr bool is_two_byte_code(uint32_t c) {
    const uint32_t lead = c >> 8, trail = c & 0xFF;
    return lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE;
}

// The range the tables may hold: ASCII and the user-defined area are
// converted arithmetically and must never be found here.
constexpr bool is_table_unicode(uint32_t u) {
    return u >= 0xA1 && u <= 0xFFFF && !(u >= 0xF700 && u <= 0xF8FF);
}

template <std::size_t N>
constexpr bool keys_ascending(const std::array<table_entry, N> &t) {
    for (std::size_t i = 1; i < N; ++i)
        if (t[i - 1].key >= t[i].key) return false;
    return true;
}

constexpr bool uni2euc_fields_valid() {
    for (const table_entry &e : uni2euc_tbl)
        if (!is_table_unicode(e.key) || !is_two_byte_code(e.value))
            return false;
    return true;
}

constexpr bool euc2uni_fields_valid() {
    for (const table_entry &e : euc2uni_tbl)
        if (!is_two_byte_code(e.key) || !is_table_unicode(e.value) ||
            is_old_hangul(e.value))
            return false;
    return true;
}

// Every key of t in [first, last] lies in [lo, hi].
template <std::size_t N>
constexpr bool keys_within(const std::array<table_entry, N> &t,
                           std::size_t first, std::size_t last, uint32_t lo,
                           uint32_t hi) {
    if (first > last || last >= N) return false;
    for (std::size_t i = first; i <= last; ++i)
        if (t[i].key < lo || t[i].key > hi) return false;
    return true;
}

template <std::size_t N>
constexpr bool entry_is(const std::array<table_entry, N> &t, std::size_t i,
                        uint32_t key, uint32_t value) {
    return i < N && t[i].key == key && t[i].value == value;
}

// U+3400 + k -> k-th syllable code, and the same codes, in the same order, as
// the standard syllables of U+AC00-U+D7A3 less the five of row C9.
constexpr bool old_hangul_mirrors_syllables(std::size_t old_first,
                                            std::size_t new_first,
                                            std::size_t new_last) {
    std::size_t k = 0, row_c9 = 0;
    for (std::size_t i = new_first; i <= new_last; ++i) {
        const uint32_t code = uni2euc_tbl[i].value;
        if ((code >> 8) == 0xC9) {
            if (code < 0xC9FA || code > 0xC9FE) return false;
            ++row_c9;
            continue;
        }
        if (k == hangul_syllables) return false;
        const table_entry &old = uni2euc_tbl[old_first + k];
        if (code != hangul_code(k) || old.value != code ||
            old.key != old_hangul_first + k)
            return false;
        ++k;
    }
    return k == hangul_syllables && row_c9 == 5;
}

template <std::size_t N>
constexpr bool finds_own_keys(const std::array<table_entry, N> &t,
                              std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end && i < N; ++i) {
        uint32_t v = 0;
        if (!table_search(t, t[i].key, &v) || v != t[i].value) return false;
    }
    return true;
}

// Each euc2uni entry is a uni2euc entry swapped (and, by euc2uni_fields_valid,
// none from U+3400-U+3D2D).
constexpr bool euc2uni_is_swapped_uni2euc(std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end && i < euc2uni_tbl.size(); ++i) {
        uint32_t code = 0;
        if (!table_search(uni2euc_tbl, euc2uni_tbl[i].value, &code) ||
            code != euc2uni_tbl[i].key)
            return false;
    }
    return true;
}

constexpr std::size_t cell_index(uint32_t code) {
    return ((code >> 8) - 0xA1) * 94 + ((code & 0xFF) - 0xA1);
}

// How many distinct codes uni2euc reaches, or 0 when they are not exactly the
// keys of euc2uni. Marks cells in bit sets rather than searching, to stay
// linear and cheap for the constant evaluator.
constexpr std::size_t uni2euc_distinct_codes() {
    constexpr std::size_t words = (94 * 94 + 63) / 64;
    std::array<uint64_t, words> reached{}, keyed{};
    for (const table_entry &e : uni2euc_tbl) {
        if (!is_two_byte_code(e.value)) return 0;
        const std::size_t i = cell_index(e.value);
        reached[i / 64] |= uint64_t{1} << (i % 64);
    }
    for (const table_entry &e : euc2uni_tbl) {
        if (!is_two_byte_code(e.key)) return 0;
        const std::size_t i = cell_index(e.key);
        keyed[i / 64] |= uint64_t{1} << (i % 64);
    }
    std::size_t n = 0;
    for (std::size_t w = 0; w < words; ++w) {
        if (reached[w] != keyed[w]) return 0;
        for (uint64_t bits = reached[w]; bits != 0; bits &= bits - 1)
            ++n;
    }
    return n;
}

constexpr std::size_t uni2euc_outside_old_hangul() {
    std::size_t n = 0;
    for (const table_entry &e : uni2euc_tbl)
        if (!is_old_hangul(e.key)) ++n;
    return n;
}

constexpr std::size_t codes_in_row(uint32_t lead) {
    std::size_t n = 0;
    for (const table_entry &e : euc2uni_tbl)
        if ((e.key >> 8) == lead) ++n;
    return n;
}

// Cells per row from row A1 on, counted in one pass.
template <std::size_t Rows>
constexpr bool rows_hold(const std::array<std::size_t, Rows> &cells) {
    std::array<std::size_t, Rows> n{};
    for (const table_entry &e : euc2uni_tbl) {
        const uint32_t row = (e.key >> 8) - 0xA1;
        if (row < Rows) ++n[row];
    }
    return n == cells;
}

constexpr bool no_value_is(uint32_t code) {
    for (const table_entry &e : uni2euc_tbl)
        if (e.value == code) return false;
    return true;
}

template <std::size_t N>
constexpr bool misses(const std::array<table_entry, N> &t, uint32_t code) {
    uint32_t v = 0;
    return !table_search(t, code, &v);
}

template <std::size_t N>
constexpr bool maps(const std::array<table_entry, N> &t, uint32_t code,
                    uint32_t expected) {
    uint32_t v = 0;
    return table_search(t, code, &v) && v == expected;
}

static_assert(keys_ascending(uni2euc_tbl), "uni2euc_tbl keys must ascend");
static_assert(keys_ascending(euc2uni_tbl), "euc2uni_tbl keys must ascend");
static_assert(uni2euc_fields_valid(),
              "uni2euc_tbl: Unicode U+00A1-U+FFFF outside U+F700-U+F8FF, "
              "two-byte codes 0xA1-0xFE");
static_assert(euc2uni_fields_valid(),
              "euc2uni_tbl: two-byte codes, Unicode values as in uni2euc_tbl "
              "and none of U+3400-U+3D2D");

// Sorted by Unicode the table falls into fixed ranges; the first and last
// entry of each range pin it down.
static_assert(entry_is(uni2euc_tbl, 0, 0x00A1, 0xA2AE));
static_assert(keys_within(uni2euc_tbl, 0, 887, 0x00A1, 0x33FF));
static_assert(entry_is(uni2euc_tbl, 707, 0x3164, 0xA4D4));
static_assert(entry_is(uni2euc_tbl, 888, 0x3400, 0xB0A1));
static_assert(entry_is(uni2euc_tbl, 3237, 0x3D2D, 0xC8FE));
static_assert(keys_within(uni2euc_tbl, 3238, 7857, 0x4E00, 0x9FFF));
static_assert(keys_within(uni2euc_tbl, 7858, 10212, 0xAC00, 0xD7A3));
static_assert(entry_is(uni2euc_tbl, 10213, 0xF900, 0xCBD0));
static_assert(entry_is(uni2euc_tbl, 10480, 0xFA0B, 0xFCA9));
static_assert(entry_is(uni2euc_tbl, 10481, 0xFF01, 0xA3A1));
static_assert(entry_is(uni2euc_tbl, 10580, 0xFFE6, 0xA3DC));
static_assert(entry_is(euc2uni_tbl, 0, 0xA1A1, 0x3000));
static_assert(entry_is(euc2uni_tbl, 8230, 0xFDFE, 0x8A70));
static_assert(maps(euc2uni_tbl, 0xCAA1, 0x4F3D));
static_assert(old_hangul_mirrors_syllables(888, 7858, 10212),
              "U+3400-U+3D2D must repeat the KS X 1001 syllables in order");

static_assert(rows_hold(std::array<std::size_t, 15>{
                  94, 71, 94, 94, 68, 68, 79, 91, 94, 83, 86, 66, 0, 0, 0}),
              "cells per row A1-AF as KS X 1001:1998 has them");
static_assert(codes_in_row(0xC9) == 5 && codes_in_row(0xFE) == 0,
              "rows C9 and FE are user-defined but for five syllables");
static_assert(no_value_is(0xA2E8) && misses(euc2uni_tbl, 0xA2E8),
              "0xA2E8 is empty in the 1998 edition");

// The search finds every entry of its own table.
static_assert(finds_own_keys(uni2euc_tbl, 0, 2700));
static_assert(finds_own_keys(uni2euc_tbl, 2700, 5400));
static_assert(finds_own_keys(uni2euc_tbl, 5400, 8100));
static_assert(finds_own_keys(uni2euc_tbl, 8100, 10581));
static_assert(finds_own_keys(euc2uni_tbl, 0, 2800));
static_assert(finds_own_keys(euc2uni_tbl, 2800, 5600));
static_assert(finds_own_keys(euc2uni_tbl, 5600, 8231));

// euc2uni_tbl is exactly uni2euc_tbl less the Unicode 1.1 Hangul, swapped:
// each of its entries is a distinct uni2euc entry swapped, and there are as
// many of them as uni2euc entries outside U+3400-U+3D2D.
static_assert(euc2uni_is_swapped_uni2euc(0, 2800));
static_assert(euc2uni_is_swapped_uni2euc(2800, 5600));
static_assert(euc2uni_is_swapped_uni2euc(5600, 8231));
static_assert(uni2euc_outside_old_hangul() == euc2uni_tbl.size());
static_assert(uni2euc_distinct_codes() == 8231,
              "uni2euc_tbl reaches 8,231 codes, the keys of euc2uni_tbl");

// Just outside the ends, and a look-alike of a pinned row.
static_assert(misses(uni2euc_tbl, 0x00A0) && misses(uni2euc_tbl, 0xFFE7) &&
              misses(uni2euc_tbl, 0x30FB) && misses(uni2euc_tbl, 0x3D2E));
static_assert(misses(euc2uni_tbl, 0xA1A0) && misses(euc2uni_tbl, 0xFDFF));

// A build may carry euc2uni as a single placeholder entry; the search must
// then stay within that one entry.
constexpr std::array<table_entry, 1> placeholder_tbl = {{{0, 0}}};
static_assert(maps(placeholder_tbl, 0, 0) && misses(placeholder_tbl, 0xB0A1) &&
              misses(placeholder_tbl, 0xFFFFFFFF));

} // namespace table_checks

} // namespace icv_ksx1001

namespace {
using namespace icv_ksx1001;
} // namespace

#endif
