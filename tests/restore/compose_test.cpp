// Composition and expansion tables put into records by the tests (the module
// installs none): sequences of input characters composed into one code,
// also when a sequence is cut between calls, and composite output codes
// expanded all or nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <ostream>
#include <string>
#include <string_view>

#include <icv/flags.h>
#include <icv/generic_iconv.h>

#include "restore_support.h"

namespace {

using namespace std::string_view_literals;
using restore_test::FAIL;
using restore_test::outcome;
using restore_test::plan;
using restore_test::show;
using restore_test::ucs2le;

// K L M compose to U+AC00 (EUC-KR B0 A1), K L to U+AC01 (B0 A2); the order
// of the entries decides which one a buffered K L is matched against.
const compose_item LONG_FIRST[] = {
    {{'K', 'L', 'M', 0}, 3, 0xAC00},
    {{'K', 'L', 0, 0}, 2, 0xAC01},
};
const compose_item SHORT_FIRST[] = {
    {{'K', 'L', 0, 0}, 2, 0xAC01},
    {{'K', 'L', 'M', 0}, 3, 0xAC00},
};
// A sequence whose code EUC-KR lacks (U+AC02), and one of four characters.
const compose_item UNMAPPED_CODE[] = {{{'K', 'L', 'M', 0}, 3, 0xAC02}};
const compose_item FOUR_LONG[] = {{{'W', 'X', 'Y', 'Z'}, 4, 0xD55C}};
// A short entry behind a longer one that begins differently: a character
// the longer one does not continue is matched again on its own.
const compose_item SHORT_INSIDE_LONG[] = {
    {{'a', 0, 0, 0}, 1, 0xAC02},
    {{'d', 'a', 'a', 0}, 3, 0xAC00},
};
// A sequence that begins with a character EUC-KR lacks (U+00E9).
const compose_item NON_IDENTICAL_START[] = {{{0xE9, 'x', 'y', 0}, 3, 0xAC00}};
// A sequence whose code has no value at all: it is never composed.
const compose_item CODE_WITHOUT_VALUE[] = {{{'K', 'L', 'M', 0}, 3, 0xFFFFFFFF}};

struct table {
    const compose_item *items;
    size_t count;
};
template <size_t N> table of(const compose_item (&t)[N]) { return {t, N}; }

struct compose_case {
    const char *name;
    table tbl;
    const char *text;
    std::string_view euckr;
    uint32_t flags = 0;
    size_t count = 0;
    int err = 0;
    size_t err_at = 0;
};

void PrintTo(const compose_case &c, std::ostream *os) { *os << c.name; }

const compose_case CASES[] = {
    {"LongEntryFirstNothingComposed", of(LONG_FIRST), "KLN", "KLN"sv},
    {"ShortEntryFirstComposes", of(SHORT_FIRST), "KLN", "\xB0\xA2N"sv},
    {"LongSequence", of(LONG_FIRST), "KLM", "\xB0\xA1"sv},
    {"ShortEntryFirstWinsOverLonger", of(SHORT_FIRST), "KLM", "\xB0\xA2M"sv},
    {"Repeated", of(LONG_FIRST), "KLMKLMK", "\xB0\xA1\xB0\xA1K"sv},
    {"FalseStartThenSequence", of(LONG_FIRST), "KKLM", "K\xB0\xA1"sv},
    {"AroundKorean", of(LONG_FIRST), "\ud55cKLM\uae00",
     "\xC7\xD1\xB0\xA1\xB1\xDB"sv},
    {"FourCharacters", of(FOUR_LONG), "WXYWXYZ", "WXY\xC7\xD1"sv},
    {"HeldAtEndWrittenByFlush", of(LONG_FIRST), "xKL", "xKL"sv},
    {"ByteOrderMarkAfterBuffered", of(LONG_FIRST), "KL{FEFF}M", "KLM"sv},
    {"NonIdenticalAfterBuffered", of(LONG_FIRST), "KL\u00e9", "KL?"sv, 0, 2},
    {"IllegalAfterBuffered", of(LONG_FIRST), "KL{D800}M", "KL"sv, 0, 0,
     EILSEQ, 4},
    {"IllegalReplacedAfterBuffered", of(LONG_FIRST), "KL{D800}M",
     "KLIL--00IL--D8M"sv, ICV_ILLEGAL_REPLACE_HEX},
    {"IllegalDiscardedInsideSequence", of(LONG_FIRST), "K{DFFF}LM", "KLM"sv,
     ICV_ILLEGAL_DISCARD},
    {"FirstCharacterMatchedAgainAlone", of(SHORT_INSIDE_LONG), "dab", "d?b"sv,
     0, 2},
    {"HeldNonIdenticalCounted", of(NON_IDENTICAL_START), "\u00e9xz", "?xz"sv,
     0, 2},
    {"HeldNonIdenticalAsHex", of(NON_IDENTICAL_START), "\u00e9xz",
     "NI--E9NI--00xz"sv, ICV_NON_ID_REPLACE_HEX, 2},
    {"HeldNonIdenticalDiscarded", of(NON_IDENTICAL_START), "\u00e9xz", "xz"sv,
     ICV_NON_ID_DISCARD, 2},
    // Held when the input ends: written by the flush, which counts nothing.
    {"HeldNonIdenticalFlushed", of(NON_IDENTICAL_START), "\u00e9x", "?x"sv},
    {"HeldNonIdenticalFlushedAsHex", of(NON_IDENTICAL_START), "\u00e9x",
     "NI--E9NI--00x"sv, ICV_NON_ID_REPLACE_HEX},
    {"ComposedWithoutEquivalent", of(UNMAPPED_CODE), "xKLM", "x?"sv, 0, 6},
    {"ComposedWithoutEquivalentAsHex", of(UNMAPPED_CODE), "KLM",
     "NI--4BNI--00NI--4CNI--00NI--4DNI--00"sv, ICV_NON_ID_REPLACE_HEX, 6},
    {"CodeWithoutValueNotComposed", of(CODE_WITHOUT_VALUE), "KLM", "KLM"sv},
};

restore_test::record compose_record(table t, uint32_t flags) {
    auto st = restore_test::make_record(&ucs2le_desc, &euckr_desc);
    st->compose_mode = 0;
    st->compose_items = t.items;
    st->num_compose_items = t.count;
    st->flags = flags;
    return st;
}

// Each case runs through the module's entry points, with the table put into
// the record it opened, and through a record on the engine's general entry.
class Compose : public ::testing::TestWithParam<compose_case> {
  protected:
    void expect_case(const plan &p, const std::string &how) {
        const compose_case &c = GetParam();
        auto install = [&c](conv_state *st) {
            st->compose_mode = 0;
            st->compose_items = c.tbl.items;
            st->num_compose_items = c.tbl.count;
        };
        for (auto e : restore_test::BOTH_ENTRIES) {
            outcome o = restore_test::convert_to_euckr(e, c.flags,
                                                       ucs2le(c.text), p, install);
            std::string where = how + " through the " + restore_test::entry_name(e);
            EXPECT_EQ(show(o.out), show(c.euckr)) << where;
            EXPECT_EQ(o.err, c.err) << where;
            if (c.err != 0) {
                EXPECT_EQ(o.err_at, c.err_at) << where;
            }
            EXPECT_EQ(o.count, c.count) << where;
            EXPECT_EQ(o.problem, "") << where;
        }
    }
};

TEST_P(Compose, OneCall) { expect_case(plan{}, "one call"); }

TEST_P(Compose, CutBetweenAnyTwoCharacters) {
    size_t size = ucs2le(GetParam().text).size();
    for (size_t cut = 2; cut < size; cut += 2)
        expect_case(plan{{cut}}, "cut at byte " + std::to_string(cut));
    expect_case(plan{restore_test::equal_pieces(size, 2)},
                "one character per call");
}

TEST_P(Compose, RandomOutputRoom) {
    size_t size = ucs2le(GetParam().text).size();
    for (uint32_t trial = 1; trial <= 20; ++trial) {
        // Pieces of one or two whole characters, 1 to 6 bytes of room.
        plan p = icv_test::random_plan(trial, size, 4, 6, 2);
        expect_case(p, "random pieces and rooms of trial " + std::to_string(trial));
    }
}

// A piece that ends inside a UCS-2 unit: a caller streaming the input cannot
// avoid such cuts, and they must not decide whether a sequence composes.
TEST_P(Compose, CutInsideACharacter) {
    size_t size = ucs2le(GetParam().text).size();
    for (size_t cut = 1; cut < size; cut += 2)
        expect_case(plan{{cut}}, "cut at byte " + std::to_string(cut));
    expect_case(plan{restore_test::equal_pieces(size, 1)},
                "one byte per call");
}

INSTANTIATE_TEST_SUITE_P(Cases, Compose, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return info.param.name; });

// What a caller sees call by call, on a record of the engine.
class ComposeCalls : public restore_test::CallByCall {
  protected:
    ComposeCalls() {
        handle = st.get();
        fn = restore_test::via_engine;
    }
    restore_test::record st = compose_record(of(LONG_FIRST), 0);
};

TEST_F(ComposeCalls, HeldThenContinued) {
    EXPECT_EQ(call(ucs2le("KL"), 16), 0u);
    EXPECT_EQ(left, 0u) << "both characters consumed";
    EXPECT_EQ(out, "") << "nothing written for them yet";
    EXPECT_EQ(call(ucs2le("M"), 16), 0u);
    EXPECT_EQ(show(out), show("\xB0\xA1"));
}

TEST_F(ComposeCalls, HeldThenNotContinued) {
    ASSERT_EQ(call(ucs2le("KL"), 16), 0u);
    EXPECT_EQ(call(ucs2le("N\ud55c"), 16), 0u);
    EXPECT_EQ(show(out), show("KLN\xC7\xD1")) << "in order, none lost";
}

// The composed character of a sequence begun in an earlier call does not
// fit: the call fails, and the retry with room must still compose it.
TEST_F(ComposeCalls, HeldThenCompletedWithoutRoom) {
    ASSERT_EQ(call(ucs2le("KL"), 16), 0u);
    std::string in = ucs2le("M");
    EXPECT_EQ(call(in, 1), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(out, "");
    EXPECT_EQ(left, in.size()) << "M is not consumed";
    EXPECT_EQ(call(in, 16), 0u);
    EXPECT_EQ(show(out), show("\xB0\xA1")) << "K and L are still held";
}

// The buffer ends inside the character that would complete the sequence:
// the characters before it are held, and the call stops with EINVAL at the
// cut unit, which the caller hands in again with the rest of it.
TEST_F(ComposeCalls, UnitCutInsideSequence) {
    std::string in = ucs2le("KLM");
    EXPECT_EQ(call(in.substr(0, 5), 16), FAIL);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(left, 1u) << "the call stops at the cut unit";
    EXPECT_EQ(out, "") << "nothing written for the held characters yet";
    EXPECT_EQ(call(in.substr(4), 16), 0u);
    EXPECT_EQ(show(out), show("\xB0\xA1"));
}

TEST_F(ComposeCalls, HeldThenFlush) {
    ASSERT_EQ(call(ucs2le("KL"), 16), 0u);
    EXPECT_EQ(flush(1), FAIL);
    EXPECT_EQ(err, E2BIG);
    EXPECT_EQ(out, "") << "all or nothing";
    EXPECT_EQ(flush(2), 0u);
    EXPECT_EQ(show(out), show("KL"));
    EXPECT_EQ(flush(2), 0u);
    EXPECT_EQ(out, "");
}

// ---- expansion ------------------------------------------------------------

// EUC-KR with one addition: U+E000 + k becomes the composite code
// 0xFFFF0000 + k, which only an expansion table can write.
int ucs4_to_composite(uint32_t *inc, const uint32_t *ucs4, size_t len) {
    if (*ucs4 >= 0xE000 && *ucs4 < 0xE010) {
        *inc = 0xFFFF0000u + (*ucs4 - 0xE000);
        return 4;
    }
    return euckr_desc.ucs4_to_inc(inc, ucs4, len);
}

const encoding_desc &composite_desc() {
    static const encoding_desc d = [] {
        encoding_desc e = euckr_desc;
        e.ucs4_to_inc = ucs4_to_composite;
        return e;
    }();
    return d;
}

// EUC-KR incs: B0A1 B0A2 'A' for the first code; the second stands for
// nothing; 0xFFFF0003 has no entry.
const compose_item EXPANSIONS[] = {
    {{0xB0A1, 0xB0A2, 'A', 0}, 3, 0xFFFF0001},
    {{0, 0, 0, 0}, 0, 0xFFFF0002},
};

restore_test::record expand_record(int mode, bool with_table) {
    auto st = restore_test::make_record(&ucs2le_desc, &composite_desc());
    st->compose_mode = mode;
    if (with_table) {
        st->compose_items = EXPANSIONS;
        st->num_compose_items = std::size(EXPANSIONS);
    }
    return st;
}

TEST(Expand, CompositeCodesOnOutput) {
    struct {
        const char *name;
        int mode;
        bool with_table;
        const char *text;
        std::string_view euckr;
    } const cases[] = {
        {"Expanded", 1, true, "x{E001}y", "x\xB0\xA1\xB0\xA2" "Ay"sv},
        {"EmptyAndUnknownDropped", 1, true, "{E002}{E003}z", "z"sv},
        {"WithoutTableWrittenAsIs", 1, false, "{E001}", "\xFF\xFF\x00\x01"sv},
        {"OtherModeWrittenAsIs", 2, true, "{E001}", "\xFF\xFF\x00\x01"sv},
    };
    for (const auto &c : cases) {
        auto st = expand_record(c.mode, c.with_table);
        outcome o = restore_test::run(st.get(), restore_test::via_engine,
                                      ucs2le(c.text), plan{});
        EXPECT_EQ(show(o.out), show(c.euckr)) << c.name;
        EXPECT_EQ(o.err, 0) << c.name;
        EXPECT_EQ(o.count, 0u) << c.name;
    }
}

TEST(Expand, ExpansionIsWrittenWholeOrNotAtAll) {
    auto st = expand_record(1, true);
    std::string in = ucs2le("x{E001}");
    char out[16];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = 5; // "x" and four of the five bytes
    errno = 0;
    EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), FAIL);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(show(std::string(out, op)), show("x"));
    EXPECT_EQ(il, 2u) << "the composite character is not consumed";
    EXPECT_EQ(ol, 4u);
    ol = 5;
    op = out;
    EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(show(std::string(out, op)), show("\xB0\xA1\xB0\xA2" "A"));
}

} // namespace
