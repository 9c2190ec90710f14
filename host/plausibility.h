// How plausible a character is in Korean text, as detection weighs the
// readings of a buffer: a score per character, higher for what running
// Korean text is made of (ASCII, the 2,350 Hangul syllables of KS X 1001,
// its Hanja and symbols), lower for what a wrong reading makes of it
// (syllables KS X 1001 left out as rare, ideographs and scripts outside
// it, private use, controls). The repertoire is derived at compile time
// from the EUC-KR unit's table, the one copy of KS X 1001.
#ifndef ICV_HOST_PLAUSIBILITY_H
#define ICV_HOST_PLAUSIBILITY_H

#include <array>
#include <cstdint>

#include "EUC-KR_tables.h"

namespace icv_host::plausibility {

// Scores in half-units of a rough log-likelihood: a common syllable counts
// as much as eight ASCII letters count half, so that two bytes of Hangul
// outweigh what any other reading of them could gain.
constexpr int COMMON_SYLLABLE = 8;
constexpr int RARE_SYLLABLE = -2;
constexpr int KSX_HANJA = 2;
constexpr int OTHER_HAN = -6;
constexpr int KSX_SYMBOL = 1;
constexpr int ASCII_WORD = 2;  // letters, digits, space, tab, line ends
constexpr int ASCII_PUNCT = 1;
constexpr int CONTROL = -16;   // C0 but the line's own, DEL, C1, NUL
constexpr int PRIVATE_USE = -12;
constexpr int UNUSUAL = -6;    // other scripts and symbols, outside KS X 1001
constexpr int NONCHARACTER = -16;
constexpr int SUPPLEMENTARY = -8;

// Every BMP character of KS X 1001's standard rows, one bit each. The
// user-defined rows C9 and FE are private use, and the five syllables the
// EUC-KR unit keeps in row C9 are ones KS X 1001 lacks.
struct repertoire {
    std::array<uint64_t, 1024> bits{};
    unsigned syllables = 0, hanja = 0;

    constexpr bool has(uint32_t c) const {
        return c < 0x10000 && ((bits[c >> 6] >> (c & 63)) & 1) != 0;
    }
};

constexpr repertoire make_repertoire() {
    repertoire r;
    for (const icv_ksx1001::table_entry &e : icv_ksx1001::euc2uni_tbl) {
        const uint32_t lead = e.key >> 8, u = e.value;
        if (lead == 0xC9 || lead == 0xFE) continue;
        r.bits[u >> 6] |= uint64_t{1} << (u & 63);
        if (u >= 0xAC00 && u <= 0xD7A3) ++r.syllables;
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF)) ++r.hanja;
    }
    return r;
}

inline constexpr repertoire KSX1001 = make_repertoire();
static_assert(KSX1001.syllables == 2350, "KS X 1001 has 2,350 Hangul syllables");
static_assert(KSX1001.hanja == 4888, "KS X 1001 has 4,888 Hanja");

// The score of a character below U+0100.
constexpr int8_t low_score(uint32_t c) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') return ASCII_WORD;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return ASCII_WORD;
    if (c > ' ' && c < 0x7F) return ASCII_PUNCT;
    if (c == '\f') return UNUSUAL;
    if (c < 0xA0) return CONTROL;
    return KSX1001.has(c) ? KSX_SYMBOL : UNUSUAL;
}

// The score of a character of the block of 256 from U+(block)00, by
// whether KS X 1001 has it.
constexpr int8_t block_score(uint32_t block, bool ksx) {
    const uint32_t c = block << 8;
    if (c >= 0xAC00 && c <= 0xD7FF) return ksx ? COMMON_SYLLABLE : RARE_SYLLABLE;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF))
        return ksx ? KSX_HANJA : OTHER_HAN;
    if (c >= 0x3400 && c <= 0x4DFF) return OTHER_HAN;
    if (c >= 0xE000 && c <= 0xF8FF) return PRIVATE_USE;
    if (c >= 0xD800 && c <= 0xDFFF) return NONCHARACTER;
    return ksx ? KSX_SYMBOL : UNUSUAL;
}

struct score_tables {
    std::array<int8_t, 256> low{};
    std::array<int8_t, 256> block[2]{};
};

constexpr score_tables make_score_tables() {
    score_tables t;
    for (uint32_t c = 0; c < 256; ++c) t.low[c] = low_score(c);
    for (uint32_t b = 0; b < 256; ++b) {
        t.block[0][b] = block_score(b, false);
        t.block[1][b] = block_score(b, true);
    }
    return t;
}

inline constexpr score_tables SCORES = make_score_tables();

// The score of one character of a reading: below U+0100 each its own,
// above by its block of 256 and whether KS X 1001 has it.
inline int score(uint32_t c) {
    if (c >= 0x10000) [[unlikely]]
        return c <= 0x2FFFF ? SUPPLEMENTARY : NONCHARACTER;
    return c < 0x100 ? SCORES.low[c] : SCORES.block[KSX1001.has(c)][c >> 8];
}

} // namespace icv_host::plausibility

#endif
