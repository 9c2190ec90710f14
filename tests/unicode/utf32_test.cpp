// The UTF-32 unit in its three forms and UNICODE (UCS-2 with a mark): what
// a byte-order mark does in each, read and written; the units that are no
// characters; units cut by the end of the input; and a mark written with a
// character that is then refused goes back with it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <icv/flags.h>

#include "unicode_suite.h"

namespace unicode_test {
namespace {

constexpr unicode_form U32 = unicode_form::utf32, LE = unicode_form::utf32le,
                       BE = unicode_form::utf32be, UNI = unicode_form::unicode,
                       U2BE = unicode_form::ucs2be;

class Utf32AndUnicode : public ::testing::TestWithParam<conversion_case> {};

TEST_P(Utf32AndUnicode, FollowTheFormsRules) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Utf32Reading, Utf32AndUnicode,
    ::testing::Values(
        read_case(LE, LE, "A{1F600}B", "A{1F600}B"),
        read_case(BE, BE, "A{1F600}B", "A{1F600}B"),
        read_case(LE, LE, "{D7FF}{E000}{FFFD}{FFFE}{FFFF}{10000}{10FFFF}",
                  "{D7FF}{E000}{FFFD}{FFFE}{FFFF}{10000}{10FFFF}"),
        // a surrogate or a value past U+10FFFF is four illegal bytes
        read_case(LE, LE, "A{D800}B", "A", 0, EILSEQ, 4),
        read_case(BE, BE, "A{DFFF}B", "A{FFFD}B", ICV_REPLACE_INVALID),
        read_case(LE, LE, "A{.00}{.00}{.11}{.00}B", "A", 0, EILSEQ, 4),
        read_case(BE, BE, "A{.00}{.11}{.00}{.00}B", "AIL--00IL--11IL--00IL--00B",
             ICV_ILLEGAL_REPLACE_HEX),
        read_case(LE, LE, "{.FF}{.FF}{.FF}{.FF}A", "A", ICV_ILLEGAL_DISCARD),
        // one to three bytes left
        read_case(LE, LE, "A{.41}", "A", 0, EINVAL, 4),
        read_case(BE, BE, "A{.00}{.00}{.00}", "A", 0, EINVAL, 4),
        // UTF-32LE and UTF-32BE: a mark of their own order at the very
        // start is dropped; the other order's is no character
        read_case(LE, LE, "{FEFF}A{FEFF}", "A{FEFF}"),
        read_case(BE, BE, "{FEFF}A{FEFF}", "A{FEFF}"),
        read_case(LE, BE, "{FEFF}A", "", 0, EILSEQ, 0),
        // UTF-32: big-endian without a mark; a mark at the very start
        // decides and is consumed, elsewhere it is U+FEFF
        read_case(U32, BE, "A{1F600}", "A{1F600}"),
        read_case(U32, LE, "{FEFF}A{1F600}", "A{1F600}"),
        read_case(U32, BE, "{FEFF}A{1F600}", "A{1F600}"),
        read_case(U32, LE, "{FEFF}A{FEFF}B", "A{FEFF}B"),
        read_case(U32, BE, "A{FEFF}", "A{FEFF}"),
        read_case(U32, LE, "A", "", 0, EILSEQ, 0),
        read_case(U32, LE, "{FEFF}", ""),
        // the checkpoint: hex restore reads the mark ahead, rolls back,
        // and the plain read finds the state the first read found
        read_case(U32, LE, "{FEFF}IL--41", "{.41}", ICV_ILLEGAL_RESTORE_HEX)));

INSTANTIATE_TEST_SUITE_P(
    UnicodeReading, Utf32AndUnicode,
    ::testing::Values(
        // the machine's order (little-endian here) without a mark; a mark
        // at the very start decides; U+FEFF is dropped anywhere, U+FFFE,
        // U+FFFF and surrogates are illegal, as in UCS-2LE
        read_case(UNI, UNI, "A가", "A가"),
        read_case(UNI, UNI, "{FEFF}A가", "A가"),
        read_case(UNI, U2BE, "{FEFF}A가", "A가"),
        read_case(UNI, UNI, "A{FEFF}B", "AB"),
        read_case(UNI, UNI, "A{FFFE}B", "A", 0, EILSEQ, 2),
        read_case(UNI, U2BE, "{FEFF}A{FFFE}B", "A{FFFD}B", ICV_REPLACE_INVALID),
        read_case(UNI, UNI, "A{D800}B", "AIL--00IL--D8B", ICV_ILLEGAL_REPLACE_HEX),
        read_case(UNI, UNI, "A{.41}", "A", 0, EINVAL, 2),
        read_case(UNI, U2BE, "{FEFF}IL--41", "{.41}", ICV_ILLEGAL_RESTORE_HEX)));

INSTANTIATE_TEST_SUITE_P(
    Writing, Utf32AndUnicode,
    ::testing::Values(
        write_case(LE, "A{1F600}{FEFF}", LE, "A{1F600}{FEFF}"),
        write_case(BE, "A{1F600}{FEFF}", BE, "A{1F600}{FEFF}"),
        // UTF-32 and UNICODE write a mark once, before the first character,
        // then little-endian (UNICODE: the machine's order); nothing at all
        // for no characters
        write_case(U32, "A{1F600}B", LE, "{FEFF}A{1F600}B"),
        write_case(U32, "A{FEFF}", LE, "{FEFF}A{FEFF}"),
        write_case(U32, "", LE, ""),
        write_case(UNI, "A가{FEFF}", UNI, "{FEFF}A가{FEFF}"),
        write_case(UNI, "", UNI, ""),
        // UCS-2 has no supplementary characters
        write_case(UNI, "A{1F600}", UNI, "{FEFF}A?", 4)));

// A whole list of output incs is written or none of it; when the list
// fails, the mark the form wrote with its first inc is taken back with it.
class MarkWithARefusedList : public ::testing::TestWithParam<unicode_form> {};

TEST_P(MarkWithARefusedList, GoesBackWithIt) {
    const encoding_desc *to = icv_test::form_desc(GetParam());
    const std::string in = "\xFF\xFF" "A"; // EUC-KR: an illegal pair, then A
    outcome whole = convert(&euckr_desc, to, in, ICV_ILLEGAL_REPLACE_HEX);
    // The marked forms write little-endian (UNICODE: the machine's order).
    unicode_form as = GetParam() == unicode_form::utf16 ? unicode_form::utf16le
                      : GetParam() == U32              ? LE
                                                       : GetParam();
    EXPECT_EQ(show(whole.out), show(icv_test::encode(as, "{FEFF}IL--FFIL--FFA")));
    for (size_t room = 1; room <= whole.out.size(); ++room)
        EXPECT_EQ(describe(convert(&euckr_desc, to, in, ICV_ILLEGAL_REPLACE_HEX,
                                   icv_test::room_of(room))),
                  describe(whole))
            << "room " << room;
}

INSTANTIATE_TEST_SUITE_P(Forms, MarkWithARefusedList,
                         ::testing::Values(unicode_form::utf16, U32, UNI),
                         [](const auto &info) {
                             std::string n = icv_test::form_name(info.param);
                             return n == "UTF-16" ? "UTF16" : n == "UTF-32" ? "UTF32" : n;
                         });

} // namespace
} // namespace unicode_test
