// The UTF-16 unit in its three forms and UCS-2BE: surrogate pairs, lone
// surrogates, pairs cut by the end of the input, and what a byte-order mark
// does in each form, read and written; the UCS-2 forms' rules in either
// byte order; and the values each Unicode unit accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <icv/flags.h>
#include <icv/generic_iconv.h>

#include "unicode_suite.h"

namespace unicode_test {
namespace {

constexpr unicode_form LE = unicode_form::utf16le, BE = unicode_form::utf16be,
                       U16 = unicode_form::utf16;

class Utf16Conversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(Utf16Conversion, FollowsTheFormsRules) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Reading, Utf16Conversion,
    ::testing::Values(
        // pairs and the edges of the planes
        read_case(LE, LE, "A{1F600}B", "A{1F600}B"),
        read_case(BE, BE, "A{1F600}B", "A{1F600}B"),
        read_case(LE, LE, "{D7FF}{E000}{FFFD}{FFFE}{FFFF}{10000}{10FFFF}",
                  "{D7FF}{E000}{FFFD}{FFFE}{FFFF}{10000}{10FFFF}"),
        // a lone surrogate is two illegal bytes; the unit after it is read
        // on its own
        read_case(LE, LE, "A{D800}B", "A", 0, EILSEQ, 2),
        read_case(BE, BE, "A{DFFF}", "A", 0, EILSEQ, 2),
        read_case(LE, LE, "A{D800}B", "A{FFFD}B", ICV_REPLACE_INVALID),
        read_case(LE, LE, "{DC00}A", "{FFFD}A", ICV_REPLACE_INVALID),
        read_case(LE, LE, "{DBFF}{DBFF}{DFFF}", "{FFFD}{10FFFF}", ICV_REPLACE_INVALID),
        read_case(LE, LE, "{DC00}{D800}{DC00}", "{FFFD}{10000}", ICV_REPLACE_INVALID),
        read_case(LE, LE, "A{D800}B", "AIL--00IL--D8B", ICV_ILLEGAL_REPLACE_HEX),
        read_case(BE, BE, "A{D800}B", "AIL--D8IL--00B", ICV_ILLEGAL_REPLACE_HEX),
        read_case(U16, LE, "{FEFF}{DC00}A", "{FFFD}A", ICV_REPLACE_INVALID),
        // a high surrogate with two or three bytes left, or one byte left
        read_case(LE, LE, "A{D83D}", "A", 0, EINVAL, 2),
        read_case(LE, LE, "A{D83D}{.00}", "A", 0, EINVAL, 2),
        read_case(BE, BE, "A{DBFF}{.DC}", "A", 0, EINVAL, 2),
        read_case(LE, LE, "A{.41}", "A", 0, EINVAL, 2),
        read_case(LE, LE, "{D800}{D800}", "{FFFD}", ICV_REPLACE_INVALID, EINVAL, 2),
        read_case(U16, LE, "{FEFF}{D83D}", "", 0, EINVAL, 2),
        read_case(U16, LE, "{.FF}", "", 0, EINVAL, 0),
        // UTF-16LE and UTF-16BE: a mark of their own order at the very
        // start is dropped; the other order's is U+FFFE, a character
        read_case(LE, LE, "{FEFF}A{FEFF}", "A{FEFF}"),
        read_case(BE, BE, "{FEFF}A{FEFF}", "A{FEFF}"),
        read_case(LE, LE, "{FEFF}{FEFF}", "{FEFF}"),
        read_case(LE, BE, "{FEFF}", "{FFFE}"),
        read_case(BE, LE, "{FEFF}", "{FFFE}"),
        read_case(LE, LE, "{D800}{FEFF}", "{FFFD}{FEFF}", ICV_REPLACE_INVALID),
        // UTF-16: big-endian without a mark; a mark at the very start
        // decides and is consumed, elsewhere it is U+FEFF
        read_case(U16, BE, "A{1F600}", "A{1F600}"),
        read_case(U16, LE, "{FEFF}A{1F600}", "A{1F600}"),
        read_case(U16, BE, "{FEFF}A{1F600}", "A{1F600}"),
        read_case(U16, LE, "{FEFF}A{FEFF}B", "A{FEFF}B"),
        read_case(U16, LE, "{FEFF}{FEFF}", "{FEFF}"),
        read_case(U16, BE, "{FFFE}A", "{4100}"),
        read_case(U16, BE, "A{FEFF}", "A{FEFF}"),
        read_case(U16, BE, "A{FFFE}", "A{FFFE}"),
        read_case(U16, LE, "{FEFF}", ""),
        // the checkpoint: hex restore reads the mark ahead, rolls back,
        // and the plain read finds the state the first read found
        read_case(LE, LE, "{FEFF}A", "A", ICV_ILLEGAL_RESTORE_HEX),
        read_case(U16, LE, "{FEFF}A{FEFF}", "A{FEFF}", ICV_ILLEGAL_RESTORE_HEX),
        read_case(U16, LE, "{FEFF}IL--41", "{.41}", ICV_ILLEGAL_RESTORE_HEX)));

INSTANTIATE_TEST_SUITE_P(
    Writing, Utf16Conversion,
    ::testing::Values(
        write_case(LE, "A{1F600}{FEFF}", LE, "A{1F600}{FEFF}"),
        write_case(BE, "A{1F600}{FEFF}", BE, "A{1F600}{FEFF}"),
        write_case(LE, "{10FFFF}{10000}{FFFF}", LE, "{10FFFF}{10000}{FFFF}"),
        // UTF-16 writes its mark once, before the first character, then
        // little-endian; nothing at all for no characters
        write_case(U16, "A{1F600}B", LE, "{FEFF}A{1F600}B"),
        write_case(U16, "{1F600}", LE, "{FEFF}{1F600}"),
        write_case(U16, "{FEFF}{FEFF}A", LE, "{FEFF}{FEFF}A"),
        write_case(U16, "", LE, ""),
        write_case(unicode_form::ucs2be, "A가{FEFF}", unicode_form::ucs2be, "A가{FEFF}"),
        // UTF-8 from UTF-16: the shortest form at each length's edges
        read_case(LE, LE, "{7F}{80}{7FF}{800}{FFFF}{10000}{10FFFF}",
                  "{7F}{80}{7FF}{800}{FFFF}{10000}{10FFFF}")));

// A reset starts input and output again: the input's mark decides the
// order afresh, and the next character written gets a mark, as the host's
// iconv writes it.
TEST(Utf16Reset, StartsInputAndOutputAgain) {
    restore_test::record st = restore_test::make_record(&utf16_desc, &utf16_desc);
    std::string out;
    for (std::string in : {std::string("\xFF\xFE" "A\0", 4), std::string("\xFE\xFF\0B", 4)}) {
        char buf[16];
        char *ip = in.data(), *op = buf;
        size_t il = in.size(), ol = sizeof buf;
        ASSERT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), 0u) << show(in);
        ASSERT_EQ(_generic_iconv(st.get(), nullptr, nullptr, &op, &ol), 0u);
        out.append(buf, op);
    }
    EXPECT_EQ(show(out), show(icv_test::utf16le("{FEFF}A{FEFF}B")));
}

// UCS-2BE reads every unit exactly as UCS-2LE reads the same unit in
// little-endian order (the mark dropped anywhere, U+FFFE, U+FFFF and
// surrogates illegal), and writes it big-endian.
TEST(Ucs2Be, ReadsAndWritesEveryUnitAsUcs2LeInTheOtherOrder) {
    restore_test::record be = restore_test::make_record(&ucs2be_desc, &ucs2be_desc);
    restore_test::record le = restore_test::make_record(&ucs2le_desc, &ucs2le_desc);
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const char be_bytes[2] = {static_cast<char>(unit >> 8), static_cast<char>(unit)};
        const char le_bytes[2] = {be_bytes[1], be_bytes[0]};
        uint32_t be_inc = 0x12345678, le_inc = 0x12345678;
        be->errnum = le->errnum = 0;
        int rb = ucs2be_desc.read_char(be.get(), be_bytes, 2, &be_inc);
        int rl = ucs2le_desc.read_char(le.get(), le_bytes, 2, &le_inc);
        ASSERT_EQ(rb, rl) << std::hex << unit;
        ASSERT_EQ(be->errnum, le->errnum) << std::hex << unit;
        ASSERT_EQ(be_inc, le_inc) << std::hex << unit;
        char out[4] = {};
        ASSERT_EQ(ucs2be_desc.output_char(be.get(), unit, out, sizeof out), 2);
        ASSERT_EQ(std::string(out, 2), std::string(be_bytes, 2)) << std::hex << unit;
    }
    EXPECT_EQ(ucs2be_desc.inc_to_ucs4, ucs2le_desc.inc_to_ucs4);
    EXPECT_EQ(ucs2be_desc.ucs4_to_inc, ucs2le_desc.ucs4_to_inc);
}

// UTF-8, UTF-16 and UTF-32 take exactly the scalar values, noncharacters
// included; what their readers form comes back as the same value.
class ScalarValues : public ::testing::TestWithParam<unicode_form> {};

TEST_P(ScalarValues, AreTheCharactersOfTheForm) {
    const encoding_desc *d = icv_test::form_desc(GetParam());
    const struct {
        uint32_t value;
        bool scalar;
    } cases[] = {{0, true},          {0x7F, true},       {0xD7FF, true},
                 {0xD800, false},    {0xDBFF, false},    {0xDC00, false},
                 {0xDFFF, false},    {0xE000, true},     {0xFDD0, true},
                 {0xFEFF, true},     {0xFFFE, true},     {0xFFFF, true},
                 {0x10000, true},    {0x1FFFE, true},    {0x10FFFF, true},
                 {0x110000, false},  {ICV_INC_NONE, false}};
    for (const auto &c : cases) {
        uint32_t inc = 0xDEAD;
        EXPECT_EQ(d->ucs4_to_inc(&inc, &c.value, 4), c.scalar ? 4 : 0) << std::hex << c.value;
        EXPECT_EQ(inc, c.scalar ? c.value : 0xDEADu) << std::hex << c.value;
        uint32_t ucs4 = 0xDEAD;
        size_t len = 0;
        EXPECT_EQ(d->inc_to_ucs4(&ucs4, &len, c.value) > 0, c.scalar) << std::hex << c.value;
        if (c.scalar) {
            EXPECT_EQ(ucs4, c.value);
            EXPECT_EQ(len, 4u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ScalarValues,
                         ::testing::Values(unicode_form::utf8, unicode_form::utf16,
                                           unicode_form::utf16le, unicode_form::utf16be,
                                           unicode_form::utf32, unicode_form::utf32le,
                                           unicode_form::utf32be),
                         [](const auto &info) {
                             std::string n = icv_test::form_name(info.param);
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

} // namespace
} // namespace unicode_test
