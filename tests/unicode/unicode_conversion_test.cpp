// The Unicode units paired with each other and with EUC-KR through the
// engine: the behaviour flags on UTF-8, UTF-16 and UCS-2BE input, every cut
// of the input and every output room giving what one call gives, and the
// Korean sample to EUC-KR and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <icv/flags.h>

#include "unicode_suite.h"

namespace unicode_test {
namespace {

constexpr unicode_form U8 = unicode_form::utf8, LE = unicode_form::utf16le,
                       BE = unicode_form::utf16be, U16 = unicode_form::utf16,
                       U2BE = unicode_form::ucs2be;

// `in` of `form` converted to EUC-KR, whose bytes `out` gives in UTF-8 test
// text ("{.B0}{.A1}").
conversion_case to_euckr(unicode_form form, unicode_form as, const char *in, uint32_t flags,
                         const char *out, size_t count = 0, int err = 0, size_t at = 0) {
    return {icv_test::form_desc(form), as, in, &euckr_desc, U8, out, flags, err, at, count};
}

class EuckrFlags : public ::testing::TestWithParam<conversion_case> {};

TEST_P(EuckrFlags, ApplyToUnicodeInput) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, EuckrFlags,
    ::testing::Values(
        // illegal UTF-8: one replacement per maximal subpart
        to_euckr(U8, U8, "A{.C0}{.AF}B", 0, "A", 0, EILSEQ, 1),
        to_euckr(U8, U8, "A{.C0}{.AF}B", ICV_ILLEGAL_REPLACE_HEX, "AIL--C0IL--AFB"),
        to_euckr(U8, U8, "A{.E1}{.80}B", ICV_ILLEGAL_REPLACE_HEX, "AIL--E1IL--80B"),
        to_euckr(U8, U8, "A{.C0}{.AF}B", ICV_ILLEGAL_DISCARD, "AB"),
        to_euckr(U8, U8, "A{.C0}{.AF}{.E1}{.80}B", ICV_REPLACE_INVALID, "A???B"),
        // characters EUC-KR lacks, supplementary ones counted with all
        // their bytes
        to_euckr(U8, U8, "가똠", 0, "{.B0}{.A1}?", 3),
        to_euckr(U8, U8, "A{1F600}B", 0, "A?B", 4),
        to_euckr(U8, U8, "A{1F600}B", ICV_NON_ID_REPLACE_HEX, "ANI--F0NI--9FNI--98NI--80B", 4),
        to_euckr(U8, U8, "A{1F600}B", ICV_NON_ID_DISCARD, "AB", 4),
        to_euckr(LE, LE, "A{1F600}B", 0, "A?B", 4),
        to_euckr(LE, LE, "A{1F600}B", ICV_NON_ID_REPLACE_HEX, "ANI--3DNI--D8NI--00NI--DEB", 4),
        to_euckr(LE, LE, "A{1F600}B", ICV_NON_ID_DISCARD, "AB", 4),
        to_euckr(BE, BE, "A{1F600}", ICV_NON_ID_REPLACE_HEX, "ANI--D8NI--3DNI--DENI--00", 4),
        to_euckr(U16, LE, "{FEFF}A{1F600}", 0, "A?", 4),
        // illegal UTF-16 and UCS-2BE
        to_euckr(LE, LE, "A{D800}B", 0, "A", 0, EILSEQ, 2),
        to_euckr(LE, LE, "A{D800}B", ICV_ILLEGAL_REPLACE_HEX, "AIL--00IL--D8B"),
        to_euckr(BE, BE, "A{DC00}B", ICV_ILLEGAL_REPLACE_HEX, "AIL--DCIL--00B"),
        to_euckr(LE, LE, "A{D800}B", ICV_ILLEGAL_DISCARD, "AB"),
        to_euckr(LE, LE, "A{D800}B", ICV_REPLACE_INVALID, "A?B"),
        to_euckr(U2BE, U2BE, "A가{FFFF}", ICV_ILLEGAL_REPLACE_HEX, "A{.B0}{.A1}IL--FFIL--FF"),
        // hex text turned back into bytes
        to_euckr(U8, U8, "AIL--B0IL--A1B", ICV_ILLEGAL_RESTORE_HEX, "A{.B0}{.A1}B"),
        to_euckr(LE, LE, "NI--B0NI--A1", ICV_NON_ID_RESTORE_HEX, "{.B0}{.A1}"),
        // and from EUC-KR: hex text in each Unicode form
        conversion_case{&euckr_desc, U8, "{.B0}{.A1}{.FF}{.FF}A", &utf8_desc, U8,
                        "가IL--FFIL--FFA", ICV_ILLEGAL_REPLACE_HEX},
        conversion_case{&euckr_desc, U8, "{.FF}{.FF}{.B0}{.A1}", &utf16_desc, LE,
                        "{FEFF}IL--FFIL--FF가", ICV_ILLEGAL_REPLACE_HEX},
        conversion_case{&euckr_desc, U8, "{.B0}{.A1}{.C9}{.A1}", &utf16be_desc, BE,
                        "가{F700}"}));

// Text with one-, two-, three- and four-byte UTF-8 characters (pairs in
// UTF-16), a mark at the start and U+FEFF inside; and text that starts
// with illegal input of the form.
std::vector<std::string> texts(unicode_form f) {
    switch (f) {
    case unicode_form::utf8:
        return {"{FEFF}Aé가€{1F600}漢{10FFFF}{FEFF}z", "{.C0}A{.E1}{.80}가{.F0}{1F600}"};
    case unicode_form::utf16:
    case unicode_form::utf16le:
    case unicode_form::utf16be:
        return {"{FEFF}Aé가€{1F600}漢{10FFFF}{FEFF}z", "{DC00}A{D800}가{1F600}{.00}"};
    case unicode_form::utf32:
    case unicode_form::utf32le:
    case unicode_form::utf32be:
        return {"{FEFF}Aé가€{1F600}漢{10FFFF}{FEFF}z", "{DC00}A{D800}가{1F600}{.00}{.00}"};
    case unicode_form::ucs2le:
    case unicode_form::ucs2be:
    case unicode_form::unicode:
        return {"{FEFF}Aé가€漢{FEFF}z", "{DC00}A{FFFF}가{.00}"};
    }
    return {};
}

const encoding_desc *const TARGETS[] = {
    &utf8_desc,  &utf16_desc,  &utf16le_desc, &utf16be_desc, &utf32_desc, &utf32le_desc,
    &utf32be_desc, &ucs2le_desc, &ucs2be_desc, &unicode_desc, &euckr_desc};

class InPieces
    : public ::testing::TestWithParam<std::tuple<unicode_form, const encoding_desc *>> {};

TEST_P(InPieces, EveryCutAndEveryRoomGiveOneCallsOutput) {
    const auto [form, to] = GetParam();
    const encoding_desc *from = icv_test::form_desc(form);
    for (const std::string &text : texts(form)) {
        const std::string in = icv_test::encode(form, text);
        for (uint32_t flags : {0u, ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX}) {
            const std::string what = desc_name(from) + " " + show(in) + " to " +
                                     desc_name(to) + " flags " + std::to_string(flags);
            const outcome whole = convert(from, to, in, flags);
            ASSERT_EQ(whole.problem, "") << what;
            const std::string expected = describe(whole), expected_out = describe(whole, false);
            for (size_t cut = 1; cut < in.size(); ++cut)
                EXPECT_EQ(describe(convert(from, to, in, flags, plan{{cut}})), expected)
                    << what << " cut at " << cut;
            EXPECT_EQ(describe(convert(from, to, in, flags,
                                       icv_test::room_of(1, icv_test::equal_pieces(in.size(), 1))),
                               false),
                      expected_out)
                << what << " byte by byte, one byte of room";
            for (size_t room = 1; room <= whole.out.size(); ++room)
                EXPECT_EQ(describe(convert(from, to, in, flags, icv_test::room_of(room)), false),
                          expected_out)
                    << what << " room " << room;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, InPieces,
    ::testing::Combine(::testing::ValuesIn(icv_test::ALL_UNICODE_FORMS),
                       ::testing::ValuesIn(TARGETS)),
    [](const auto &info) {
        std::string n = icv_test::form_name(std::get<0>(info.param)) + std::string("_to_") +
                        desc_name(std::get<1>(info.param));
        n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
        return n;
    });

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The Korean sample from UTF-8 to EUC-KR gives what its UCS-2LE copy gives,
// and back to UTF-8 gives the sample, but for the characters EUC-KR lacks,
// which come back as "?" and are counted with their input bytes (three in
// UTF-8, two in UCS-2LE).
TEST(KoreanSample, Utf8ToEuckrAndBack) {
    const std::string text = read_file(ICV_SAMPLE_DIR "/korean.utf8.txt");
    const std::string ucs2 = read_file(ICV_SAMPLE_DIR "/korean.utf16le.txt");
    ASSERT_FALSE(text.empty());

    const outcome euc = convert(&utf8_desc, &euckr_desc, text);
    ASSERT_EQ(euc.err, 0);
    ASSERT_EQ(euc.problem, "");
    const outcome from_ucs2 = convert(&ucs2le_desc, &euckr_desc, ucs2);
    EXPECT_EQ(describe(euc, false), describe(from_ucs2, false))
        << "UTF-8 and UCS-2LE input differ";

    const outcome back = convert(&euckr_desc, &utf8_desc, euc.out);
    ASSERT_EQ(back.err, 0);
    EXPECT_EQ(back.count, 0u);
    std::vector<uint32_t> sent, got;
    icv_test::for_each_code(text, [&](uint32_t cp) { sent.push_back(cp); }, [](unsigned char) {});
    icv_test::for_each_code(back.out, [&](uint32_t cp) { got.push_back(cp); },
                            [](unsigned char) {});
    ASSERT_EQ(got.size(), sent.size());
    size_t lost = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (got[i] == sent[i])
            continue;
        EXPECT_EQ(got[i], uint32_t{'?'}) << "character " << i << " U+" << std::hex << sent[i];
        ++lost;
    }
    EXPECT_EQ(euc.count, 3 * lost);
    EXPECT_EQ(from_ucs2.count, 2 * lost);
    EXPECT_LT(100 * lost, sent.size()) << "nearly every character of the sample is in KS X 1001";

    // In pieces of 7 bytes, which cut characters everywhere.
    EXPECT_EQ(describe(convert(&utf8_desc, &euckr_desc, text, 0,
                               plan{icv_test::equal_pieces(text.size(), 7)})),
              describe(euc));
    EXPECT_EQ(describe(convert(&euckr_desc, &utf8_desc, euc.out, 0,
                               plan{icv_test::equal_pieces(euc.out.size(), 7)})),
              describe(back));
}

} // namespace
} // namespace unicode_test
