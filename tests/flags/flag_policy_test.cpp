// What each behaviour flag combination does to an illegal unit, a character
// EUC-KR lacks and an ordinary character; what each kind of transliteration
// result turns into; and replacements that meet a full output buffer.
#include <gtest/gtest.h>

#include <tuple>

#include "flags_support.h"

namespace flags_test {
namespace {

// The three inputs every flag combination is tried on, each framed by "A"
// and "B" so that the position of a stop and the text around a replacement
// are both visible.
enum class input_kind { illegal, non_identical, ordinary };

const std::string ILLEGAL_INPUT = ucs2le("A{D800}B");
const std::string NON_ID_INPUT = ucs2le("A{00E9}B");
const std::string ORDINARY_INPUT = ucs2le("A{AC00}B");

struct outcome {
    std::string out;
    size_t ret;
    int err;
    size_t consumed;
};

// Illegal units are never counted as non-identical; U+00E9 always counts as
// its two input bytes, whatever becomes of it.
const outcome IL_STOP{"A", FAILED, EILSEQ, 2};
const outcome IL_GONE{"AB", 0, 0, 6};
const outcome IL_QMARK{"A?B", 0, 0, 6};
const outcome IL_HEX{"AIL--00IL--D8B", 0, 0, 6};
const outcome NI_QMARK{"A?B", 2, 0, 6};
const outcome NI_GONE{"AB", 2, 0, 6};
const outcome NI_HEX{"ANI--E9NI--00B", 2, 0, 6};
const outcome NI_TRANSLIT{"AeB", 2, 0, 6};
const outcome ORDINARY{"A\xB0\xA1" "B", 0, 0, 6};

struct flag_case {
    const char *name;
    uint32_t flags;
    outcome illegal;
    outcome non_id;
    bool calls_library; // on the non-identical input
};

const flag_case FLAG_CASES[] = {
    {"none", 0, IL_STOP, NI_QMARK, false},
    {"IgnoreNul", ICV_IGNORE_NUL, IL_STOP, NI_QMARK, false},
    {"ReplaceInvalid", ICV_REPLACE_INVALID, IL_QMARK, NI_QMARK, false},
    {"IllegalDiscard", ICV_ILLEGAL_DISCARD, IL_GONE, NI_QMARK, false},
    {"IllegalHex", ICV_ILLEGAL_REPLACE_HEX, IL_HEX, NI_QMARK, false},
    {"IllegalRestoreHex", ICV_ILLEGAL_RESTORE_HEX, IL_STOP, NI_QMARK, false},
    {"NonIdDiscard", ICV_NON_ID_DISCARD, IL_STOP, NI_GONE, false},
    {"NonIdHex", ICV_NON_ID_REPLACE_HEX, IL_STOP, NI_HEX, false},
    {"NonIdRestoreHex", ICV_NON_ID_RESTORE_HEX, IL_STOP, NI_QMARK, false},
    {"Transliterate", ICV_TRANSLITERATE, IL_STOP, NI_TRANSLIT, true},
    {"IllegalDiscard_ReplaceInvalid_IllegalHex",
     ICV_ILLEGAL_DISCARD | ICV_REPLACE_INVALID | ICV_ILLEGAL_REPLACE_HEX,
     IL_GONE, NI_QMARK, false},
    {"ReplaceInvalid_IllegalHex", ICV_REPLACE_INVALID | ICV_ILLEGAL_REPLACE_HEX,
     IL_QMARK, NI_QMARK, false},
    {"IllegalDiscard_IllegalHex", ICV_ILLEGAL_DISCARD | ICV_ILLEGAL_REPLACE_HEX,
     IL_GONE, NI_QMARK, false},
    {"NonIdDiscard_NonIdHex", ICV_NON_ID_DISCARD | ICV_NON_ID_REPLACE_HEX,
     IL_STOP, NI_GONE, false},
    {"NonIdDiscard_Transliterate", ICV_NON_ID_DISCARD | ICV_TRANSLITERATE,
     IL_STOP, NI_GONE, false},
    {"NonIdHex_Transliterate", ICV_NON_ID_REPLACE_HEX | ICV_TRANSLITERATE,
     IL_STOP, NI_HEX, false},
    {"ReplaceInvalid_Transliterate", ICV_REPLACE_INVALID | ICV_TRANSLITERATE,
     IL_QMARK, NI_TRANSLIT, true},
    {"IllegalHex_NonIdHex", ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX,
     IL_HEX, NI_HEX, false},
    {"AllBits", 0xFFFFFFFFu, IL_GONE, NI_GONE, false},
    {"UnknownBitsOnly", 0x80000000u | 0x0080u, IL_STOP, NI_QMARK, false},
};

std::string flag_case_name(
    const ::testing::TestParamInfo<std::tuple<flag_case, input_kind>> &info) {
    static const char *kinds[] = {"Illegal", "NonIdentical", "Ordinary"};
    return param_name(std::string(std::get<0>(info.param).name) + "_" +
                      kinds[static_cast<int>(std::get<1>(info.param))]);
}

void PrintTo(const flag_case &c, std::ostream *os) { *os << c.name; }

class FlagPrecedence
    : public ::testing::TestWithParam<std::tuple<flag_case, input_kind>> {};

TEST_P(FlagPrecedence, DecidesTheFateOfEachKindOfInput) {
    const auto &[c, kind] = GetParam();
    const std::string *in = &ORDINARY_INPUT;
    const outcome *want = &ORDINARY;
    std::string label = std::string(c.name) + " on ";
    switch (kind) {
    case input_kind::illegal:
        in = &ILLEGAL_INPUT, want = &c.illegal, label += "A U+D800 B";
        break;
    case input_kind::non_identical:
        in = &NON_ID_INPUT, want = &c.non_id, label += "A U+00E9 B";
        break;
    case input_kind::ordinary:
        label += "A U+AC00 B";
        break;
    }

    void *cd = _icv_open_attr(static_cast<int>(c.flags), nullptr);
    ASSERT_NE(cd, OPEN_FAILED) << label;
    ASSERT_NE(state_of(cd)->transliterate, nullptr)
        << label << ": the test library was not loaded";
    int calls_before = translit_calls(cd);
    call_result r = convert_once(cd, *in, 64);
    int calls = translit_calls(cd) - calls_before;
    _icv_close(cd);

    EXPECT_EQ(show(r.out), show(want->out)) << label;
    EXPECT_EQ(r.ret, want->ret) << label;
    EXPECT_STREQ(errno_name(r.err), errno_name(want->err)) << label;
    EXPECT_EQ(r.consumed, want->consumed) << label;
    EXPECT_EQ(r.problem, "") << label;
    bool library_expected = kind == input_kind::non_identical && c.calls_library;
    EXPECT_EQ(calls, library_expected ? 1 : 0)
        << label << ": transliteration library calls";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlagPrecedence,
    ::testing::Combine(::testing::ValuesIn(FLAG_CASES),
                       ::testing::Values(input_kind::illegal,
                                         input_kind::non_identical,
                                         input_kind::ordinary)),
    flag_case_name);

// Each rule of the test library, seen through the module. Every character
// here lacks an EUC-KR form, so each counts 2 whatever replaces it.
struct translit_case {
    const char *name;
    char16_t cp;
    std::string replacement;
};

const translit_case TRANSLIT_CASES[] = {
    {"OneValue_e_acute", 0x00E9, "e"},
    {"OneValue_A_ring", 0x00C5, "A"},
    {"NegativeResultIsSuccess", 0x00C0, "A"},
    {"ThreeValues", 0x24EA, "(0)"},
    {"EightValuesFillTheArea", 0x2603, "snowman*"},
    {"TwoHangulValues", 0xAC02, "\xB0\xA1\xA4\xA2"},
    {"ValueEucKrLacksAbandonsAll", 0x00E8, "?"},
    {"Declined", 0x00EA, "?"},
    {"EmptySuccessRemoves", 0x200B, ""},
    {"LengthNotMultipleOf4", 0x00EB, "?"},
    {"LengthBeyondArea", 0x00EC, "?"},
    {"LengthNotStored", 0x00ED, "?"},
    {"NoRuleInLibrary", 0x00FF, "?"},
};

void PrintTo(const translit_case &c, std::ostream *os) { *os << c.name; }

class TransliterationResult : public ::testing::TestWithParam<translit_case> {};

TEST_P(TransliterationResult, BecomesItsOutputOrTheDefault) {
    const auto &c = GetParam();
    std::string in = ucs2le("A");
    icv_test::put_ucs2le(in, c.cp);
    in += ucs2le("B");
    void *cd = _icv_open_attr(ICV_TRANSLITERATE, nullptr);
    ASSERT_NE(cd, OPEN_FAILED) << c.name;
    int calls_before = translit_calls(cd);
    call_result r = convert_once(cd, in, 64);
    int calls = translit_calls(cd) - calls_before;
    size_t in_len = translit_last_in_len(cd);
    _icv_close(cd);

    EXPECT_EQ(show(r.out), show("A" + c.replacement + "B")) << c.name;
    EXPECT_EQ(r.ret, 2u) << c.name;
    EXPECT_STREQ(errno_name(r.err), "0") << c.name;
    EXPECT_EQ(r.consumed, in.size()) << c.name;
    EXPECT_EQ(r.problem, "") << c.name;
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_EQ(in_len, 4u) << c.name << ": UCS-4 length handed to the library";
}

INSTANTIATE_TEST_SUITE_P(Table, TransliterationResult,
                         ::testing::ValuesIn(TRANSLIT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TransliterationLibrary, IsFoundAtOpenAndCalledOncePerCharacter) {
    void *cd = _icv_open_attr(ICV_TRANSLITERATE, nullptr);
    ASSERT_NE(cd, OPEN_FAILED);
    EXPECT_NE(state_of(cd)->translit_lib, nullptr);
    EXPECT_NE(state_of(cd)->transliterate, nullptr);
    int before = translit_calls(cd);
    call_result r = convert_once(cd, ucs2le("{00E9}{00E9}{AC00}{00EA}"), 64);
    EXPECT_EQ(translit_calls(cd) - before, 3) << "only characters EUC-KR lacks";
    EXPECT_EQ(show(r.out), show("ee\xB0\xA1?"));
    EXPECT_EQ(r.ret, 6u) << "three characters of two bytes each";
    _icv_close(cd);
}

// The library is loaded once for the module and kept: handles share it, and
// closing the last of them leaves it loaded (its call counter goes on), so
// that an open does not pay for loading it again.
TEST(TransliterationLibrary, IsLoadedOnceAndKeptAcrossHandles) {
    void *a = _icv_open_attr(ICV_TRANSLITERATE, nullptr);
    void *b = _icv_open_attr(ICV_TRANSLITERATE, nullptr);
    ASSERT_NE(a, OPEN_FAILED);
    ASSERT_NE(b, OPEN_FAILED);
    void *lib = state_of(a)->translit_lib;
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(state_of(b)->translit_lib, lib);
    (void)convert_once(a, ucs2le("{00E9}"), 8);
    int calls = translit_calls(a);
    _icv_close(a);
    _icv_close(b);
    void *c = _icv_open_attr(ICV_TRANSLITERATE, nullptr);
    ASSERT_NE(c, OPEN_FAILED);
    EXPECT_EQ(state_of(c)->translit_lib, lib);
    EXPECT_EQ(translit_calls(c), calls) << "the library was not loaded afresh";
    _icv_close(c);
}

// A replacement is written whole or not at all: with too little room the call
// stops in front of the character, and the same pointers with more room write
// it entire and count it once.
struct room_case {
    const char *name;
    uint32_t flags;
    const char *text; // test text
    size_t first_room;
    std::string first_out;   // written by the call that runs out of room
    size_t first_consumed;
    std::string rest_out;    // written by the retry with room to spare
    size_t rest_ret;
};

const room_case ROOM_CASES[] = {
    {"NonIdHexNeeds12Has11", ICV_NON_ID_REPLACE_HEX, "{00E9}", 11, "", 0,
     "NI--E9NI--00", 2},
    {"IllegalHexNeeds12Has11", ICV_ILLEGAL_REPLACE_HEX, "{DFFF}", 11, "", 0,
     "IL--FFIL--DF", 0},
    {"NonIdHexAfterACharacter", ICV_NON_ID_REPLACE_HEX, "Z{AC02}", 12, "Z", 2,
     "NI--02NI--AC", 2},
    {"IllegalHexAfterACharacter", ICV_ILLEGAL_REPLACE_HEX, "{AC00}{FFFE}", 13,
     "\xB0\xA1", 2, "IL--FEIL--FF", 0},
    {"TranslitEightValuesHas7", ICV_TRANSLITERATE, "{2603}", 7, "", 0,
     "snowman*", 2},
    {"TranslitHangulHas3", ICV_TRANSLITERATE, "{AC02}", 3, "", 0,
     "\xB0\xA1\xA4\xA2", 2},
    {"TranslitAfterACharacter", ICV_TRANSLITERATE, "Q{24EA}", 3, "Q", 2,
     "(0)", 2},
};

void PrintTo(const room_case &c, std::ostream *os) { *os << c.name; }

class ReplacementRoom : public ::testing::TestWithParam<room_case> {};

TEST_P(ReplacementRoom, IsAllOrNothingAndWholeOnRetry) {
    const auto &c = GetParam();
    std::string in = ucs2le(c.text);
    void *cd = _icv_open_attr(static_cast<int>(c.flags), nullptr);
    ASSERT_NE(cd, OPEN_FAILED) << c.name;

    call_result first = convert_once(cd, in, c.first_room);
    EXPECT_EQ(first.ret, FAILED) << c.name;
    EXPECT_STREQ(errno_name(first.err), "E2BIG") << c.name;
    EXPECT_EQ(show(first.out), show(c.first_out)) << c.name;
    EXPECT_EQ(first.consumed, c.first_consumed) << c.name;
    EXPECT_EQ(first.problem, "") << c.name;

    call_result rest = convert_once(cd, in, 64, first.consumed);
    EXPECT_EQ(rest.ret, c.rest_ret) << c.name;
    EXPECT_STREQ(errno_name(rest.err), "0") << c.name;
    EXPECT_EQ(show(rest.out), show(c.rest_out)) << c.name;
    EXPECT_EQ(first.consumed + rest.consumed, in.size()) << c.name;
    _icv_close(cd);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacementRoom, ::testing::ValuesIn(ROOM_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace flags_test
