// Every module of the build converts the Korean sample from its one code set
// to the other, as Python's codecs write the sample in each (see
// sample_forms.py): the whole sample where both code sets have every
// character of it, else the sample without the syllables KS X 1001 lacks;
// in one call and in pieces of 7 bytes with little output room.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/modules.h"
#include "support/pairs.h"
#include "support/stream.h"
#include "support/text.h"

#ifndef MODULE_DIR
#error "MODULE_DIR must name the directory of the built modules"
#endif
#ifndef SAMPLE_FORMS
#error "SAMPLE_FORMS must name the directory of the sample in each code set"
#endif

namespace {

using icv_test::show;

// The sample in a code set, or "" where it is not there.
std::string sample_in(const std::string &name, bool whole) {
    std::filesystem::path p =
        std::filesystem::path(SAMPLE_FORMS) / (name + (whole ? ".txt" : ".ksx1001.txt"));
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct pair_names {
    std::string from, to;
};

void PrintTo(const pair_names &p, std::ostream *os) { *os << p.from << "%" << p.to; }

std::vector<pair_names> pairs() {
    std::vector<pair_names> v;
    for (const auto &[from, to] : icv_test::module_pairs())
        v.push_back({from, to});
    return v;
}

class EveryPair : public ::testing::TestWithParam<pair_names> {};

TEST_P(EveryPair, ConvertsTheSample) {
    const pair_names &p = GetParam();
    icv_test::module_file m(std::string(MODULE_DIR) + "/" + p.from + "%" + p.to + ".so");
    ASSERT_TRUE(m.loaded()) << m.error;
    bool whole = !sample_in(p.from, true).empty() && !sample_in(p.to, true).empty();
    const std::string in = sample_in(p.from, whole), want = sample_in(p.to, whole);
    ASSERT_FALSE(in.empty() || want.empty()) << "no sample of " << p.from << " or " << p.to;
    const icv_test::plan plans[] = {
        icv_test::plan{},
        icv_test::room_of(5, icv_test::equal_pieces(in.size(), 7)),
    };
    for (const icv_test::plan &plan : plans) {
        void *cd = m.open(nullptr);
        ASSERT_NE(cd, reinterpret_cast<void *>(-1));
        icv_test::outcome o = icv_test::run(cd, m.iconv, in, plan);
        m.close(cd);
        EXPECT_EQ(o.problem, "");
        EXPECT_EQ(o.err, 0) << "at byte " << o.err_at;
        EXPECT_EQ(o.count, 0u);
        if (o.out != want) {
            size_t i = 0;
            while (i < o.out.size() && i < want.size() && o.out[i] == want[i])
                ++i;
            size_t from = i < 16 ? 0 : i - 16;
            ADD_FAILURE() << (whole ? "the whole sample" : "the sample in KS X 1001")
                          << ": output differs at byte " << i << " of " << want.size()
                          << ": " << show(o.out.substr(from, 40)) << ", expected "
                          << show(want.substr(from, 40));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, EveryPair, ::testing::ValuesIn(pairs()),
                         [](const auto &info) {
                             std::string n = info.param.from + "_to_" + info.param.to;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
