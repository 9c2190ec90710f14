// Behaviour of the transliteration library as the engine sees it: loaded with
// dlopen and called through the "transliterate" symbol, one rule at a time.

#include "translit_library.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <icv/encoding.h>

namespace {

// Calls the library's entry point on single code points and compares the values it writes with
// tables of expected ones. call() wraps fn_, the pointer the base fixture sets once per suite
// before its tests run, and turns a zero return into false and an empty vector. TranslitRule feeds
// it the table rows, where an empty expectation means refusal. The plain tests call fn_ directly
// where the input's size or pointer matters, or walk the whole syllable range through call().
class Translit : public TranslitLibrary {
  protected:
    // The values written, or nothing when the library declines.
    static bool call(uint32_t cp, std::vector<uint32_t> &out) {
        uint32_t area[8];
        // 0xDEAD is neither a multiple of 4 nor within the 32 bytes of area, so a success that
        // leaves the length unset fails both checks below.
        size_t len = 0xDEAD;
        const int rc = fn_(area, &len, &cp, sizeof cp);
        out.clear();
        if (rc == 0) return false;
        // These are EXPECTs because gtest's ASSERT macros return without a value, which a function
        // returning bool cannot do.
        EXPECT_EQ(len % 4, 0u) << "U+" << std::hex << cp;
        EXPECT_LE(len, sizeof area) << "U+" << std::hex << cp;
        // The length is in bytes, so 16 gives four values. The clamp keeps a length already
        // reported as too large from reading past area.
        out.assign(area, area + std::min<size_t>(len, sizeof area) / 4);
        return true;
    }
};

// Code points as "U+XXXX" for failure messages.
std::string code_points(const std::vector<uint32_t> &v) {
    std::string s;
    for (uint32_t u : v) {
        char buf[16];
        // Pads to four digits and lets longer values grow: 0xB7 gives U+00B7, 0x1F600 gives
        // U+1F600. Even eight digits with the space and the terminator take 12 of the 16 bytes.
        std::snprintf(buf, sizeof buf, "%sU+%04X", s.empty() ? "" : " ", u);
        s += buf;
    }
    return s.empty() ? "(nothing)" : s;
}

struct translit_case {
    const char *name;
    uint32_t in;
    std::vector<uint32_t> out; // empty: the library must decline
};

// Failure messages name the case, not its bytes.
void PrintTo(const translit_case &c, std::ostream *os) {
    *os << c.name;
}

// gtest builds test names from this, so names must be unique within a table and hold only letters,
// digits and underscores.
std::string case_name(const ::testing::TestParamInfo<translit_case> &info) {
    return info.param.name;
}

// Translit already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TranslitRule : public Translit,
                     public ::testing::WithParamInterface<translit_case> {};

TEST_P(TranslitRule, GivesExpectedCharacters) {
    const translit_case &c = GetParam();
    std::vector<uint32_t> got;
    const bool ok = call(c.in, got);
    // Checked apart from the values, since a success of length zero would also leave got empty and
    // look like a refusal.
    EXPECT_EQ(ok, !c.out.empty()) << c.name;
    EXPECT_EQ(code_points(got), code_points(c.out)) << c.name << " U+" << std::hex << c.in;
}

constexpr uint32_t F = 0x3164; // HANGUL FILLER

// KS X 1001's combining sequence: filler, initial, medial, final (or filler).
INSTANTIATE_TEST_SUITE_P(
    Syllables, TranslitRule,
    ::testing::Values(
        translit_case{"KEUJ_with_final", 0xD082, {F, 0x314B, 0x3161, 0x3148}},
        translit_case{"GA_first_no_final", 0xAC00, {F, 0x3131, 0x314F, F}},
        translit_case{"GAG_first_final", 0xAC01, {F, 0x3131, 0x314F, 0x3131}},
        translit_case{
            "GAPS_final_after_gap", 0xAC12, {F, 0x3131, 0x314F, 0x3144}},
        translit_case{"NA_no_final", 0xB098, {F, 0x3134, 0x314F, F}},
        translit_case{"DDOG", 0xB611, {F, 0x3138, 0x3157, 0x3131}},
        translit_case{
            "DDOM_not_in_KSX1001", 0xB620, {F, 0x3138, 0x3157, 0x3141}},
        translit_case{"HIH_last", 0xD7A3, {F, 0x314E, 0x3163, 0x314E}}),
    case_name);

// The sweep test adds these ten to its expected number of successes, so a look-alike added to the
// library changes that total too.
INSTANTIATE_TEST_SUITE_P(
    LookAlikes, TranslitRule,
    ::testing::Values(translit_case{"katakana_middle_dot", 0x30FB, {0x00B7}},
                      translit_case{"hyphen", 0x2010, {0x00AD}},
                      translit_case{"em_dash", 0x2014, {0x2015}},
                      translit_case{"double_vertical_line", 0x2016, {0x2225}},
                      translit_case{"wave_dash", 0x301C, {0x223C}},
                      translit_case{"cent", 0x00A2, {0xFFE0}},
                      translit_case{"pound", 0x00A3, {0xFFE1}},
                      translit_case{"yen", 0x00A5, {0xFFE5}},
                      translit_case{"not_sign", 0x00AC, {0xFFE2}},
                      translit_case{"won", 0x20A9, {0xFFE6}}),
    case_name);

// Different forms of one letter meet in one value: 0x1100, 0x11A8 and 0xFFA1 all give 0x3131, so
// the output no longer tells initial from final.
INSTANTIATE_TEST_SUITE_P(
    JamoForms, TranslitRule,
    ::testing::Values(translit_case{"choseong_kiyeok", 0x1100, {0x3131}},
                      translit_case{"jongseong_kiyeok", 0x11A8, {0x3131}},
                      translit_case{"jongseong_rieul_hieuh", 0x11B6, {0x3140}},
                      translit_case{"jongseong_pieup_sios", 0x11B9, {0x3144}},
                      translit_case{"jungseong_a", 0x1161, {0x314F}},
                      translit_case{"jungseong_filler", 0x1160, {F}},
                      translit_case{"archaic_yesieung_final", 0x11F0, {0x3181}},
                      translit_case{"archaic_araea", 0x119E, {0x318D}},
                      translit_case{"halfwidth_filler", 0xFFA0, {F}},
                      translit_case{"halfwidth_kiyeok", 0xFFA1, {0x3131}},
                      translit_case{"halfwidth_i_last", 0xFFDC, {0x3163}},
                      translit_case{
                          "choseong_without_compat_form", 0x1113, {}}),
    case_name);

// One character may become several values, as 0xFB01 gives two and 0x3302 four; the order is part
// of the expectation.
INSTANTIATE_TEST_SUITE_P(
    Decompositions, TranslitRule,
    ::testing::Values(
        translit_case{"e_acute", 0x00E9, {'e'}},
        translit_case{"A_ring", 0x00C5, {'A'}},
        translit_case{"c_acute", 0x0107, {'c'}},
        translit_case{"u_diaeresis_macron_two_marks", 0x01D6, {'u'}},
        translit_case{"fi_ligature", 0xFB01, {'f', 'i'}},
        translit_case{"DZ_caron", 0x01C4, {'D', 'Z'}},
        translit_case{"no_break_space", 0x00A0, {' '}},
        translit_case{"em_space", 0x2003, {' '}},
        translit_case{"cyrillic_short_u", 0x045E, {0x0443}},
        // Decomposition stops at characters EUC-KR has: PE keeps its mark.
        translit_case{"square_anpea", 0x3302, {0x30A2, 0x30F3, 0x30DA, 0x30A2}},
        translit_case{"dialytika_varia_keeps_diaeresis", 0x1FED, {0x00A8}},
        translit_case{"compat_ideograph", 0xFA0C, {0x5140}},
        translit_case{"kangxi_radical", 0x2F00, {0x4E00}},
        // Dropping the overlay would state the opposite.
        translit_case{"not_identical_refused", 0x2262, {}},
        // A bare space would hide the loss of a spacing mark.
        translit_case{"macron_refused", 0x00AF, {}},
        // Its cell is empty in our tables; its jamo are conjoining.
        translit_case{"circled_ieung_u_refused", 0x327E, {}}),
    case_name);

// Both ends of the surrogate and private use ranges are tried. Values above 0xFFFF must not be cut
// to 16 bits: 0x10000 would turn into 0.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TranslitRule,
    ::testing::Values(translit_case{"ascii_needs_nothing", 'A', {}},
                      translit_case{"outside_bmp", 0x10000, {}},
                      translit_case{"emoji", 0x1F600, {}},
                      translit_case{"private_use_first", 0xE000, {}},
                      translit_case{"private_use_last", 0xF8FF, {}},
                      translit_case{"high_surrogate", 0xD800, {}},
                      translit_case{"low_surrogate", 0xDFFF, {}},
                      translit_case{"unassigned", 0x0378, {}},
                      translit_case{"noncharacter", 0xFFFF, {}},
                      translit_case{"beyond_unicode", 0x110000, {}}),
    case_name);

// The last argument counts bytes, so 3 is one short of a value. The same syllable succeeds with 4,
// which ties the refusals to the size and the pointer.
TEST_F(Translit, DeclinesShortOrMissingInput) {
    uint32_t area[8];
    size_t len = 0;
    const uint32_t syllable = 0xD082;
    EXPECT_EQ(fn_(area, &len, &syllable, 0), 0);
    EXPECT_EQ(fn_(area, &len, &syllable, 3), 0);
    EXPECT_EQ(fn_(area, &len, nullptr, 4), 0);
    EXPECT_NE(fn_(area, &len, &syllable, 4), 0);
    EXPECT_EQ(len, 16u);
}

TEST_F(Translit, LooksOnlyAtTheFirstValue) {
    // The second value alone would give 16 bytes, so a length of 4 shows that it added nothing.
    const uint32_t in[2] = {0x00E9, 0xD082};
    uint32_t area[8];
    size_t len = 0;
    ASSERT_NE(fn_(area, &len, in, sizeof in), 0);
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(area[0], uint32_t{'e'});
}

// A syllable's sequence must identify it: distinct for every syllable, and
// ending in the filler exactly when the syllable has no final consonant.
TEST_F(Translit, EverySyllableGetsItsOwnFourJamo) {
    std::vector<uint64_t> seen;
    for (uint32_t cp = 0xAC00; cp <= 0xD7A3; ++cp) {
        std::vector<uint32_t> got;
        ASSERT_TRUE(call(cp, got)) << "U+" << std::hex << cp;
        ASSERT_EQ(got.size(), 4u) << "U+" << std::hex << cp;
        EXPECT_EQ(got[0], F) << "U+" << std::hex << cp;
        // Syllables run in blocks of 28 finals, the first of them without one: U+B098 is 1176 past
        // U+AC00, or 42 * 28, and ends in the filler; U+AC12 is 18 past it and does not.
        EXPECT_EQ(got[3] == F, (cp - 0xAC00) % 28 == 0)
            << "U+" << std::hex << cp;
        // Covers the initial and the medial only; the final may be the filler, 0x3164, just past
        // this range.
        for (uint32_t j = 1; j < 3; ++j)
            EXPECT_TRUE(got[j] >= 0x3131 && got[j] <= 0x3163)
                << "U+" << std::hex << cp;
        // Packs three jamo into one key, a byte each once 0x3100 is taken off: U+AC01 gives
        // 0x314F31. The leading filler is left out, being the same for every syllable.
        seen.push_back(uint64_t{got[1] - 0x3100u} << 16 |
                       uint64_t{got[2] - 0x3100u} << 8 | (got[3] - 0x3100u));
    }
    // adjacent_find compares neighbours only, so equal keys must first be sorted next to each
    // other.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

} // namespace
