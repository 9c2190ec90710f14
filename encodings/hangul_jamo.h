/* The modern Hangul syllables as KS X 1001 spells the ones it lacks: HANGUL
 * FILLER, then the compatibility jamo of the initial, the medial and the
 * final (the filler for no final). Shared by the transliteration library,
 * which writes that 8-byte form, and the EUC-KR unit, which reads it back;
 * the library checks these lists against the conjoining jamo of Unicode's
 * data at compile time. */
#ifndef ICV_HANGUL_JAMO_H
#define ICV_HANGUL_JAMO_H

#include <cstdint>

namespace {

constexpr uint32_t HANGUL_SYLLABLE_FIRST = 0xAC00;
constexpr uint32_t HANGUL_SYLLABLE_LAST = 0xD7A3;
constexpr uint32_t HANGUL_SYLLABLES = HANGUL_SYLLABLE_LAST - HANGUL_SYLLABLE_FIRST + 1;
constexpr uint32_t INITIALS = 19;
constexpr uint32_t MEDIALS_PER_INITIAL = 21;
constexpr uint32_t FINALS_PER_MEDIAL = 28; // including "no final"
constexpr uint32_t SYLLABLES_PER_INITIAL = MEDIALS_PER_INITIAL * FINALS_PER_MEDIAL;
constexpr uint32_t HANGUL_FILLER = 0x3164;
static_assert(INITIALS * SYLLABLES_PER_INITIAL == HANGUL_SYLLABLES,
              "initials times syllables per initial must cover the block");

// Compatibility jamo by the syllable's initial, medial and final index in
// Unicode's order; final 0 means "none" and takes the filler, as KS X 1001's
// combining sequence does.
constexpr uint16_t INITIAL_JAMO[INITIALS] = {
    0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
    0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
    0x314A, 0x314B, 0x314C, 0x314D, 0x314E,
};
constexpr uint16_t MEDIAL_JAMO[MEDIALS_PER_INITIAL] = {
    0x314F, 0x3150, 0x3151, 0x3152, 0x3153, 0x3154, 0x3155,
    0x3156, 0x3157, 0x3158, 0x3159, 0x315A, 0x315B, 0x315C,
    0x315D, 0x315E, 0x315F, 0x3160, 0x3161, 0x3162, 0x3163,
};
constexpr uint16_t FINAL_JAMO[FINALS_PER_MEDIAL] = {
    HANGUL_FILLER, 0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136,
    0x3137,        0x3139, 0x313A, 0x313B, 0x313C, 0x313D, 0x313E,
    0x313F,        0x3140, 0x3141, 0x3142, 0x3144, 0x3145, 0x3146,
    0x3147,        0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E,
};

} // namespace

#endif
