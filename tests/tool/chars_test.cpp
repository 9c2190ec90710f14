// Tests of how icvconv tells characters in input bytes, for the columns of
// a place: the shapes it knows by name, and counting across pieces.
#include "chars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using icvconv::CharCounter;

struct CountCase {
    const char *codeset;
    std::string input;
    std::vector<size_t> pieces; // sizes the library consumed, in order
    uint64_t chars;
};

void PrintTo(const CountCase &c, std::ostream *os) {
    *os << c.codeset;
}

class Counting : public ::testing::TestWithParam<CountCase> {};

TEST_P(Counting, CountsCharactersWhereverThePiecesEnd) {
    const CountCase &c = GetParam();
    CharCounter counter(c.codeset);
    ASSERT_TRUE(counter.known()) << c.codeset;
    size_t at = 0;
    for (size_t n : c.pieces) {
        counter.add(reinterpret_cast<const unsigned char *>(c.input.data()) + at, n);
        at += n;
    }
    ASSERT_EQ(at, c.input.size());
    EXPECT_EQ(counter.chars(), c.chars) << c.codeset;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Counting,
    ::testing::Values(
        CountCase{"UCS-2LE", std::string("A\0\x5c\xd5", 4), {4}, 2},
        CountCase{"ucs-4le", std::string(8, '\0'), {4, 4}, 2},
        // 한 (3 bytes), "a", 😀 (4 bytes), cut inside the last one.
        CountCase{"UTF-8", "\xed\x95\x9c" "a" "\xf0\x9f\x98\x80", {1, 3, 2, 2}, 3},
        // a, a surrogate pair, b; a byte-order mark is no character.
        CountCase{"UTF-16", std::string("\xff\xfe" "a\0" "\x3d\xd8\x00\xde" "b\0", 10),
                  {2, 4, 4}, 3},
        CountCase{"UTF-16BE", std::string("\xd8\x3d\xde\x00" "\0a", 6), {6}, 2},
        CountCase{"EUC-KR", "\xc7\xd1" "ab" "\xb1\xb9", {1, 2, 3}, 4},
        CountCase{"JOHAB", "\x83" "a" "\x88\x61", {2, 2}, 3}),
    [](const auto &info) {
        std::string n = info.param.codeset;
        for (char &ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

TEST(Counting, UnknownCodeSetsAreNotCounted) {
    CharCounter counter("ISO-2022-KR");
    EXPECT_FALSE(counter.known());
}

} // namespace
