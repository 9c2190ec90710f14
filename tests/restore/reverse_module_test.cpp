// The EUC-KR to UCS-2LE module: every two-byte code of the 94 x 94 grid to
// its Unicode value or EILSEQ, checked against the shape KS X 1001 gives the
// grid, a few fixed values, and the system's charmap where it is installed;
// Korean text through both modules back to itself; and how far an illegal
// sequence reaches, through the module and through the engine's entry.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <icv/flags.h>
#include <icv/module.h>

#include "../support/stream.h"
#include "../support/text.h"
#include "restore_support.h"

#ifdef RESTORE_HAVE_ZLIB
#include "../support/charmap.h"
#endif

namespace {

using restore_test::outcome;
using restore_test::plan;
using restore_test::show;
using restore_test::ucs2le;

constexpr int NONE = -1;
constexpr unsigned FIRST = 0xA1, LAST = 0xFE, SIDE = LAST - FIRST + 1;

using grid_t = std::array<std::array<int32_t, SIDE>, SIDE>;

// The module's answer for every cell, each converted and flushed as a text
// of its own: the Unicode value, or NONE after an EILSEQ that left the input
// at the cell and wrote nothing.
const grid_t &module_grid() {
    static const grid_t g = [] {
        grid_t r{};
        void *cd = _icv_open(nullptr);
        EXPECT_NE(cd, reinterpret_cast<void *>(-1));
        for (unsigned l = FIRST; l <= LAST; ++l)
            for (unsigned t = FIRST; t <= LAST; ++t) {
                char in[2] = {static_cast<char>(l), static_cast<char>(t)};
                unsigned char out[8] = {};
                char *ip = in, *op = reinterpret_cast<char *>(out);
                size_t il = 2, ol = sizeof out;
                errno = 0;
                size_t ret = _icv_iconv(cd, &ip, &il, &op, &ol);
                // The filler may begin an 8-byte syllable and is held until
                // the flush says the text ends.
                if (ret != restore_test::FAIL &&
                    _icv_iconv(cd, nullptr, nullptr, &op, &ol) != 0)
                    ADD_FAILURE() << "flush after " << std::hex << l << t;
                int32_t &cell = r[l - FIRST][t - FIRST];
                if (ret == restore_test::FAIL) {
                    EXPECT_EQ(errno, EILSEQ) << std::hex << l << t;
                    EXPECT_EQ(il, 2u) << std::hex << l << t;
                    EXPECT_EQ(ol, sizeof out) << std::hex << l << t;
                    cell = NONE;
                } else {
                    EXPECT_EQ(ret, 0u) << std::hex << l << t;
                    EXPECT_EQ(ol, sizeof out - 2) << std::hex << l << t;
                    cell = out[0] | (out[1] << 8);
                }
            }
        _icv_close(cd);
        return r;
    }();
    return g;
}

int32_t cell(unsigned code) {
    return module_grid()[(code >> 8) - FIRST][(code & 0xFF) - FIRST];
}

TEST(ReverseGrid, RowsHoldTheirCharacters) {
    // Cells with a character in each row of KS X 1001 (1998 edition), plus
    // the two user-defined rows, which convert in full.
    std::array<unsigned, SIDE> want{};
    const unsigned symbols[] = {94, 71, 94, 94, 68, 68, 79, 91, 94, 83, 86, 66};
    for (unsigned i = 0; i < std::size(symbols); ++i)
        want[i] = symbols[i]; // rows A1-AC; AD-AF stay empty
    for (unsigned row = 0xB0; row <= 0xFE; ++row)
        want[row - FIRST] = SIDE; // Hangul, C9, Hanja, FE
    size_t total = 0;
    for (unsigned row = FIRST; row <= LAST; ++row) {
        unsigned n = 0;
        for (int32_t u : module_grid()[row - FIRST])
            n += u != NONE;
        EXPECT_EQ(n, want[row - FIRST]) << "row " << std::hex << row;
        total += n;
    }
    EXPECT_EQ(total, 988u + 2350u + 94u + 4888u + 94u);
}

TEST(ReverseGrid, HangulInUnicodeOrder) {
    int32_t prev = 0xABFF;
    for (unsigned row = 0xB0; row <= 0xC8; ++row)
        for (int32_t u : module_grid()[row - FIRST]) {
            EXPECT_GT(u, prev) << "row " << std::hex << row;
            prev = u;
        }
    EXPECT_LE(prev, 0xD7A3);
}

TEST(ReverseGrid, HanjaAreIdeographs) {
    unsigned compat = 0;
    for (unsigned row = 0xCA; row <= 0xFD; ++row)
        for (int32_t u : module_grid()[row - FIRST]) {
            bool unified = u >= 0x4E00 && u <= 0x9FFF;
            bool compatibility = u >= 0xF900 && u <= 0xFA0B;
            EXPECT_TRUE(unified || compatibility)
                << "row " << std::hex << row << " U+" << u;
            compat += compatibility;
        }
    EXPECT_EQ(compat, 268u);
}

TEST(ReverseGrid, UserDefinedRows) {
    const int32_t syllables[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    for (unsigned t = FIRST; t <= LAST; ++t) {
        int32_t c9 = t < 0xFA ? static_cast<int32_t>(0xF700 + (t - FIRST))
                              : syllables[t - 0xFA];
        EXPECT_EQ(cell(0xC900 | t), c9) << std::hex << t;
        EXPECT_EQ(cell(0xFE00 | t), static_cast<int32_t>(0xF75E + (t - FIRST)))
            << std::hex << t;
    }
}

TEST(ReverseGrid, FixedValues) {
    const struct {
        unsigned code;
        int32_t u;
    } cases[] = {
        {0xA1A1, 0x3000}, {0xA1A4, 0x00B7}, {0xA1A9, 0x00AD}, {0xA1AA, 0x2015},
        {0xA1AB, 0x2225}, {0xA1AC, 0xFF3C}, {0xA1AD, 0x223C}, {0xA1CB, 0xFFE0},
        {0xA1CC, 0xFFE1}, {0xA1CD, 0xFFE5}, {0xA1FE, 0xFFE2}, {0xA2A6, 0xFF5E},
        {0xA2AE, 0x00A1}, {0xA2E6, 0x20AC}, {0xA2E7, 0x00AE}, {0xA2E8, NONE},
        {0xA3DC, 0xFFE6}, {0xA4D4, 0x3164}, {0xB0A1, 0xAC00}, {0xC8FE, 0xD79D},
        {0xC9FC, 0xC3BC}, {0xCAA1, 0x4F3D}, {0xCBD0, 0xF900}, {0xFCA9, 0xFA0B},
        {0xFDFE, 0x8A70}, {0xADA1, NONE},   {0xAFFE, NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cell(c.code), c.u) << std::hex << c.code;
}

// Cross-check against the charmap the tables were generated from. Its later
// edition fills 0xA2E8, which stays empty here; it has nothing in rows C9
// and FE.
TEST(ReverseGrid, AgreesWithInstalledCharmap) {
#ifndef RESTORE_HAVE_ZLIB
    GTEST_SKIP() << "built without zlib";
#else
    std::vector<icv_test::charmap_entry> map;
    std::string why;
    if (!icv_test::read_two_byte_charmap(icv_test::EUCKR_CHARMAP, &map, &why))
        GTEST_SKIP() << why;
    grid_t want;
    for (auto &row : want)
        row.fill(NONE);
    size_t entries = 0;
    for (const auto &e : map) {
        unsigned l = e.code >> 8, t = e.code & 0xFF;
        ASSERT_TRUE(l >= FIRST && l <= LAST && t >= FIRST && t <= LAST) << std::hex << e.code;
        ASSERT_NE(l, 0xC9u) << std::hex << e.code;
        ASSERT_NE(l, 0xFEu) << std::hex << e.code;
        if (e.code == 0xA2E8)
            continue;
        want[l - FIRST][t - FIRST] = static_cast<int32_t>(e.unicode);
        ++entries;
    }
    ASSERT_EQ(entries, 8226u);
    for (unsigned l = FIRST; l <= LAST; ++l) {
        if (l == 0xC9 || l == 0xFE)
            continue;
        for (unsigned t = FIRST; t <= LAST; ++t)
            EXPECT_EQ(module_grid()[l - FIRST][t - FIRST], want[l - FIRST][t - FIRST])
                << std::hex << l << t;
    }
#endif
}

// UCS-2LE to EUC-KR on a record built by hand: this program carries the
// other module.
outcome to_euckr(const std::string &ucs2) {
    auto st = restore_test::make_record(&ucs2le_desc, &euckr_desc);
    return restore_test::run(st.get(), restore_test::via_engine, ucs2, plan{});
}

outcome to_ucs2(const std::string &euckr, const plan &p = {}) {
    void *cd = _icv_open(nullptr);
    EXPECT_NE(cd, reinterpret_cast<void *>(-1));
    outcome o = restore_test::run(cd, restore_test::via_module, euckr, p);
    _icv_close(cd);
    return o;
}

TEST(ReverseGrid, EveryCharacterConvertsBackToItsCode) {
    for (unsigned l = FIRST; l <= LAST; ++l)
        for (unsigned t = FIRST; t <= LAST; ++t) {
            int32_t u = module_grid()[l - FIRST][t - FIRST];
            if (u == NONE)
                continue;
            std::string unit{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            outcome o = to_euckr(unit);
            std::string code{static_cast<char>(l), static_cast<char>(t)};
            ASSERT_EQ(show(o.out), show(code)) << "U+" << std::hex << u;
            ASSERT_EQ(o.count, 0u);
        }
}

const char *const SENTENCES[] = {
    "\ub098\ub78f\ub9d0\uc500\uc774 \uc911\uad6d\uacfc \ub2ec\ub77c "
    "\ubb38\uc790\uc640\ub294 \uc11c\ub85c \ud1b5\ud558\uc9c0 "
    "\uc544\ub2c8\ud558\ubbc0\ub85c.",
    "\uc624\ub298\uc740 \ube44\uac00 \uc624\uace0 \ubc14\ub78c\uc774 "
    "\ubd84\ub2e4. \uc6b0\uc0b0\uc744 \ucc59\uaca8\ub77c!",
    "\uc11c\uc6b8\uc5d0\uc11c \ubd80\uc0b0\uae4c\uc9c0 KTX\ub85c "
    "2\uc2dc\uac04 30\ubd84, \uc694\uae08\uc740 \u20ac50 \uc815\ub3c4.",
    "\u5927\u97d3\u6c11\u570b \u300c\ud55c\uae00\u300d \u2460\u2461 "
    "\u3131\u314f \ubc29\uac01\ud558\t\uc5b4\uca0c\ub4e0\n",
};

TEST(ReverseModule, KoreanTextRoundTrips) {
    for (const char *s : SENTENCES) {
        std::string text = ucs2le(s);
        outcome e = to_euckr(text);
        ASSERT_EQ(e.err, 0) << s;
        ASSERT_EQ(e.count, 0u) << "every character is in KS X 1001: " << s;
        outcome back = to_ucs2(e.out);
        EXPECT_EQ(back.err, 0) << s;
        EXPECT_EQ(back.count, 0u) << s;
        EXPECT_EQ(show(back.out), show(text)) << s;
        // Streamed a byte at a time, cutting every two-byte character.
        outcome bytewise = to_ucs2(e.out, plan{restore_test::equal_pieces(e.out.size(), 1)});
        EXPECT_EQ(show(bytewise.out), show(text)) << s;
    }
}

// An illegal sequence reaches no further than the bytes that cannot be part
// of any character: a stray lead byte must not take the line feed, quote or
// '<' after it with it, and a byte that can never start a character is
// illegal at once, also at the end of the input, where a streaming caller
// would otherwise wait for a character that cannot come.
struct stray_case {
    const char *name;
    std::string in; // EUC-KR bytes
    uint32_t flags;
    std::string want; // test text of the UCS-2LE output
    int err;          // errno that ends the run
    size_t err_at;
};

void PrintTo(const stray_case &c, std::ostream *os) {
    *os << c.name << " " << icv_test::show(c.in);
}

class StrayBytes : public ::testing::TestWithParam<stray_case> {};

TEST_P(StrayBytes, ReachNoFurtherThanTheirOwnBytes) {
    const stray_case &c = GetParam();
    const std::string want = icv_test::ucs2le(c.want);
    // One call, then every input piece a byte long with one byte of room
    // more than a character needs.
    const icv_test::plan plans[] = {
        {}, icv_test::room_of(3, icv_test::equal_pieces(c.in.size(), 1))};
    for (bool module : {true, false})
        for (const auto &p : plans) {
            std::string what = std::string(c.name) + " " + icv_test::show(c.in) +
                               (module ? " via _icv_iconv" : " via _generic_iconv") +
                               (p.pieces.empty() ? ", one call" : ", bytewise");
            icv_test::outcome o;
            if (module) {
                void *cd = _icv_open_attr(static_cast<int>(c.flags), nullptr);
                ASSERT_NE(cd, reinterpret_cast<void *>(-1));
                o = icv_test::run(cd, icv_test::via_module, c.in, p);
                _icv_close(cd);
            } else {
                auto st = restore_test::make_record(&euckr_desc, &ucs2le_desc);
                st->flags = c.flags;
                o = icv_test::run(st.get(), icv_test::via_engine, c.in, p);
            }
            EXPECT_EQ(o.problem, "") << what;
            EXPECT_EQ(icv_test::show(o.out), icv_test::show(want)) << what;
            EXPECT_EQ(o.err, c.err) << what;
            EXPECT_EQ(o.err_at, c.err_at) << what;
            EXPECT_EQ(o.count, 0u) << what;
        }
}

constexpr uint32_t DISCARD = ICV_ILLEGAL_DISCARD, REPLACE = ICV_REPLACE_INVALID,
                   HEX = ICV_ILLEGAL_REPLACE_HEX;

INSTANTIATE_TEST_SUITE_P(
    Cases, StrayBytes,
    ::testing::Values(
        stray_case{"LeadBeforeLineFeedDiscarded", "\xB0\nB", DISCARD, "\nB", 0, 0},
        stray_case{"LeadBeforeLineFeedReplaced", "\xB0\nB", REPLACE, "?\nB", 0, 0},
        stray_case{"LeadBeforeQuoteAsHex", "\xB0\"<", HEX, "IL--B0\"<", 0, 0},
        stray_case{"LeadBeforeNulReplaced", std::string("\xB0\0A", 3), REPLACE,
                   "?{0}A", 0, 0},
        stray_case{"LeadBeforeAsciiStops", "A\xB0\nB", 0, "A", EILSEQ, 1},
        stray_case{"LeadBeforeFFIsBothBytes", "\xB0\xFF\n", DISCARD, "\n", 0, 0},
        stray_case{"LeadBeforeA0IsBothBytes", "\xB0\xA0\xB0\xA1", HEX,
                   "IL--B0IL--A0\uac00", 0, 0},
        stray_case{"NeverALeadAtTheEnd", "A\xFF", 0, "A", EILSEQ, 1},
        stray_case{"NeverALeadAtTheEndReplaced", "A\xFF", REPLACE, "A?", 0, 0},
        stray_case{"NeverALeadBeforeACharacter", "\x80\xB0\xA1", DISCARD,
                   "\uac00", 0, 0},
        stray_case{"NeverALeadBeforeAscii", "\xA0\nB", HEX, "IL--A0\nB", 0, 0},
        stray_case{"LeadAtTheEndIsCutOff", "A\xB0", 0, "A", EINVAL, 1},
        stray_case{"LeadAtTheEndDiscardedStillCutOff", "A\xB0", DISCARD, "A",
                   EINVAL, 1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
