// Run-time lookups in the KS X 1001 tables through table_search, at the
// points where a wrong variant of the mapping or a misplaced range would show.
#include "EUC-KR_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

struct lookup_case {
    uint32_t code;
    bool found;
    uint32_t expected; // meaningful only when found
};

void PrintTo(const lookup_case &c, std::ostream *os) {
    *os << std::hex << "0x" << c.code;
    if (c.found)
        *os << " -> 0x" << c.expected;
    else
        *os << " absent";
}

std::string case_name(const testing::TestParamInfo<lookup_case> &info) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "x%04X",
                  static_cast<unsigned>(info.param.code));
    return buf;
}

template <std::size_t N>
void expect_lookup(const std::array<table_entry, N> &t, const lookup_case &c) {
    uint32_t value = 0xDEADBEEF;
    const bool found = table_search(t, c.code, &value);
    ASSERT_EQ(found, c.found) << std::hex << "code 0x" << c.code;
    if (found) {
        EXPECT_EQ(value, c.expected) << std::hex << "code 0x" << c.code;
    } else {
        EXPECT_EQ(value, 0xDEADBEEFu) << "a miss must not store a value";
    }
}

class Uni2Euc : public testing::TestWithParam<lookup_case> {};

TEST_P(Uni2Euc, Lookup) {
    expect_lookup(uni2euc_tbl, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Ksx1001, Uni2Euc,
    testing::Values(
        // Both ends of the table and their outside neighbours.
        lookup_case{0x00A1, true, 0xA2AE}, lookup_case{0xFFE6, true, 0xA3DC},
        lookup_case{0x00A0, false, 0}, lookup_case{0xFFE7, false, 0},
        // A pinned row and its look-alike.
        lookup_case{0x00B7, true, 0xA1A4}, lookup_case{0x30FB, false, 0},
        // Added in 1998.
        lookup_case{0x20AC, true, 0xA2E6}, lookup_case{0x00AE, true, 0xA2E7},
        lookup_case{0x3164, true, 0xA4D4},
        // Both Hangul blocks reach the same codes; nothing past either.
        lookup_case{0xAC00, true, 0xB0A1}, lookup_case{0x3400, true, 0xB0A1},
        lookup_case{0xD79D, true, 0xC8FE}, lookup_case{0x3D2D, true, 0xC8FE},
        lookup_case{0x3D2E, false, 0}, lookup_case{0xAC02, false, 0},
        // Row C9 syllable and first compatibility ideograph.
        lookup_case{0xB894, true, 0xC9FA}, lookup_case{0xF900, true, 0xCBD0}),
    case_name);

class Euc2Uni : public testing::TestWithParam<lookup_case> {};

TEST_P(Euc2Uni, Lookup) {
    expect_lookup(euc2uni_tbl, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Ksx1001, Euc2Uni,
    testing::Values(
        // Syllables map back to U+AC00 and up, never to U+3400 and up.
        lookup_case{0xB0A1, true, 0xAC00}, lookup_case{0xA4D4, true, 0x3164},
        lookup_case{0xC9FC, true, 0xC3BC}, lookup_case{0xCBD0, true, 0xF900},
        // Filled only in the 2002 edition.
        lookup_case{0xA2E8, false, 0}),
    case_name);

} // namespace
