// What a conversion reports of itself: the counts of each kind with their
// bytes and the offset of the first, the same however the input is cut;
// why a call stopped and how long what it stopped at was; and the end of
// a text said, with what each policy makes of a character cut off there.
#include <gtest/gtest.h>

#include <string>

#include "text_support.h"

namespace {

using icv_test::show;
using icv_test::utf8;
using text_test::pair;

struct kind_count {
    int kind;
    uint64_t n, bytes, first;
};

struct report_case {
    const char *name;
    const char *from, *to;
    std::string in;
    uint32_t flags;
    std::vector<kind_count> want; // every kind not named is 0
};

void PrintTo(const report_case &c, std::ostream *os) { *os << c.name; }

const std::string EIGHT_BYTE_TTOM = "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1";

const report_case CASES[] = {
    {"PlainAndReplacedAndTheHangulBlock", "UTF-8", "EUC-KR",
     utf8("\xEA\xB0\x80" "A\xC3\xA9\xEB\x98\xA0{3400}B"), 0,
     {{ICV_COUNT_CHARACTERS, 6, 13, 0},
      {ICV_COUNT_NON_ID_REPLACED, 2, 5, 4},
      {ICV_COUNT_HANGUL_BLOCK, 1, 3, 9}}},
    {"HangulBlockOnlyWhereItBecomesHangul", "UTF-8", "CP949", utf8("A{3400}"), 0,
     {{ICV_COUNT_CHARACTERS, 2, 4, 0}, {ICV_COUNT_NON_ID_REPLACED, 1, 3, 1}}},
    {"EightByteFormIsOneCharacter", "EUC-KR", "UTF-8", "A" + EIGHT_BYTE_TTOM + "B", 0,
     {{ICV_COUNT_CHARACTERS, 3, 10, 0}, {ICV_COUNT_TABLE_COMPOSED, 1, 8, 1}}},
    {"JamoAreOneCharacter", "UTF-8", "CP949", utf8("A{1104}{1169}{11B7}B"), ICV_COMPOSE_JAMO,
     {{ICV_COUNT_CHARACTERS, 3, 11, 0}, {ICV_COUNT_JAMO_COMPOSED, 1, 9, 1}}},
    {"LackingComposedSyllableAsReference", "UTF-8", "EUC-KR", utf8("A{1104}{1169}{11B7}"),
     ICV_COMPOSE_JAMO | ICV_NON_ID_REPLACE_NCR,
     {{ICV_COUNT_CHARACTERS, 2, 10, 0},
      {ICV_COUNT_NON_ID_NCR, 1, 9, 1},
      {ICV_COUNT_JAMO_COMPOSED, 1, 9, 1}}},
    {"IllegalSequencesByFate", "EUC-KR", "UTF-8", "A\xFF\xB0\x0A\xB0\xFF", ICV_ILLEGAL_DISCARD,
     {{ICV_COUNT_CHARACTERS, 2, 2, 0}, {ICV_COUNT_ILLEGAL_DISCARDED, 3, 4, 1}}},
    {"IllegalAsHex", "UTF-8", "EUC-KR", "\xFF" "A", ICV_ILLEGAL_REPLACE_HEX,
     {{ICV_COUNT_CHARACTERS, 1, 1, 1}, {ICV_COUNT_ILLEGAL_HEX, 1, 1, 0}}},
    {"NonIdenticalDiscardedAndHex", "UTF-8", "EUC-KR", utf8("\xC3\xA9"),
     ICV_NON_ID_DISCARD,
     {{ICV_COUNT_CHARACTERS, 1, 2, 0}, {ICV_COUNT_NON_ID_DISCARDED, 1, 2, 0}}},
    {"HexTextRestored", "UTF-8", "EUC-KR", "xNI--41yNI-z", ICV_NON_ID_RESTORE_HEX,
     {{ICV_COUNT_CHARACTERS, 6, 6, 0}, {ICV_COUNT_HEX_RESTORED, 1, 6, 1}}},
};

class Report : public ::testing::TestWithParam<report_case> {};

// The counts of one call, and of every cut of the input with little room
// (held characters counted once, at their first byte), both ways through
// the module.
TEST_P(Report, CountsEachKindWhereverCut) {
    const report_case &c = GetParam();
    icv_test::module_file &m = pair(c.from, c.to);
    ASSERT_TRUE(m.loaded()) << m.error;
    icv_counts want{};
    for (const kind_count &k : c.want)
        want.kind[k.kind] = icv_count{k.n, k.bytes, k.first};
    for (bool engine : {false, true}) {
        for (size_t cut = 0; cut < c.in.size(); ++cut) {
            icv_counts got{};
            icv_test::plan p = cut == 0 ? icv_test::plan{} : icv_test::room_of(2, {cut});
            icv_test::outcome o = icv_test::convert_through(
                m, engine, c.in, p, c.flags, [&](conv_state *st) { got = st->counts; });
            EXPECT_EQ(o.problem, "");
            EXPECT_EQ(got.offset, c.in.size());
            for (int k = 0; k < ICV_COUNT_KINDS; ++k) {
                const icv_count &g = got.kind[k], &w = want.kind[k];
                EXPECT_TRUE(g.n == w.n && g.bytes == w.bytes && g.first == w.first)
                    << (engine ? "engine" : "instance") << " cut at " << cut << ": kind " << k
                    << " is " << g.n << " (" << g.bytes << " bytes, first at " << g.first
                    << "), not " << w.n << " (" << w.bytes << ", " << w.first << ")";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Report, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return info.param.name; });

// Why a call stopped, and the length of what it stopped at: illegal input,
// a character without an equivalent under ICV_NON_ID_STOP (not consumed,
// nor counted), a character cut off by the end of the input.
struct stop_case {
    const char *name;
    const char *from, *to;
    std::string in;
    uint32_t flags;
    int err;
    size_t at;
    int32_t stop;
    uint32_t length;
};

void PrintTo(const stop_case &c, std::ostream *os) { *os << c.name; }

const stop_case STOPS[] = {
    {"IllegalByte", "EUC-KR", "UTF-8", "A\xB0" "A", 0, EILSEQ, 1, ICV_STOP_ILLEGAL, 1},
    {"IllegalPair", "CP949", "UTF-8", "A\xB0\xFF", 0, EILSEQ, 1, ICV_STOP_ILLEGAL, 2},
    {"IllegalUtf8Subpart", "UTF-8", "EUC-KR", "A\xE1\x80" "A", 0, EILSEQ, 1, ICV_STOP_ILLEGAL, 2},
    {"NonIdentical", "UTF-8", "EUC-KR", utf8("A\xEB\x98\xA0"), ICV_NON_ID_STOP, EILSEQ, 1,
     ICV_STOP_NON_IDENTICAL, 3},
    {"NonIdenticalJamoSequence", "UTF-8", "EUC-KR", utf8("A{1104}{1169}{11B7}B"),
     ICV_NON_ID_STOP | ICV_COMPOSE_JAMO, EILSEQ, 1, ICV_STOP_NON_IDENTICAL, 9},
    {"CutOff", "CP949", "UTF-8", "A\x81", ICV_REPLACE_INVALID, EINVAL, 1, ICV_STOP_INCOMPLETE,
     1},
};

class Stops : public ::testing::TestWithParam<stop_case> {};

TEST_P(Stops, SayWhyAndHowLong) {
    const stop_case &c = GetParam();
    icv_test::module_file &m = pair(c.from, c.to);
    ASSERT_TRUE(m.loaded()) << m.error;
    void *cd = m.open_attr(static_cast<int>(c.flags), nullptr);
    icv_test::call_result r = icv_test::call(cd, m.iconv, c.in, 64);
    EXPECT_EQ(r.ret, icv_test::CALL_FAILED);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.consumed, c.at);
    icv_counts k = text_test::counts_of(m, cd);
    EXPECT_EQ(k.stop, c.stop);
    EXPECT_EQ(k.stop_length, c.length);
    EXPECT_EQ(k.stop_held, 0u);
    EXPECT_EQ(k.kind[ICV_COUNT_CHARACTERS].n, 1u) << "only what came before";
    EXPECT_EQ(k.offset, c.at);
    // The next call clears it.
    icv_test::call_result more = icv_test::call(cd, m.iconv, "B", 64);
    EXPECT_EQ(more.ret, 0u);
    EXPECT_EQ(text_test::counts_of(m, cd).stop, ICV_STOP_NONE);
    m.close(cd);
}

INSTANTIATE_TEST_SUITE_P(Table, Stops, ::testing::ValuesIn(STOPS),
                         [](const auto &info) { return info.param.name; });

// A stop at a syllable whose jamo came partly in the call before: the
// input is left at the first of its bytes in this call, and the report
// says how many came before; the held jamo stay (the counts say how many
// bytes are held), so that the call repeated with another policy writes the
// syllable.
TEST(Stops, AtACharacterPartlyHeld) {
    icv_test::module_file &m = pair("UTF-8", "EUC-KR");
    ASSERT_TRUE(m.loaded()) << m.error;
    void *cd = m.open_attr(static_cast<int>(ICV_NON_ID_STOP | ICV_COMPOSE_JAMO), nullptr);
    EXPECT_EQ(icv_test::call(cd, m.iconv, utf8("{1104}{1169}"), 64).ret, 0u);
    icv_counts held = text_test::counts_of(m, cd);
    EXPECT_EQ(held.offset, 6u);
    EXPECT_EQ(held.held, 6u);
    EXPECT_EQ(held.kind[ICV_COUNT_CHARACTERS].n, 0u);
    const std::string rest = utf8("{11B7}B");
    icv_test::call_result r = icv_test::call(cd, m.iconv, rest, 64);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.consumed, 0u);
    icv_counts k = text_test::counts_of(m, cd);
    EXPECT_EQ(k.stop, ICV_STOP_NON_IDENTICAL);
    EXPECT_EQ(k.stop_length, 3u);
    EXPECT_EQ(k.stop_held, 6u);
    EXPECT_EQ(k.held, 6u);
    int hex = static_cast<int>(ICV_NON_ID_REPLACE_HEX | ICV_COMPOSE_JAMO);
    ASSERT_EQ(m.ctl(cd, ICV_CTL_SET_FLAGS, &hex), 0);
    icv_test::call_result again = icv_test::call(cd, m.iconv, rest, 64);
    EXPECT_EQ(again.ret, 9u);
    EXPECT_EQ(again.out, "NI--E1NI--84NI--84NI--E1NI--85NI--A9NI--E1NI--86NI--B7B");
    m.close(cd);
}

// The counts run across calls and flushes from the open, and start again
// from 0 at a reset.
TEST(Report, CountsRunUntilReset) {
    icv_test::module_file &m = pair("UTF-8", "EUC-KR");
    ASSERT_TRUE(m.loaded()) << m.error;
    void *cd = m.open(nullptr);
    EXPECT_EQ(icv_test::call(cd, m.iconv, "ab", 64).ret, 0u);
    EXPECT_EQ(icv_test::flush(cd, m.iconv, 64).ret, 0u);
    EXPECT_EQ(icv_test::call(cd, m.iconv, utf8("c\xC3\xA9"), 64).ret, 2u);
    icv_counts k = text_test::counts_of(m, cd);
    EXPECT_EQ(k.offset, 5u);
    EXPECT_EQ(k.kind[ICV_COUNT_CHARACTERS].n, 4u);
    EXPECT_EQ(k.kind[ICV_COUNT_NON_ID_REPLACED].first, 3u);
    int unused = 0;
    ASSERT_EQ(m.ctl(cd, ICV_CTL_RESET_COUNTS, &unused), 0);
    EXPECT_EQ(icv_test::call(cd, m.iconv, utf8("\xC3\xA9"), 64).ret, 2u);
    k = text_test::counts_of(m, cd);
    EXPECT_EQ(k.offset, 2u);
    EXPECT_EQ(k.kind[ICV_COUNT_CHARACTERS].n, 1u);
    EXPECT_EQ(k.kind[ICV_COUNT_NON_ID_REPLACED].first, 0u);
    m.close(cd);
}

// The end of the text said: a character cut off by it is illegal input of
// every byte left, for each policy, wherever the text is cut before it;
// what is held for what could follow is settled by the call itself.
struct end_case {
    const char *name;
    const char *from, *to;
    std::string in;
    uint32_t flags;
    std::string want; // before the flush
    int err = 0;
};

void PrintTo(const end_case &c, std::ostream *os) { *os << c.name; }

const end_case ENDS[] = {
    {"NoPolicyIsEinval", "CP949", "UTF-8", "A\x81", 0, "A", EINVAL},
    {"Replaced", "CP949", "UTF-8", "A\x81", ICV_REPLACE_INVALID, "A\xEF\xBF\xBD"},
    {"Discarded", "CP949", "UTF-8", "A\x81", ICV_ILLEGAL_DISCARD, "A"},
    {"Hex", "UTF-8", "EUC-KR", "A\xE2\x82", ICV_ILLEGAL_REPLACE_HEX, "AIL--E2IL--82"},
    {"Reference", "UTF-8", "EUC-KR", "A\xE2\x82", ICV_ILLEGAL_REPLACE_NCR, "A&#65533;"},
    {"Escape", "UTF-8", "EUC-KR", "A\xE2\x82", ICV_ILLEGAL_REPLACE_ESCAPE, "A\\xe2\\x82"},
    {"IntoACodeSetWithoutFffd", "UTF-16LE", "EUC-KR", std::string("A\0A", 3),
     ICV_REPLACE_INVALID, "A?"},
    {"CutShiftSequence", "ISO-2022-KR", "UTF-8", "A\x1B$)", ICV_REPLACE_INVALID,
     "A\xEF\xBF\xBD"},
    {"EightByteFormCut", "EUC-KR", "UTF-8", "\xA4\xD4\xA4", ICV_REPLACE_INVALID,
     "\xE3\x85\xA4\xEF\xBF\xBD"},
    {"EightByteFormUnfinished", "EUC-KR", "UTF-8", "\xA4\xD4\xA4\xA1", 0,
     "\xE3\x85\xA4\xE3\x84\xB1"},
    {"JamoSettled", "UTF-8", "CP949", utf8("{1112}{1161}"), ICV_COMPOSE_JAMO, "\xC7\xCF"},
    {"JamoSettledOrStopped", "UTF-8", "CP949", utf8("A{1112}"),
     ICV_COMPOSE_JAMO | ICV_NON_ID_STOP, "A", EILSEQ},
};

class EndOfText : public ::testing::TestWithParam<end_case> {};

TEST_P(EndOfText, IsSaidAndHeldNothing) {
    const end_case &c = GetParam();
    icv_test::module_file &m = pair(c.from, c.to);
    ASSERT_TRUE(m.loaded()) << m.error;
    for (size_t cut = 0; cut < c.in.size(); ++cut) {
        void *cd = m.open_attr(static_cast<int>(c.flags), nullptr);
        std::string out;
        size_t pos = 0;
        if (cut != 0) {
            icv_test::call_result first = icv_test::call(cd, m.iconv, c.in.substr(0, cut), 64);
            out += first.out;
            pos = first.consumed;
        }
        int end = 1;
        ASSERT_EQ(m.ctl(cd, ICV_CTL_SET_END_OF_INPUT, &end), 0);
        icv_test::call_result last = icv_test::call(cd, m.iconv, c.in.substr(pos), 64);
        out += last.out;
        EXPECT_EQ(show(out), show(c.want)) << "cut at " << cut;
        EXPECT_EQ(last.err, c.err) << "cut at " << cut;
        EXPECT_EQ(last.problem, "");
        if (c.err == 0) {
            EXPECT_EQ(static_cast<conv_state *>(cd)->num_pending_incs, 0u);
            EXPECT_EQ(icv_test::flush(cd, m.iconv, 64).out, "") << "nothing held";
            EXPECT_EQ(static_cast<conv_state *>(cd)->end_of_input, 0) << "the flush ends it";
        }
        m.close(cd);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EndOfText, ::testing::ValuesIn(ENDS),
                         [](const auto &info) { return info.param.name; });

} // namespace
