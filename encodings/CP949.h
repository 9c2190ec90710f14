/* The CP949 encoding unit's functions (Unified Hangul Code): ASCII, the
 * characters of KS X 1001 at their EUC-KR codes, and the 8,822 modern
 * syllables KS X 1001 lacks at leads 0x81-0xC6. Its contents are those of
 * the CP949 charmap of the locales package: the KS X 1001 part comes from
 * the EUC-KR unit's tables less what tools/gen_korean_tables.py found
 * different (CP949_tables.h); the added syllables are computed. Included by
 * CP949.cpp, which builds the descriptor and the record from them. */
#ifndef ICV_CP949_H
#define ICV_CP949_H

#include <array>
#include <cerrno>
#include <cstdint>

#include <icv/encoding.h>

#include "CP949_tables.h"
#include "KSX1001.h"
#include "encoding_common.h"
#include "ucs_common.h"

namespace {

// ---- the Unified Hangul Code syllables -------------------------------------
//
// They are the modern syllables missing from KS X 1001 in Unicode order,
// laid out in code order over leads 0x81-0xA0 with 178 trails each
// (0x41-0x5A, 0x61-0x7A, 0x81-0xFE) and then leads 0xA1-0xC6 with the 84 of
// those trails below 0xA1, where KS X 1001 takes 0xA1-0xFE.

constexpr size_t UHC_TRAILS = 178;
constexpr size_t UHC_LOW_TRAILS = 84;
constexpr size_t UHC_FULL_ROWS = 0xA1 - 0x81;
constexpr size_t UHC_IN_FULL_ROWS = UHC_FULL_ROWS * UHC_TRAILS; // 5,696

// Index of a trail byte among the 178, or -1.
constexpr int uhc_trail_index(uint32_t t) {
    if (t >= 0x41 && t <= 0x5A)
        return static_cast<int>(t - 0x41);
    if (t >= 0x61 && t <= 0x7A)
        return static_cast<int>(t - 0x61 + 26);
    if (t >= 0x81 && t <= 0xFE)
        return static_cast<int>(t - 0x81 + 52);
    return -1;
}

constexpr uint32_t uhc_trail(size_t i) {
    return i < 26 ? 0x41 + static_cast<uint32_t>(i)
           : i < 52 ? 0x61 + static_cast<uint32_t>(i - 26)
                    : 0x81 + static_cast<uint32_t>(i - 52);
}

// Code of the k-th added syllable (k < CP949_UHC_SYLLABLES).
constexpr uint32_t uhc_code(size_t k) {
    if (k < UHC_IN_FULL_ROWS)
        return (0x81 + static_cast<uint32_t>(k / UHC_TRAILS)) << 8 |
               uhc_trail(k % UHC_TRAILS);
    k -= UHC_IN_FULL_ROWS;
    return (0xA1 + static_cast<uint32_t>(k / UHC_LOW_TRAILS)) << 8 |
           uhc_trail(k % UHC_LOW_TRAILS);
}

// 1 when t >= n, for t and n below 2^31, by the sign of the difference: a
// compare here becomes a branch, which random syllables mispredict.
constexpr uint32_t at_least(uint32_t t, uint32_t n) { return ((t - n) >> 31) ^ 1; }

// uhc_code without a branch on the row: Hangul text mixes them. Any k
// gives some value; only k < CP949_UHC_SYLLABLES gives a code.
constexpr uint32_t uhc_code_of(uint32_t k) {
    uint32_t full = k < UHC_IN_FULL_ROWS, mask = 0u - full;
    uint32_t low = k - static_cast<uint32_t>(UHC_IN_FULL_ROWS);
    uint32_t lead_full = 0x81 + k / static_cast<uint32_t>(UHC_TRAILS),
             lead_low = 0xA1 + low / static_cast<uint32_t>(UHC_LOW_TRAILS);
    uint32_t t_full = k % static_cast<uint32_t>(UHC_TRAILS),
             t_low = low % static_cast<uint32_t>(UHC_LOW_TRAILS);
    uint32_t lead = lead_low ^ ((lead_full ^ lead_low) & mask);
    uint32_t t = t_low ^ ((t_full ^ t_low) & mask);
    return lead << 8 | (0x41 + t + 6 * (at_least(t, 26) + at_least(t, 52)));
}

// Index of an added syllable's code, or -1 for any other code.
constexpr long uhc_index(uint32_t code) {
    uint32_t lead = code >> 8;
    int t = uhc_trail_index(code & 0xFF);
    if (code > 0xFFFF || lead < 0x81 || t < 0)
        return -1;
    size_t k;
    if (lead < 0xA1) {
        k = (lead - 0x81) * UHC_TRAILS + static_cast<size_t>(t);
    } else {
        if (static_cast<size_t>(t) >= UHC_LOW_TRAILS)
            return -1;
        k = UHC_IN_FULL_ROWS + (lead - 0xA1) * UHC_LOW_TRAILS +
            static_cast<size_t>(t);
    }
    return k < CP949_UHC_SYLLABLES ? static_cast<long>(k) : -1;
}

// uhc_index of lead << 8 | trail without a branch on the kind of code:
// the index, and in *added whether the code is an added syllable.
constexpr uint32_t uhc_index_of(uint32_t lead, uint32_t trail, bool *added) {
    bool trail_ok = (trail - 0x41 < 26) | (trail - 0x61 < 26) | (trail - 0x81 < 0x7E);
    uint32_t t = trail - 0x41 - 6 * (at_least(trail, 0x61) + at_least(trail, 0x81));
    bool full = lead < 0xA1;
    // Both by masks: a branch on the lead mispredicts on Hangul.
    uint32_t in_full = (lead - 0x81) * static_cast<uint32_t>(UHC_TRAILS) + t;
    uint32_t in_low = static_cast<uint32_t>(UHC_IN_FULL_ROWS) +
                      (lead - 0xA1) * static_cast<uint32_t>(UHC_LOW_TRAILS) + t;
    uint32_t k = in_low ^ ((in_full ^ in_low) & (0u - static_cast<uint32_t>(full)));
    *added = trail_ok & (lead >= 0x81) & (full | (t < UHC_LOW_TRAILS)) &
             (k < CP949_UHC_SYLLABLES);
    return k;
}

// MISSING_BELOW[j]: how many syllables KS X 1001 lacks below its j-th one.
// Non-decreasing, so that one search ranks a syllable either way.
constexpr std::array<uint16_t, KSX1001_SYLLABLES> uhc_missing_below() {
    std::array<uint16_t, KSX1001_SYLLABLES> m{};
    for (size_t j = 0; j < m.size(); ++j)
        m[j] = static_cast<uint16_t>(KSX1001_SYLLABLE_UNI[j] - 0xAC00 - j);
    return m;
}
constexpr auto UHC_MISSING_BELOW = uhc_missing_below();

// The k-th missing syllable from the last position pos of MISSING_BELOW
// whose count is at most k: k plus the standard syllables it passes.
constexpr uint32_t uhc_syllable_at(size_t k, size_t pos) {
    return 0xAC00 + static_cast<uint32_t>(k + pos + 1);
}

// The same search within 256 keys of an estimate from k (4 halving steps and
// a vector compare), for the decoders' batches.
using uhc_rank_search =
    windowed_search<UHC_MISSING_BELOW, 0, CP949_UHC_SYLLABLES - 1, 17250 /* 2,350 / 8,822 */,
                    256>;
static_assert(uhc_rank_search::holds());

constexpr uint32_t uhc_syllable(size_t k) {
    // MISSING_BELOW[0] is 0, so the halving steps start at a key <= k.
    return uhc_syllable_at(k, halve<KSX1001_SYLLABLES>(UHC_MISSING_BELOW.data(), 0,
                                                       static_cast<uint32_t>(k)));
}

// CP949 code of a modern syllable (U+AC00-U+D7A3).
constexpr uint32_t cp949_syllable_code(uint32_t u) {
    size_t below = ksx1001_syllables_below(u);
    if (below < KSX1001_SYLLABLES && KSX1001_SYLLABLE_UNI[below] == u)
        return ksx1001_syllable_code(below);
    return uhc_code(u - 0xAC00 - below);
}

namespace cp949_checks {

static_assert(UHC_MISSING_BELOW[0] == 0 && KSX1001_SYLLABLE_UNI[0] == 0xAC00);
static_assert(UHC_IN_FULL_ROWS + (0xC6 - 0xA1) * UHC_LOW_TRAILS + 18 ==
                  CP949_UHC_SYLLABLES,
              "the added syllables end at 0xC652");
static_assert(uhc_code(0) == 0x8141 && uhc_code(CP949_UHC_SYLLABLES - 1) ==
                                           0xC652);
static_assert(11172 - KSX1001_SYLLABLES == CP949_UHC_SYLLABLES);
// The first and last added syllables, and TTOM (not in KS X 1001).
static_assert(uhc_syllable(0) == 0xAC02 && uhc_syllable(8821) == 0xD7A3);
static_assert(cp949_syllable_code(0xB620) == 0x8C63);
static_assert(cp949_syllable_code(0xAC00) == 0xB0A1);

// Every added syllable's code and back, in one pass: the codes ascend, each
// is found again, and the syllables ascend skipping exactly KS X 1001's.
constexpr bool uhc_round_trips(size_t first, size_t end) {
    for (size_t k = first; k < end; ++k) {
        uint32_t code = uhc_code(k), u = uhc_syllable(k);
        if (uhc_index(code) != static_cast<long>(k) ||
            cp949_syllable_code(u) != code ||
            (k > 0 && (uhc_code(k - 1) >= code || uhc_syllable(k - 1) >= u)))
            return false;
    }
    return true;
}
static_assert(uhc_round_trips(0, 4411));

constexpr bool code_of_agrees() {
    for (uint32_t k = 0; k < CP949_UHC_SYLLABLES; ++k)
        if (uhc_code_of(k) != uhc_code(k))
            return false;
    return true;
}
static_assert(code_of_agrees());

// The branchless index agrees with uhc_index on every two-byte code.
constexpr bool index_of_agrees(uint32_t first_lead, uint32_t end_lead) {
    for (uint32_t lead = first_lead; lead < end_lead; ++lead)
        for (uint32_t trail = 0; trail <= 0xFF; ++trail) {
            bool added = false;
            uint32_t k = uhc_index_of(lead, trail, &added);
            long want = uhc_index(lead << 8 | trail);
            if (added != (want >= 0) || (added && k != static_cast<uint32_t>(want)))
                return false;
        }
    return true;
}
static_assert(index_of_agrees(0x80, 0xC0));
static_assert(index_of_agrees(0xC0, 0x100));
static_assert(uhc_round_trips(4411, CP949_UHC_SYLLABLES));

// The difference table removes KS X 1001 codes only, each one that the
// shared tables hold: no Unicode value needs a search of its own.
constexpr bool delta_only_removes() {
    for (size_t i = 0; i < cp949_ksx1001_delta.size(); ++i) {
        const table_entry &e = cp949_ksx1001_delta[i];
        uint32_t v = 0;
        if (e.value != 0 || !table_search(euc2uni_tbl, e.key, &v) ||
            (i > 0 && cp949_ksx1001_delta[i - 1].key >= e.key))
            return false;
    }
    return true;
}
static_assert(delta_only_removes());

} // namespace cp949_checks

// ---- the slots ----------------------------------------------------------

// Whether t completes a character or a structurally valid pair after lead
// (0x81-0xFE). A byte below 0x80 only does where it completes an added
// syllable, so that a stray lead byte never takes an ASCII byte with it.
inline bool cp949_is_trail(uint32_t lead, uint32_t t) {
    if (t >= 0x81 && t <= 0xFE)
        return true;
    return t < 0x80 && uhc_index(lead << 8 | t) >= 0;
}

// One CP949 character. Illegal sequences are as short as the bytes that
// cannot be part of any character: 0x80 and 0xFF alone; a lead followed by
// a byte that is not its trail, the lead alone when that byte is ASCII (it
// is read again as itself), both bytes otherwise. A lead as the last byte
// may still become a character: EINVAL.
inline int read_cp949_char(conv_state *st, const char *inbuf,
                           size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    if (b[0] < 0x80) {
        *inc = b[0];
        return 1;
    }
    if (b[0] == 0x80 || b[0] == 0xFF) {
        st->errnum = EILSEQ;
        return 1;
    }
    if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    }
    if (!cp949_is_trail(b[0], b[1])) {
        st->errnum = EILSEQ;
        return b[1] < 0x80 ? 1 : 2;
    }
    *inc = mb_to_inc(b, 2);
    return 2;
}

constexpr auto output_cp949_char = output_double_byte_char;

// A code the charmap does not assign has no value (0): the engine reports
// it as an illegal sequence of its two bytes.
inline int cp949_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    uint32_t u = 0;
    if (inc < 0x80) {
        u = inc;
    } else if (inc > 0xFFFF) {
        return 0;
    } else if ((inc >> 8) >= 0xA1 && (inc & 0xFF) >= 0xA1) {
        uint32_t removed = 0;
        if (table_search(cp949_ksx1001_delta, inc, &removed) ||
            !dense_search(EUC2UNI_KEYS, EUC2UNI_VALUES, inc, &u))
            return 0;
    } else {
        long k = uhc_index(inc);
        if (k < 0)
            return 0;
        u = uhc_syllable(static_cast<size_t>(k));
    }
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

inline int ucs4_to_cp949_inc(uint32_t *inc, const uint32_t *ucs4,
                             size_t /* ucs4_len: only the first value counts */) {
    uint32_t u = *ucs4;
    if (u < 0x80) {
        *inc = u;
        return 4;
    }
    if (u >= 0xAC00 && u <= 0xD7A3) {
        *inc = cp949_syllable_code(u);
        return 4;
    }
    // U+3400-U+3D2D reach KS X 1001 syllables only in the EUC-KR unit.
    if (u >= 0x3400 && u <= 0x3D2D)
        return 0;
    uint32_t code = 0, removed = 0;
    if (!dense_search(UNI2EUC_KEYS, UNI2EUC_VALUES, u, &code) ||
        table_search(cp949_ksx1001_delta, code, &removed))
        return 0;
    *inc = code;
    return 4;
}

} // namespace

#endif
