// The UTF-8 reader's strictness: each ill-formed sequence is one illegal
// sequence of its maximal subpart's length, seen by the reader, by a
// conversion that stops, replaces or writes hex text; a valid start cut
// off by the end of the input is EINVAL with nothing consumed; and a
// byte-order mark counts only at the very start.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <icv/flags.h>

#include "support/hex_text.h"
#include "unicode_suite.h"

namespace unicode_test {
namespace {

using icv_test::utf16le;
using icv_test::utf8;

struct illegal_case {
    const char *input;    // test text
    size_t at;            // offset of the first illegal sequence
    int len;              // its length, the maximal subpart
    const char *replaced; // UTF-16LE text with ICV_REPLACE_INVALID (U+FFFD)
    const char *hex;      // UTF-16LE text with ICV_ILLEGAL_REPLACE_HEX
};

void PrintTo(const illegal_case &c, std::ostream *os) { *os << show(utf8(c.input)); }

class Utf8Illegal : public ::testing::TestWithParam<illegal_case> {};

TEST_P(Utf8Illegal, IsOneSequencePerMaximalSubpart) {
    const illegal_case &c = GetParam();
    const std::string in = utf8(c.input);
    const std::string label = show(in);

    restore_test::record st = restore_test::make_record(&utf8_desc, &utf16le_desc);
    uint32_t inc = 0x12345678;
    EXPECT_EQ(utf8_desc.read_char(st.get(), in.data() + c.at, in.size() - c.at, &inc),
              c.len)
        << label;
    EXPECT_STREQ(errno_name(st->errnum), "EILSEQ") << label;
    EXPECT_EQ(inc, 0x12345678u) << label << ": inc stored for illegal input";

    outcome stop = convert(&utf8_desc, &utf16le_desc, in);
    EXPECT_STREQ(errno_name(stop.err), "EILSEQ") << label;
    EXPECT_EQ(stop.err_at, c.at) << label;
    EXPECT_EQ(show(stop.out), show(utf16le(in.substr(0, c.at))))
        << label << ": what precedes the sequence is converted";

    for (auto [flags, expected] : {std::pair{ICV_REPLACE_INVALID, c.replaced},
                                   std::pair{ICV_ILLEGAL_REPLACE_HEX, c.hex}}) {
        outcome o = convert(&utf8_desc, &utf16le_desc, in, flags);
        EXPECT_EQ(o.err, 0) << label << " flags " << flags;
        EXPECT_EQ(o.problem, "") << label;
        EXPECT_EQ(show(o.out), show(utf16le(expected))) << label << " flags " << flags;
        EXPECT_EQ(o.count, 0u) << label << ": illegal input is not non-identical";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Illegal,
    ::testing::Values(
        // overlong forms: C0 and C1 never lead; E0 and F0 need a second
        // byte that keeps the value above the shorter forms
        illegal_case{"{.C0}{.AF}", 0, 1, "{FFFD}{FFFD}", "IL--C0IL--AF"},
        illegal_case{"{.C1}{.BF}A", 0, 1, "{FFFD}{FFFD}A", "IL--C1IL--BFA"},
        illegal_case{"{.E0}{.80}{.AF}", 0, 1, "{FFFD}{FFFD}{FFFD}", "IL--E0IL--80IL--AF"},
        illegal_case{"{.E0}{.9F}{.BF}", 0, 1, "{FFFD}{FFFD}{FFFD}", "IL--E0IL--9FIL--BF"},
        illegal_case{"{.F0}{.80}{.80}{.AF}", 0, 1, "{FFFD}{FFFD}{FFFD}{FFFD}", "IL--F0IL--80IL--80IL--AF"},
        illegal_case{"{.F0}{.8F}{.BF}{.BF}", 0, 1, "{FFFD}{FFFD}{FFFD}{FFFD}", "IL--F0IL--8FIL--BFIL--BF"},
        // surrogates, alone and as a pair written in UTF-8
        illegal_case{"A{.ED}{.A0}{.80}", 1, 1, "A{FFFD}{FFFD}{FFFD}", "AIL--EDIL--A0IL--80"},
        illegal_case{"{.ED}{.BF}{.BF}", 0, 1, "{FFFD}{FFFD}{FFFD}", "IL--EDIL--BFIL--BF"},
        illegal_case{"{D83D}{DE00}", 0, 1, "{FFFD}{FFFD}{FFFD}{FFFD}{FFFD}{FFFD}",
                     "IL--EDIL--A0IL--BDIL--EDIL--B8IL--80"},
        // beyond U+10FFFF
        illegal_case{"{.F4}{.90}{.80}{.80}", 0, 1, "{FFFD}{FFFD}{FFFD}{FFFD}", "IL--F4IL--90IL--80IL--80"},
        illegal_case{"{.F5}{.80}{.80}{.80}", 0, 1, "{FFFD}{FFFD}{FFFD}{FFFD}", "IL--F5IL--80IL--80IL--80"},
        illegal_case{"{.F8}{.88}{.80}{.80}{.80}", 0, 1, "{FFFD}{FFFD}{FFFD}{FFFD}{FFFD}",
                     "IL--F8IL--88IL--80IL--80IL--80"},
        illegal_case{"{.FE}{.FF}", 0, 1, "{FFFD}{FFFD}", "IL--FEIL--FF"},
        // stray continuation bytes
        illegal_case{"가{.80}나", 3, 1, "가{FFFD}나", "가IL--80나"},
        illegal_case{"{.BF}{.80}{.BF}", 0, 1, "{FFFD}{FFFD}{FFFD}", "IL--BFIL--80IL--BF"},
        illegal_case{"{1F600}{.80}", 4, 1, "{1F600}{FFFD}", "{1F600}IL--80"},
        // a valid start that a byte other than its continuation ends: one
        // sequence of what was valid, and the byte after it is read again
        illegal_case{"{.C2}A", 0, 1, "{FFFD}A", "IL--C2A"},
        illegal_case{"{.E1}{.80}A", 0, 2, "{FFFD}A", "IL--E1IL--80A"},
        illegal_case{"{.E0}{.A0}{.C2}{.A9}", 0, 2, "{FFFD}©", "IL--E0IL--A0©"},
        illegal_case{"{.ED}{.9F}가", 0, 2, "{FFFD}가", "IL--EDIL--9F가"},
        illegal_case{"{.F0}{.90}{.80}{.F0}{.9F}{.98}{.80}", 0, 3, "{FFFD}{1F600}",
                     "IL--F0IL--90IL--80{1F600}"},
        illegal_case{"{.F4}{.8F}{.BF}{.E1}{.80}A", 0, 3, "{FFFD}{FFFD}A",
                     "IL--F4IL--8FIL--BFIL--E1IL--80A"},
        illegal_case{"{.F1}{.80}{.80}{.80}{.F1}{.BF}{.BF}{.C0}", 4, 3, "{40000}{FFFD}{FFFD}",
                     "{40000}IL--F1IL--BFIL--BFIL--C0"}));

// Every valid multi-byte sequence cut after each of its bytes: at the end
// of the input it is EINVAL with nothing of it consumed; with "A" after it,
// one illegal sequence of the bytes before the cut.
TEST(Utf8Truncated, CutAtEachByte) {
    const std::vector<std::string> sequences = {
        "\xC2\x80",         "\xDF\xBF",         "\xE0\xA0\x80",     "\xE1\x80\x80",
        "\xEC\xBF\xBF",     "\xED\x80\x80",     "\xED\x9F\xBF",     "\xEE\x80\x80",
        "\xEF\xBF\xBF",     "\xF0\x90\x80\x80", "\xF0\xBF\xBF\xBF", "\xF1\x80\x80\x80",
        "\xF3\xBF\xBF\xBF", "\xF4\x80\x80\x80", "\xF4\x8F\xBF\xBF"};
    for (const std::string &seq : sequences) {
        for (size_t cut = 1; cut < seq.size(); ++cut) {
            const std::string prefix = seq.substr(0, cut);
            const std::string label = show(seq) + " cut to " + show(prefix);

            restore_test::record st = restore_test::make_record(&utf8_desc, &utf16le_desc);
            uint32_t inc = 0;
            EXPECT_EQ(utf8_desc.read_char(st.get(), prefix.data(), cut, &inc), 0) << label;
            EXPECT_STREQ(errno_name(st->errnum), "EINVAL") << label;

            outcome end = convert(&utf8_desc, &utf16le_desc, "A" + prefix);
            EXPECT_STREQ(errno_name(end.err), "EINVAL") << label;
            EXPECT_EQ(end.err_at, 1u) << label << ": nothing of the cut character consumed";
            EXPECT_EQ(show(end.out), show(utf16le("A"))) << label;

            const std::string hex = icv_test::hex_text("IL--", prefix);
            outcome cutoff = convert(&utf8_desc, &utf16le_desc, prefix + "A",
                                     ICV_REPLACE_INVALID);
            EXPECT_EQ(show(cutoff.out), show(utf16le("{FFFD}A"))) << label;
            outcome as_hex = convert(&utf8_desc, &utf16le_desc, prefix + "A",
                                     ICV_ILLEGAL_REPLACE_HEX);
            EXPECT_EQ(show(as_hex.out), show(utf16le(hex + "A"))) << label;

            // In pieces that cut the character, the rest completes it.
            outcome whole = convert(&utf8_desc, &utf16le_desc, "A" + seq + "B");
            outcome pieces = convert(&utf8_desc, &utf16le_desc, "A" + seq + "B", 0,
                                     plan{{1 + cut}});
            EXPECT_EQ(describe(pieces), describe(whole)) << label;
            EXPECT_EQ(whole.err, 0) << label;
        }
    }
}

// The mark is dropped only where nothing was read before it since open or
// the last reset; elsewhere it is U+FEFF. Illegal bytes before it count as
// read.
struct bom_case {
    const char *input;
    uint32_t flags;
    const char *out; // UTF-16LE text
};

const bom_case BOM_CASES[] = {
    {"{FEFF}A{FEFF}", 0, "A{FEFF}"},
    {"{FEFF}{FEFF}", 0, "{FEFF}"},
    {"A{FEFF}", 0, "A{FEFF}"},
    {"{.80}{FEFF}", ICV_ILLEGAL_DISCARD, "{FEFF}"},
    {"{.80}{FEFF}", ICV_REPLACE_INVALID, "{FFFD}{FEFF}"},
};

// Hex restore reads ahead and rolls back before the plain read.
const bom_case BOM_RESTORE_CASES[] = {
    {"{FEFF}A", ICV_ILLEGAL_RESTORE_HEX, "A"},
    {"{FEFF}IL--41", ICV_ILLEGAL_RESTORE_HEX, "{.41}"},
    {"I{FEFF}", ICV_ILLEGAL_RESTORE_HEX, "I{FEFF}"},
    {"IL{FEFF}", ICV_ILLEGAL_RESTORE_HEX, "IL{FEFF}"},
};

outcome check_bom_case(const bom_case &c) {
    const std::string in = utf8(c.input);
    outcome o = convert(&utf8_desc, &utf16le_desc, in, c.flags);
    EXPECT_EQ(o.err, 0) << show(in);
    EXPECT_EQ(show(o.out), show(utf16le(c.out))) << show(in) << " flags " << c.flags;
    return o;
}

void check_bom_case_cut(const bom_case &c, const outcome &whole) {
    const std::string in = utf8(c.input);
    for (size_t cut = 1; cut < in.size(); ++cut)
        EXPECT_EQ(describe(convert(&utf8_desc, &utf16le_desc, in, c.flags, plan{{cut}})),
                  describe(whole))
            << show(in) << " flags " << c.flags << " cut at " << cut;
}

TEST(Utf8Bom, DroppedOnlyAtTheVeryStart) {
    for (const bom_case &c : BOM_CASES)
        check_bom_case_cut(c, check_bom_case(c));
    for (const bom_case &c : BOM_RESTORE_CASES)
        check_bom_case(c);
}

// The same under hex restore, with the input cut: a call that ends with
// EINVAL inside a possible hex sequence has consumed the characters it
// holds, and the reader's state must stay behind them, so that a mark
// after a held "I" at the start is not dropped.
TEST(Utf8Bom, DroppedOnlyAtTheVeryStartUnderHexRestoreInPieces) {
    for (const bom_case &c : BOM_RESTORE_CASES)
        check_bom_case_cut(c, check_bom_case(c));
}

// A reset returns the reader to the start of the input.
TEST(Utf8Bom, DroppedAgainAfterReset) {
    restore_test::record st = restore_test::make_record(&utf8_desc, &utf16le_desc);
    std::string out;
    for (const char *part : {"\xEF\xBB\xBF" "A", "\xEF\xBB\xBF" "B"}) {
        std::string in = part;
        char buf[16];
        char *ip = in.data(), *op = buf;
        size_t il = in.size(), ol = sizeof buf;
        ASSERT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), 0u) << show(in);
        ASSERT_EQ(_generic_iconv(st.get(), nullptr, nullptr, &op, &ol), 0u);
        out.append(buf, op);
    }
    EXPECT_EQ(show(out), show(utf16le("AB")));
}

} // namespace
} // namespace unicode_test
