// Conjoining jamo composed on the way to the Korean code sets
// (ICV_COMPOSE_JAMO): every syllable's decomposed form converts as the
// syllable does, through the module's own call (with its bulk stage) and
// through _generic_iconv, in one call and cut at every byte; what composes
// to nothing converts as it is; a syllable the code set lacks is one
// character for the policies.
#include <gtest/gtest.h>

#include <string>

#include "text_support.h"

namespace {

using icv_test::show;
using icv_test::utf8;
using text_test::decomposed;
using text_test::pair;
using text_test::syllable;

constexpr uint32_t COMPOSE = ICV_COMPOSE_JAMO;

// All 11,172 syllables, composed, decomposed, and as the syllable without
// a final and a trailing consonant, into CP949 (which has them all) and
// EUC-KR (which lacks 8,822: each one '?', not three); from every Unicode
// form the jamo can be written in.
TEST(JamoComposition, EverySyllableAsTheComposedOne) {
    // The decomposed forms each with "A" behind; the others mostly in a
    // row, so that the bulk stage meets them.
    std::string composed, jamo, composed_in_a_row, half;
    for (uint32_t s = 0; s < 11172; ++s) {
        composed += syllable(s) + "A";
        jamo += decomposed(s) + "A";
        const char *gap = s % 7 == 0 ? "A" : "";
        composed_in_a_row += syllable(s) + gap;
        half += text_test::half_composed(s) + gap;
    }
    for (const char *to : {"CP949", "EUC-KR", "JOHAB"}) {
        for (icv_test::unicode_form f :
             {icv_test::unicode_form::utf8, icv_test::unicode_form::utf16le,
              icv_test::unicode_form::utf16be, icv_test::unicode_form::utf32le,
              icv_test::unicode_form::ucs2le}) {
            icv_test::module_file &m = pair(icv_test::form_name(f), to);
            ASSERT_TRUE(m.loaded()) << m.error;
            for (auto [plain, written] : {std::pair{&composed, &jamo},
                                          std::pair{&composed_in_a_row, &half}}) {
                const icv_test::outcome want =
                    icv_test::convert_through(m, false, icv_test::encode(f, *plain));
                ASSERT_EQ(want.err, 0);
                for (bool engine : {false, true}) {
                    const char *how = engine ? "engine" : "instance";
                    icv_test::outcome got = icv_test::convert_through(
                        m, engine, icv_test::encode(f, *written), {}, COMPOSE);
                    EXPECT_EQ(got.problem, "") << how;
                    EXPECT_EQ(got.err, 0) << how;
                    EXPECT_TRUE(got.out == want.out)
                        << icv_test::form_name(f) << " to " << to << ", " << how
                        << (written == &half ? ", LV T" : ", L V T");
                }
            }
        }
    }
}

// Each decomposed form alone, cut at every byte, with the call after the
// cut given one byte of room at a time: the same bytes as the syllable.
TEST(JamoComposition, EveryCutOfEverySyllable) {
    for (const char *to : {"CP949", "EUC-KR"}) {
        icv_test::module_file &m = pair("UTF-8", to);
        ASSERT_TRUE(m.loaded()) << m.error;
        size_t wrong = 0;
        for (uint32_t s = 0; s < 11172 && wrong < 5; ++s) {
            const std::string in = utf8(decomposed(s));
            const icv_test::outcome want = icv_test::convert_through(m, false, utf8(syllable(s)));
            for (size_t cut = 1; cut < in.size(); ++cut) {
                icv_test::outcome got = icv_test::convert_through(
                    m, cut % 2 == 0, in, icv_test::room_of(1, {cut}), COMPOSE);
                if (got.out != want.out || got.err != 0 || !got.problem.empty()) {
                    ++wrong;
                    ADD_FAILURE() << to << ": syllable " << s << " cut at " << cut << ": "
                                  << show(got.out) << " " << got.problem;
                }
            }
        }
    }
}

struct jamo_case {
    const char *name;
    const char *text; // UTF-8 test text
    const char *to;
    std::string want; // bytes in the code set
    uint32_t flags = COMPOSE;
};

void PrintTo(const jamo_case &c, std::ostream *os) { *os << c.name; }

const jamo_case CASES[] = {
    {"LeadingAndVowel", "{1112}{1161}", "CP949", "\xC7\xCF"},
    {"AndTrailing", "{1112}{1161}{11AB}", "CP949", "\xC7\xD1"},
    {"SyllableAndTrailing", "A{D558}{11AB}", "CP949", "A\xC7\xD1"},
    {"SyllableWithAFinalTakesNoOther", "{D55C}{11AB}", "CP949", "\xC7\xD1?"},
    {"SecondTrailingStaysAlone", "{1112}{1161}{11AB}{11AB}", "CP949", "\xC7\xD1?"},
    {"LeadingAlone", "{1112}A", "CP949", "?A"},
    {"VowelAlone", "{1161}", "CP949", "?"},
    {"TwoLeadingThenVowel", "{1100}{1112}{1161}", "CP949", "?\xC7\xCF"},
    {"AsciiBetween", "{1112}A{1161}", "CP949", "?A?"},
    {"LeadingAtTheEnd", "A{1112}", "CP949", "A?"},
    {"OldHangulJamoComposeToNothing", "{1113}{1161}{11C3}", "CP949", "???"},
    {"OffByDefault", "{1112}{1161}{11AB}", "CP949", "???", 0},
    {"IllegalBetween", "{1112}{.FF}{1161}", "CP949", "???", COMPOSE | ICV_REPLACE_INVALID},
    {"LackingSyllableIsOneCharacter", "{1104}{1169}{11B7}", "EUC-KR", "?"},
    {"LackingSyllableAsHexOfAllItsBytes", "{1104}{1169}{11B7}", "EUC-KR",
     "NI--E1NI--84NI--84NI--E1NI--85NI--A9NI--E1NI--86NI--B7",
     COMPOSE | ICV_NON_ID_REPLACE_HEX},
    {"LackingSyllableAsReference", "{1104}{1169}{11B7}", "EUC-KR", "&#46624;",
     COMPOSE | ICV_NON_ID_REPLACE_NCR},
    {"IntoIso2022Kr", "{1112}{1161}{11AB}", "ISO-2022-KR", "\x1B$)C\x0E\x47\x51\x0F"},
};

class JamoCases : public ::testing::TestWithParam<jamo_case> {};

// In one call and cut at every byte, both ways through the module.
TEST_P(JamoCases, ComposeWhereTheyCanWhereverCut) {
    const jamo_case &c = GetParam();
    icv_test::module_file &m = pair("UTF-8", c.to);
    ASSERT_TRUE(m.loaded()) << m.error;
    const std::string in = utf8(c.text);
    for (bool engine : {false, true}) {
        const char *how = engine ? "engine" : "instance";
        icv_test::outcome whole = icv_test::convert_through(m, engine, in, {}, c.flags);
        EXPECT_EQ(show(whole.out), show(c.want)) << how;
        EXPECT_EQ(whole.err, 0) << how;
        EXPECT_EQ(whole.problem, "") << how;
        for (size_t cut = 1; cut < in.size(); ++cut) {
            icv_test::outcome o =
                icv_test::convert_through(m, engine, in, icv_test::room_of(3, {cut}), c.flags);
            EXPECT_TRUE(o == whole) << how << " cut at " << cut << ": " << show(o.out) << " "
                                    << o.problem;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JamoCases, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return info.param.name; });

// Where the code set written has conjoining jamo, nothing composes.
TEST(JamoComposition, NotIntoCodeSetsThatHaveThem) {
    icv_test::module_file &m = pair("UTF-8", "UTF-16LE");
    ASSERT_TRUE(m.loaded()) << m.error;
    icv_test::outcome o = icv_test::convert_through(m, false, utf8("{1112}{1161}{11AB}"), {},
                                                    COMPOSE);
    EXPECT_EQ(show(o.out), show(icv_test::utf16le("{1112}{1161}{11AB}")));
}

// Held jamo are settled by the flush, and a call that fails for room
// leaves them held for the next.
TEST(JamoComposition, HeldUntilTheFlush) {
    icv_test::module_file &m = pair("UTF-8", "CP949");
    ASSERT_TRUE(m.loaded()) << m.error;
    void *cd = m.open_attr(static_cast<int>(COMPOSE), nullptr);
    const std::string in = utf8("{1112}{1161}");
    icv_test::call_result r = icv_test::call(cd, m.iconv, in, 16);
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.consumed, in.size());
    EXPECT_EQ(r.out, "") << "held for a trailing consonant";
    EXPECT_EQ(static_cast<conv_state *>(cd)->num_pending_incs, 2u);
    icv_test::call_result tight = icv_test::flush(cd, m.iconv, 1);
    EXPECT_EQ(tight.ret, icv_test::CALL_FAILED);
    EXPECT_EQ(tight.err, E2BIG);
    icv_test::call_result f = icv_test::flush(cd, m.iconv, 16);
    EXPECT_EQ(f.ret, 0u);
    EXPECT_EQ(show(f.out), show("\xC7\xCF"));
    icv_counts k = text_test::counts_of(m, cd);
    EXPECT_EQ(k.kind[ICV_COUNT_JAMO_COMPOSED].n, 1u);
    EXPECT_EQ(k.kind[ICV_COUNT_JAMO_COMPOSED].bytes, 6u);
    EXPECT_EQ(k.kind[ICV_COUNT_CHARACTERS].n, 1u);
    m.close(cd);
}

} // namespace
