// The replacement forms of the web and of Python: character references
// and backslash escapes, for characters without an equivalent and for
// illegal input, in their order among the other policies, written all or
// nothing, and where the code set cannot write them. Python's own
// xmlcharrefreplace and backslashreplace on the same text are the
// forms_check.py test's.
#include <gtest/gtest.h>

#include <string>

#include "text_support.h"

namespace {

using icv_test::show;
using text_test::pair;

struct form_case {
    const char *name;
    const char *from, *to;
    std::string in;   // bytes of the from-code set
    uint32_t flags;
    std::string want; // bytes of the to-code set
    int count_kind;   // the kind its characters are counted as
    uint64_t counted; // how many
};

void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

const std::string NONID = icv_test::utf8("\xC3\xA9\xEB\x98\xA0{1F600}"); // é똠😀

const form_case CASES[] = {
    {"ReferencePerCharacter", "UTF-8", "EUC-KR", NONID, ICV_NON_ID_REPLACE_NCR,
     "&#233;&#46624;&#128512;", ICV_COUNT_NON_ID_NCR, 3},
    {"EscapeBySize", "UTF-8", "EUC-KR", NONID, ICV_NON_ID_REPLACE_ESCAPE,
     "\\xe9\\ub620\\U0001f600", ICV_COUNT_NON_ID_ESCAPED, 3},
    {"ReferenceIntoUcs2", "UTF-8", "UCS-2LE", icv_test::utf8("{1F600}"),
     ICV_NON_ID_REPLACE_NCR, icv_test::ucs2le("&#128512;"), ICV_COUNT_NON_ID_NCR, 1},
    {"ReferenceAfterAShift", "UTF-8", "ISO-2022-KR", icv_test::utf8("\xED\x95\x9C\xC3\xA9"),
     ICV_NON_ID_REPLACE_NCR, "\x1B$)C\x0EGQ\x0F&#233;", ICV_COUNT_NON_ID_NCR, 1},
    // JOHAB's 0x5C is the WON SIGN: an escape would not read back as one.
    {"JohabHasNoBackslash", "UTF-8", "JOHAB", NONID, ICV_NON_ID_REPLACE_ESCAPE, "?\x99\xB1?",
     ICV_COUNT_NON_ID_REPLACED, 2},
    {"JohabReference", "UTF-8", "JOHAB", icv_test::utf8("\xC3\xA9"), ICV_NON_ID_REPLACE_NCR,
     "&#233;", ICV_COUNT_NON_ID_NCR, 1},
    // In the order of the policies.
    {"HexBeforeReference", "UTF-8", "EUC-KR", icv_test::utf8("\xC3\xA9"),
     ICV_NON_ID_REPLACE_NCR | ICV_NON_ID_REPLACE_HEX, "NI--C3NI--A9", ICV_COUNT_NON_ID_HEX, 1},
    {"ReferenceBeforeEscape", "UTF-8", "EUC-KR", icv_test::utf8("\xC3\xA9"),
     ICV_NON_ID_REPLACE_NCR | ICV_NON_ID_REPLACE_ESCAPE, "&#233;", ICV_COUNT_NON_ID_NCR, 1},
    {"DiscardFirst", "UTF-8", "EUC-KR", icv_test::utf8("\xC3\xA9"),
     ICV_NON_ID_REPLACE_NCR | ICV_NON_ID_DISCARD, "", ICV_COUNT_NON_ID_DISCARDED, 1},
    {"EscapeBeforeTransliteration", "UTF-8", "EUC-KR", icv_test::utf8("\xC3\xA9"),
     ICV_NON_ID_REPLACE_ESCAPE | ICV_TRANSLITERATE, "\\xe9", ICV_COUNT_NON_ID_ESCAPED, 1},
    {"EscapeBeforeStop", "UTF-8", "EUC-KR", icv_test::utf8("\xC3\xA9"),
     ICV_NON_ID_REPLACE_ESCAPE | ICV_NON_ID_STOP, "\\xe9", ICV_COUNT_NON_ID_ESCAPED, 1},
    // Illegal input: one reference per sequence, an escape per byte; B0
    // before a line feed is one byte, B0 FF two (a lead byte and a byte
    // that is no trail byte).
    {"IllegalReferencePerSequence", "EUC-KR", "UTF-8", "A\xFF\xB0\x0A\xB0\xFF",
     ICV_ILLEGAL_REPLACE_NCR, "A&#65533;&#65533;\n&#65533;", ICV_COUNT_ILLEGAL_NCR, 3},
    {"IllegalEscapePerByte", "EUC-KR", "UTF-8", "A\xFF\xB0\x0A\xB0\xFF",
     ICV_ILLEGAL_REPLACE_ESCAPE, "A\\xff\\xb0\n\\xb0\\xff", ICV_COUNT_ILLEGAL_ESCAPED, 3},
    {"IllegalUtf8PerMaximalSubpart", "UTF-8", "EUC-KR", "\xE0\x80" "A",
     ICV_ILLEGAL_REPLACE_ESCAPE, "\\xe0\\x80A", ICV_COUNT_ILLEGAL_ESCAPED, 2},
    {"ReplaceBeforeReference", "EUC-KR", "UTF-8", "\xFF",
     ICV_ILLEGAL_REPLACE_NCR | ICV_REPLACE_INVALID, "\xEF\xBF\xBD", ICV_COUNT_ILLEGAL_REPLACED,
     1},
};

class Forms : public ::testing::TestWithParam<form_case> {};

// In one call, both ways through the module, and with one byte of room a
// call: a form is written whole or not at all.
TEST_P(Forms, AsPythonWritesThem) {
    const form_case &c = GetParam();
    icv_test::module_file &m = pair(c.from, c.to);
    ASSERT_TRUE(m.loaded()) << m.error;
    for (bool engine : {false, true}) {
        for (bool tight : {false, true}) {
            const char *how = engine ? "engine" : "instance";
            icv_counts k{};
            icv_test::outcome o = icv_test::convert_through(
                m, engine, c.in, tight ? icv_test::room_of(1) : icv_test::plan{},
                c.flags, [&](conv_state *st) { k = st->counts; });
            EXPECT_EQ(show(o.out), show(c.want)) << how << (tight ? " tight" : "");
            EXPECT_EQ(o.problem, "") << how;
            EXPECT_EQ(k.kind[c.count_kind].n, c.counted) << how;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Forms, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return info.param.name; });

// Illegal input into JOHAB with only escapes asked for stops, as with no
// flag, at the sequence: there is no backslash to write them with.
TEST(Forms, IllegalIntoJohabWithOnlyEscapesStops) {
    icv_test::module_file &m = pair("UTF-8", "JOHAB");
    ASSERT_TRUE(m.loaded()) << m.error;
    icv_test::outcome o = icv_test::convert_through(m, false, "A\xFF", {},
                                                    ICV_ILLEGAL_REPLACE_ESCAPE);
    EXPECT_EQ(o.out, "A");
    EXPECT_EQ(o.err, EILSEQ);
    EXPECT_EQ(o.err_at, 1u);
}

} // namespace
