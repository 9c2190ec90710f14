// The one-shot string conversion: NUL handling, the flags it keeps, a cut-off
// last unit, running out of room, and a NULL input array.
#include <gtest/gtest.h>

#include "flags_support.h"

namespace flags_test {
namespace {

// One row drives one _icv_iconvstr call. Sizes are in bytes: room is the output capacity offered,
// in_left the input expected to remain afterwards. With null_input the array pointer is null, but
// the length still comes from in.
struct str_case {
    const char *name;
    std::string in;
    bool null_input;
    uint32_t flags;
    size_t room;
    size_t ret;
    int err; // checked only on failure
    std::string out;
    size_t in_left;
};

// Eight bytes with the NUL unit at offset 4, so a stop in front of it leaves 4. ODD is five bytes:
// two whole units and half of a third.
const std::string ABNULC = ucs2le("AB{0}C");
const std::string ODD = ucs2le("AB") + "C";

// ret counts U+00E9 as 2 and illegal units as nothing. With all flag bits set, U+D800 and U+00E9
// both become "?" instead of vanishing, the NUL is skipped, and ret is 2. In
// RoomExhaustedInsideHangul, A takes one of the two output bytes and the syllable needs two, so
// its 2 input bytes stay unread.
const str_case STR_CASES[] = {
    {"StopsAtNulWithoutConsumingIt", ABNULC, false, 0, 16, 0, 0, "AB", 4},
    {"IgnoreNulSkipsIt", ABNULC, false, ICV_IGNORE_NUL, 16, 0, 0, "ABC", 0},
    {"NulFirstConvertsNothing", ucs2le("{0}A"), false, 0, 16, 0, 0, "", 4},
    {"NulStopWithOutputExactlyFull", ABNULC, false, 0, 2, 0, 0, "AB", 4},
    {"EmptyInput", "", false, 0, 16, 0, 0, "", 0},
    {"NonIdenticalCounted", ucs2le("A{00E9}B"), false, 0, 16, 2, 0, "A?B", 0},
    {"AllFlagsKeepOnlyLowTwo",
     ucs2le("A{D800}{00E9}{0}B"), false, 0xFFFFFFFF, 16, 2, 0, "A??B", 0},
    {"IllegalDiscardDropped", ucs2le("A{D800}B"), false, ICV_ILLEGAL_DISCARD, 16, FAILED,
     EILSEQ, "A", 4},
    {"IllegalHexDropped", ucs2le("A{D800}B"), false, ICV_ILLEGAL_REPLACE_HEX, 16, FAILED,
     EILSEQ, "A", 4},
    {"NonIdDiscardDropped", ucs2le("A{00E9}"), false, ICV_NON_ID_DISCARD, 16, 2, 0, "A?", 0},
    {"TransliterateDropped", ucs2le("A{00E9}"), false, ICV_TRANSLITERATE, 16, 2, 0, "A?", 0},
    {"IllegalNoFlagStops", ucs2le("A{D800}B"), false, 0, 16, FAILED, EILSEQ, "A", 4},
    {"IllegalReplaceInvalid", ucs2le("A{DBFF}B"), false, ICV_REPLACE_INVALID, 16, 0, 0,
     "A?B", 0},
    {"OddTrailingByteEinval", ODD, false, 0, 16, FAILED, EINVAL, "AB", 1},
    {"OddTrailingByteReplaced", ODD, false, ICV_REPLACE_INVALID, 16, 0, 0, "AB?", 0},
    {"OddTrailingByteAllFlags", ODD, false, 0xFFFFFFFF, 16, 0, 0, "AB?", 0},
    {"OddSingleByteReplaced", "\x41", false, ICV_REPLACE_INVALID, 16, 0, 0, "?", 0},
    {"RoomExhausted", ucs2le("ABC"), false, 0, 2, FAILED, E2BIG, "AB", 2},
    {"RoomExhaustedInsideHangul", ucs2le("A{AC00}"), false, 0, 2, FAILED, E2BIG, "A", 2},
    {"RoomExhaustedBeforeOddByte", ODD, false, ICV_REPLACE_INVALID, 2, FAILED, E2BIG, "AB", 1},
    {"NullInputArray", ucs2le("AB"), true, 0, 16, 0, 0, "", 4},
};

void PrintTo(const str_case &c, std::ostream *os) { *os << c.name; }

class IconvStr : public ::testing::TestWithParam<str_case> {};

TEST_P(IconvStr, ConvertsOneStringInOneCall) {
    const auto &c = GetParam();
    // Guard bytes after the room let a small overrun land inside the vector, where the last loop
    // finds it.
    std::vector<char> out(c.room + icv_test::GUARD_LEN, icv_test::GUARD_BYTE);
    size_t in_left = c.in.size();
    size_t room = c.room;
    errno = 0;
    size_t ret = _icv_iconvstr(c.null_input ? nullptr : c.in.data(), &in_left, out.data(),
                               &room, static_cast<int>(c.flags));
    // Saved at once, because the assertions below may change errno.
    int err = errno;
    EXPECT_EQ(ret, c.ret) << c.name;
    if (c.ret == FAILED) {
        EXPECT_STREQ(errno_name(err), errno_name(c.err)) << c.name;
    }
    EXPECT_EQ(in_left, c.in_left) << c.name << ": input count left";
    // The call turns room from capacity into bytes left. A larger value would make the subtraction
    // below wrap around, so the test ends here.
    ASSERT_LE(room, c.room) << c.name;
    size_t written = c.room - room;
    EXPECT_EQ(show(std::string(out.data(), written)), show(c.out)) << c.name;
    for (size_t i = c.room; i < out.size(); ++i)
        EXPECT_EQ(out[i], icv_test::GUARD_BYTE)
            << c.name << ": byte " << i << " written past the room";
}

// Row names become test names unaltered, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, IconvStr, ::testing::ValuesIn(STR_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace flags_test
