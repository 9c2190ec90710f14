// The shared streaming driver (tests/support/stream.h) against a converter
// of the tests' own whose faults can be switched on: each broken convention
// must show in the problems, and what a plan asks for (windows, stepping
// over illegal input, the hooks, random plans by trial number) must
// happen. Every suite and fuzzer leans on these checks, so they must be
// able to fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/stream.h"
#include "support/text.h"

namespace {

using icv_test::show;

enum class fault { none, past_room, errno_kept, wrong_count, left_input, stuck, pointer_lies };

// Copies two-byte units; "\xFF\xFF" is illegal, a lone last byte is cut
// off, and a unit starting with 'n' counts as non-identical. The record
// keeps each call's count, as the engine's does.
struct fake {
    conv_state st{};
    fault f = fault::none;
};

size_t fake_iconv(void *cd, char **ip, size_t *il, char **op, size_t *ol) {
    auto *k = static_cast<fake *>(cd);
    k->st.non_identical_count = 0;
    if (ip == nullptr || *ip == nullptr)
        return 0;
    if (k->f == fault::stuck) {
        errno = E2BIG;
        return icv_test::CALL_FAILED;
    }
    while (*il >= 2) {
        if ((*ip)[0] == '\xFF' && (*ip)[1] == '\xFF') {
            errno = EILSEQ;
            return icv_test::CALL_FAILED;
        }
        if (*ol < 2) {
            errno = E2BIG;
            return icv_test::CALL_FAILED;
        }
        if ((*ip)[0] == 'n')
            k->st.non_identical_count += 2;
        std::memcpy(*op, *ip, 2);
        *ip += 2, *il -= 2, *op += 2, *ol -= 2;
        if (k->f == fault::left_input)
            return k->st.non_identical_count;
    }
    if (*il == 1) {
        errno = EINVAL;
        return icv_test::CALL_FAILED;
    }
    switch (k->f) {
    case fault::past_room:
        (*op)[*ol] = 'X';
        break;
    case fault::errno_kept:
        return 0;
    case fault::wrong_count:
        errno = 0;
        return k->st.non_identical_count + 1;
    case fault::pointer_lies:
        *il = 1;
        break;
    default:
        break;
    }
    errno = 0;
    return k->st.non_identical_count;
}

icv_test::outcome run_fake(fault f, const std::string &in, const icv_test::plan &p = {}) {
    fake k;
    k.f = f;
    return icv_test::run(&k, fake_iconv, in, p, &k.st);
}

struct fault_case {
    const char *name;
    fault f;
    const char *problem; // what the driver must say
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

class DriverFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(DriverFault, Shows) {
    const fault_case &c = GetParam();
    icv_test::outcome o = run_fake(c.f, "abncde", icv_test::room_of(4));
    EXPECT_NE(o.problem.find(c.problem), std::string::npos) << c.name << ": " << o.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverFault,
    ::testing::Values(fault_case{"PastRoom", fault::past_room, "written past the room"},
                      fault_case{"ErrnoKept", fault::errno_kept, "success leaves errno set"},
                      fault_case{"WrongCount", fault::wrong_count, "not the record's"},
                      fault_case{"LeftInput", fault::left_input, "success with input left"},
                      fault_case{"Stuck", fault::stuck, "no progress with any room"},
                      fault_case{"PointerLies", fault::pointer_lies,
                                 "input pointer and length disagree"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Driver, CutsAndRoomsGiveOneCallsOutcome) {
    const std::string in = "abncdenfgh";
    icv_test::outcome whole = run_fake(fault::none, in);
    ASSERT_EQ(whole.problem, "");
    EXPECT_EQ(whole.out, in);
    EXPECT_EQ(whole.count, 4u);
    for (uint32_t trial = 1; trial <= 5; ++trial)
        EXPECT_TRUE(run_fake(fault::none, in, icv_test::random_plan(trial, in.size(), 3, 3)) ==
                    whole)
            << "trial " << trial;
    icv_test::plan windows;
    windows.give = [](size_t) { return size_t{1}; }; // every unit cut at first
    EXPECT_TRUE(run_fake(fault::none, in, windows) == whole);
}

TEST(Driver, EndsAtIllegalInputOrStepsOverIt) {
    const std::string in = "ab\xFF\xFF" "cd";
    icv_test::outcome stop = run_fake(fault::none, in);
    EXPECT_EQ(stop.err, EILSEQ);
    EXPECT_EQ(stop.err_at, 2u);
    EXPECT_EQ(stop.out, "ab");
    icv_test::plan p;
    p.skip = [](size_t) { return size_t{2}; };
    icv_test::outcome on = run_fake(fault::none, in, p);
    EXPECT_EQ(on.err, 0);
    EXPECT_EQ(on.out, "abcd");
    ASSERT_EQ(on.skipped.size(), 1u);
    EXPECT_EQ(on.skipped[0], std::make_pair(size_t{2}, size_t{2}));
}

TEST(Driver, EndsAtACutOffLastUnit) {
    icv_test::outcome o = run_fake(fault::none, "abc", icv_test::plan{{1}});
    EXPECT_EQ(o.err, EINVAL);
    EXPECT_EQ(o.err_at, 2u);
    EXPECT_EQ(o.out, "ab");
    EXPECT_EQ(o.problem, "");
}

// The hooks see every call with its window and room, the flush last, and
// what `before` writes goes into the run's output in order.
TEST(Driver, HooksSeeEveryCall) {
    icv_test::plan p = icv_test::room_of(2, {3, 3});
    std::string seen;
    p.before = [](const icv_test::call_info &c, icv_test::outcome &so_far) {
        if (c.flush)
            so_far.out += "|";
    };
    p.after = [&seen](const icv_test::call_info &c, const icv_test::outcome &) {
        seen += (c.flush ? "flush" : std::to_string(c.at) + "+" + std::to_string(c.given)) +
                (c.result.ret == icv_test::CALL_FAILED ? "! " : " ");
    };
    icv_test::outcome o = run_fake(fault::none, "abcdef", p);
    EXPECT_EQ(o.out, "abcdef|");
    EXPECT_EQ(seen, "0+3! 2+4! 4+2 flush ") << show(o.out);
}

TEST(RandomPlan, CoversTheInputInStepsAndIsTheSameForTheSameTrial) {
    icv_test::plan a = icv_test::random_plan(7, 100, 6, 5, 2);
    icv_test::plan b = icv_test::random_plan(7, 100, 6, 5, 2);
    EXPECT_EQ(a.pieces, b.pieces);
    size_t sum = 0;
    for (size_t piece : a.pieces) {
        EXPECT_TRUE(piece == 2 || piece == 4 || piece == 6) << piece;
        sum += piece;
    }
    EXPECT_GE(sum, 100u);
    EXPECT_LT(sum - a.pieces.back(), 100u) << "no piece after the input is covered";
    for (int i = 0; i < 50; ++i) {
        size_t ra = a.room(1), rb = b.room(1);
        EXPECT_EQ(ra, rb);
        EXPECT_TRUE(ra >= 1 && ra <= 5) << ra;
    }
    EXPECT_EQ(a.room(9), 9u) << "a call that needs more room gets it";
}

} // namespace
