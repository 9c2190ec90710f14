// Converting Korean text with sprinkled illegal and non-identical characters
// gives the same bytes and the same non-identical count in one call as in
// random chunks and small output windows, for every flag set and random stream; and
// separate handles on eight threads agree.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "chunking_sample.h"

namespace flags_test {
namespace {

// The sample on a fresh handle with the flags, through the shared driver
// with random pieces of 1 to 9 bytes (odd sizes cut units in half) and
// 1 to 32 bytes of room per call, drawn for the trial. A unit cut by the
// end of a piece is the only cause of EINVAL, and leaves exactly its first
// byte.
icv_test::outcome convert_chunked(uint32_t flags, const sample &smp, uint32_t trial) {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    if (cd == OPEN_FAILED) {
        icv_test::outcome failed;
        failed.problem = "open failed";
        return failed;
    }
    icv_test::plan p = icv_test::random_plan(trial, smp.input.size(), 9, 32);
    std::string cut_units;
    p.after = [&cut_units](const icv_test::call_info &c, const icv_test::outcome &) {
        if (!c.flush && c.result.ret == FAILED && c.result.err == EINVAL &&
            c.given - c.result.consumed != 1)
            cut_units += "EINVAL leaves " + std::to_string(c.given - c.result.consumed) +
                         " bytes at input byte " + std::to_string(c.at) + "; ";
    };
    icv_test::outcome o = icv_test::run(cd, icv_test::via_module, smp.input, p);
    _icv_close(cd);
    o.problem += cut_units;
    return o;
}

const flag_set FLAG_SETS[] = {
    {"NoFlags", 0, false},
    {"DiscardBoth", ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD, true},
    {"ReplaceInvalid", ICV_REPLACE_INVALID, true},
    {"HexBoth", ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX, true},
    {"Transliterate", ICV_TRANSLITERATE, false},
    {"TransliterateReplaceInvalid", ICV_TRANSLITERATE | ICV_REPLACE_INVALID, true},
    {"AllLowBitsButRestore", 0xFFFFu & ~(ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX),
     true},
};

TEST(ChunkingSample, BaseTextConvertsWithoutReplacement) {
    void *cd = _icv_open(nullptr);
    std::string in = ucs2le(BASE_TEXT);
    call_result r = convert_once(cd, in, in.size() * 2);
    _icv_close(cd);
    EXPECT_EQ(r.ret, 0u) << "the base text must be all KS X 1001";
    EXPECT_EQ(r.consumed, in.size());
    EXPECT_EQ(r.out.find('?'), std::string::npos) << show(r.out);
}

class ChunkedConversion
    : public ::testing::TestWithParam<std::tuple<flag_set, uint32_t>> {};

TEST_P(ChunkedConversion, MatchesTheWholeConversion) {
    const auto &[fs, stream] = GetParam();
    const sample smp = make_sample(fs, stream);
    std::string label = std::string(fs.name) + " stream " + std::to_string(stream);

    void *cd = _icv_open_attr(static_cast<int>(fs.flags), nullptr);
    ASSERT_NE(cd, OPEN_FAILED) << label;
    call_result whole = convert_once(cd, smp.input, smp.input.size() * 8 + 64);
    _icv_close(cd);
    ASSERT_STREQ(errno_name(whole.err), "0") << label;
    EXPECT_EQ(whole.ret, smp.expected_count) << label << ": whole conversion count";
    EXPECT_EQ(whole.consumed, smp.input.size()) << label;
    EXPECT_EQ(whole.problem, "") << label;
    EXPECT_EQ(show(whole.out), show(smp.expected)) << label << ": whole conversion";

    for (uint32_t run = 0; run < 4; ++run) {
        icv_test::outcome chunked = convert_chunked(fs.flags, smp, stream * 1000 + run);
        std::string run_label = label + " chunking run " + std::to_string(run);
        EXPECT_EQ(chunked.problem, "") << run_label;
        EXPECT_STREQ(errno_name(chunked.err), "0") << run_label;
        EXPECT_EQ(chunked.count, whole.ret) << run_label << ": summed counts";
        EXPECT_EQ(show(chunked.out), show(whole.out)) << run_label;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Property, ChunkedConversion,
    ::testing::Combine(::testing::ValuesIn(FLAG_SETS),
                       ::testing::Values(1u, 7u, 42u, 2024u, 31337u)),
    [](const auto &info) {
        return param_name(std::string(std::get<0>(info.param).name) + "_stream" +
                          std::to_string(std::get<1>(info.param)));
    });

// Different handles share nothing but the read-only tables and the loaded
// library, so concurrent conversions must not disturb each other.
TEST(ModuleThreads, SeparateHandlesGiveIdenticalOutput) {
    const flag_set fs{"TransliterateIllegalHex",
                      ICV_TRANSLITERATE | ICV_ILLEGAL_REPLACE_HEX, true};
    const sample smp = make_sample(fs, 99, 3);
    constexpr int THREADS = 8;
    constexpr int RUNS = 12;
    std::vector<std::vector<icv_test::outcome>> results(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int run = 0; run < RUNS; ++run)
                results[t].push_back(convert_chunked(fs.flags, smp, t * 100 + run));
        });
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        for (int run = 0; run < RUNS; ++run) {
            const auto &r = results[t][run];
            std::string label = "thread " + std::to_string(t) + " run " + std::to_string(run);
            EXPECT_EQ(r.problem, "") << label;
            EXPECT_STREQ(errno_name(r.err), "0") << label;
            EXPECT_EQ(r.count, smp.expected_count) << label;
            EXPECT_EQ(show(r.out), show(smp.expected)) << label;
        }
}

} // namespace
} // namespace flags_test
