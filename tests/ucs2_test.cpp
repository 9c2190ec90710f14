// The UCS-2 unit through its descriptor: reader and writer rules, the
// byte-order state, and the UCS-4 conversions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <icv/encoding.h>
#include <icv/generic_iconv.h>

namespace {

// Checks the little-endian UCS-2 unit by calling the functions of its descriptor directly, not
// through the conversion loop. The reader and writer tests share a conversion record that the
// fixture opens with this unit on both sides and closes after each test, so byte-order state and
// errnum don't carry over between tests. The UCS-4 and hex digit tests need no record, as those
// functions take only values. Together they follow a character from bytes to its internal value,
// on to UCS-4 and back.
class Ucs2Unit : public ::testing::Test {
  protected:
    void SetUp() override {
        st.from_enc = &ucs2le_desc;
        st.to_enc = &ucs2le_desc;
        ASSERT_EQ(_generic_iconv_open(&st), 1);
    }
    void TearDown() override { _generic_iconv_close(&st); }
    conv_state st{};
};

struct read_case {
    const char *name;
    std::string input;
    // Bytes consumed: an illegal unit still reports its 2 bytes along with EILSEQ, while an
    // incomplete one reports 0 with EINVAL.
    int ret;
    int err;
    uint32_t inc; // only checked when err is 0
};

class Ucs2Read : public Ucs2Unit,
                 public ::testing::WithParamInterface<read_case> {};

TEST_P(Ucs2Read, FollowsTheReaderRules) {
    const auto &c = GetParam();
    // No row expects this value, so finding it afterwards proves that a failed read left inc
    // alone.
    uint32_t inc = 0x12345678;
    int r = ucs2le_desc.read_char(&st, c.input.data(), c.input.size(), &inc);
    EXPECT_EQ(r, c.ret) << c.name;
    EXPECT_EQ(st.errnum, c.err) << c.name;
    if (c.err == 0)
        EXPECT_EQ(inc, c.inc) << c.name;
    else
        EXPECT_EQ(inc, 0x12345678u) << c.name << ": inc stored on error";
}

// Inputs holding a zero byte need an explicit length, since building a string from a plain literal
// stops at the first zero. Bytes 00 41 give 0x41 << 8 | 0x00 = 0x4100. Tests are named by index
// because the row names contain spaces, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ucs2Read,
    ::testing::Values(
        read_case{"A", std::string("\x41\x00", 2), 2, 0, 0x41},
        read_case{"byte order is little-endian", std::string("\x00\x41", 2),
                  2, 0, 0x4100},
        read_case{"BOM is dropped", "\xFF\xFE", 2, 0, 0xFFFFFFFF},
        read_case{"U+FFFE is illegal", "\xFE\xFF", 2, EILSEQ, 0},
        read_case{"U+FFFF is illegal", "\xFF\xFF", 2, EILSEQ, 0},
        read_case{"U+D7FF is valid", "\xFF\xD7", 2, 0, 0xD7FF},
        read_case{"U+E000 is valid", std::string("\x00\xE0", 2), 2, 0,
                  0xE000},
        read_case{"U+FFFD is valid", "\xFD\xFF", 2, 0, 0xFFFD},
        read_case{"U+D800 is illegal", std::string("\x00\xD8", 2), 2, EILSEQ,
                  0},
        read_case{"U+DFFF is illegal", "\xFF\xDF", 2, EILSEQ, 0},
        read_case{"one byte left", "\x41", 0, EINVAL, 0},
        read_case{"NUL", std::string("\x00\x00", 2), 2, 0, 0},
        read_case{"only two bytes are taken",
                  std::string("\x41\x00\x42\x00", 4), 2, 0, 0x41}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST_F(Ucs2Unit, ShortReadDoesNotFixTheByteOrder) {
    uint32_t inc;
    ASSERT_EQ(ucs2le_desc.read_char(&st, "\x41", 1, &inc), 0);
    uint32_t word;
    std::memcpy(&word, st.from_enc_udata, 4);
    // Only the low 12 bits are compared, so the test says nothing about the rest of the word.
    EXPECT_EQ(word & 0xFFF, 0u);
    ASSERT_EQ(ucs2le_desc.read_char(&st, "\x41\x00", 2, &inc), 2);
    std::memcpy(&word, st.from_enc_udata, 4);
    EXPECT_EQ(word & 0xFFF, 0x111u) << "assigned, little-endian, no mark due";
}

// 0x3042 goes out low byte first, as 42 then 30.
TEST_F(Ucs2Unit, WriterUsesTwoBytesLittleEndianAndNoMark) {
    char out[4] = {0, 0, 0, 0};
    EXPECT_EQ(ucs2le_desc.output_char(&st, 0x3042, out, 1), 0);
    EXPECT_EQ(st.errnum, E2BIG);
    EXPECT_EQ(out[0], 0) << "a refused write writes nothing";
    st.errnum = 0;
    EXPECT_EQ(ucs2le_desc.output_char(&st, 0x3042, out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "\x42\x30");
    // The writer does no range check: 0x12345 is cut to 0x2345 and written as 45 23. Values above
    // 0xFFFF have to be refused earlier, by ucs4_to_inc.
    EXPECT_EQ(ucs2le_desc.output_char(&st, 0x12345, out, 4), 2)
        << "only the low 16 bits are written";
    EXPECT_EQ(std::string(out, 2), "\x45\x23");
}

struct ucs4_case {
    uint32_t ucs4;
    int ret;
};

class Ucs4ToUcs2 : public ::testing::TestWithParam<ucs4_case> {};

TEST_P(Ucs4ToUcs2, MapsTheBmpOnly) {
    // 0xDEAD lies in the surrogate range, so no accepted value can be mistaken for it.
    uint32_t inc = 0xDEAD;
    uint32_t u = GetParam().ucs4;
    EXPECT_EQ(ucs2le_desc.ucs4_to_inc(&inc, &u, 4), GetParam().ret)
        << std::hex << u;
    EXPECT_EQ(inc, GetParam().ret ? u : 0xDEADu) << std::hex << u;
}

// U+FEFF converts like any other character here, although the reader drops it as a mark.
INSTANTIATE_TEST_SUITE_P(Cases, Ucs4ToUcs2,
                         ::testing::Values(ucs4_case{0xFFFD, 4},
                                           ucs4_case{0xFEFF, 4},
                                           ucs4_case{0x0000, 4},
                                           ucs4_case{0xFFFE, 0},
                                           ucs4_case{0x10000, 0},
                                           ucs4_case{0xDC00, 0},
                                           ucs4_case{0xD800, 0}));

// 0xFFFFFFFF is what the reader stores for a dropped mark; converting it must fail and leave u as
// it was.
TEST(Ucs2ToUcs4, BomIncHasNoValue) {
    uint32_t u = 7;
    size_t len = 0;
    EXPECT_EQ(ucs2le_desc.inc_to_ucs4(&u, &len, 0xFFFFFFFF), -1);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(ucs2le_desc.inc_to_ucs4(&u, &len, 0xFFFD), 4);
    EXPECT_EQ(u, 0xFFFDu);
    EXPECT_EQ(len, 4u);
}

// The rejected characters '/', ':', '@' and '`' sit right beside the digit and letter ranges, to
// catch off-by-one bounds.
TEST(Ucs2Hex, DigitsOfBothCases) {
    const struct {
        uint32_t inc;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'a', 10}, {'F', 15},
                 {'f', 15}, {'G', -1}, {'g', -1}, {'/', -1}, {':', -1},
                 {'@', -1}, {'`', -1}, {0xFF10, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(ucs2le_desc.hex_to_int(c.inc), c.value) << c.inc;
}

} // namespace
