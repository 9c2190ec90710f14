// Tests of the names icvconv suggests for a code-set name nobody knows.
#include "names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using icvconv::CodeSet;

// The code sets as the library lists them today, in its order.
const std::vector<CodeSet> SETS = {
    {"UTF-8", {"UTF8"}},
    {"UTF-16", {"UTF16"}},
    {"UTF-16LE", {"UTF16LE"}},
    {"UTF-16BE", {"UTF16BE"}},
    {"UCS-2LE", {"UCS2LE"}},
    {"UCS-2BE", {"UCS2BE"}},
    {"EUC-KR", {"EUCKR", "EUC_KR", "CSEUCKR"}},
    {"CP949", {"UHC", "MSCP949", "WINDOWS-949", "KS_C_5601-1987"}},
    {"ISO-2022-KR", {"ISO2022KR", "ISO_2022_KR", "CSISO2022KR"}},
    {"JOHAB", {}},
};

struct NearCase {
    const char *typed;
    std::vector<std::string> suggested;
};

void PrintTo(const NearCase &c, std::ostream *os) {
    *os << c.typed;
}

class Nearest : public ::testing::TestWithParam<NearCase> {};

TEST_P(Nearest, NamesWhatWasMeant) {
    EXPECT_EQ(icvconv::nearest_names(GetParam().typed, SETS), GetParam().suggested);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Nearest,
    ::testing::Values(NearCase{"EUC_RK", {"EUC-KR"}},      // two letters swapped
                      NearCase{"utf-8x", {"UTF-8"}},       // one too many
                      NearCase{"windows949", {"CP949"}},   // an alias, punctuation aside
                      NearCase{"ISO-2O22-KR", {"ISO-2022-KR"}},
                      NearCase{"UCS-2", {"UCS-2LE", "UCS-2BE"}}, // cut short
                      NearCase{"UTF-1", {"UTF-8", "UTF-16", "UTF-16LE"}},
                      NearCase{"KLINGON", {}},
                      NearCase{"EU", {}}), // too short to guess from
    [](const auto &info) {
        std::string n = info.param.typed;
        for (char &c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(EditDistance, CountsEditsAndSwaps) {
    EXPECT_EQ(icvconv::edit_distance("", "ABC"), 3u);
    EXPECT_EQ(icvconv::edit_distance("ABC", "ABC"), 0u);
    EXPECT_EQ(icvconv::edit_distance("AB", "BA"), 1u);
    EXPECT_EQ(icvconv::edit_distance("EUCKR", "EUCRK"), 1u);
    EXPECT_EQ(icvconv::edit_distance("KITTEN", "SITTING"), 3u);
    EXPECT_EQ(icvconv::name_key("ks_c_5601-1987"), "KSC56011987");
}

} // namespace
