// The EUC-KR unit: reader and writer rules, the mapping to and from UCS-4
// with the user-defined rows, every UCS-2 code unit through the module, and
// a cross-check of the standard characters against the host's iconv(3).
#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <icv/encoding.h>
#include <icv/generic_iconv.h>
#include <icv/module.h>

#include "support/stream.h"
#include "support/text.h"

namespace {

using icv_test::show;

// The UCS-2LE unit `u` alone through one guarded call on a fresh handle.
icv_test::call_result convert_unit(uint32_t u) {
    std::string in;
    icv_test::put_ucs2le(in, u);
    void *cd = _icv_open(nullptr);
    icv_test::call_result r = icv_test::call(cd, icv_test::via_module, in, 4096);
    _icv_close(cd);
    return r;
}

struct read_case {
    std::string input;
    int ret;
    int err;
    uint32_t inc;
};

class EuckrRead : public ::testing::TestWithParam<read_case> {};

TEST_P(EuckrRead, FollowsTheReaderRules) {
    const auto &c = GetParam();
    conv_state st{};
    uint32_t inc = 0x12345678;
    int r = euckr_desc.read_char(&st, c.input.data(), c.input.size(), &inc);
    EXPECT_EQ(r, c.ret) << show(c.input);
    EXPECT_EQ(st.errnum, c.err) << show(c.input);
    EXPECT_EQ(inc, c.err ? 0x12345678u : c.inc) << show(c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EuckrRead,
    ::testing::Values(read_case{"A", 1, 0, 0x41},
                      read_case{std::string(1, '\0'), 1, 0, 0},
                      read_case{"\xB0\xA1", 2, 0, 0xB0A1},
                      read_case{"\xB0\xA1\x41", 2, 0, 0xB0A1},
                      read_case{"\xC9\xA1", 2, 0, 0xC9A1},
                      read_case{"\xA2\xE8", 2, 0, 0xA2E8}, // empty cell, read
                      // only a lead byte at the end may still complete
                      read_case{"\xB0", 0, EINVAL, 0},
                      read_case{"\xFE", 0, EINVAL, 0},
                      // a byte that never starts a character: one byte,
                      // at once, also at the end
                      read_case{"\x80", 1, EILSEQ, 0},
                      read_case{"\xA0", 1, EILSEQ, 0},
                      read_case{"\xFF", 1, EILSEQ, 0},
                      read_case{"\x80\x41", 1, EILSEQ, 0},
                      read_case{"\xFF\xA1", 1, EILSEQ, 0},
                      read_case{"\xA0\xA1", 1, EILSEQ, 0},
                      read_case{"\x8E\xA1", 1, EILSEQ, 0},
                      // a lead byte before ASCII is the lead alone, so the
                      // ASCII byte is read again as itself
                      read_case{"\xB0\x41", 1, EILSEQ, 0},
                      read_case{"\xB0\x0A", 1, EILSEQ, 0},
                      read_case{std::string("\xB0\x00", 2), 1, EILSEQ, 0},
                      read_case{"\xFE\x7F", 1, EILSEQ, 0},
                      // a lead byte before 80-A0 or FF is both bytes
                      read_case{"\xB0\x80", 2, EILSEQ, 0},
                      read_case{"\xB0\xA0", 2, EILSEQ, 0},
                      read_case{"\xB0\xFF", 2, EILSEQ, 0},
                      read_case{"\xA1\xFF\x41", 2, EILSEQ, 0}));

TEST(EuckrWrite, WritesSignificantBytesAllOrNothing) {
    conv_state st{};
    char out[4] = {};
    EXPECT_EQ(euckr_desc.output_char(&st, 0xB0A1, out, 1), 0);
    EXPECT_EQ(st.errnum, E2BIG);
    EXPECT_EQ(out[0], 0);
    st.errnum = 0;
    EXPECT_EQ(euckr_desc.output_char(&st, 0xB0A1, out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "\xB0\xA1");
    EXPECT_EQ(euckr_desc.output_char(&st, 0, out, 1), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(euckr_desc.output_char(&st, 0x0100, out, 4), 2)
        << "zero bytes after the first significant one are written";
    EXPECT_EQ(std::string(out, 2), std::string("\x01\x00", 2));
}

struct map_case {
    uint32_t from;
    int ret;
    uint32_t to;
};

class UcsToEuckr : public ::testing::TestWithParam<map_case> {};

TEST_P(UcsToEuckr, Maps) {
    const auto &c = GetParam();
    uint32_t inc = 0xDEAD;
    EXPECT_EQ(euckr_desc.ucs4_to_inc(&inc, &c.from, 4), c.ret) << std::hex
                                                                << c.from;
    EXPECT_EQ(inc, c.ret ? c.to : 0xDEADu) << std::hex << c.from;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UcsToEuckr,
    ::testing::Values(
        map_case{0x41, 4, 0x41}, map_case{0x00, 4, 0x00},
        map_case{0xAC00, 4, 0xB0A1}, map_case{0x20AC, 4, 0xA2E6},
        map_case{0x00AE, 4, 0xA2E7}, map_case{0x00A1, 4, 0xA2AE},
        map_case{0xFFE6, 4, 0xA3DC}, map_case{0x3164, 4, 0xA4D4},
        map_case{0x3400, 4, 0xB0A1}, map_case{0x3D2D, 4, 0xC8FE},
        map_case{0xD79D, 4, 0xC8FE}, map_case{0xB894, 4, 0xC9FA},
        map_case{0xF900, 4, 0xCBD0}, map_case{0xF700, 4, 0xC9A1},
        map_case{0xF758, 4, 0xC9F9}, map_case{0xF759, 4, 0xC9FA},
        map_case{0xF75D, 4, 0xC9FE}, map_case{0xF75E, 4, 0xFEA1},
        map_case{0xF7BB, 4, 0xFEFE}, map_case{0xF7BC, 0, 0},
        map_case{0xF8FF, 0, 0}, map_case{0x0080, 0, 0},
        map_case{0x00A0, 0, 0}, map_case{0xFFE7, 0, 0},
        map_case{0x30FB, 0, 0}, map_case{0x3D2E, 0, 0},
        map_case{0xAC02, 0, 0}, map_case{0x10000, 0, 0},
        map_case{0x1AC00, 0, 0}, map_case{0xFFFFFFFF, 0, 0}));

class EuckrToUcs : public ::testing::TestWithParam<map_case> {};

TEST_P(EuckrToUcs, Maps) {
    const auto &c = GetParam();
    uint32_t u = 0xDEAD;
    size_t len = 0;
    EXPECT_EQ(euckr_desc.inc_to_ucs4(&u, &len, c.from), c.ret) << std::hex
                                                                << c.from;
    EXPECT_EQ(u, c.ret ? c.to : 0xDEADu) << std::hex << c.from;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EuckrToUcs,
    ::testing::Values(
        map_case{0x41, 4, 0x41}, map_case{0xB0A1, 4, 0xAC00},
        map_case{0xA2E6, 4, 0x20AC}, map_case{0xA4D4, 4, 0x3164},
        map_case{0xC9FA, 4, 0xB894}, map_case{0xC9FC, 4, 0xC3BC},
        map_case{0xC9FE, 4, 0xCB2C}, map_case{0xCBD0, 4, 0xF900},
        map_case{0xC9A1, 4, 0xF700}, map_case{0xC9F9, 4, 0xF758},
        map_case{0xFEA1, 4, 0xF75E}, map_case{0xFEFE, 4, 0xF7BB},
        map_case{0xA2E8, 0, 0}, map_case{0xADA1, 0, 0},
        map_case{0xC9A0, 0, 0}, map_case{0x1C9A1, 0, 0}));

// Expected kind of every UCS-2 unit, computed without the tables.
enum class kind { ascii, bom, illegal, user_defined, old_hangul, mapped, none };

uint16_t hangul_code(unsigned k) {
    return static_cast<uint16_t>(0xB0A1 + (k / 94) * 0x100 + k % 94);
}

TEST(EveryUcs2Unit, ConvertsAsItsKindSays) {
    std::map<kind, int> counts;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        icv_test::call_result r = convert_unit(u);
        kind k;
        if (u < 0x80)
            k = kind::ascii;
        else if (u == 0xFEFF)
            k = kind::bom;
        else if ((u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE)
            k = kind::illegal;
        else if (u >= 0xF700 && u <= 0xF7BB)
            k = kind::user_defined;
        else if (u >= 0x3400 && u <= 0x3D2D)
            k = kind::old_hangul;
        else if (r.out.size() == 2)
            k = kind::mapped;
        else
            k = kind::none;
        ++counts[k];
        std::string what = "U+" + std::to_string(u) + " -> " + show(r.out);
        ASSERT_EQ(r.problem, "") << what;
        switch (k) {
        case kind::ascii:
            ASSERT_EQ(r.ret, 0u) << what;
            ASSERT_EQ(r.out, std::string(1, static_cast<char>(u))) << what;
            break;
        case kind::bom:
            ASSERT_EQ(r.ret, 0u) << what;
            ASSERT_EQ(r.out, "") << what;
            ASSERT_EQ(r.consumed, 2u) << what;
            break;
        case kind::illegal:
            ASSERT_EQ(r.ret, static_cast<size_t>(-1)) << what;
            ASSERT_EQ(r.err, EILSEQ) << what;
            ASSERT_EQ(r.consumed, 0u) << what;
            ASSERT_EQ(r.out, "") << what;
            break;
        case kind::user_defined: {
            uint32_t n = u - 0xF700;
            uint32_t code = n < 94 ? 0xC9A1 + n : 0xFEA1 + n - 94;
            ASSERT_EQ(r.out, std::string({static_cast<char>(code >> 8),
                                          static_cast<char>(code & 0xFF)}))
                << what;
            break;
        }
        case kind::old_hangul: {
            uint16_t code = hangul_code(u - 0x3400);
            ASSERT_EQ(r.out, std::string({static_cast<char>(code >> 8),
                                          static_cast<char>(code & 0xFF)}))
                << what;
            break;
        }
        case kind::mapped: {
            ASSERT_EQ(r.ret, 0u) << what;
            auto lead = static_cast<unsigned char>(r.out[0]);
            auto trail = static_cast<unsigned char>(r.out[1]);
            ASSERT_TRUE(lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 &&
                        trail <= 0xFE)
                << what;
            ASSERT_NE(lead, 0xFE) << what;
            // Every mapped character reads back as itself.
            uint32_t back = 0;
            size_t len = 0;
            ASSERT_EQ(euckr_desc.inc_to_ucs4(&back, &len, lead << 8 | trail), 4)
                << what;
            ASSERT_EQ(back, u) << what;
            break;
        }
        case kind::none:
            ASSERT_EQ(r.ret, 2u) << what << ": counted as its two bytes";
            ASSERT_EQ(r.out, "?") << what;
            break;
        }
    }
    EXPECT_EQ(counts[kind::ascii], 128);
    EXPECT_EQ(counts[kind::bom], 1);
    EXPECT_EQ(counts[kind::illegal], 2048 + 2);
    EXPECT_EQ(counts[kind::user_defined], 188);
    EXPECT_EQ(counts[kind::old_hangul], 2350);
    // The standard characters and the five extra syllables.
    EXPECT_EQ(counts[kind::mapped], 8226 + 5);
}

// The standard part of the table against the host's EUC-KR converter. The
// host follows the 2002 edition and has no user-defined area, so some
// differences are expected; each is listed with its reason.
TEST(HostIconv, AgreesOnKsX1001) {
    iconv_t cd = iconv_open("EUC-KR", "UCS-2LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the host has no UCS-2LE to EUC-KR converter";
    std::set<uint32_t> only_ours, only_host, different;
    for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
        if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFEFF || u >= 0xFFFE)
            continue;
        std::string in;
        icv_test::put_ucs2le(in, u);
        icv_test::call_result ours = convert_unit(u);
        char buf[16];
        char *ip = in.data(), *op = buf;
        size_t il = in.size(), ol = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        bool host_ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
        std::string host(buf, op);
        bool ours_ok = ours.ret == 0;
        if (ours_ok && !host_ok)
            only_ours.insert(u);
        else if (!ours_ok && host_ok)
            only_host.insert(u);
        else if (ours_ok && host_ok && ours.out != host)
            different.insert(u);
    }
    iconv_close(cd);

    EXPECT_TRUE(different.empty()) << "first: U+" << std::hex
                                   << (different.empty() ? 0 : *different.begin());
    // Ours only: the Unicode 1.1 Hangul block, the user-defined area, and
    // the five syllables placed in row C9.
    for (uint32_t u : only_ours) {
        bool explained = (u >= 0x3400 && u <= 0x3D2D) ||
                         (u >= 0xF700 && u <= 0xF7BB) || u == 0xB894 ||
                         u == 0xC330 || u == 0xC3BC || u == 0xC4D4 ||
                         u == 0xCB2C;
        EXPECT_TRUE(explained) << "only ours: U+" << std::hex << u;
    }
    // Host only: U+327E CIRCLED HANGUL IEUNG U, the 2002 addition at A2E8,
    // U+20A9 WON SIGN, a look-alike that the host also sends to A3DC, which
    // our table keeps for U+FFE6 FULLWIDTH WON SIGN alone; and the C1
    // controls U+0080-U+009F, which the host passes through as single bytes
    // although EUC-KR has no such characters.
    std::set<uint32_t> host_extras{0x327E, 0x20A9};
    for (uint32_t u = 0x80; u <= 0x9F; ++u)
        host_extras.insert(u);
    std::string unexplained;
    for (uint32_t u : only_host)
        if (!host_extras.count(u))
            unexplained.append(" ").append(std::to_string(u));
    EXPECT_EQ(unexplained, "") << "host only";
    for (uint32_t u : host_extras)
        EXPECT_TRUE(only_host.count(u)) << "expected host only: " << u;
}

} // namespace
