// What the suite of text as people write it shares: the module directory,
// Hangul syllables and their conjoining jamo as test text, and the
// record's counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <icv/counts.h>
#include <icv/encoding.h>
#include <icv/flags.h>

#include "support/modules.h"
#include "support/stream.h"
#include "support/text.h"
#include "support/unicode.h"

#ifndef MODULE_DIR
#error "MODULE_DIR must name the directory of the built modules"
#endif

namespace text_test {

inline icv_test::module_file &pair(const std::string &from, const std::string &to) {
    return icv_test::module_of(MODULE_DIR, from, to);
}

inline std::string code(uint32_t cp) {
    char b[16];
    std::snprintf(b, sizeof b, "{%X}", cp);
    return b;
}

// Syllable s (0 to 11,171) as test text, composed and as its conjoining
// jamo: a leading consonant, a vowel and, where it has one, a trailing
// consonant.
inline std::string syllable(uint32_t s) { return code(0xAC00 + s); }
// The same with the syllable's leading consonant and vowel composed: the
// syllable without a final, then the trailing consonant.
inline std::string half_composed(uint32_t s) {
    return s % 28 == 0 ? syllable(s) : syllable(s - s % 28) + code(0x11A7 + s % 28);
}
inline std::string decomposed(uint32_t s) {
    std::string t = code(0x1100 + s / 588) + code(0x1161 + s % 588 / 28);
    if (s % 28 != 0)
        t += code(0x11A7 + s % 28);
    return t;
}

// The counts a record kept, as the control request gives them.
inline icv_counts counts_of(icv_test::module_file &m, void *cd) {
    icv_counts c{};
    EXPECT_EQ(m.ctl(cd, ICV_CTL_GET_COUNTS, &c), 0);
    return c;
}

} // namespace text_test
