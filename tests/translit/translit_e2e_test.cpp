// The transliteration library seen through the module: UCS-2LE text with
// characters EUC-KR lacks, converted with ICV_TRANSLITERATE by a module built
// to load the library from the build tree.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <icv/flags.h>
#include <icv/module.h>

namespace {

std::string ucs2le(const std::u16string &text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

std::string hex_bytes(const std::string &s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : s) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct conversion {
    size_t result;
    int error;
    std::string out;
    size_t in_left;
};

conversion convert(int flags, const std::string &in, size_t room) {
    void *cd = _icv_open_attr(flags, nullptr);
    EXPECT_NE(cd, reinterpret_cast<void *>(-1));
    std::string buf(room, '\0');
    char *inp = const_cast<char *>(in.data());
    size_t in_left = in.size();
    char *outp = buf.data();
    size_t out_left = buf.size();
    errno = 0;
    conversion c;
    c.result = _icv_iconv(cd, &inp, &in_left, &outp, &out_left);
    c.error = errno;
    c.out.assign(buf.data(), outp);
    c.in_left = in_left;
    _icv_close(cd);
    return c;
}

// EUC-KR bytes of the filler sequences the library gives.
const std::string DDOM = "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1"; // U+B620
const std::string KEUJ = "\xA4\xD4\xA4\xBB\xA4\xD1\xA4\xB8"; // U+D082
const std::string GAGG = "\xA4\xD4\xA4\xA1\xA4\xBF\xA4\xA2"; // U+AC02

struct e2e_case {
    const char *name;
    int flags;
    std::u16string in;
    std::string out;
    size_t result; // the non-identical count: 2 input bytes per character
};

// Failure messages name the case, not its bytes.
void PrintTo(const e2e_case &c, std::ostream *os) {
    *os << c.name;
}

class TranslitThroughModule : public ::testing::TestWithParam<e2e_case> {};

TEST_P(TranslitThroughModule, ConvertsAndCounts) {
    const e2e_case &c = GetParam();
    const conversion got = convert(c.flags, ucs2le(c.in), 256);
    EXPECT_EQ(got.result, c.result) << c.name << " errno " << got.error;
    EXPECT_EQ(hex_bytes(got.out), hex_bytes(c.out)) << c.name;
    EXPECT_EQ(got.in_left, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslitThroughModule,
    ::testing::Values(
        // SSYA (U+C330) has a code of its own in row C9: converted, not
        // counted.
        e2e_case{"syllables_outside_ksx1001", ICV_TRANSLITERATE,
                 u"A\uB620B\uD082\uC330\uAC02",
                 "A" + DDOM + "B" + KEUJ + "\xC9\xFB" + GAGG, 6},
        e2e_case{"without_the_flag", 0, u"\uB620\uD082", "??", 4},
        e2e_case{"hex_wins_over_transliteration",
                 ICV_TRANSLITERATE | ICV_NON_ID_REPLACE_HEX, u"\uB620\uD082",
                 "NI--20NI--B6NI--82NI--D0", 4},
        e2e_case{"discard_wins_over_transliteration",
                 ICV_TRANSLITERATE | ICV_NON_ID_DISCARD, u"x\uB620y", "xy", 2},
        e2e_case{"look_alike_and_diacritic", ICV_TRANSLITERATE,
                 u"\u2014caf\u00E9", std::string("\xA1\xAA") + "cafe", 4},
        // The library declines unassigned characters: default replacement.
        e2e_case{"declined_falls_back", ICV_TRANSLITERATE, u"\u0378", "?", 2}),
    [](const ::testing::TestParamInfo<e2e_case> &info) {
        return std::string(info.param.name);
    });

// The eight bytes of a syllable's sequence are written whole or not at all.
TEST(TranslitThroughModuleRoom, SequenceNeedsRoomForAllEightBytes) {
    const std::string in = ucs2le(u"\uB620");
    const conversion short_room = convert(ICV_TRANSLITERATE, in, 7);
    EXPECT_EQ(short_room.result, static_cast<size_t>(-1));
    EXPECT_EQ(short_room.error, E2BIG);
    EXPECT_EQ(short_room.out, "");
    EXPECT_EQ(short_room.in_left, in.size());

    const conversion exact = convert(ICV_TRANSLITERATE, in, 8);
    EXPECT_EQ(exact.result, 2u);
    EXPECT_EQ(hex_bytes(exact.out), hex_bytes(DDOM));
}

// Switched on by control request after a plain open, as iconvctl users do.
TEST(TranslitThroughModuleControl, EnabledAfterOpen) {
    void *cd = _icv_open(nullptr);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    int on = 1;
    ASSERT_EQ(_icv_iconvctl(cd, ICV_CTL_SET_TRANSLITERATE, &on), 0);
    const std::string in = ucs2le(u"\uD082");
    char *inp = const_cast<char *>(in.data());
    size_t in_left = in.size();
    char buf[16];
    char *outp = buf;
    size_t out_left = sizeof buf;
    EXPECT_EQ(_icv_iconv(cd, &inp, &in_left, &outp, &out_left), 2u);
    EXPECT_EQ(hex_bytes(std::string(buf, outp)), hex_bytes(KEUJ));
    _icv_close(cd);
}

} // namespace
