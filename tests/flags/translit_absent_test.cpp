// Transliteration requested while the library is absent (TRANSLIT_LIB_LOADS
// 0) or loads without a "transliterate" function (1): characters EUC-KR
// lacks get the default replacement and the other flags keep their meaning.
#include <gtest/gtest.h>

#include "flags_support.h"

#ifndef TRANSLIT_LIB_LOADS
#error "TRANSLIT_LIB_LOADS must be set by the build"
#endif

namespace flags_test {
namespace {

// The open must succeed in both builds. Only translit_lib tells an absent library from one that
// lacks the function; transliterate is null either way.
TEST(TransliterationAbsent, OpenSucceedsWithoutAFunction) {
    void *cd = _icv_open_attr(ICV_TRANSLITERATE, nullptr);
    ASSERT_NE(cd, OPEN_FAILED);
    if (TRANSLIT_LIB_LOADS) {
        EXPECT_NE(state_of(cd)->translit_lib, nullptr) << "the library should load";
    } else {
        EXPECT_EQ(state_of(cd)->translit_lib, nullptr);
    }
    EXPECT_EQ(state_of(cd)->transliterate, nullptr);
    _icv_close(cd);
}

struct absent_case {
    const char *name;
    uint32_t flags;
    std::string out;
};

// Expected output for A, U+00E9, U+2603, U+AC00. Hex follows the little-endian input bytes, so
// U+2603 gives NI--03 and then NI--26. The input has no illegal unit, so ICV_REPLACE_INVALID
// changes nothing here. U+AC00 has an EUC-KR form and stays B0 A1 in each row.
const absent_case ABSENT_CASES[] = {
    {"TransliterateAlone", ICV_TRANSLITERATE, "A??\xB0\xA1"},
    {"TransliterateReplaceInvalid", ICV_TRANSLITERATE | ICV_REPLACE_INVALID, "A??\xB0\xA1"},
    {"TransliterateNonIdHex", ICV_TRANSLITERATE | ICV_NON_ID_REPLACE_HEX,
     "ANI--E9NI--00NI--03NI--26\xB0\xA1"},
    {"TransliterateNonIdDiscard", ICV_TRANSLITERATE | ICV_NON_ID_DISCARD, "A\xB0\xA1"},
};

void PrintTo(const absent_case &c, std::ostream *os) { *os << c.name; }

class TransliterationAbsentFlags : public ::testing::TestWithParam<absent_case> {};

TEST_P(TransliterationAbsentFlags, FallBackToTheOtherRules) {
    const auto &c = GetParam();
    void *cd = _icv_open_attr(static_cast<int>(c.flags), nullptr);
    ASSERT_NE(cd, OPEN_FAILED) << c.name;
    call_result r = convert_once(cd, ucs2le("A{00E9}{2603}{AC00}"), 64);
    _icv_close(cd);
    EXPECT_EQ(show(r.out), show(c.out)) << c.name;
    // Discarded and hex-replaced characters count as well, so one value fits all rows: U+00E9 and
    // U+2603 at two bytes each make 4.
    EXPECT_EQ(r.ret, 4u) << c.name << ": two characters of two bytes";
    EXPECT_STREQ(errno_name(r.err), "0") << c.name;
    EXPECT_EQ(r.problem, "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, TransliterationAbsentFlags, ::testing::ValuesIn(ABSENT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace flags_test
