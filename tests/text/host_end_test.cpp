// The host library's end of a text and its report: icv_iconv_end settles
// what the conversion holds, even with no bytes left, can be repeated with
// more room, and leaves the handle ready for a new text; icv_counts copies
// the report, and says EBADF and EINVAL as the other calls do.
#include <gtest/gtest.h>

#include <icv/icv.h>

#include <cerrno>
#include <string>

namespace {

struct handle {
    icv_t cd;
    handle(const char *to, const char *from, unsigned flags)
        : cd(icv_open_attr(to, from, static_cast<int>(flags))) {}
    ~handle() {
        if (cd != ICV_OPEN_FAILED)
            icv_close(cd);
    }
};

TEST(IconvEnd, SettlesWhatIsHeldWithNoBytesLeft) {
    handle h("CP949", "UTF-8", ICV_COMPOSE_JAMO);
    ASSERT_NE(h.cd, ICV_OPEN_FAILED) << icv_last_error();
    std::string in = "\xE1\x84\x92\xE1\x85\xA1"; // leading consonant and vowel
    char out[8];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
    ASSERT_EQ(icv_iconv(h.cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(op, out) << "held for a trailing consonant";
    // One byte of room: the syllable does not fit, and the call says so.
    size_t tight = 1;
    EXPECT_EQ(icv_iconv_end(h.cd, nullptr, nullptr, &op, &tight), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(op, out);
    EXPECT_EQ(icv_iconv_end(h.cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(std::string(out, static_cast<size_t>(op - out)), "\xC7\xCF");

    // A new text: nothing of the last one is left, and the end is no
    // longer said (a cut character waits again).
    std::string next = "\xE1\x84";
    ip = next.data();
    il = next.size();
    EXPECT_EQ(icv_iconv(h.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    struct icv_counts k{};
    ASSERT_EQ(icv_counts(h.cd, &k), 0);
    EXPECT_EQ(k.kind[ICV_COUNT_JAMO_COMPOSED].n, 1u);
    EXPECT_EQ(k.stop, ICV_STOP_INCOMPLETE);
    EXPECT_EQ(k.stop_length, 2u);
}

TEST(IconvEnd, ACutCharacterIsIllegalInputForThePolicy) {
    handle h("UTF-8", "CP949", ICV_REPLACE_INVALID);
    ASSERT_NE(h.cd, ICV_OPEN_FAILED) << icv_last_error();
    std::string in = "A\x81";
    char out[16];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(icv_iconv_end(h.cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(std::string(out, static_cast<size_t>(op - out)), "A\xEF\xBF\xBD");
    struct icv_counts k{};
    ASSERT_EQ(icv_counts(h.cd, &k), 0);
    EXPECT_EQ(k.kind[ICV_COUNT_ILLEGAL_REPLACED].n, 1u);
    EXPECT_EQ(k.kind[ICV_COUNT_ILLEGAL_REPLACED].first, 1u);
}

// After EILSEQ the host describes illegal input, and where the text reads
// in a code set it is often mistaken for, names that one; a stop at a
// character without an equivalent is no illegal input, and is not
// described as such (EB 98 of 똠 in UTF-8 would read as CP949), through
// either call.
TEST(IconvEnd, OnlyIllegalInputIsDescribed) {
    handle h("EUC-KR", "UTF-8", ICV_NON_ID_STOP);
    ASSERT_NE(h.cd, ICV_OPEN_FAILED) << icv_last_error();
    char out[16];
    for (bool end : {false, true}) {
        std::string in = "a\xEB\x98\xA0 b";
        char *ip = in.data(), *op = out;
        size_t il = in.size(), ol = sizeof out;
        size_t r = end ? icv_iconv_end(h.cd, &ip, &il, &op, &ol)
                       : icv_iconv(h.cd, &ip, &il, &op, &ol);
        EXPECT_EQ(r, static_cast<size_t>(-1));
        EXPECT_EQ(errno, EILSEQ);
        EXPECT_EQ(il, 5u) << end;
        EXPECT_EQ(std::string(icv_last_error()).find("illegal input"), std::string::npos)
            << end << ": " << icv_last_error();
        struct icv_counts k{};
        ASSERT_EQ(icv_counts(h.cd, &k), 0);
        EXPECT_EQ(k.stop, ICV_STOP_NON_IDENTICAL);
        EXPECT_EQ(icv_iconv(h.cd, nullptr, nullptr, nullptr, nullptr), 0u);
    }
    handle e("UTF-8", "EUC-KR", 0);
    ASSERT_NE(e.cd, ICV_OPEN_FAILED) << icv_last_error();
    std::string in = "a\xFF";
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(icv_iconv_end(e.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(std::string(icv_last_error()).rfind("illegal input", 0), 0u) << icv_last_error();
}

TEST(IconvEnd, BadHandlesAndArguments) {
    char out[4], *op = out;
    size_t ol = sizeof out;
    EXPECT_EQ(icv_iconv_end(ICV_OPEN_FAILED, nullptr, nullptr, &op, &ol),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    struct icv_counts k{};
    EXPECT_EQ(icv_counts(nullptr, &k), -1);
    EXPECT_EQ(errno, EBADF);
    handle h("UTF-8", "CP949", 0);
    ASSERT_NE(h.cd, ICV_OPEN_FAILED) << icv_last_error();
    EXPECT_EQ(icv_counts(h.cd, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
