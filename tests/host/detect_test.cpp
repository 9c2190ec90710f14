// Tests of detection: which code set of the list a text is in (the Korean
// sample in every code set, short pieces, ASCII, cut and damaged text, the
// arguments, many threads at once), and the description of illegal input
// that icv_iconv leaves in icv_last_error(), with the code set that reads
// the text where the label was wrong.
#include <icv/icv.h>

#include <gtest/gtest.h>

#include "support/host_env.h"
#include "support/text.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef SAMPLE_FORMS
#error "SAMPLE_FORMS must name the directory of the sample in each code set"
#endif

namespace {

using bytes = std::string;

std::vector<std::string> list_of_code_sets() {
    std::vector<std::string> names;
    icv_codesets([](const char *name, const char *const *, void *ctx) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(name);
    }, &names);
    return names;
}

// The sample in a code set as Python writes it: whole, or without the
// syllables KS X 1001 lacks (which every code set has).
bytes sample(const std::string &name, bool whole) {
    auto p = std::filesystem::path(SAMPLE_FORMS) / (name + (whole ? ".txt" : ".ksx1001.txt"));
    return std::filesystem::exists(p) ? icv_test::read_bytes(p) : bytes();
}

// What icv reads in text as code set `name`, as big-endian UTF-32, up to a
// character cut off by the end; "!" for illegal input.
bytes read_as(const std::string &name, const bytes &text) {
    const char *to = name == "UTF-32BE" ? "UTF-32LE" : "UTF-32BE";
    icv_t cd = icv_open(to, name.c_str());
    if (cd == ICV_OPEN_FAILED) return "!";
    bytes out(text.size() * 4 + 64, '\0');
    char *ip = const_cast<char *>(text.data()), *op = out.data();
    size_t il = text.size(), ol = out.size();
    size_t r = icv_iconv(cd, &ip, &il, &op, &ol);
    bool ok = r != static_cast<size_t>(-1) || errno == EINVAL;
    icv_close(cd);
    out.resize(static_cast<size_t>(op - out.data()));
    // Readings in the two byte orders compare as code points.
    if (std::strcmp(to, "UTF-32LE") == 0)
        for (size_t i = 0; i + 4 <= out.size(); i += 4) {
            std::swap(out[i], out[i + 3]);
            std::swap(out[i + 1], out[i + 2]);
        }
    return ok ? out : "!";
}

// A case's label as a test name.
std::string test_name(const char *what) {
    std::string n;
    for (const char *p = what; *p != '\0'; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

icv_detection detect(const bytes &text, int flags, int expect = ICV_DETECTED) {
    icv_detection d{};
    EXPECT_EQ(icv_detect(text.data(), text.size(), flags, &d), expect)
        << icv_test::show(text.substr(0, 32));
    return d;
}

// ---- the code sets of the list ----------------------------------------------

// Every code set of the list, whole and cut after 64 bytes: named itself or
// one that reads the text alike.
TEST(Detect, TheSampleInEveryCodeSetOfTheList) {
    std::vector<std::string> names = list_of_code_sets();
    ASSERT_GE(names.size(), 14u);
    for (const std::string &name : names) {
        for (bool whole : {false, true}) {
            bytes text = sample(name, whole);
            if (text.empty()) continue;
            for (bool cut : {false, true}) {
                bytes piece = cut ? text.substr(0, 64) : text;
                icv_detection d = detect(piece, cut ? ICV_DETECT_PREFIX : 0);
                ASSERT_NE(d.name, nullptr);
                SCOPED_TRACE(name + (whole ? "" : " (KS X 1001)") + (cut ? ", 64 bytes" : ""));
                if (d.name != name) {
                    EXPECT_EQ(read_as(d.name, piece), read_as(name, piece)) << d.name;
                }
                EXPECT_EQ(d.illegal, 0u);
                EXPECT_GT(d.confidence, 0.99);
            }
        }
    }
}

// Which of the code sets that read a text alike is named, and what is said
// of the runner-up.
struct named_case {
    const char *form;
    bool whole;
    const char *name;
    const char *runner_up; // null: not checked
    bool runner_up_same;
};

void PrintTo(const named_case &c, std::ostream *os) {
    *os << c.form << (c.whole ? "" : " (KS X 1001)");
}

class DetectNames : public ::testing::TestWithParam<named_case> {};

TEST_P(DetectNames, ChoosesAmongLikeReadings) {
    const named_case &c = GetParam();
    icv_detection d = detect(sample(c.form, c.whole), 0);
    EXPECT_STREQ(d.name, c.name);
    if (c.runner_up != nullptr) {
        EXPECT_STREQ(d.runner_up, c.runner_up);
        EXPECT_EQ(d.runner_up_same != 0, c.runner_up_same);
        if (c.runner_up_same) {
            EXPECT_EQ(d.runner_up_confidence, d.confidence);
        } else {
            EXPECT_LT(d.runner_up_confidence, 0.01);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DetectNames,
    ::testing::Values(
        // EUC-KR before CP949, which reads it alike; CP949 for its own syllables.
        named_case{"EUC-KR", false, "EUC-KR", "CP949", true},
        named_case{"CP949", true, "CP949", nullptr, false},
        // Without a mark, the form of one byte order; with one, the form
        // that reads it.
        named_case{"UCS-2LE", true, "UTF-16LE", "UCS-2LE", true},
        named_case{"UTF-16BE", true, "UTF-16BE", "UCS-2BE", true},
        named_case{"UNICODE", true, "UTF-16", nullptr, false},
        named_case{"UTF-32", true, "UTF-32", "UTF-32LE", true},
        named_case{"UTF-32BE", true, "UTF-32BE", nullptr, false},
        named_case{"JOHAB", true, "JOHAB", nullptr, false},
        named_case{"ISO-2022-KR", false, "ISO-2022-KR", nullptr, false}),
    [](const auto &info) {
        std::string n = std::string(info.param.form) + (info.param.whole ? "" : "_ksx1001");
        for (char &ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// ---- short pieces, ASCII, cut and damaged text --------------------------------

struct short_case {
    const char *what;
    bytes text;
    int result;
    const char *name;
};

void PrintTo(const short_case &c, std::ostream *os) {
    *os << c.what;
}

class DetectShort : public ::testing::TestWithParam<short_case> {};

TEST_P(DetectShort, NamesTheCodeSet) {
    const short_case &c = GetParam();
    icv_detection d = detect(c.text, ICV_DETECT_PREFIX, c.result);
    EXPECT_STREQ(d.name, c.name) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, DetectShort,
    ::testing::Values(
        short_case{"nothing", "", ICV_DETECTED_ASCII, "UTF-8"},
        short_case{"ASCII", "plain text, 7 bits\r\n", ICV_DETECTED_ASCII, "UTF-8"},
        short_case{"ASCII with a terminal's escape", "\x1b[31mred\x1b[0m", ICV_DETECTED_ASCII,
                   "UTF-8"},
        short_case{"ASCII in UTF-16LE", bytes("h\0i\0 \0t\0h\0e\0r\0e\0", 16), ICV_DETECTED,
                   "UTF-16LE"},
        // 안녕하세요 and 한국 in each, a few characters only.
        short_case{"two syllables of EUC-KR", "\xC7\xD1\xB1\xB9", ICV_DETECTED, "EUC-KR"},
        short_case{"UTF-8", "\xEC\x95\x88\xEB\x85\x95\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94",
                   ICV_DETECTED, "UTF-8"},
        short_case{"a syllable only CP949 has", "\xC7\xD1 \x8C\x63", ICV_DETECTED, "CP949"},
        short_case{"JOHAB", "\xD0\x65\x8A\x82", ICV_DETECTED, "JOHAB"},
        short_case{"UTF-16BE without a mark", "\xD5\x5C\xAD\x6D", ICV_DETECTED, "UTF-16BE"},
        // Mail: the designation, then the shifts around KS X 1001.
        short_case{"ISO-2022-KR mail", "\x1b$)C\x0e\x47\x51\x31\x39\x0f OK\r\n", ICV_DETECTED,
                   "ISO-2022-KR"},
        short_case{"ISO-2022-KR without the designation",
                   "\x0e\x47\x51\x31\x39\x3e\x6e\x0f\n", ICV_DETECTED, "ISO-2022-KR"}),
    [](const auto &info) { return test_name(info.param.what); });

TEST(Detect, ACharacterCutOffIsIllegalOnlyAtTheEndOfAWholeText) {
    bytes text = sample("CP949", true);
    // Up to the first byte of the last two-byte character.
    size_t last = 0;
    for (size_t i = 0; i < text.size(); i += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1)
        if (static_cast<unsigned char>(text[i]) >= 0x80) last = i;
    ASSERT_GT(last, 0u);
    bytes piece = text.substr(0, last + 1);
    icv_detection whole = detect(piece, 0), prefix = detect(piece, ICV_DETECT_PREFIX);
    EXPECT_STREQ(whole.name, "CP949");
    EXPECT_EQ(whole.illegal, 1u);
    EXPECT_STREQ(prefix.name, "CP949");
    EXPECT_EQ(prefix.illegal, 0u);
}

TEST(Detect, ABrokenByteCountsAgainstTheRightCodeSetWithoutUnseatingIt) {
    const std::pair<const char *, bytes> damaged[] = {
        {"CP949", "\xFF"}, {"UTF-8", "\xFF"}, {"JOHAB", "\xFF"},
        {"UTF-16LE", bytes("\x00\xDC", 2)}}; // a lone low surrogate
    for (const auto &[name, damage] : damaged) {
        bytes text = sample(name, true);
        text.insert(text.size() / 2 & ~size_t{3}, damage);
        icv_detection d = detect(text, 0);
        EXPECT_STREQ(d.name, name);
        EXPECT_GE(d.illegal, 1u) << name;
    }
}

TEST(Detect, RefusesWhatItCannotRead) {
    icv_detection d;
    errno = 0;
    EXPECT_EQ(icv_detect("x", 1, 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(icv_detect(nullptr, 1, 0, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(icv_detect("x", 1, 0x100, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(std::strstr(icv_last_error(), "icv_detect"), nullptr) << icv_last_error();
}

// Reader sets serve one call at a time; calls from many threads at once
// each get their own.
TEST(Detect, ManyThreadsAtOnce) {
    const char *names[] = {"EUC-KR", "UTF-8", "UTF-16BE", "JOHAB"};
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const char *name = names[(t + i) % 4];
                bytes text = sample(name, false);
                icv_detection d{};
                if (icv_detect(text.data(), text.size(), 0, &d) != ICV_DETECTED ||
                    std::strcmp(d.name, name) != 0)
                    ++wrong[t];
            }
        });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// ---- what icv_iconv says of illegal input ----------------------------------------

struct hint_case {
    const char *what;
    const char *from;
    bytes text;
    const char *message;
};

void PrintTo(const hint_case &c, std::ostream *os) {
    *os << c.what;
}

class IllegalInput : public ::testing::TestWithParam<hint_case> {};

TEST_P(IllegalInput, SaysWhatAnotherCodeSetReadsThere) {
    const hint_case &c = GetParam();
    icv_t cd = icv_open("UTF-16LE", c.from);
    ASSERT_NE(cd, ICV_OPEN_FAILED) << icv_last_error();
    bytes out(256, '\0');
    char *ip = const_cast<char *>(c.text.data()), *op = out.data();
    size_t il = c.text.size(), ol = out.size();
    errno = 0;
    EXPECT_EQ(icv_iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_STREQ(icv_last_error(), c.message);
    const size_t at = static_cast<size_t>(ip - c.text.data());
    // A call that succeeds leaves the text.
    char ok[] = "ok";
    ip = ok;
    il = 2;
    EXPECT_EQ(icv_iconv(cd, &ip, &il, &op, &ol), 0u);
    EXPECT_STREQ(icv_last_error(), c.message);
    icv_close(cd);

    // The same description for a caller whose conversion replaced the
    // illegal input, from the bytes it kept; the thread's last error (here
    // another one) stays as it was.
    ASSERT_EQ(icv_open("NO-SUCH-SET", "UTF-8"), ICV_OPEN_FAILED);
    const std::string last = icv_last_error();
    char described[256];
    int r = icv_describe_illegal(c.from, c.text.data(), c.text.size(), at, described,
                                 sizeof described);
    EXPECT_EQ(r, std::strstr(c.message, "looks like") != nullptr ? 1 : 0);
    EXPECT_STREQ(described, c.message);
    EXPECT_EQ(icv_last_error(), last);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, IllegalInput,
    ::testing::Values(
        hint_case{"CP949 labelled EUC-KR", "EUC-KR", "\xB0\xA1 \x81\x41 \xB3\xAA",
                  "illegal input 81 41 in EUC-KR; it is 갂 in CP949: the text looks like CP949"},
        // EUC-KR reads 가's first two bytes as a Hanja, and stops at the third.
        hint_case{"UTF-8 read as EUC-KR", "euckr", "\xEA\xB0\x80\xEB\x82\x98",
                  "illegal input 80 in EUC-KR; EA B0 80 is 가 in UTF-8: the text looks like "
                  "UTF-8"},
        hint_case{"UTF-8 read as CP949", "CP949", "ok \xED\x95\x9C\xEA\xB5\xAD",
                  "illegal input ED 95 9C in CP949; it is 한 in UTF-8: the text looks like UTF-8"},
        hint_case{"EUC-KR read as UTF-8", "UTF-8", "\xC7\xD1\xB1\xB9",
                  "illegal input C7 D1 in UTF-8; it is 한 in EUC-KR: the text looks like EUC-KR"},
        hint_case{"CP949 read as UTF-8", "UTF-8", "\x8C\x63 \xC7\xD1",
                  "illegal input 8C 63 in UTF-8; it is 똠 in CP949: the text looks like CP949"},
        // A character of CP949 where what follows is not CP949 either.
        hint_case{"no code set reads on", "EUC-KR", "\x81\x41\xFF\xFF",
                  "illegal input starting with 81 in EUC-KR"},
        hint_case{"a code set without mistakes", "JOHAB", "\xFF",
                  "illegal input starting with FF in JOHAB"}),
    [](const auto &info) { return test_name(info.param.what); });

TEST(DescribeIllegal, RefusesWhatItCannotRead) {
    const char text[] = "\x81\x41 ok";
    char out[64];
    struct call {
        const char *from;
        const void *buf;
        size_t len, at;
        char *out;
        size_t outlen;
    };
    const call bad[] = {
        {nullptr, text, 4, 0, out, sizeof out},      {"EUC/KR", text, 4, 0, out, sizeof out},
        {"EUC-KR", nullptr, 4, 0, out, sizeof out},  {"EUC-KR", text, 4, 4, out, sizeof out},
        {"EUC-KR", text, 0, 0, out, sizeof out},     {"EUC-KR", text, 4, 0, nullptr, 8},
        {"EUC-KR", text, 4, 0, out, 0},
    };
    for (const call &b : bad) {
        errno = 0;
        EXPECT_EQ(icv_describe_illegal(b.from, b.buf, b.len, b.at, b.out, b.outlen), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// A short place for the text gets as much of it as fits, ended; the hint
// is still reported.
TEST(DescribeIllegal, CutsToFit) {
    const char text[] = "\x81\x41 ok";
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(icv_describe_illegal("euc-kr", text, 5, 0, out, sizeof out), 1);
    EXPECT_STREQ(out, "illegal input 8");
}

} // namespace
