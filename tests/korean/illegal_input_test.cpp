// Illegal input of the CP949, JOHAB and ISO-2022-KR readers: where each run
// stops, how many bytes each illegal sequence is (shown by the hex
// replacement), and that skipping or replacing one never loses an ASCII
// byte after it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <icv/flags.h>

#include "korean_support.h"

namespace {

struct illegal_case {
    const encoding_desc *unit;
    const char *input;    // test text: ASCII and {.XX} raw bytes
    int err;              // where a run without flags stops, and why
    size_t err_at;
    const char *hex;      // the text read with ICV_ILLEGAL_REPLACE_HEX
    const char *replaced; // the text read with ICV_REPLACE_INVALID
};

std::ostream &operator<<(std::ostream &os, const illegal_case &c) { return os << c.input; }

std::string raw(std::string_view text) {
    std::string s;
    icv_test::for_each_code(
        text, [&](uint32_t cp) { s.push_back(static_cast<char>(cp)); },
        [&](unsigned char b) { s.push_back(static_cast<char>(b)); });
    return s;
}

const char *name_of(const encoding_desc *d) {
    return d == &cp949_desc ? "CP949" : d == &johab_desc ? "JOHAB" : "ISO-2022-KR";
}

class IllegalInput : public ::testing::TestWithParam<illegal_case> {};

TEST_P(IllegalInput, IsAsShortAsTheBytesNoCharacterCanHave) {
    const auto &c = GetParam();
    std::string in = raw(c.input);
    std::string where = std::string(name_of(c.unit)) + " " + icv_test::show(in);

    auto plain = korean_test::convert(c.unit, &ucs2le_desc, in);
    EXPECT_EQ(plain.problem, "") << where;
    EXPECT_EQ(plain.err, c.err) << where;
    EXPECT_EQ(plain.err_at, c.err_at) << where;

    // A cut-off last character stays EINVAL under every flag.
    int end_err = c.err == EINVAL ? EINVAL : 0;
    auto hex = korean_test::convert(c.unit, &ucs2le_desc, in, ICV_ILLEGAL_REPLACE_HEX);
    EXPECT_EQ(hex.out, icv_test::ucs2le(c.hex)) << where << " hex: " << icv_test::show(hex.out);
    EXPECT_EQ(hex.err, end_err) << where;

    auto rep = korean_test::convert(c.unit, &ucs2le_desc, in, ICV_REPLACE_INVALID);
    EXPECT_EQ(rep.out, icv_test::ucs2le(c.replaced)) << where;
    EXPECT_EQ(rep.err, end_err) << where;

    // Discarding leaves what the hex text shows around its "IL--XX".
    std::string kept = std::regex_replace(std::string(c.hex), std::regex("IL--[0-9A-F]{2}"), "");
    auto dis = korean_test::convert(c.unit, &ucs2le_desc, in, ICV_ILLEGAL_DISCARD);
    EXPECT_EQ(dis.out, icv_test::ucs2le(kept)) << where;
    EXPECT_EQ(dis.err, end_err) << where;
}

constexpr int OK = 0;

INSTANTIATE_TEST_SUITE_P(
    CP949, IllegalInput,
    ::testing::Values(
        illegal_case{&cp949_desc, "A{.80}B", EILSEQ, 1, "AIL--80B", "A?B"},
        illegal_case{&cp949_desc, "A{.FF}", EILSEQ, 1, "AIL--FF", "A?"},
        // An ASCII byte that is no trail of the lead is read again.
        illegal_case{&cp949_desc, "{.C7}A", EILSEQ, 0, "IL--C7A", "?A"},
        illegal_case{&cp949_desc, "{.B0}\n", EILSEQ, 0, "IL--B0\n", "?\n"},
        illegal_case{&cp949_desc, "{.81}[", EILSEQ, 0, "IL--81[", "?["},
        illegal_case{&cp949_desc, "{.C6}S", EILSEQ, 0, "IL--C6S", "?S"},
        // ... where it is one, the pair is a syllable: the last and the first.
        illegal_case{&cp949_desc, "{.C6}R{.81}A", OK, 0, "힣갂", "힣갂"},
        illegal_case{&cp949_desc, "{.8C}c", OK, 0, "똠", "똠"},
        // A trail byte 0x80 or above goes with its lead.
        illegal_case{&cp949_desc, "{.B0}{.80}A", EILSEQ, 0, "IL--B0IL--80A", "?A"},
        illegal_case{&cp949_desc, "{.B0}{.FF}", EILSEQ, 0, "IL--B0IL--FF", "?"},
        // Unassigned pairs: a user-defined row, the 2002 addition, a
        // syllable the EUC-KR unit keeps in row C9, past the last syllable.
        illegal_case{&cp949_desc, "{.C9}{.A1}A", EILSEQ, 0, "IL--C9IL--A1A", "?A"},
        illegal_case{&cp949_desc, "{.FE}{.FE}", EILSEQ, 0, "IL--FEIL--FE", "?"},
        illegal_case{&cp949_desc, "{.A2}{.E8}", EILSEQ, 0, "IL--A2IL--E8", "?"},
        illegal_case{&cp949_desc, "{.C9}{.FA}", EILSEQ, 0, "IL--C9IL--FA", "?"},
        illegal_case{&cp949_desc, "{.C7}{.81}", EILSEQ, 0, "IL--C7IL--81", "?"},
        illegal_case{&cp949_desc, "A{.B0}", EINVAL, 1, "A", "A"}));

INSTANTIATE_TEST_SUITE_P(
    JOHAB, IllegalInput,
    ::testing::Values(
        illegal_case{&johab_desc, "{.80}A", EILSEQ, 0, "IL--80A", "?A"},
        illegal_case{&johab_desc, "{.D4}A", EILSEQ, 0, "IL--D4A", "?A"},
        illegal_case{&johab_desc, "{.DF}1", EILSEQ, 0, "IL--DF1", "?1"},
        illegal_case{&johab_desc, "{.FA}A", EILSEQ, 0, "IL--FAA", "?A"},
        // Pairs with an ASCII second byte that are no character: the lead
        // alone (the user-defined area, both fillers, a final consonant
        // with fillers that the charmap leaves out, DEL).
        illegal_case{&johab_desc, "{.D8}1", EILSEQ, 0, "IL--D81", "?1"},
        illegal_case{&johab_desc, "{.84}A", EILSEQ, 0, "IL--84A", "?A"},
        illegal_case{&johab_desc, "{.84}B", EILSEQ, 0, "IL--84B", "?B"},
        illegal_case{&johab_desc, "{.D9}{7F}", EILSEQ, 0, "IL--D9{7F}", "?{7F}"},
        illegal_case{&johab_desc, "{.88}a{.84}D", OK, 0, "가ㄳ", "가ㄳ"},
        // 0x80 and above: both bytes.
        illegal_case{&johab_desc, "{.88}{.80}A", EILSEQ, 0, "IL--88IL--80A", "?A"},
        illegal_case{&johab_desc, "{.D9}{.85}", EILSEQ, 0, "IL--D9IL--85", "?"},
        illegal_case{&johab_desc, "{.D8}{.A1}", EILSEQ, 0, "IL--D8IL--A1", "?"},
        // The lone jamo of row A4 are in the Hangul area, not here.
        illegal_case{&johab_desc, "{.DA}{.A1}", EILSEQ, 0, "IL--DAIL--A1", "?"},
        illegal_case{&johab_desc, "{.D9}{.E8}{.5C}", OK, 0, "㉾₩", "㉾₩"},
        illegal_case{&johab_desc, "A{.88}", EINVAL, 1, "A", "A"}));

// "{.1B}$)C" is the designation.
INSTANTIATE_TEST_SUITE_P(
    ISO2022KR, IllegalInput,
    ::testing::Values(
        // Taken as meant: SO before the designation, a designation again,
        // controls and SPACE inside SO, CR and LF ending it.
        illegal_case{&iso2022kr_desc, "{.0E}0!{.0F}a", OK, 0, "가a", "가a"},
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.0E}0!{.1B}$)C0!", OK, 0, "가가", "가가"},
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.0E}0! 0!{.09}0!", OK, 0, "가 가\t가", "가 가\t가"},
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.0E}0!\n0!\r{.0E}0!", OK, 0, "가\n0!\r가", "가\n0!\r가"},
        // Another escape sequence is illegal as a whole; an ESC that begins
        // none is illegal alone.
        illegal_case{&iso2022kr_desc, "{.1B}$)Aabc", EILSEQ, 0, "IL--1BIL--24IL--29IL--41abc", "?abc"},
        illegal_case{&iso2022kr_desc, "{.1B}(Bx", EILSEQ, 0, "IL--1BIL--28IL--42x", "?x"},
        illegal_case{&iso2022kr_desc, "{.1B}\nx", EILSEQ, 0, "IL--1B\nx", "?\nx"},
        illegal_case{&iso2022kr_desc, "a{.1B}$)", EINVAL, 1, "a", "a"},
        illegal_case{&iso2022kr_desc, "a{.1B}(", EINVAL, 1, "a", "a"},
        // Bytes above 0x7F are illegal alone, in either shift state.
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.B0}{.A1}a", EILSEQ, 4, "IL--B0IL--A1a", "??a"},
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.0E}0{.B0}0!", EILSEQ, 5, "IL--30IL--B0가", "??가"},
        // A first byte without its second: alone, the next byte read again.
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.0E}0\n", EILSEQ, 5, "IL--30\n", "?\n"},
        // Unassigned: the 2002 addition, a user-defined row.
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.0E}\"h0!", EILSEQ, 5, "IL--22IL--68가", "?가"},
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.0E}I!", EILSEQ, 5, "IL--49IL--21", "?"},
        illegal_case{&iso2022kr_desc, "{.1B}$)C{.0E}0", EINVAL, 5, "", ""}));

} // namespace
