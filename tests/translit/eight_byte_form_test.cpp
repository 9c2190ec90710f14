// The 8-byte form of a Hangul syllable (HANGUL FILLER and three jamo), which
// the transliteration library writes for every syllable KS X 1001 lacks,
// read back by the modules that read EUC-KR as the one syllable it spells:
// all 11,172 syllables out through the library and back in, through the
// module's own call (with its bulk stage) and _generic_iconv, in one call
// and cut anywhere, and the sequences that spell no syllable read as the
// characters they are.
#include <gtest/gtest.h>

#include <string>

#include <icv/flags.h>

#include "support/modules.h"
#include "support/stream.h"
#include "support/text.h"
#include "support/unicode.h"
#include "translit_library.h"

#ifndef MODULE_DIR
#error "MODULE_DIR must name the directory of the built modules"
#endif

namespace {

using icv_test::module_file;
using icv_test::show;

module_file &reader() {
    static module_file m(std::string(MODULE_DIR) + "/EUC-KR%UTF-8.so");
    return m;
}
module_file &writer() {
    static module_file m(std::string(MODULE_DIR) + "/UTF-8%EUC-KR.so");
    return m;
}

icv_test::outcome convert(module_file &m, bool engine, const std::string &in,
                          const icv_test::plan &p = {}, uint32_t flags = 0) {
    return icv_test::convert_through(m, engine, in, p, flags);
}

using EightByteForm = TranslitLibrary;

// Every syllable: what the library makes of it, written in EUC-KR and read
// back, gives the syllable.
TEST_F(EightByteForm, EverySyllableComesBack) {
    ASSERT_TRUE(reader().loaded()) << reader().error;
    ASSERT_TRUE(writer().loaded()) << writer().error;
    std::string syllables, jamo;
    for (uint32_t cp = 0xAC00; cp <= 0xD7A3; ++cp) {
        syllables += icv_test::utf8("{" + [cp] {
            char b[8];
            std::snprintf(b, sizeof b, "%X", cp);
            return std::string(b);
        }() + "}");
        uint32_t out[8];
        size_t len = 0;
        ASSERT_NE(fn_(out, &len, &cp, sizeof cp), 0);
        ASSERT_EQ(len, 16u);
        for (size_t i = 0; i < 4; ++i) {
            char b[12];
            std::snprintf(b, sizeof b, "{%X}", out[i]);
            jamo += icv_test::utf8(b);
        }
    }
    icv_test::outcome euckr = convert(writer(), false, jamo);
    ASSERT_EQ(euckr.err, 0);
    ASSERT_EQ(euckr.count, 0u) << "every jamo is in KS X 1001";
    ASSERT_EQ(euckr.out.size(), 8u * 11172);
    for (bool engine : {false, true}) {
        icv_test::outcome back = convert(reader(), engine, euckr.out);
        EXPECT_EQ(back.problem, "");
        EXPECT_EQ(back.err, 0);
        EXPECT_TRUE(back.out == syllables)
            << (engine ? "engine" : "instance") << ": first bytes "
            << show(back.out.substr(0, 24));
    }
    // Cut into pieces that split the forms everywhere, with little room.
    icv_test::outcome cut = convert(
        reader(), false, euckr.out,
        icv_test::room_of(5, icv_test::equal_pieces(euckr.out.size(), 3)));
    EXPECT_EQ(cut.problem, "");
    EXPECT_TRUE(cut.out == syllables) << "cut: first bytes " << show(cut.out.substr(0, 24));
}

struct form_case {
    const char *name;
    std::string euckr;
    const char *text; // what it reads as (test text)
    uint32_t flags = 0;
};

void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }

const form_case FORMS[] = {
    {"SyllableKsx1001Lacks", "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1", "똠"},
    {"SyllableKsx1001Has", "\xA4\xD4\xA4\xA1\xA4\xBF\xA4\xD4", "가"},
    {"AmongText", "A\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1\xB0\xA1", "A똠가"},
    {"FillerAlone", "A\xA4\xD4" "B", "A{3164}B"},
    {"FillerAtTheEnd", "A\xA4\xD4", "A{3164}"},
    {"FillerAndInitialAtTheEnd", "\xA4\xD4\xA4\xA1", "{3164}ㄱ"},
    {"FillerInitialMedialAtTheEnd", "\xA4\xD4\xA4\xA1\xA4\xBF", "{3164}ㄱㅏ"},
    {"FillerAsInitialIsNoSyllable", "\xA4\xD4\xA4\xD4\xA4\xBF\xA4\xD4",
     "{3164}{3164}ㅏ{3164}"},
    {"VowelAsInitialIsNoSyllable", "\xA4\xD4\xA4\xBF\xA4\xBF\xA4\xD4", "{3164}ㅏㅏ{3164}"},
    {"ConsonantAsMedialIsNoSyllable", "\xA4\xD4\xA4\xA1\xA4\xA1\xA4\xD4",
     "{3164}ㄱㄱ{3164}"},
    {"FinalThatNoSyllableHas", "\xA4\xD4\xA4\xA1\xA4\xBF\xA4\xA8", "{3164}ㄱㅏㄸ"},
    {"TwoFillersThenSyllable", "\xA4\xD4\xA4\xD4\xA4\xA1\xA4\xBF\xA4\xD4",
     "{3164}가"},
    {"BrokenByAscii", "\xA4\xD4\xA4\xA1x\xA4\xBF\xA4\xD4", "{3164}ㄱxㅏ{3164}"},
    {"IllegalInsideReadAsItIs", "\xA4\xD4\xA4\xA1\xA2\xE8\xA4\xBF\xA4\xD4",
     "{3164}ㄱ{FFFD}ㅏ{3164}", ICV_REPLACE_INVALID},
};

class EightByteForms : public ::testing::TestWithParam<form_case> {};

TEST_P(EightByteForms, ReadAsOneCallAndCutAnywhere) {
    const form_case &c = GetParam();
    ASSERT_TRUE(reader().loaded()) << reader().error;
    const std::string want = icv_test::utf8(c.text);
    for (bool engine : {false, true}) {
        const char *how = engine ? "engine" : "instance";
        icv_test::outcome whole = convert(reader(), engine, c.euckr, {}, c.flags);
        EXPECT_EQ(show(whole.out), show(want)) << how;
        EXPECT_EQ(whole.err, 0) << how;
        EXPECT_EQ(whole.problem, "") << how;
        for (size_t cut = 1; cut < c.euckr.size(); ++cut)
            for (size_t room : {size_t{1}, size_t{64}}) {
                icv_test::outcome o = convert(reader(), engine, c.euckr,
                                              icv_test::room_of(room, {cut}), c.flags);
                EXPECT_TRUE(o == whole) << how << " cut at " << cut << " room " << room
                                        << ": " << show(o.out) << " " << o.problem;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EightByteForms, ::testing::ValuesIn(FORMS),
                         [](const auto &info) { return info.param.name; });

} // namespace
