/* KS X 1001 as every Korean unit here reaches it: the dense 16-bit search
 * arrays derived from the EUC-KR unit's tables (the one copy of the data),
 * their branchless search, and the 2,350 standard Hangul syllables in
 * Unicode order. Keys and values are EUC-KR codes (each byte with the high
 * bit set); the units that use other bytes for the same characters map
 * their codes onto these. Included by EUC-KR.h, CP949.h, ISO-2022-KR.h and
 * JOHAB.h. */
#ifndef ICV_KSX1001_H
#define ICV_KSX1001_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "EUC-KR_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Named, as the tables' namespace is: each array below exists once in the
// library whatever number of units include this.
namespace icv_ksx1001 {

// Every key and value of both tables fits 16 bits, so the search runs over
// dense 16-bit arrays derived at compile time from the tables: the keys of
// uni2euc_tbl take 21 KB and stay in the first-level cache.
template <size_t N>
constexpr std::array<uint16_t, N>
table_column(const std::array<table_entry, N> &t, bool keys) {
    std::array<uint16_t, N> col{};
    for (size_t i = 0; i < N; ++i)
        col[i] = static_cast<uint16_t>(keys ? t[i].key : t[i].value);
    return col;
}

template <size_t N>
constexpr bool fits_16_bits(const std::array<table_entry, N> &t) {
    for (const auto &e : t)
        if (e.key > 0xFFFF || e.value > 0xFFFF)
            return false;
    return true;
}
static_assert(fits_16_bits(uni2euc_tbl) && fits_16_bits(euc2uni_tbl));

inline constexpr auto UNI2EUC_KEYS = table_column(uni2euc_tbl, true);
inline constexpr auto UNI2EUC_VALUES = table_column(uni2euc_tbl, false);
inline constexpr auto EUC2UNI_KEYS = table_column(euc2uni_tbl, true);
inline constexpr auto EUC2UNI_VALUES = table_column(euc2uni_tbl, false);

// The halving steps of dense_search over n keys from pos, with n known at
// compile time: they unroll into straight-line compares and adds at constant
// offsets, half the instructions of the loop, so more characters'
// searches overlap in the processor.
template <size_t n, size_t Stop = 1>
constexpr size_t halve(const uint16_t *keys, size_t pos, uint32_t code) {
    if constexpr (n <= Stop) {
        return pos;
    } else {
        constexpr size_t half = n / 2;
        pos += static_cast<size_t>(keys[pos + half] <= code) * half;
        return halve<n - half, Stop>(keys, pos, code);
    }
}

// The same halving steps for B codes at once. Each search is a chain of
// dependent loads; interleaving independent chains lets the processor
// overlap their latencies. All B lanes always run, so that the steps unroll
// into straight-line code without a branch.
template <size_t n, size_t B, size_t Stop = 1>
[[gnu::always_inline]] inline void halve_pointers(const uint16_t **at, const uint32_t *code) {
    if constexpr (n > Stop) {
        constexpr size_t half = n / 2;
#pragma GCC unroll 16
        for (size_t j = 0; j < B; ++j) {
            // A conditional move of the pointer: a load, a compare, an add
            // and the move per step. The last step adds the compare's
            // answer instead, which compilers would otherwise branch on.
            const uint16_t *p = at[j];
            if constexpr (half == 1)
                at[j] = p + (p[1] <= code[j]);
            else
                at[j] = p[half] <= code[j] ? p + half : p;
        }
        halve_pointers<n - half, B, Stop>(at, code);
    }
}
// The steps over n keys from pos[j] for each of the B codes, down to Stop
// keys (1: the last key at most the code, where it is in the keys).
template <size_t n, size_t B, size_t Stop = 1>
[[gnu::always_inline]] inline void halve_lanes(const uint16_t *keys, size_t *pos,
                                               const uint32_t *code) {
    const uint16_t *at[B];
#pragma GCC unroll 16
    for (size_t j = 0; j < B; ++j)
        at[j] = keys + pos[j];
    halve_pointers<n, B, Stop>(at, code);
#pragma GCC unroll 16
    for (size_t j = 0; j < B; ++j)
        pos[j] = static_cast<size_t>(at[j] - keys);
}

// Lanes of one batch of a run's search: enough that the chains hide each
// other's latency, few enough that their positions stay in registers.
constexpr size_t SEARCH_LANES = 8;
// What the arrays of a batched search hold beyond their count: the last
// batch runs whole lanes over it.
constexpr size_t SEARCH_SLACK = SEARCH_LANES;

// The halving steps of dense_search for the m codes at code (each at most
// 0xFFFF), in batches of SEARCH_LANES lanes: pos[j] is where code[j] is
// found if it is in the table. The batch that runs over the m codes reads
// and writes lanes up to the next multiple of SEARCH_LANES, which both
// arrays must hold (SEARCH_SLACK); those lanes' codes are set to 0.
template <size_t N>
inline void locate_batch(const std::array<uint16_t, N> &keys, uint32_t *code, size_t *pos,
                         size_t m) {
    for (size_t j = m; j % SEARCH_LANES != 0; ++j)
        code[j] = 0;
    for (size_t j = 0; j < m; j += SEARCH_LANES) {
        for (size_t l = 0; l < SEARCH_LANES; ++l)
            pos[j + l] = 0;
        halve_lanes<N, SEARCH_LANES>(keys.data(), pos + j, code + j);
    }
}

// dense_search of the first m of B codes (each at most 0xFFFF; the unused
// lanes hold anything) in a table: the number of leading codes found, their
// values stored in order.
template <size_t N, size_t B>
inline size_t search_batch(const std::array<uint16_t, N> &keys,
                           const std::array<uint16_t, N> &values,
                           const uint32_t (&code)[B], uint32_t (&value)[B],
                           size_t m) {
    size_t pos[B] = {};
    halve_lanes<N, B>(keys.data(), pos, code);
    size_t found = 0;
    while (found < m && keys[pos[found]] == code[found]) {
        value[found] = values[pos[found]];
        ++found;
    }
    return found;
}

// Branchless binary search: the same answers as the plain search over the
// sorted, unique keys, but the halving steps compile to conditional moves,
// so Hangul-heavy text pays no branch mispredictions. ceil(log2(N)) halving
// steps (14 for uni2euc_tbl) and one final compare.
template <size_t N>
constexpr bool dense_search(const std::array<uint16_t, N> &keys,
                            const std::array<uint16_t, N> &values,
                            uint32_t code, uint32_t *value) {
    static_assert(N > 0);
    if (code > 0xFFFF)
        return false;
    const uint16_t *base = keys.data() + halve<N>(keys.data(), 0, code);
    if (*base != code)
        return false;
    *value = values[static_cast<size_t>(base - keys.data())];
    return true;
}

// ---- codes at their computed place ------------------------------------------
//
// The rows of the syllables (B0-C8) and of the Hanja (CA-FD) hold every cell
// A1-FE, in code order, so that EUC2UNI_KEYS has each of their codes at a
// place computed from its bytes: the row's first place, plus 94 per row, plus
// the trail. A decoder starts its search there and confirms it with one probe
// of the keys; a code of any other row, where the probe may miss, takes the
// full search. The checks below prove that the probe never misses for a code
// of these rows.

// The index of the first key at or above code.
template <size_t N>
constexpr size_t first_key_at_least(const std::array<uint16_t, N> &keys, uint32_t code) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (keys[mid] < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

constexpr uint32_t KSX1001_CELLS = 94; // A1-FE
constexpr uint32_t DENSE_SYLLABLE_LEAD = 0xB0, DENSE_HANJA_LEAD = 0xCA;
// Where the rows start among the keys, less their leads' 94 cells each, so
// that a place is one multiply and two adds from the bytes.
constexpr long dense_origin(uint32_t lead) {
    return static_cast<long>(first_key_at_least(EUC2UNI_KEYS, lead << 8 | 0xA1)) -
           static_cast<long>(lead * KSX1001_CELLS + 0xA1);
}
constexpr long SYLLABLE_ORIGIN = dense_origin(DENSE_SYLLABLE_LEAD);
constexpr long HANJA_ORIGIN = dense_origin(DENSE_HANJA_LEAD);
// The codes of each group of dense rows, from the first to past the last.
constexpr uint32_t DENSE_SYLLABLES_FIRST = 0xB0A1, DENSE_SYLLABLES_SPAN = 0xC8FE + 1 - 0xB0A1;
constexpr uint32_t DENSE_HANJA_FIRST = 0xCAA1, DENSE_HANJA_SPAN = 0xFDFE + 1 - 0xCAA1;

// The place of a code of the dense rows among EUC2UNI_KEYS; for a code of
// another row some place inside the keys, where the probe may miss.
[[gnu::always_inline]] constexpr size_t euc2uni_place(uint32_t code) {
    uint32_t lead = (code >> 8) & 0xFF, trail = code & 0xFF;
    long origin = lead >= DENSE_HANJA_LEAD ? HANJA_ORIGIN : SYLLABLE_ORIGIN;
    long at = origin + static_cast<long>(lead * KSX1001_CELLS + trail);
    constexpr long last = static_cast<long>(EUC2UNI_KEYS.size()) - 1;
    return static_cast<size_t>(at < 0 ? 0 : at > last ? last : at);
}

// The same for a code of the syllable rows, which the decoders tell apart
// before they look it up: no choice of rows, nothing to keep inside.
[[gnu::always_inline]] constexpr size_t syllable_place(uint32_t code) {
    return static_cast<size_t>(SYLLABLE_ORIGIN +
                               static_cast<long>(((code >> 8) & 0xFF) * KSX1001_CELLS +
                                                 (code & 0xFF)));
}

constexpr bool dense_rows_at_their_place(uint32_t first_lead, uint32_t last_lead) {
    for (uint32_t lead = first_lead; lead <= last_lead; ++lead)
        for (uint32_t trail = 0xA1; trail <= 0xFE; ++trail) {
            uint32_t code = lead << 8 | trail;
            if (EUC2UNI_KEYS[euc2uni_place(code)] != code)
                return false;
            if (lead <= 0xC8 && syllable_place(code) != euc2uni_place(code))
                return false;
        }
    return true;
}
static_assert(dense_rows_at_their_place(0xB0, 0xC8), "the syllable rows are not dense");
static_assert(dense_rows_at_their_place(0xCA, 0xFD), "the Hanja rows are not dense");

// The place of a code found at its computed place or by the full search: the
// index of its key among EUC2UNI_KEYS if it is there.
constexpr size_t euc2uni_find(uint32_t code) {
    size_t at = euc2uni_place(code);
    if (EUC2UNI_KEYS[at] == code)
        return at;
    return halve<EUC2UNI_KEYS.size()>(EUC2UNI_KEYS.data(), 0, code);
}

// ---- the standard Hangul syllables ----------------------------------------

// KS X 1001 puts its 2,350 syllables in rows B0-C8, in code order and in
// Unicode order at once (the tables' checks hold both); the units that add
// the other syllables rank them against this list.
constexpr size_t KSX1001_SYLLABLES = 2350;
constexpr uint32_t KSX1001_SYLLABLE_FIRST_CODE = 0xB0A1;
// From the first code to past the last, C8FE: with both bytes in A1-FE, a
// code in this span is a syllable.
constexpr uint32_t KSX1001_SYLLABLE_SPAN = 0xC8FE + 1 - KSX1001_SYLLABLE_FIRST_CODE;

constexpr uint32_t ksx1001_syllable_code(size_t k) {
    return ((0xB0 + static_cast<uint32_t>(k / 94)) << 8) |
           (0xA1 + static_cast<uint32_t>(k % 94));
}

constexpr std::array<uint16_t, KSX1001_SYLLABLES> ksx1001_syllables() {
    std::array<uint16_t, KSX1001_SYLLABLES> s{};
    size_t k = 0;
    for (const table_entry &e : euc2uni_tbl)
        if (e.key >= 0xB0A1 && e.key <= 0xC8FE && k < s.size())
            s[k++] = static_cast<uint16_t>(e.value);
    return s;
}
inline constexpr auto KSX1001_SYLLABLE_UNI = ksx1001_syllables();

// Their codes in the same order, so that a rank found by a search reads its
// code as the tables' values are read rather than computing it.
constexpr std::array<uint16_t, KSX1001_SYLLABLES> ksx1001_syllable_codes() {
    std::array<uint16_t, KSX1001_SYLLABLES> c{};
    for (size_t k = 0; k < c.size(); ++k)
        c[k] = static_cast<uint16_t>(ksx1001_syllable_code(k));
    return c;
}
inline constexpr auto KSX1001_SYLLABLE_CODES = ksx1001_syllable_codes();

constexpr bool syllables_in_both_orders() {
    size_t k = 0;
    for (const table_entry &e : euc2uni_tbl) {
        if (e.key < 0xB0A1 || e.key > 0xC8FE)
            continue;
        if (k >= KSX1001_SYLLABLES || e.key != ksx1001_syllable_code(k) ||
            e.value < 0xAC00 || e.value > 0xD7A3 ||
            (k > 0 && e.value <= KSX1001_SYLLABLE_UNI[k - 1]))
            return false;
        ++k;
    }
    return k == KSX1001_SYLLABLES;
}
static_assert(syllables_in_both_orders(),
              "rows B0-C8 must hold 2,350 syllables ascending in Unicode");

// Index of the first standard syllable at or above u (KSX1001_SYLLABLES when
// none is): the number of standard syllables below u.
constexpr size_t ksx1001_syllables_below(uint32_t u) {
    const uint16_t *keys = KSX1001_SYLLABLE_UNI.data();
    // The halving steps find the last key <= u; step past it unless it is
    // below u, and count the first key separately (halve starts there).
    size_t pos = halve<KSX1001_SYLLABLES>(keys, 0, u);
    return keys[pos] < u ? pos + 1 : (keys[pos] == u ? pos : 0);
}

// ---- windowed searches ------------------------------------------------------
//
// Where the position a search finds (the last key at or below the code)
// grows nearly in step with the code, it lies within a window of Window
// keys that starts at a straight-line estimate from the code: first + the
// code's distance from First times Slope / 65,536, less the lowest offset
// any code needs. The halving steps search that window and stop at a block
// of 16 keys, which one vector compare ranks (a k-ary search's last level).
// holds() checks at compile time that the block holds the position the
// full search finds, for every code from First to Last.

constexpr size_t SEARCH_BLOCK = 16;

// How many of the 16 ascending keys at k are at most u (u below 0x10000):
// the number in front of the first that is above it.
[[gnu::always_inline]] inline size_t at_most_of_16(const uint16_t *k, uint32_t u) {
#if defined(__SSE2__)
    // Biased into the signed range, which is all SSE2 compares.
    __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i x = _mm_set1_epi16(static_cast<short>(u ^ 0x8000));
    __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(k)), bias);
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(k + 8)), bias);
    __m128i above = _mm_packs_epi16(_mm_cmpgt_epi16(a, x), _mm_cmpgt_epi16(b, x));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(above)) | 0x10000;
    return static_cast<size_t>(__builtin_ctz(m));
#else
    size_t n = 0;
    while (n < SEARCH_BLOCK && k[n] <= u)
        ++n;
    return n;
#endif
}

template <const auto &Keys, uint32_t First, uint32_t Last, uint32_t Slope, size_t Window>
struct windowed_search {
    static constexpr size_t N = Keys.size();
    static_assert(Window >= SEARCH_BLOCK && Window <= N);

    [[gnu::always_inline]] static constexpr long estimate(uint32_t u) {
        return static_cast<long>((static_cast<uint64_t>(u - First) * Slope) >> 16);
    }
    static constexpr size_t found(uint32_t u) { return halve<N>(Keys.data(), 0, u); }
    static constexpr long lowest_offset() {
        long low = 0;
        for (uint32_t u = First; u <= Last; ++u) {
            long d = static_cast<long>(found(u)) - estimate(u);
            low = u == First || d < low ? d : low;
        }
        return low;
    }
    static constexpr long OFFSET = lowest_offset();

    // Where the window of u starts, kept inside the keys.
    [[gnu::always_inline]] static constexpr size_t window(uint32_t u) {
        long at = estimate(u) + OFFSET;
        constexpr long last = static_cast<long>(N - Window);
        at = at < 0 ? 0 : at;
        return static_cast<size_t>(at > last ? last : at);
    }

    // The halving steps for B codes at once, then the vector compare: the
    // position of each (of a code from First to Last).
    template <size_t B>
    [[gnu::always_inline]] static void find(const uint32_t *code, size_t *pos) {
#pragma GCC unroll 16
        for (size_t l = 0; l < B; ++l)
            pos[l] = window(code[l]);
        halve_lanes<Window, B, SEARCH_BLOCK>(Keys.data(), pos, code);
#pragma GCC unroll 16
        for (size_t l = 0; l < B; ++l)
            pos[l] += at_most_of_16(Keys.data() + pos[l], code[l]) - 1;
    }

    static constexpr bool holds() {
        for (uint32_t u = First; u <= Last; ++u) {
            size_t at = halve<Window, SEARCH_BLOCK>(Keys.data(), window(u), u), f = found(u);
            if (f < at || f >= at + SEARCH_BLOCK || at + SEARCH_BLOCK > N)
                return false;
        }
        return true;
    }
};

// The syllable search of the encoders: the last standard syllable at or
// below a syllable u, within 128 keys of the estimate, so 3 halving steps
// and the compare rather than 12 steps.
using syllable_search =
    windowed_search<KSX1001_SYLLABLE_UNI, 0xAC00, 0xD7A3, 13559 /* 2,350 / 11,172 */, 128>;
static_assert(syllable_search::holds());

constexpr bool syllables_rank_themselves() {
    for (size_t j = 0; j < KSX1001_SYLLABLES; ++j) {
        uint32_t u = KSX1001_SYLLABLE_UNI[j];
        if (ksx1001_syllables_below(u) != j || ksx1001_syllables_below(u + 1) != j + 1)
            return false;
    }
    return ksx1001_syllables_below(0xAC00) == 0 &&
           ksx1001_syllables_below(0xD7A3) == KSX1001_SYLLABLES;
}
static_assert(syllables_rank_themselves());

} // namespace icv_ksx1001

namespace {
using namespace icv_ksx1001;
} // namespace

#endif
