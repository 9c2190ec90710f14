// The control requests of _icv_iconvctl, the NULL-handle rules of the other
// entry points, and flag changes taking effect between conversion calls.
#include <gtest/gtest.h>

#include <climits>

#include "flags_support.h"

namespace flags_test {
namespace {

// Preloaded where a row must tell a stored value from no store at all. GetFlagsAfterPlainOpen
// expects 0 back, so a request that succeeded without writing would fail the row; the rejected
// requests expect this same value back.
constexpr int UNTOUCHED_ARG = 0x5A5A;

struct ctl_case {
    const char *name;
    bool plain_open; // _icv_open instead of _icv_open_attr(open_flags)
    // Also the flags expected right after opening, so a plain_open row must keep this at 0.
    uint32_t open_flags;
    int request;
    int arg;
    int ret;
    int err; // checked only on failure
    int arg_after;
    uint32_t flags_after;
};

// Rows use raw bit values, so a set request shows exactly which bits move: SetDiscardOnIllegalOnly
// starts at 0x0100 and must end at 0x0900, while SetDiscardOffKeepsOthers clears just those two
// bits, 0xFFFFFFFF to 0xFFFFF6FF. The discard and transliterate getters start from 7, so either
// answer, 0 or 1, proves a store. Set requests must leave the argument as passed, even -3.
const ctl_case CTL_CASES[] = {
    {"GetFlagsAfterPlainOpen", true, 0, ICV_CTL_GET_FLAGS, UNTOUCHED_ARG, 0, 0, 0, 0},
    {"GetFlagsAfterOpenAttr", false, 0x4001, ICV_CTL_GET_FLAGS, 0, 0, 0, 0x4001, 0x4001},
    {"GetFlagsAllBits", false, 0xFFFFFFFF, ICV_CTL_GET_FLAGS, 0, 0, 0, -1, 0xFFFFFFFF},
    {"GetDiscardBoth", false, 0x0900, ICV_CTL_GET_DISCARD, 7, 0, 0, 1, 0x0900},
    {"GetDiscardIllegalOnly", false, 0x0100, ICV_CTL_GET_DISCARD, 7, 0, 0, 1, 0x0100},
    {"GetDiscardNonIdOnly", false, 0x0800, ICV_CTL_GET_DISCARD, 7, 0, 0, 1, 0x0800},
    {"GetDiscardNeither", false, 0xFFFFF6FF, ICV_CTL_GET_DISCARD, 7, 0, 0, 0, 0xFFFFF6FF},
    {"GetTransliterateSet", false, 0x4000, ICV_CTL_GET_TRANSLITERATE, 7, 0, 0, 1, 0x4000},
    {"GetTransliterateClear", false, 0xFFFFBFFF, ICV_CTL_GET_TRANSLITERATE, 7, 0, 0, 0,
     0xFFFFBFFF},
    {"SetFlagsUnmasked", false, 0x0002, ICV_CTL_SET_FLAGS, static_cast<int>(0x80000401u), 0,
     0, static_cast<int>(0x80000401u), 0x80000401u},
    {"SetFlagsToZero", false, 0xFFFFFFFF, ICV_CTL_SET_FLAGS, 0, 0, 0, 0, 0},
    {"SetDiscardOnIllegalOnly", false, 0x0100, ICV_CTL_SET_DISCARD, 1, 0, 0, 1, 0x0900},
    {"SetDiscardAnyNonZero", false, 0x0001, ICV_CTL_SET_DISCARD, -3, 0, 0, -3, 0x0901},
    {"SetDiscardOffKeepsOthers", false, 0xFFFFFFFF, ICV_CTL_SET_DISCARD, 0, 0, 0, 0,
     0xFFFFF6FF},
    {"SetTransliterateOn", false, 0x0001, ICV_CTL_SET_TRANSLITERATE, 2, 0, 0, 2, 0x4001},
    {"SetTransliterateOffKeepsOthers", false, 0xFFFFFFFF, ICV_CTL_SET_TRANSLITERATE, 0, 0, 0,
     0, 0xFFFFBFFF},
    {"GetIndicatorPlainOpen", true, 0, ICV_CTL_GET_INDICATOR, UNTOUCHED_ARG, 0, 0, 0, 0},
    {"GetIndicatorAllFlags", false, 0xFFFFFFFF, ICV_CTL_GET_INDICATOR, UNTOUCHED_ARG, 0, 0, 0,
     0xFFFFFFFF},
    {"RequestZero", false, 0x4101, 0, UNTOUCHED_ARG, -1, ENOTSUP, UNTOUCHED_ARG, 0x4101},
    {"RequestEight", false, 0x4101, 8, UNTOUCHED_ARG, -1, ENOTSUP, UNTOUCHED_ARG, 0x4101},
    {"RequestMinusOne", false, 0x4101, -1, UNTOUCHED_ARG, -1, ENOTSUP, UNTOUCHED_ARG, 0x4101},
    {"RequestIntMin", false, 0x4101, INT_MIN, UNTOUCHED_ARG, -1, ENOTSUP, UNTOUCHED_ARG,
     0x4101},
    {"Request1000", false, 0x4101, 1000, UNTOUCHED_ARG, -1, ENOTSUP, UNTOUCHED_ARG, 0x4101},
    {"RequestIntMax", false, 0x4101, INT_MAX, UNTOUCHED_ARG, -1, ENOTSUP, UNTOUCHED_ARG,
     0x4101},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ctl_case; without it a failing parameter prints as raw bytes.
void PrintTo(const ctl_case &c, std::ostream *os) { *os << c.name; }

class ControlRequest : public ::testing::TestWithParam<ctl_case> {};

TEST_P(ControlRequest, StoresOrChangesWhatItShould) {
    const auto &c = GetParam();
    void *cd = c.plain_open ? _icv_open(nullptr)
                            : _icv_open_attr(static_cast<int>(c.open_flags), nullptr);
    ASSERT_NE(cd, OPEN_FAILED) << c.name;
    // Checked before the request, so that a wrong starting value is not blamed on the request.
    ASSERT_EQ(state_of(cd)->flags, c.open_flags) << c.name << ": flags after open";
    int arg = c.arg;
    errno = 0;
    int ret = _icv_iconvctl(cd, c.request, &arg);
    // Saved at once, since the assertions below may run library code that changes errno.
    int err = errno;
    EXPECT_EQ(ret, c.ret) << c.name;
    if (c.ret != 0) {
        EXPECT_STREQ(errno_name(err), errno_name(c.err)) << c.name;
    }
    EXPECT_EQ(arg, c.arg_after) << c.name << ": argument after the request";
    EXPECT_EQ(state_of(cd)->flags, c.flags_after) << c.name << ": flags after the request";
    _icv_close(cd);
}

// The row name becomes part of the test name, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ControlRequest, ::testing::ValuesIn(CTL_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// One handle, a series of requests between conversion calls: each call obeys
// the flags as they stand when it starts.
struct ctl_step {
    const char *name;
    int request; // 0: no request before this conversion
    int arg;
    // Four hex digits in braces stand for one UCS-2 unit, which allows lone surrogates such as
    // {D800}.
    const char *text; // test text
    // Includes what was written before a failure: the first step stops at the surrogate but still
    // yields "A".
    std::string out;
    // On success, two for each non-identical character: {00E9}{00C5} gives 4. Discarded or
    // hex-replaced illegal units add nothing, so {DC00}{00E9} gives 2.
    size_t ret;
    int err;
};

TEST(ControlRequestEffect, AppliesFromTheNextConversionCall) {
    // Order matters, because flags carry over from step to step. The hex step writes the low byte
    // first, so {DC00} becomes IL--00IL--DC. The last step relies on the flags being back at none:
    // the surrogate must stop the conversion again after the rejected request 9.
    const ctl_step steps[] = {
        {"no flags: surrogate stops", 0, 0, "A{D800}", "A", FAILED, EILSEQ},
        {"discard on: surrogate vanishes", ICV_CTL_SET_DISCARD, 1, "A{D800}{00E9}", "A", 2, 0},
        {"discard off: default again", ICV_CTL_SET_DISCARD, 0, "{00E9}", "?", 2, 0},
        {"set flags to both hex", ICV_CTL_SET_FLAGS,
         static_cast<int>(ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX), "{DC00}{00E9}",
         "IL--00IL--DCNI--E9NI--00", 2, 0},
        {"set flags to none", ICV_CTL_SET_FLAGS, 0, "{00E9}", "?", 2, 0},
        {"transliterate on", ICV_CTL_SET_TRANSLITERATE, 1, "{00E9}{00C5}", "eA", 4, 0},
        {"transliterate off", ICV_CTL_SET_TRANSLITERATE, 0, "{00E9}", "?", 2, 0},
        {"unsupported request changes nothing", 9, 1, "{D800}", "", FAILED, EILSEQ},
    };
    void *cd = _icv_open(nullptr);
    ASSERT_NE(cd, OPEN_FAILED);
    for (const auto &s : steps) {
        if (s.request != 0) {
            // A copy, because the request takes a writable pointer and the steps are const.
            int arg = s.arg;
            (void)_icv_iconvctl(cd, s.request, &arg);
        }
        call_result r = convert_once(cd, ucs2le(s.text), 64);
        EXPECT_EQ(show(r.out), show(s.out)) << s.name;
        EXPECT_EQ(r.problem, "") << s.name;
        EXPECT_EQ(r.ret, s.ret) << s.name;
        EXPECT_STREQ(errno_name(r.err), errno_name(s.err)) << s.name;
    }
    _icv_close(cd);
}

TEST(ModuleNullHandle, CloseAndConvertReportEbadf) {
    errno = 0;
    _icv_close(nullptr);
    EXPECT_STREQ(errno_name(errno), "EBADF") << "_icv_close(NULL)";

    // Valid input and enough room, which leaves the NULL handle as the only reason to fail.
    std::string in = ucs2le("A");
    char *ip = in.data();
    size_t il = in.size();
    char out[4] = {};
    char *op = out;
    size_t ol = sizeof out;
    // Cleared again, or the EBADF left by the close above would satisfy the next check.
    errno = 0;
    EXPECT_EQ(_icv_iconv(nullptr, &ip, &il, &op, &ol), FAILED) << "_icv_iconv(NULL)";
    EXPECT_STREQ(errno_name(errno), "EBADF") << "_icv_iconv(NULL)";
    EXPECT_EQ(ip, in.data()) << "_icv_iconv(NULL) moved the input";
    EXPECT_EQ(op, out) << "_icv_iconv(NULL) moved the output";
}

// A NULL handle or argument is a contract violation, caught before the
// request is even looked at.
TEST(ModuleControlDeathTest, NullArgumentOrHandleStopsTheProcess) {
    // The threadsafe style re-executes the test binary for each death check, so the child runs
    // this test from its start and opens its own handle.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void *cd = _icv_open(nullptr);
    ASSERT_NE(cd, OPEN_FAILED);
    int arg = 0;
    EXPECT_DEATH(_icv_iconvctl(cd, ICV_CTL_GET_FLAGS, nullptr),
                 "cd != NULL && arg != NULL.*_icv_iconvctl");
    // With a valid argument, request 1000 merely fails with ENOTSUP (see Request1000), so dying
    // here shows that the argument check comes first.
    EXPECT_DEATH(_icv_iconvctl(cd, 1000, nullptr), "cd != NULL && arg != NULL");
    EXPECT_DEATH(_icv_iconvctl(nullptr, ICV_CTL_GET_FLAGS, &arg),
                 "cd != NULL && arg != NULL");
    // The fatal calls ran in child processes, so this process still holds an open handle.
    _icv_close(cd);
}

} // namespace
} // namespace flags_test
