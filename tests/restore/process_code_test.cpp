// The EUC-KR process code: the two exported conversions over every byte
// pair and every code of the two-byte range, their documented corner cases,
// and the engine reading and writing process codes through records that set
// from_wchar or to_wchar.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <ostream>
#include <string>

#include <icv/flags.h>
#include <icv/generic_iconv.h>
#include <icv/module.h>
#include <icv/process_code.h>

#include "../support/hex_text.h"
#include "restore_support.h"

namespace {

using restore_test::FAIL;
using restore_test::outcome;
using restore_test::plan;
using restore_test::show;
using restore_test::ucs2le;

// Checks how EUC-KR characters are packed into four-byte process codes and back, first through the
// two exported conversions, then through engine records. The exhaustive tests feed the result of
// one conversion to the other, while the parameterized cases pin single results, including what a
// failing call leaves in its output. Markers preset in errno and in the output show whether a call
// wrote to them. The engine tests take expected codes from codes_of, which uses the exported
// conversion, so they depend on what the earlier tests check.
constexpr int UNTOUCHED = 12345; // errno preset that must survive
// No expected code has this value: ASCII stays below 0x80 and two-byte codes begin with 0x3000. If
// it is still there after a call, nothing was stored.
constexpr wchar_t NO_CODE = static_cast<wchar_t>(0x7EADBEEF);

bool is_gr(unsigned b) { return b >= 0xA1 && b <= 0xFE; }

struct mb_result {
    int ret;
    int err;
    wchar_t wc;
};

// s must have n readable bytes. errno is copied right after the call, before an assertion or
// another call can change it.
mb_result mbtowc(const unsigned char *s, size_t n) {
    wchar_t wc = NO_CODE;
    errno = UNTOUCHED;
    int r = __mbtowc_euc_euckr(nullptr, &wc, reinterpret_cast<const char *>(s), n);
    return {r, errno, wc};
}

// Every byte alone and every pair: exactly ASCII and lead and trail in
// A1-FE form characters, and each of them comes back from its code.
TEST(ProcessCode, EveryByteAndPair) {
    for (unsigned b0 = 0; b0 < 256; ++b0) {
        unsigned char one[1] = {static_cast<unsigned char>(b0)};
        mb_result m = mbtowc(one, 1);
        if (b0 < 0x80) {
            EXPECT_EQ(m.ret, b0 == 0 ? 0 : 1) << b0;
            EXPECT_EQ(m.wc, static_cast<wchar_t>(b0)) << b0;
        } else {
            EXPECT_EQ(m.ret, -1) << b0;
            EXPECT_EQ(m.wc, NO_CODE) << b0;
            // Both failures return -1, so errno alone separates them: 0xB0 may still get its trail
            // byte and leaves errno as it was, while 0x80 can start nothing.
            EXPECT_EQ(m.err, is_gr(b0) ? UNTOUCHED : EILSEQ)
                << "a valid lead alone is only incomplete: " << b0;
        }
    }
    std::set<uint32_t> codes;
    for (unsigned b0 = 0; b0 < 256; ++b0)
        for (unsigned b1 = 0; b1 < 256; ++b1) {
            unsigned char two[2] = {static_cast<unsigned char>(b0),
                                    static_cast<unsigned char>(b1)};
            mb_result m = mbtowc(two, 2);
            std::string at = std::to_string(b0) + " " + std::to_string(b1);
            // Measuring alone gives the same answer.
            errno = UNTOUCHED;
            ASSERT_EQ(__mbtowc_euc_euckr(nullptr, nullptr,
                                         reinterpret_cast<char *>(two), 2),
                      m.ret)
                << at;
            // An ASCII byte is a whole character, so the second byte has no effect and may even be
            // invalid: 0x41 0xFF gives 1 and the code 0x41.
            if (b0 < 0x80) {
                ASSERT_EQ(m.ret, b0 == 0 ? 0 : 1) << at;
                ASSERT_EQ(m.wc, static_cast<wchar_t>(b0)) << at;
                ASSERT_EQ(m.err, UNTOUCHED) << at;
                continue;
            }
            if (!is_gr(b0) || !is_gr(b1)) {
                ASSERT_EQ(m.ret, -1) << at;
                ASSERT_EQ(m.err, EILSEQ) << at;
                ASSERT_EQ(m.wc, NO_CODE) << at;
                continue;
            }
            ASSERT_EQ(m.ret, 2) << at;
            ASSERT_EQ(m.err, UNTOUCHED) << at;
            auto code = static_cast<uint32_t>(m.wc);
            // A code is 0x30000000 plus the low seven bits of lead and trail, the lead shifted
            // left by 7. A1 A1 gives 0x21 << 7 | 0x21 = 0x10A1 and FE FE gives 0x7E << 7 | 0x7E =
            // 0x3F7E, hence the two bounds.
            ASSERT_EQ(code & 0xF0000000u, 0x30000000u) << at;
            ASSERT_GE(code, 0x300010A1u) << at;
            ASSERT_LE(code, 0x30003F7Eu) << at;
            ASSERT_TRUE(codes.insert(code).second) << "code used twice: " << at;
            char back[2] = {0, 0};
            errno = UNTOUCHED;
            ASSERT_EQ(__wctomb_euc_euckr(nullptr, back, m.wc), 2) << at;
            ASSERT_EQ(errno, UNTOUCHED);
            ASSERT_EQ(static_cast<unsigned char>(back[0]), b0) << at;
            ASSERT_EQ(static_cast<unsigned char>(back[1]), b1) << at;
        }
    EXPECT_EQ(codes.size(), 94u * 94u);
}

// Every code of the two-byte range (and every small value) converts to bytes
// exactly when it names a character, and then back to itself.
TEST(ProcessCode, EveryCodeBackToBytes) {
    int chars = 0;
    // Fourteen bits hold the two seven-bit halves, so the loop covers each combination of lead and
    // trail, with and without the 0x30000000 mark.
    for (uint32_t low = 0; low < 0x4000; ++low) {
        for (uint32_t mark : {0u, 0x30000000u}) {
            uint32_t code = mark | low;
            char s[2] = {'\x11', '\x11'};
            errno = UNTOUCHED;
            int r = __wctomb_euc_euckr(nullptr, s, static_cast<wchar_t>(code));
            ASSERT_EQ(errno, UNTOUCHED) << code;
            if (code <= 0x7F) {
                ASSERT_EQ(r, 1) << code;
                ASSERT_EQ(static_cast<unsigned char>(s[0]), code);
                continue;
            }
            // Undoes the packing: for low 0x1821, 0x1821 >> 7 = 0x30 gives lead 0xB0, and 0x1821 &
            // 0x7F = 0x21 gives trail 0xA1.
            unsigned lead = 0x80 | (low >> 7), trail = 0x80 | (low & 0x7F);
            // Without the mark a value above 0x7F is no code, even if its halves would make valid
            // bytes: 0x1821 fails where 0x30001821 converts.
            if (mark == 0 || !is_gr(lead) || !is_gr(trail)) {
                ASSERT_EQ(r, -1) << code;
                continue;
            }
            ASSERT_EQ(r, 2) << code;
            ++chars;
            mb_result m = mbtowc(reinterpret_cast<unsigned char *>(s), 2);
            ASSERT_EQ(m.ret, 2) << code;
            ASSERT_EQ(static_cast<uint32_t>(m.wc), code);
        }
    }
    EXPECT_EQ(chars, 94 * 94);
}

// n is kept apart from the size of bytes so that a case can offer less than it holds, as
// NothingAvailable does with 0. name becomes part of the test name, so it must be unique in the
// suite and made of letters and digits.
struct mb_case {
    const char *name;
    std::string bytes;
    size_t n;
    int ret;
    int err; // UNTOUCHED when errno must stay
    uint32_t wc;
};

void PrintTo(const mb_case &c, std::ostream *os) { *os << c.name; }

class MbToWc : public ::testing::TestWithParam<mb_case> {};

TEST_P(MbToWc, Case) {
    const mb_case &c = GetParam();
    mb_result m = mbtowc(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.n);
    EXPECT_EQ(m.ret, c.ret);
    EXPECT_EQ(m.err, c.err);
    EXPECT_EQ(static_cast<uint32_t>(m.wc), c.wc);
}

// The codes follow the same packing: A2 E6 gives 0x22 << 7 | 0x66 = 0x1166. Only the byte ranges
// count, so A2 E8 has a code although the engine finds no character for it. Zero bytes count as
// incomplete, like a lone lead, and leave errno alone.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, MbToWc,
    ::testing::Values(
        mb_case{"Ascii", "A", 1, 1, UNTOUCHED, 0x41},
        mb_case{"Nul", std::string(1, '\0'), 1, 0, UNTOUCHED, 0},
        mb_case{"Hangul", "\xB0\xA1", 2, 2, UNTOUCHED, 0x30001821},
        mb_case{"Euro", "\xA2\xE6", 2, 2, UNTOUCHED, 0x30001166},
        mb_case{"FirstCell", "\xA1\xA1", 2, 2, UNTOUCHED, 0x300010A1},
        mb_case{"LastCell", "\xFE\xFE", 2, 2, UNTOUCHED, 0x30003F7E},
        mb_case{"UserDefinedRow", "\xC9\xA1", 2, 2, UNTOUCHED, 0x300024A1},
        mb_case{"EmptyCellStillACode", "\xA2\xE8", 2, 2, UNTOUCHED, 0x30001168},
        mb_case{"LeadAlone", "\xB0", 1, -1, UNTOUCHED,
                static_cast<uint32_t>(NO_CODE)},
        mb_case{"BadLeadAlone", "\x80", 1, -1, EILSEQ,
                static_cast<uint32_t>(NO_CODE)},
        mb_case{"AsciiTrail", "\xB0\x41", 2, -1, EILSEQ,
                static_cast<uint32_t>(NO_CODE)},
        mb_case{"TrailFF", "\xB0\xFF", 2, -1, EILSEQ,
                static_cast<uint32_t>(NO_CODE)},
        mb_case{"LeadA0", "\xA0\xA1", 2, -1, EILSEQ,
                static_cast<uint32_t>(NO_CODE)},
        mb_case{"NothingAvailable", "A", 0, -1, UNTOUCHED,
                static_cast<uint32_t>(NO_CODE)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MbToWc, NullStringHasNoShiftState) {
    wchar_t wc = NO_CODE;
    EXPECT_EQ(__mbtowc_euc_euckr(nullptr, &wc, nullptr, 2), 0);
    EXPECT_EQ(wc, NO_CODE);
}

// The length of bytes matters as much as its content: the byte after it in the buffer must keep
// its filler.
struct wc_case {
    const char *name;
    uint32_t wc;
    int ret;
    std::string bytes; // what must be stored (also on failure)
};

void PrintTo(const wc_case &c, std::ostream *os) { *os << c.name; }

class WcToMb : public ::testing::TestWithParam<wc_case> {};

TEST_P(WcToMb, Case) {
    const wc_case &c = GetParam();
    char s[2] = {'\x11', '\x11'};
    errno = UNTOUCHED;
    EXPECT_EQ(__wctomb_euc_euckr(nullptr, s, static_cast<wchar_t>(c.wc)), c.ret);
    EXPECT_EQ(errno, UNTOUCHED) << "never sets errno";
    EXPECT_EQ(show(std::string(s, c.bytes.size())), show(c.bytes));
    if (c.bytes.size() < 2) {
        EXPECT_EQ(s[c.bytes.size()], '\x11') << "stored too much";
    }
}

// A failing call may already have stored bytes: 0x30000000 stores the bad lead 0x80 and stops, and
// 0x30001800 stores B0 and then the bad trail 0x80. All ones stores nothing. Bits 14 to 27 do not
// count, as 0x3FFFD821 & 0x3FFF is 0x1821, but bit 28 alone is not enough of a mark.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, WcToMb,
    ::testing::Values(
        wc_case{"Hangul", 0x30001821, 2, "\xB0\xA1"},
        wc_case{"Ascii", 0x41, 1, "A"},
        wc_case{"Nul", 0, 1, std::string(1, '\0')},
        wc_case{"JustAboveAscii", 0x80, -1, ""},
        wc_case{"AllOnes", 0xFFFFFFFF, -1, ""},
        wc_case{"LeadOutOfRange", 0x30000000, -1, "\x80"},
        wc_case{"TrailOutOfRange", 0x30001800, -1, "\xB0\x80"},
        wc_case{"HighBitsIgnored", 0xF0001821, 2, "\xB0\xA1"},
        wc_case{"MiddleBitsIgnored", 0x3FFFD821, 2, "\xB0\xA1"},
        wc_case{"OnlyBit28", 0x10001821, -1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WcToMb, NullBufferHasNoShiftState) {
    EXPECT_EQ(__wctomb_euc_euckr(nullptr, nullptr, 0x30001821), 0);
}

// ---- the engine with process codes on one side ------------------------------

std::string code_bytes(uint32_t code) {
    // Copying the memory keeps the host's byte order, in which the engine reads and writes codes:
    // on a little-endian host 0x41 becomes 41 00 00 00.
    std::string s(4, '\0');
    std::memcpy(s.data(), &code, 4);
    return s;
}

// The process codes of EUC-KR bytes, in host byte order, four bytes each.
std::string codes_of(const std::string &euckr) {
    std::string out;
    for (size_t i = 0; i < euckr.size();) {
        wchar_t wc = 0;
        int n = __mbtowc_euc_euckr(nullptr, &wc, euckr.data() + i,
                                   euckr.size() - i);
        EXPECT_GE(n, 0);
        out += code_bytes(static_cast<uint32_t>(wc));
        // NUL returns 0 yet takes up one byte; without the step of 1 the loop would stay on it for
        // ever.
        i += n == 0 ? 1 : static_cast<size_t>(n);
    }
    return out;
}

// Each run gets a fresh record, so no state passes from one to the next. The flags are set after
// make_record has opened it.
outcome engine_run(const encoding_desc *from, const encoding_desc *to,
                   int from_wchar, int to_wchar, const std::string &in,
                   uint32_t flags = 0, const plan &p = {}) {
    auto st = restore_test::make_record(from, to, from_wchar, to_wchar);
    st->flags = flags;
    return restore_test::run(st.get(), restore_test::via_engine, in, p);
}

const char *const KOREAN =
    "\ubc14\ub78c\uc774 \ubd84\ub2e4. \uac15\ubb3c\uc740 \uc870\uc6a9\ud788 "
    "\ud750\ub978\ub2e4; \ud55c\uae00\uacfc \u6f22\u5b57, 2024\ub144!";

TEST(ProcessCodeEngine, KoreanTextBothWays) {
    std::string text = ucs2le(KOREAN);
    outcome euckr = engine_run(&ucs2le_desc, &euckr_desc, 0, 0, text);
    ASSERT_EQ(euckr.err, 0);
    ASSERT_EQ(euckr.count, 0u) << "every character is in KS X 1001";
    std::string codes = codes_of(euckr.out);

    outcome written = engine_run(&ucs2le_desc, &euckr_desc, 0, 1, text);
    EXPECT_EQ(written.err, 0);
    EXPECT_EQ(show(written.out), show(codes));

    outcome read = engine_run(&euckr_desc, &ucs2le_desc, 1, 0, codes);
    EXPECT_EQ(read.err, 0);
    EXPECT_EQ(show(read.out), show(text));

    // Codes cut anywhere between calls read the same.
    for (size_t piece : {1, 3, 5}) {
        // Pieces of 1 and 3 bytes cut each four-byte code, and pieces of 5 shift the cut by one
        // byte from code to code.
        outcome cut = engine_run(&euckr_desc, &ucs2le_desc, 1, 0, codes, 0,
                                 plan{restore_test::equal_pieces(codes.size(), piece)});
        EXPECT_EQ(show(cut.out), show(text)) << piece;
        EXPECT_EQ(cut.err, 0) << piece;
    }
}

TEST(ProcessCodeEngine, ReadingCodes) {
    // Reading can fail in two places. 0x80 names no bytes at all, while 0x30001168 names A2 E8,
    // which has no Unicode value; both give EILSEQ. CutCode is seven bytes long, so its second
    // code, at offset 4, lacks a byte and gives EINVAL.
    struct {
        const char *name;
        std::string in;
        uint32_t flags;
        std::string out;
        int err;
        size_t err_at;
    } const cases[] = {
        {"Nul", code_bytes(0) + code_bytes(0x41), 0, ucs2le("{0000}A"), 0, 0},
        {"HighBitsIgnored", code_bytes(0xF0001821), 0, ucs2le("\uac00"), 0, 0},
        {"CutCode", code_bytes(0x41) + code_bytes(0x30001821).substr(0, 3), 0,
         ucs2le("A"), EINVAL, 4},
        {"NoCharacter", code_bytes(0x41) + code_bytes(0x80) + code_bytes(0x42), 0,
         ucs2le("A"), EILSEQ, 4},
        {"NoCharacterReplaced", code_bytes(0x80), ICV_ILLEGAL_REPLACE_HEX,
         ucs2le(icv_test::hex_text("IL--", code_bytes(0x80))), 0, 0},
        // A code of an empty cell names bytes but no character.
        {"EmptyCell", code_bytes(0x41) + code_bytes(0x30001168), 0, ucs2le("A"),
         EILSEQ, 4},
        {"EmptyCellDiscarded", code_bytes(0x30001168) + code_bytes(0x42),
         ICV_ILLEGAL_DISCARD, ucs2le("B"), 0, 0},
    };
    for (const auto &c : cases) {
        outcome o = engine_run(&euckr_desc, &ucs2le_desc, 1, 0, c.in, c.flags);
        EXPECT_EQ(show(o.out), show(c.out)) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        if (c.err != 0) {
            EXPECT_EQ(o.err_at, c.err_at) << c.name;
        }
    }
}

TEST(ProcessCodeEngine, WritingCodes) {
    // U+00E9 has no EUC-KR code and is E9 00 in UCS-2LE, so each of its bytes gets a group of its
    // own. The 12 characters of text come out as 12 codes, 48 bytes.
    EXPECT_EQ(show(engine_run(&ucs2le_desc, &euckr_desc, 0, 1,
                              ucs2le("\u00e9"), ICV_NON_ID_REPLACE_HEX)
                       .out),
              show(codes_of("NI--E9NI--00")))
        << "hex text as process codes";
    EXPECT_EQ(show(engine_run(&ucs2le_desc, &euckr_desc, 0, 1, ucs2le("\u00e9"))
                       .out),
              show(code_bytes(0x3F)));

    // Four bytes per character, whole or not at all.
    auto st = restore_test::make_record(&ucs2le_desc, &euckr_desc, 0, 1);
    std::string in = ucs2le("\uac00\ub098");
    char out[8];
    for (size_t room : {3, 7}) {
        char *ip = in.data(), *op = out;
        size_t il = in.size(), ol = room;
        errno = 0;
        EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), FAIL) << room;
        EXPECT_EQ(errno, E2BIG) << room;
        // Room 3 gives 3 / 4 * 4 = 0 bytes written and room 7 gives 4. Input advances two bytes
        // per code written, so 4 or 2 bytes stay unread for the caller to offer again.
        EXPECT_EQ(static_cast<size_t>(op - out), room / 4 * 4) << room;
        EXPECT_EQ(il, in.size() - room / 4 * 2) << room;
    }
}

} // namespace
