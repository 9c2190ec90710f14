// Tests of the names icvconv suggests for a code-set name nobody knows,
// among the code sets the library knows, and of reading which names a
// failed open did not know.
#include "names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using icvconv::CodeSet;

// The code sets the library knows, and those of the modules built beside
// it (which it finds without any environment).
const std::vector<CodeSet> &installed() {
    static const std::vector<CodeSet> sets = [] {
        std::vector<icvconv::Pair> pairs;
        icvconv::installed_pairs(pairs);
        return icvconv::code_sets_of(pairs);
    }();
    return sets;
}

struct NearCase {
    const char *typed;
    std::vector<std::string> suggested; // among the suggestions, the first first
    bool none = false;                  // nothing is near
};

void PrintTo(const NearCase &c, std::ostream *os) {
    *os << c.typed;
}

class Nearest : public ::testing::TestWithParam<NearCase> {};

TEST_P(Nearest, NamesWhatWasMeant) {
    const NearCase &c = GetParam();
    ASSERT_FALSE(installed().empty());
    std::vector<std::string> got = icvconv::nearest_names(c.typed, installed());
    EXPECT_LE(got.size(), 3u);
    if (c.none) {
        EXPECT_TRUE(got.empty()) << got.front();
        return;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), c.suggested.front());
    for (const std::string &name : c.suggested)
        EXPECT_NE(std::find(got.begin(), got.end(), name), got.end()) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Nearest,
    ::testing::Values(NearCase{"EUC_RK", {"EUC-KR"}},    // two letters swapped
                      NearCase{"utf-8x", {"UTF-8"}},     // one too many
                      NearCase{"windows949", {"CP949"}}, // an alias, punctuation aside
                      NearCase{"ISO-2O22-KR", {"ISO-2022-KR"}},
                      NearCase{"ISO-2022", {"ISO-2022-KR"}}, // cut short
                      NearCase{"UTF-16L", {"UTF-16", "UTF-16LE"}}, // equally near: by name
                      NearCase{"KLINGON", {}, true},
                      NearCase{"EU", {}, true}), // too short to guess from
    [](const auto &info) {
        std::string n = info.param.typed;
        for (char &c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(UnknownNames, AreTheLeadingItemsOfTheMessage) {
    using icvconv::unknown_names;
    EXPECT_EQ(unknown_names("unknown code set 'KLINGON'; directory /x: does not exist"),
              std::vector<std::string>{"KLINGON"});
    EXPECT_EQ(unknown_names("unknown code set 'A'; unknown code set 'B'; X%Y.so: no such file"),
              (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(unknown_names("X%Y.so in /d: not an ELF file; unknown code set 'A'").empty())
        << "only at the start";
    EXPECT_TRUE(unknown_names("").empty());
}

TEST(EditDistance, CountsEditsAndSwaps) {
    EXPECT_EQ(icvconv::edit_distance("", "ABC"), 3u);
    EXPECT_EQ(icvconv::edit_distance("ABC", "ABC"), 0u);
    EXPECT_EQ(icvconv::edit_distance("AB", "BA"), 1u);
    EXPECT_EQ(icvconv::edit_distance("EUCKR", "EUCRK"), 1u);
    EXPECT_EQ(icvconv::edit_distance("KITTEN", "SITTING"), 3u);
    EXPECT_EQ(icvconv::name_key("ks_c_5601-1987"), "KSC56011987");
}

} // namespace
