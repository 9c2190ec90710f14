// Hex text in UCS-2LE input ("IL--41", "NI--e9") turned back into raw
// EUC-KR output bytes: the cases as one table, each run in one call, cut at
// every byte, and a character per call, which must all give the same bytes;
// then what a caller sees between the calls of a cut sequence.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include <icv/flags.h>
#include <icv/module.h>

#include "restore_support.h"

namespace {

using namespace std::string_view_literals;
using restore_test::entry_name;
using restore_test::FAIL;
using restore_test::outcome;
using restore_test::plan;
using restore_test::show;
using restore_test::ucs2le;

constexpr uint32_t IL = ICV_ILLEGAL_RESTORE_HEX;
constexpr uint32_t NI = ICV_NON_ID_RESTORE_HEX;

struct hex_case {
    const char *name;
    const char *text; // UTF-8, "{D800}" a raw unit, "{.2D}" a raw byte
    uint32_t flags;
    std::string_view euckr;
    size_t count = 0; // non-identical input bytes
    int err = 0;
    size_t err_at = 0; // UCS-2LE byte offset where the conversion stops
};

void PrintTo(const hex_case &c, std::ostream *os) { *os << c.name; }

const hex_case CASES[] = {
    {"IllegalSequence", "IL--41", IL, "A"sv},
    {"IllegalSequenceNeedsItsFlag", "IL--41", NI, "IL--41"sv},
    {"NonIdLowerCaseDigits", "NI--e9", NI, "\xE9"sv},
    {"NonIdSequenceNeedsItsFlag", "NI--e9", IL, "NI--e9"sv},
    {"LowerCasePrefixIsText", "ni--e9", IL | NI, "ni--e9"sv},
    {"MixedCaseDigits", "IL--aF", IL, "\xAF"sv},
    {"LoneLeadByteUnchecked", "IL--C9", IL, "\xC9"sv},
    {"RestoredNul", "IL--00", IL, "\0"sv},
    {"BadSecondDigit", "IL--4G", IL, "IL--4G"sv},
    {"BadPrefix", "IL-X41", IL, "IL-X41"sv},
    {"TwoSequences", "IL--41IL--42", IL, "AB"sv},
    {"DigitsAfterTheByteAreText", "IL--4142", IL, "A42"sv},
    {"SequenceStartsInsideAnAttempt", "IL-IL--41", IL, "IL-A"sv},
    {"DoubledFirstLetter", "IIL--41", IL, "IA"sv},
    // The tail of a broken "NI--" begins an "IL--" sequence.
    {"SequenceInsideBrokenOtherPrefix", "NIL--41", IL | NI, "NA"sv},
    {"BothPrefixes", "IL--41NI--42", IL | NI, "AB"sv},
    {"RestoredByteIsNotCounted", "IL--41\u00e9", IL, "A?"sv, 2},
    {"KoreanAround", "\ud55cIL--41\uae00", IL, "\xC7\xD1" "A\xB1\xDB"sv},
    {"HangulBytesRestored", "\uac00NI--B0NI--A1\ub098", NI,
     "\xB0\xA1\xB0\xA1\xB3\xAA"sv},
    {"HangulBreaksSequence", "IL-\ud55c-41", IL, "IL-\xC7\xD1-41"sv},
    {"FullwidthDigitsAreText", "IL--\uff14\uff11", IL,
     "IL--\xA3\xB4\xA3\xB1"sv},
    {"ByteOrderMarkBreaksSequence", "IL-{FEFF}-41", IL, "IL--41"sv},
    {"NulBreaksSequence", "IL-{0000}-41", IL, "IL-\0-41"sv},
    {"SurrogateAfterPrefix", "IL--{D800}", IL, "IL--"sv, 0, EILSEQ, 8},
    {"SurrogateAfterDigit", "IL--4{D800}x", IL, "IL--4"sv, 0, EILSEQ, 10},
    {"SurrogateReplacedAfterPrefix", "IL--{D800}",
     IL | ICV_ILLEGAL_REPLACE_HEX, "IL--IL--00IL--D8"sv},
    {"SurrogateReplacedAsInvalid", "IL--{DFFF}", IL | ICV_REPLACE_INVALID,
     "IL--?"sv},
    {"NonIdReplacedNextToRestored", "NI--E9\u00e9",
     NI | ICV_NON_ID_REPLACE_HEX, "\xE9NI--E9NI--00"sv, 2},
    {"DiscardAroundSequences", "IL--41{D800}\u00e9IL--42",
     IL | ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD, "AB"sv, 2},
    {"PrefixHeldAtEnd", "xIL--", IL, "xIL--"sv},
    {"FiveHeldAtEnd", "IL--4", IL, "IL--4"sv},
    {"UnitCutShortAfterPrefix", "IL-{.2D}", IL, "IL-"sv, 0, EINVAL, 6},
};

// Each case runs through the module's entry points and through a record on
// the engine's general entry: the two builds of the engine must agree.
class HexRestore : public ::testing::TestWithParam<hex_case> {
  protected:
    void expect_case(const plan &p, const std::string &how) {
        const hex_case &c = GetParam();
        for (auto e : restore_test::BOTH_ENTRIES) {
            outcome o = restore_test::convert_to_euckr(e, c.flags,
                                                       ucs2le(c.text), p);
            std::string where = how + " through the " + entry_name(e);
            EXPECT_EQ(show(o.out), show(c.euckr)) << where;
            EXPECT_EQ(o.err, c.err) << where;
            if (c.err != 0) {
                EXPECT_EQ(o.err_at, c.err_at) << where;
            }
            EXPECT_EQ(o.count, c.count) << where;
        }
    }
};

TEST_P(HexRestore, OneCall) { expect_case(plan{}, "one call"); }

TEST_P(HexRestore, TwoCallsCutAtEveryByte) {
    size_t size = ucs2le(GetParam().text).size();
    for (size_t cut = 1; cut < size; ++cut)
        expect_case(plan{{cut}}, "cut at byte " + std::to_string(cut));
}

TEST_P(HexRestore, SmallPiecesPerCall) {
    size_t size = ucs2le(GetParam().text).size();
    for (size_t piece : {1, 2, 3}) // 2: one UCS-2 character per call
        expect_case(plan{restore_test::equal_pieces(size, piece)},
                    "pieces of " + std::to_string(piece) + " bytes");
}

INSTANTIATE_TEST_SUITE_P(Cases, HexRestore, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return info.param.name; });

// What one caller sees call by call while a sequence is cut between calls.
class HexRestoreCalls : public restore_test::CallByCall {
  protected:
    void open(uint32_t flags) {
        cd = handle = _icv_open_attr(static_cast<int>(flags), nullptr);
        ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    }
    void TearDown() override {
        if (cd != nullptr)
            _icv_close(cd);
    }

    void set_flags(uint32_t flags) {
        int v = static_cast<int>(flags);
        ASSERT_EQ(_icv_iconvctl(cd, ICV_CTL_SET_FLAGS, &v), 0);
    }

    void *cd = nullptr;
};

TEST_F(HexRestoreCalls, HeldPrefixIsConsumedSilently) {
    open(IL);
    EXPECT_EQ(call(ucs2le("IL-"), 16), 0u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(out, "");
}

TEST_F(HexRestoreCalls, HeldPrefixThenRestOfSequence) {
    open(IL);
    ASSERT_EQ(call(ucs2le("IL-"), 16), 0u);
    EXPECT_EQ(call(ucs2le("-41"), 16), 0u);
    EXPECT_EQ(show(out), show("A"));
}

TEST_F(HexRestoreCalls, HeldPrefixThenOtherText) {
    open(IL);
    ASSERT_EQ(call(ucs2le("IL-"), 16), 0u);
    EXPECT_EQ(call(ucs2le("x"), 16), 0u);
    EXPECT_EQ(show(out), show("IL-x"));
}

TEST_F(HexRestoreCalls, HeldPrefixThenFlush) {
    open(IL);
    ASSERT_EQ(call(ucs2le("IL-"), 16), 0u);
    EXPECT_EQ(flush(16), 0u);
    EXPECT_EQ(show(out), show("IL-"));
    EXPECT_EQ(flush(16), 0u);
    EXPECT_EQ(out, "") << "the flush gave them up";
}

TEST_F(HexRestoreCalls, ResetWithoutOutputKeepsHeldCharacters) {
    open(IL);
    ASSERT_EQ(call(ucs2le("IL-"), 16), 0u);
    EXPECT_EQ(_icv_iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(call(ucs2le("-41"), 16), 0u);
    EXPECT_EQ(show(out), show("A"));
}

TEST_F(HexRestoreCalls, FlushWithoutRoomForHeldCharacters) {
    open(IL);
    ASSERT_EQ(call(ucs2le("IL--4"), 16), 0u);
    EXPECT_EQ(flush(4), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(out, "") << "all or nothing";
    EXPECT_EQ(flush(5), 0u) << "the failed flush kept them";
    EXPECT_EQ(show(out), show("IL--4"));
}

// Released one at a time, as one call over "IL--4x" would with 2 bytes.
TEST_F(HexRestoreCalls, ReleasingHeldCharactersWithoutRoom) {
    open(IL);
    ASSERT_EQ(call(ucs2le("IL--4"), 16), 0u);
    std::string in = ucs2le("x");
    EXPECT_EQ(call(in, 2), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(show(out), show("IL"));
    EXPECT_EQ(left, in.size()) << "x is not consumed";
    EXPECT_EQ(call(in, 16), 0u);
    EXPECT_EQ(show(out), show("--4x"));
}

// A unit cut by the end of the buffer in the middle of a sequence: the
// gathered characters stay held and the call stops at the cut unit.
TEST_F(HexRestoreCalls, UnitCutInsideSequence) {
    struct {
        const char *text;
        const char *rest_out;
    } const cases[] = {{"IL--41", "A"}, {"IL-x", "IL-x"}, {"IL-\ud55c", "IL-\xC7\xD1"}};
    for (const auto &c : cases) {
        open(IL);
        std::string in = ucs2le(c.text);
        std::string head = in.substr(0, 5); // "IL" and half of the third unit
        EXPECT_EQ(call(head, 16), FAIL) << c.text;
        EXPECT_EQ(err, EINVAL) << c.text;
        EXPECT_EQ(left, 1u) << c.text;
        EXPECT_EQ(out, "") << c.text;
        EXPECT_EQ(call(in.substr(4), 16), 0u) << c.text;
        EXPECT_EQ(show(out), show(c.rest_out)) << c.text;
        _icv_close(cd);
        cd = nullptr;
    }
    open(IL);
    ASSERT_EQ(call(ucs2le("IL-").substr(0, 5), 16), FAIL);
    EXPECT_EQ(flush(16), 0u);
    EXPECT_EQ(show(out), show("IL")) << "never completed: the flush writes them";
}

TEST_F(HexRestoreCalls, FlagsSwitchedOffWhileHeld) {
    open(IL);
    ASSERT_EQ(call(ucs2le("IL-"), 16), 0u);
    set_flags(0);
    EXPECT_EQ(call(ucs2le("-41"), 16), 0u);
    EXPECT_EQ(show(out), show("IL--41"));
}

TEST_F(HexRestoreCalls, FlagsSwitchedOffHeldNeedRoom) {
    open(IL | NI);
    ASSERT_EQ(call(ucs2le("NI--"), 16), 0u);
    set_flags(ICV_NON_ID_REPLACE_HEX);
    std::string in = ucs2le("x");
    EXPECT_EQ(call(in, 3), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(out, "") << "held characters go out all or nothing";
    EXPECT_EQ(left, in.size());
    EXPECT_EQ(call(in, 5), 0u);
    EXPECT_EQ(show(out), show("NI--x"));
}

TEST_F(HexRestoreCalls, FlagsSwitchedToTheOtherPrefix) {
    open(IL);
    ASSERT_EQ(call(ucs2le("IL-"), 16), 0u);
    set_flags(NI);
    EXPECT_EQ(call(ucs2le("-41NI--42"), 16), 0u);
    EXPECT_EQ(show(out), show("IL--41B"));
}

} // namespace
