// Tests of icvconv and detection: --detect on small files in each kind of
// Korean text, -f auto (and -f left out in a locale without a code set of
// the list) on files, standard input longer than what decides and text
// already in the output's code set, and the message that names the code
// set a wrongly labelled text is in.
#include <icv/icv.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tool.h"

#include <string>
#include <vector>

namespace {

using namespace icv_test::tool;

// Korean text of a few lines: a letter's opening, a syllable KS X 1001
// lacks on the third (똠), and Hanja.
const std::string LETTER = "안녕하세요.\n오늘은 날씨가 맑습니다.\n우리 동네 똠방각하 이야기를 "
                           "들려 드리겠습니다.\n學校 앞에서 만나요.\n";
// The same without the syllable KS X 1001 lacks.
const std::string LETTER_KSX = "안녕하세요.\n오늘은 날씨가 맑습니다.\n우리 동네 이야기를 "
                               "들려 드리겠습니다.\n學校 앞에서 만나요.\n";

// UTF-8 text in a code set, as icv writes it.
bytes in(const char *codeset, const std::string &utf8) {
    icv_t cd = icv_open(codeset, "UTF-8");
    EXPECT_NE(cd, ICV_OPEN_FAILED) << icv_last_error();
    bytes out(utf8.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(utf8.data()), *op = out.data();
    size_t il = utf8.size(), ol = out.size();
    EXPECT_EQ(icv_iconv(cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(icv_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
    icv_close(cd);
    out.resize(static_cast<size_t>(op - out.data()));
    return out;
}

// A mail's headers and body in ISO-2022-KR, with its line ends.
bytes iso2022kr_mail() {
    return "From: a@example.org\r\nSubject: hello\r\nContent-Type: text/plain; "
           "charset=ISO-2022-KR\r\n\r\n" +
           in("ISO-2022-KR", "안녕하세요.\r\n오늘은 날씨가 맑습니다.\r\n");
}

struct Fixture {
    const char *label;
    bytes (*content)();
    const char *detected; // what --detect prints
    const char *reads_as; // what -f auto reads it as
};

void PrintTo(const Fixture &f, std::ostream *os) {
    *os << f.label;
}

const Fixture FIXTURES[] = {
    {"cp949", [] { return in("CP949", LETTER); }, "CP949", "CP949"},
    {"euckr", [] { return in("EUC-KR", LETTER_KSX); }, "EUC-KR", "EUC-KR"},
    {"utf8", [] { return bytes(LETTER); }, "UTF-8", "UTF-8"},
    {"utf16_without_a_mark", [] { return in("UTF-16LE", LETTER); }, "UTF-16LE", "UTF-16LE"},
    {"utf16be_without_a_mark", [] { return in("UTF-16BE", LETTER); }, "UTF-16BE", "UTF-16BE"},
    {"iso2022kr_mail", iso2022kr_mail, "ISO-2022-KR", "ISO-2022-KR"},
    {"johab", [] { return in("JOHAB", LETTER); }, "JOHAB", "JOHAB"},
    {"ascii", [] { return bytes("plain text\n"); }, "ASCII", "UTF-8"},
};

// The text the fixture holds, in UTF-8.
std::string text_of(const Fixture &f) {
    std::string label = f.label;
    if (label == "euckr") return LETTER_KSX;
    if (label == "iso2022kr_mail")
        return "From: a@example.org\r\nSubject: hello\r\nContent-Type: text/plain; "
               "charset=ISO-2022-KR\r\n\r\n안녕하세요.\r\n오늘은 날씨가 맑습니다.\r\n";
    if (label == "ascii") return "plain text\n";
    return LETTER;
}

class OnFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(OnFixture, DetectNamesItsCodeSet) {
    TempDir d;
    std::string file = d.file("a.txt", GetParam().content());
    Outcome r = run_tool({"--detect", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, file + ": " + GetParam().detected + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_P(OnFixture, AutoConvertsByWhatIsDetected) {
    TempDir d;
    std::string file = d.file("a.txt", GetParam().content());
    Outcome r = run_tool({"-f", "auto", "-t", "UTF-16LE", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, in("UTF-16LE", text_of(GetParam())));
    std::string said = std::string(GetParam().detected) == "ASCII"
                           ? "detected ASCII, read as UTF-8"
                           : std::string("detected ") + GetParam().reads_as;
    EXPECT_EQ(r.err, "icvconv: " + file + ": " + said + "\n");
    // Silent, and from standard input.
    r = run_tool({"-s", "-f", "AUTO", "-t", "UTF-16LE"}, GetParam().content());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, in("UTF-16LE", text_of(GetParam())));
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Texts, OnFixture, ::testing::ValuesIn(FIXTURES),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Detect, EachFileOnALineOfItsOwnAndVerbose) {
    TempDir d;
    std::string euckr = d.file("e.txt", in("EUC-KR", LETTER_KSX));
    std::string cp949 = d.file("c.txt", in("CP949", LETTER));
    Outcome r = run_tool({"--detect", "-v", euckr, d.path("missing.txt"), cp949});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, euckr + ": EUC-KR (confidence 1.00; runner-up CP949, which reads it alike)\n" +
                         cp949 + ": CP949 (confidence 0.92; runner-up EUC-KR, 0.08)\n");
    EXPECT_EQ(r.err, "icvconv: cannot open input file '" + d.path("missing.txt") +
                         "': No such file or directory\n");
}

// A file cut in the middle of a character: the reading with the cut
// character illegal at its end is still the right one, and says so.
TEST(Detect, AFileCutInTheMiddleOfACharacter) {
    TempDir d;
    bytes text = in("CP949", LETTER);
    text.resize(text.size() - 3); // without "." and the line feed, and 요's second byte
    std::string file = d.file("cut.txt", text);
    Outcome r = run_tool({"--detect", "--verbose", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(file + ": CP949 (confidence ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(", 1 illegal sequence;"), std::string::npos) << r.out;
    // Converted, the cut is where the text ends.
    r = run_tool({"-f", "auto", "-t", "UTF-8", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("incomplete character or shift sequence at the end of the input"),
              std::string::npos)
        << r.err;
}

TEST(Detect, ConvertsNothing) {
    Outcome r = run_tool({"--detect", "-f", "EUC-KR", "a.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("icvconv: --detect names the code set of each FILE and converts "
                          "nothing: it does not go with -f\n",
                          0),
              0u)
        << r.err;
}

// Standard input decides on its first 64 KiB and is converted whole: the
// syllable only CP949 has comes after them, so the text is read as EUC-KR
// up to it, and the message says what it is.
TEST(Auto, StandardInputDecidesOnItsFirst64KiB) {
    bytes ksx = in("EUC-KR", LETTER_KSX), text;
    while (text.size() < 64 * 1024 + 1000) text += ksx;
    std::string expected;
    for (size_t n = 0; n < text.size(); n += ksx.size()) expected += LETTER_KSX;
    Outcome r = run_tool({"-f", "auto", "-t", "UTF-8"}, text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "icvconv: standard input: detected EUC-KR\n");

    bytes tail = "\xB0\xA1 \x81\x41\n"; // 가 갂
    r = run_tool({"-f", "auto", "-t", "UTF-8"}, text + tail);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected + "가 ");
    size_t lines = 4 * (text.size() / ksx.size()) + 1;
    EXPECT_EQ(r.err, "icvconv: standard input: detected EUC-KR\nicvconv: standard input:" +
                         std::to_string(lines) + ":3 (byte " + std::to_string(text.size() + 3) +
                         "): illegal input 81 41 in EUC-KR; it is 갂 in CP949: the text looks "
                         "like CP949 (-f CP949)\n");
}

// The C locale's code set is ASCII, which is no code set of the list: the
// input decides, as with -f auto.
TEST(Auto, WhereTheLocaleGivesNoCodeSet) {
    Streams s;
    s.env = {"LC_ALL=C", "LC_CTYPE=", "LANG="};
    Outcome r = run_tool({"-t", "UTF-8"}, in("JOHAB", LETTER), s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, LETTER);
    EXPECT_EQ(r.err, "icvconv: standard input: detected JOHAB\n");
}

// Text detected to be in the output's code set already is checked and
// copied as it is; what would change it cannot apply.
TEST(Auto, TextAlreadyInTheOutputsCodeSet) {
    Outcome r = run_tool({"-s", "-f", "auto", "-t", "UTF-8"}, LETTER);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, LETTER);
    r = run_tool({"-s", "-f", "auto", "-t", "utf8"}, LETTER + "\xFF" + LETTER);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, LETTER);
    EXPECT_EQ(r.err, "icvconv: standard input:5:1 (byte " + std::to_string(LETTER.size()) +
                         "): illegal input FF in UTF-8\n");
    r = run_tool({"-s", "-c", "-f", "auto", "-t", "UTF-8"}, LETTER);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "icvconv: the input is in UTF-8 already, and is copied as it is: -c, "
                     "--illegal and --restore-hex cannot change it; give -f to convert it\n");
}

TEST(Auto, EachFileOfAnOutputDirectoryOnItsOwn) {
    TempDir d;
    std::filesystem::create_directories(d.path("out"));
    std::string a = d.file("a.txt", in("JOHAB", LETTER));
    std::string b = d.file("b.txt", in("UTF-16BE", LETTER));
    Outcome r = run_tool({"-f", "auto", "-t", "UTF-8", "--output-dir", d.path("out"), a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.path("out/a.txt")), LETTER);
    EXPECT_EQ(read_file(d.path("out/b.txt")), LETTER);
    EXPECT_EQ(r.err, "icvconv: " + a + ": detected JOHAB\nicvconv: " + b +
                         ": detected UTF-16BE\n");
}

// ---- the label is wrong -------------------------------------------------------------

struct Mislabelled {
    const char *label;
    const char *from;
    bytes (*content)();
    std::string message; // after "icvconv: FILE:"
};

void PrintTo(const Mislabelled &m, std::ostream *os) {
    *os << m.label;
}

class WrongLabel : public ::testing::TestWithParam<Mislabelled> {};

TEST_P(WrongLabel, SaysWhatTheTextIs) {
    TempDir d;
    std::string file = d.file("a.txt", GetParam().content());
    Outcome r = run_tool({"-f", GetParam().from, "-t", "UTF-16LE", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: " + file + ":" + GetParam().message + "\n");
}

// Where the conversion goes on past the illegal input, the report's line
// for it is followed by what a stop there would have said, from a file as
// from a pipe; -s says nothing.
TEST_P(WrongLabel, SaysWhatTheTextIsWhenTheIllegalInputIsHandled) {
    TempDir d;
    bytes text = GetParam().content();
    std::string file = d.file("a.txt", text);
    for (const char *policy : {"-c", "--illegal=replace"})
        for (bool piped : {false, true}) {
            SCOPED_TRACE(std::string(policy) + (piped ? " from a pipe" : " from a file"));
            std::vector<std::string> args = {policy, "-f", GetParam().from, "-t", "UTF-16LE"};
            if (!piped) args.push_back(file);
            Outcome r = run_tool(args, piped ? text : "");
            EXPECT_EQ(r.status, policy == std::string("-c") ? 1 : 0);
            std::string name = piped ? "standard input" : file;
            size_t line_end = r.err.find('\n');
            ASSERT_NE(line_end, std::string::npos) << r.err;
            std::string first_line = r.err.substr(0, line_end);
            EXPECT_NE(first_line.find(" illegal sequence"), std::string::npos) << first_line;
            EXPECT_NE(first_line.find(" in " + std::string(GetParam().from) + " w"),
                      std::string::npos)
                << first_line;
            EXPECT_EQ(r.err.substr(line_end + 1),
                      "icvconv: " + name + ":" + GetParam().message + "\n");
        }
    Outcome r = run_tool({"-s", "-c", "-f", GetParam().from, "-t", "UTF-16LE", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WrongLabel,
    ::testing::Values(
        // 똠 on the third line, after "우리 동네 ".
        Mislabelled{"cp949_labelled_euckr", "EUC-KR", [] { return in("CP949", LETTER); },
                    "3:7 (byte 46): illegal input 8C 63 in EUC-KR; it is 똠 in CP949: the text "
                    "looks like CP949 (-f CP949)"},
        Mislabelled{"utf8_read_as_cp949", "CP949", [] { return bytes(LETTER); },
                    "1:1 (byte 0): illegal input EC 95 88 in CP949; it is 안 in UTF-8: the text "
                    "looks like UTF-8 (-f UTF-8)"},
        Mislabelled{"cp949_read_as_utf8", "UTF-8", [] { return in("CP949", LETTER); },
                    "1:1 (byte 0): illegal input BE C8 in UTF-8; it is 안 in CP949: the text "
                    "looks like CP949 (-f CP949)"},
        Mislabelled{"utf8_read_as_euckr", "EUC-KR", [] { return bytes(LETTER); },
                    "1:1 (byte 0): illegal input EC 95 88 in EUC-KR; it is 안 in UTF-8: the text "
                    "looks like UTF-8 (-f UTF-8)"}),
    [](const auto &info) { return std::string(info.param.label); });

// Text that no other code set reads either is only reported: a pair of
// CP949 followed by bytes that CP949 has no character for.
TEST(WrongLabel, NoneWhereTheTextIsDamaged) {
    bytes text = in("EUC-KR", LETTER_KSX) + "\x81\x41\xFF\xFF" + in("EUC-KR", LETTER_KSX);
    Outcome r = run_tool({"--illegal=replace", "-f", "EUC-KR", "-t", "UTF-8"}, text);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "icvconv: 3 illegal sequences (3 bytes) in EUC-KR were written as U+FFFD "
                     "(the first at standard input:5:1)\n");
}

// The bytes the hint reads arrive in many buffers from a pipe, and those
// of UTF-8's character begin in an earlier buffer than the illegal input
// EUC-KR stops at; the hint is the same for every buffer size.
TEST(WrongLabel, TheBytesOfAPipeAcrossItsBuffers) {
    bytes text = "ab";
    while (text.size() < 600) text += "가나다 ";
    const std::string hint = "icvconv: standard input:1:4 (byte 4): illegal input 80 in EUC-KR; "
                             "EA B0 80 is 가 in UTF-8: the text looks like UTF-8 (-f UTF-8)\n";
    for (const char *size : {"1", "2", "3", "4", "5", "7", "64", "258"}) {
        SCOPED_TRACE(std::string("--buffer-size=") + size);
        Outcome r = run_tool({"--buffer-size", size, "-c", "-f", "EUC-KR", "-t", "UTF-8"}, text);
        EXPECT_EQ(r.status, 1);
        size_t line_end = r.err.find('\n');
        ASSERT_NE(line_end, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(line_end + 1), hint);
    }
}

} // namespace
