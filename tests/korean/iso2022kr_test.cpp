// The ISO-2022-KR unit: what its writer puts around the characters (the
// designation, SO and SI, the flush), byte for byte as the host's iconv(3)
// writes the same text; real text both ways (with CP949 and JOHAB beside
// it); and its state between characters under every cut of the input,
// every output room and every behaviour flag, which must give what one
// call gives.
#include <gtest/gtest.h>

#include <iconv.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <icv/flags.h>

#include "korean_support.h"

namespace {

using icv_test::show;
using icv_test::ucs2le;

// The text through the host's iconv(3) in one call, flushed; nothing when
// the host has no such conversion or fails.
std::optional<std::string> host_convert(const char *to, const char *from,
                                        const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

std::string sample() {
    std::ifstream f(ICV_SOURCE_DIR "/examples/korean.utf16le.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The sample less its last line, which holds syllables KS X 1001 lacks.
std::string sample_in_ksx1001() {
    std::string s = sample();
    size_t cut = s.size() - 2;
    while (cut >= 2 && !(s[cut - 2] == '\n' && s[cut - 1] == 0))
        cut -= 2;
    return s.substr(0, cut);
}

const std::string D = "\x1B$)C"; // the designation
const std::string SO = "\x0E", SI = "\x0F";

// ---- the writer -------------------------------------------------------------

struct write_case {
    const char *text; // test text
    std::string want; // what we write: the host's bytes where it has them
};

std::ostream &operator<<(std::ostream &os, const write_case &c) { return os << c.text; }

class Iso2022krWrite : public ::testing::TestWithParam<write_case> {};

TEST_P(Iso2022krWrite, ShiftsAsTheHostIconv) {
    std::string in = ucs2le(GetParam().text);
    auto ours = korean_test::convert(&ucs2le_desc, &iso2022kr_desc, in);
    EXPECT_EQ(ours.problem, "");
    EXPECT_EQ(ours.err, 0);
    EXPECT_EQ(show(ours.out), show(GetParam().want)) << GetParam().text;
    // An empty text stays empty. The host's iconv(3) writes the designation
    // when a handle that wrote nothing is flushed; its iconv(1) and Python
    // write nothing, as we do.
    if (in.empty())
        return;
    auto host = host_convert("ISO-2022-KR", "UCS-2LE", in);
    if (!host)
        GTEST_SKIP() << "the host's iconv has no ISO-2022-KR";
    EXPECT_EQ(show(ours.out), show(*host)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Iso2022krWrite,
    ::testing::Values(
        write_case{"", ""},
        // The designation comes with the first character, whatever it is.
        write_case{"a", D + "a"},
        // The text ends inside SO: the flush writes SI.
        write_case{"가", D + SO + "0!" + SI},
        write_case{"ab가나", D + "ab" + SO + "0!3*" + SI},
        // SI before every CR, LF and SPACE, SO again after them.
        write_case{"가\n나 a\r\n다", D + SO + "0!" + SI + "\n" + SO + "3*" + SI + " a\r\n" +
                                         SO + "4Y" + SI},
        write_case{"\n\n가\n", D + "\n\n" + SO + "0!" + SI + "\n"},
        write_case{"學校(가)", D + SO + "yJNh" + SI + "(" + SO + "0!" + SI + ")"}));

TEST(Iso2022krWrite, SampleTextAsTheHostIconv) {
    std::string in = sample_in_ksx1001();
    ASSERT_GT(in.size(), 900u);
    auto ours = korean_test::convert(&ucs2le_desc, &iso2022kr_desc, in);
    auto host = host_convert("ISO-2022-KR", "UCS-2LE", in);
    if (!host)
        GTEST_SKIP() << "the host's iconv has no ISO-2022-KR";
    EXPECT_EQ(ours.err, 0);
    EXPECT_TRUE(ours.out == *host) << "ours " << show(ours.out.substr(0, 80)) << "\nhost "
                                   << show(host->substr(0, 80));
}

// SO, SI and ESC as text would shift or escape what follows: no equivalent.
TEST(Iso2022krWrite, ShiftAndEscapeControlsHaveNoEquivalent) {
    auto o = korean_test::convert(&ucs2le_desc, &iso2022kr_desc, ucs2le("a{0E}b{0F}{1B}가"));
    EXPECT_EQ(show(o.out), show(D + "a?b??" + SO + "0!" + SI));
    EXPECT_EQ(o.count, 6u);
}

// The flush after a cut inside SO: SI only once there is room for it, the
// state kept until then, and after it the text starts afresh (the host's
// iconv(3) also writes the designation again after a reset).
TEST(Iso2022krWrite, FlushInsideSoNeedsRoomForSi) {
    auto st = korean_test::open_record(&ucs2le_desc, &iso2022kr_desc);
    std::string in = ucs2le("가");
    char buf[16];
    char *ip = in.data(), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    ASSERT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(show(std::string(buf, op)), show(D + SO + "0!"));

    char *fp = buf;
    size_t fl = 0;
    errno = 0;
    EXPECT_EQ(_generic_iconv(st.get(), nullptr, nullptr, &fp, &fl), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(fp, buf);
    fl = 1;
    EXPECT_EQ(_generic_iconv(st.get(), nullptr, nullptr, &fp, &fl), 0u);
    EXPECT_EQ(show(std::string(buf, fp)), show(SI));
    fl = sizeof buf;
    fp = buf;
    EXPECT_EQ(_generic_iconv(st.get(), nullptr, nullptr, &fp, &fl), 0u);
    EXPECT_EQ(fp, buf) << "a second flush has nothing to write";

    ip = in.data(), il = in.size(), op = buf, ol = sizeof buf;
    ASSERT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(show(std::string(buf, op)), show(D + SO + "0!"));
}

// A character's bytes with its designation and shift are written whole or
// not at all, and a refused one leaves the state for the next call.
TEST(Iso2022krWrite, TooLittleRoomWritesNothingAndKeepsTheState) {
    auto st = korean_test::open_record(&ucs2le_desc, &iso2022kr_desc);
    std::string in = ucs2le("가a나");
    char buf[16];
    char *ip = in.data(), *op = buf;
    size_t il = in.size(), ol = 6; // the first character needs 7
    errno = 0;
    EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(op, buf);
    EXPECT_EQ(il, in.size());
    ol = 8; // 7 for the first, one short of SI and 'a'
    EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(il, in.size() - 2);
    ol = 16;
    EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), 0u);
    char *fp = op;
    size_t fl = 4;
    EXPECT_EQ(_generic_iconv(st.get(), nullptr, nullptr, &fp, &fl), 0u);
    EXPECT_EQ(show(std::string(buf, fp)), show(D + SO + "0!" + SI + "a" + SO + "3*" + SI));
}

// ---- real text both ways ---------------------------------------------------

struct unit_text {
    const char *name;
    const encoding_desc *desc;
    bool whole_sample; // the code set has every modern syllable
};

std::ostream &operator<<(std::ostream &os, const unit_text &c) { return os << c.name; }

class KoreanText : public ::testing::TestWithParam<unit_text> {};

TEST_P(KoreanText, RoundTripsAndMatchesTheHostIconv) {
    const auto &c = GetParam();
    std::string in = c.whole_sample ? sample() : sample_in_ksx1001();
    auto there = korean_test::convert(&ucs2le_desc, c.desc, in);
    EXPECT_EQ(there.err, 0);
    EXPECT_EQ(there.count, 0u);
    auto back = korean_test::convert(c.desc, &ucs2le_desc, there.out);
    EXPECT_EQ(back.err, 0);
    EXPECT_TRUE(back.out == in) << c.name << " back: " << show(back.out.substr(0, 60));
    auto host = host_convert(c.name, "UCS-2LE", in);
    if (!host)
        GTEST_SKIP() << "the host's iconv has no " << c.name;
    EXPECT_TRUE(there.out == *host) << c.name;
    auto host_back = host_convert("UCS-2LE", c.name, there.out);
    ASSERT_TRUE(host_back.has_value());
    EXPECT_TRUE(*host_back == in);
}

INSTANTIATE_TEST_SUITE_P(Units, KoreanText,
                         ::testing::Values(unit_text{"CP949", &cp949_desc, true},
                                           unit_text{"JOHAB", &johab_desc, true},
                                           unit_text{"ISO-2022-KR", &iso2022kr_desc, false}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             return n == "ISO-2022-KR" ? std::string("ISO2022KR") : n;
                         });

// In ISO-2022-KR the syllables KS X 1001 lacks have no equivalent.
TEST(KoreanText, SyllablesMissingFromKsx1001AreReplacedInIso2022kr) {
    auto o = korean_test::convert(&ucs2le_desc, &iso2022kr_desc, ucs2le("똠가"));
    EXPECT_EQ(show(o.out), show(D + "?" + SO + "0!" + SI));
    EXPECT_EQ(o.count, 2u);
}

// ---- state between characters: every cut equals one call ---------------------

struct chunk_case {
    const char *name;
    bool to_iso; // UCS-2LE to ISO-2022-KR, else the way back
    std::string input;
};

std::ostream &operator<<(std::ostream &os, const chunk_case &c) { return os << c.name; }

// Flags that change what a step writes or holds.
const uint32_t FLAGS[] = {0,
                          ICV_ILLEGAL_DISCARD,
                          ICV_REPLACE_INVALID,
                          ICV_ILLEGAL_REPLACE_HEX,
                          ICV_NON_ID_DISCARD,
                          ICV_NON_ID_REPLACE_HEX,
                          ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX,
                          ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX};

class Iso2022krChunks : public ::testing::TestWithParam<chunk_case> {};

TEST_P(Iso2022krChunks, EveryCutAndEveryRoomEqualsOneCall) {
    const auto &c = GetParam();
    const encoding_desc *from = c.to_iso ? &ucs2le_desc : &iso2022kr_desc;
    const encoding_desc *to = c.to_iso ? &iso2022kr_desc : &ucs2le_desc;
    for (uint32_t flags : FLAGS) {
        auto whole = korean_test::convert(from, to, c.input, flags);
        ASSERT_EQ(whole.problem, "") << c.name << " flags " << flags;
        std::vector<icv_test::plan> plans;
        for (size_t cut = 1; cut < c.input.size(); ++cut) {
            plans.push_back(icv_test::room_of(size_t{1} << 16, {cut}));
            plans.push_back(icv_test::room_of(1, {cut}));
        }
        for (size_t room = 1; room <= whole.out.size() + 1; ++room)
            plans.push_back(icv_test::room_of(room));
        plans.push_back(icv_test::room_of(1, icv_test::equal_pieces(c.input.size(), 1)));
        for (size_t i = 0; i < plans.size(); ++i) {
            // The count too: a "?" after KS X 1001 needs two bytes (SI "?"),
            // so little room makes a non-identical character fail with E2BIG
            // first and be written by the next call, which alone counts it.
            auto cut = korean_test::convert(from, to, c.input, flags, plans[i]);
            ASSERT_TRUE(cut == whole)
                << c.name << " flags " << flags << " plan " << i << " (cut "
                << (plans[i].pieces.empty() ? 0 : plans[i].pieces[0]) << ", room "
                << plans[i].room(1) << "): " << show(cut.out) << " err " << cut.err << " at "
                << cut.err_at << " count " << cut.count << " " << cut.problem << "\n   one call: " << show(whole.out)
                << " err " << whole.err << " at " << whole.err_at << " count " << whole.count;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Iso2022krChunks,
    ::testing::Values(
        // Korean, ASCII and line ends, a syllable KS X 1001 lacks, a lone
        // surrogate, hex text that restore turns into a byte, and a text
        // ending inside SO for the flush.
        chunk_case{"writer", true,
                   ucs2le("가나 ab\r\n다똠라{D800}마IL--41바\n學校")},
        // Designation, shifts, CR/LF ending SO, another escape, bytes above
        // 0x7F, an unassigned pair, hex text, and a text ending inside SO.
        chunk_case{"reader", false,
                   D + SO + "0!3*" + SI + "ab\r" + SO + "4Y\n0!" + SO + "\"h" + SI +
                       "\x1B(Bx" + SO + "0\x80" + "5{" + SI + "IL--41" + SO + "P'"},
        chunk_case{"reader cut inside SO", false, D + SO + "0!3*4Y"},
        chunk_case{"reader ending in an escape", false, D + SO + "0!" + SI + "a\x1B$)"}),
    [](const auto &info) {
        std::string n;
        for (char ch : std::string(info.param.name))
            n += ch == ' ' ? '_' : ch;
        return n;
    });

// A failed step leaves the reader's shift state as it was before the step:
// after EINVAL inside SO the rest of the character completes it.
TEST(Iso2022krRead, EinvalAndEilseqKeepTheShiftState) {
    auto st = korean_test::open_record(&iso2022kr_desc, &ucs2le_desc);
    std::string in = D + SO + "0";
    char buf[16];
    char *ip = in.data(), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    errno = 0;
    EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(il, 1u);
    std::string rest = "0!\xFF";
    ip = rest.data(), il = rest.size();
    EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(il, 1u);
    std::string more = "0!";
    ip = more.data(), il = more.size();
    EXPECT_EQ(_generic_iconv(st.get(), &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(show(std::string(buf, op)), show(ucs2le("가가")));
}

} // namespace
