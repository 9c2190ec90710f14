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

#include "../support/stream.h"
#include "../support/text.h"

namespace {

using icv_test::show;
using icv_test::ucs2le;

// One guarded call on a fresh handle with the flags.
icv_test::call_result convert(int flags, const std::string &in, size_t room) {
    void *cd = _icv_open_attr(flags, nullptr);
    EXPECT_NE(cd, reinterpret_cast<void *>(-1));
    icv_test::call_result r = icv_test::call(cd, icv_test::via_module, in, room);
    _icv_close(cd);
    EXPECT_EQ(r.problem, "") << show(in) << " with flags " << flags << ", room " << room;
    return r;
}

// EUC-KR bytes of the filler sequences the library gives.
const std::string DDOM = "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1"; // U+B620
const std::string KEUJ = "\xA4\xD4\xA4\xBB\xA4\xD1\xA4\xB8"; // U+D082
const std::string GAGG = "\xA4\xD4\xA4\xA1\xA4\xBF\xA4\xA2"; // U+AC02

struct e2e_case {
    const char *name;
    int flags;
    const char *in; // test text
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
    const std::string in = ucs2le(c.in);
    const icv_test::call_result got = convert(c.flags, in, 256);
    EXPECT_EQ(got.ret, c.result) << c.name << " errno " << got.err;
    EXPECT_EQ(show(got.out), show(c.out)) << c.name;
    EXPECT_EQ(got.consumed, in.size()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslitThroughModule,
    ::testing::Values(
        // SSYA (U+C330) has a code of its own in row C9: converted, not
        // counted.
        e2e_case{"syllables_outside_ksx1001", ICV_TRANSLITERATE,
                 "A{B620}B{D082}{C330}{AC02}",
                 "A" + DDOM + "B" + KEUJ + "\xC9\xFB" + GAGG, 6},
        e2e_case{"without_the_flag", 0, "{B620}{D082}", "??", 4},
        e2e_case{"hex_wins_over_transliteration",
                 ICV_TRANSLITERATE | ICV_NON_ID_REPLACE_HEX, "{B620}{D082}",
                 "NI--20NI--B6NI--82NI--D0", 4},
        e2e_case{"discard_wins_over_transliteration",
                 ICV_TRANSLITERATE | ICV_NON_ID_DISCARD, "x{B620}y", "xy", 2},
        e2e_case{"look_alike_and_diacritic", ICV_TRANSLITERATE,
                 "{2014}caf{00E9}", std::string("\xA1\xAA") + "cafe", 4},
        // The library declines unassigned characters: default replacement.
        e2e_case{"declined_falls_back", ICV_TRANSLITERATE, "{0378}", "?", 2}),
    [](const ::testing::TestParamInfo<e2e_case> &info) {
        return std::string(info.param.name);
    });

// The eight bytes of a syllable's sequence are written whole or not at all.
TEST(TranslitThroughModuleRoom, SequenceNeedsRoomForAllEightBytes) {
    const std::string in = ucs2le("{B620}");
    const icv_test::call_result short_room = convert(ICV_TRANSLITERATE, in, 7);
    EXPECT_EQ(short_room.ret, static_cast<size_t>(-1));
    EXPECT_EQ(short_room.err, E2BIG);
    EXPECT_EQ(short_room.out, "");
    EXPECT_EQ(short_room.consumed, 0u);

    const icv_test::call_result exact = convert(ICV_TRANSLITERATE, in, 8);
    EXPECT_EQ(exact.ret, 2u);
    EXPECT_EQ(show(exact.out), show(DDOM));
}

// Switched on by control request after a plain open, as iconvctl users do.
TEST(TranslitThroughModuleControl, EnabledAfterOpen) {
    void *cd = _icv_open(nullptr);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    int on = 1;
    ASSERT_EQ(_icv_iconvctl(cd, ICV_CTL_SET_TRANSLITERATE, &on), 0);
    const std::string in = ucs2le("{D082}");
    char *inp = const_cast<char *>(in.data());
    size_t in_left = in.size();
    char buf[16];
    char *outp = buf;
    size_t out_left = sizeof buf;
    EXPECT_EQ(_icv_iconv(cd, &inp, &in_left, &outp, &out_left), 2u);
    EXPECT_EQ(show(std::string(buf, outp)), show(KEUJ));
    _icv_close(cd);
}

} // namespace
