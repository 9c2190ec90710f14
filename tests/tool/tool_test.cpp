// Tests of icvconv run as a process: conversions with each option, files
// and pipes, error messages and exit statuses, streaming through tiny
// buffers compared with one library call on the whole input, and progress
// shown only on a terminal.
#include <icv/icv.h>

#include <gtest/gtest.h>

#include "support/host_env.h"
#include "support/tool.h"
#include "support/temp_dir.h"
#include "support/text.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace icv_test::tool;
using icv_test::ucs2le;

// One run on standard input: what it writes, its status, and a piece of
// its standard error (empty: nothing at all on standard error).
struct StdinCase {
    const char *label;
    std::vector<std::string> args;
    bytes input;
    bytes out;
    int status;
    std::string err;
};

void PrintTo(const StdinCase &c, std::ostream *os) {
    *os << c.label;
}

class OnStdin : public ::testing::TestWithParam<StdinCase> {};

TEST_P(OnStdin, ConvertsAndReports) {
    const StdinCase &c = GetParam();
    Outcome r = run_tool(c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("icvconv: ", 0), 0u) << r.err;
    }
}

const bytes A_ILL_B = ucs2le("A") + SURROGATE + ucs2le("B");

INSTANTIATE_TEST_SUITE_P(
    Table, OnStdin,
    ::testing::Values(
        StdinCase{"korean", U2E, ucs2le("한국어 ok\n"), HANGUK_EO + " ok\n", 0,
                  ""},
        StdinCase{"reverse", E2U, HANGUK_EO + "!", ucs2le("한국어!"), 0, ""},
        StdinCase{"long_names_lower_case",
                  {"--from-code=ucs-2le", "--to-code=euc-kr"},
                  ucs2le("한국어"),
                  HANGUK_EO,
                  0,
                  ""},
        StdinCase{"dash_is_stdin", with(U2E, {"-"}), ucs2le("ok"), "ok", 0,
                  ""},
        StdinCase{"empty_input", U2E, "", "", 0, ""},
        StdinCase{"non_identical_is_question_mark", U2E, ucs2le("é똠"), "??",
                  0,
                  "icvconv: 2 characters had no equivalent in EUC-KR and were "
                  "written as '?' (the first at standard input:1:1)\n"},
        StdinCase{"non_identical_silent", with(U2E, {"-s"}), ucs2le("é똠"),
                  "??", 0, ""},
        StdinCase{"non_identical_hex", with(U2E, {"--non-identical=hex"}),
                  ucs2le("é"), "NI--E9NI--00", 0,
                  "icvconv: 1 character had no equivalent in EUC-KR and was "
                  "written as hex text NI--XX (at standard input:1:1)\n"},
        StdinCase{"non_identical_discard",
                  with(U2E, {"--non-identical=discard"}), ucs2le("aéb"), "ab",
                  1,
                  "icvconv: 1 character had no equivalent in EUC-KR and was "
                  "omitted (at standard input:1:2)\n"},
        StdinCase{"non_identical_discard_silent",
                  with(U2E, {"--non-identical=discard", "-s"}), ucs2le("aéb"),
                  "ab", 1, ""},
        StdinCase{"c_omits_non_identical", with(U2E, {"-c"}), ucs2le("a똠b"),
                  "ab", 1, "1 character had no equivalent in EUC-KR and was omitted"},
        StdinCase{"c_omits_illegal", with(U2E, {"-c"}), A_ILL_B, "AB", 1,
                  "icvconv: 1 illegal sequence (2 bytes) in UCS-2LE was omitted (at standard "
                  "input:1:2)\n"},
        StdinCase{"ignore_suffix_is_c",
                  {"-f", "UCS-2LE", "-t", "EUC-KR//IGNORE"},
                  A_ILL_B + ucs2le("é"),
                  "AB",
                  1,
                  "was omitted"},
        StdinCase{"c_then_illegal_hex", with(U2E, {"-c", "--illegal=hex"}),
                  A_ILL_B + ucs2le("é"), "AIL--00IL--D8B", 1, "was omitted"},
        StdinCase{"illegal_stops", U2E, A_ILL_B, "A", 1,
                  "icvconv: standard input:1:2 (byte 2): illegal input 00 D8 in "
                  "UCS-2LE\n"},
        StdinCase{"illegal_stop_after_c", with(U2E, {"-c", "--illegal=stop"}),
                  A_ILL_B, "A", 1, "(byte 2): illegal input 00 D8 in UCS-2LE"},
        StdinCase{"illegal_hex", with(U2E, {"--illegal=hex"}), A_ILL_B,
                  "AIL--00IL--D8B", 0,
                  "icvconv: 1 illegal sequence (2 bytes) in UCS-2LE was written as hex text "
                  "IL--XX (at standard input:1:2)\n"},
        StdinCase{"illegal_replace", with(U2E, {"--illegal=replace"}), A_ILL_B,
                  "A?B", 0,
                  "icvconv: 1 illegal sequence (2 bytes) in UCS-2LE was written as '?' (at "
                  "standard input:1:2)\n"},
        StdinCase{"illegal_replace_into_utf8", {"-f", "EUC-KR", "-t", "UTF-8", "--illegal=replace"},
                  "a\xFF", "a\xEF\xBF\xBD", 0,
                  "icvconv: 1 illegal sequence (1 byte) in EUC-KR was written as U+FFFD (at "
                  "standard input:1:2)\n"},
        StdinCase{"illegal_discard", with(U2E, {"--illegal=discard"}), A_ILL_B,
                  "AB", 1,
                  "icvconv: 1 illegal sequence (2 bytes) in UCS-2LE was omitted (at standard "
                  "input:1:2)\n"},
        StdinCase{"illegal_ncr", with(U2E, {"--illegal=ncr"}), A_ILL_B, "A&#65533;B", 0,
                  "icvconv: 1 illegal sequence (2 bytes) in UCS-2LE was written as &#65533; (at "
                  "standard input:1:2)\n"},
        StdinCase{"illegal_escape", with(U2E, {"--illegal=escape"}), A_ILL_B, "A\\x00\\xd8B",
                  0,
                  "icvconv: 1 illegal sequence (2 bytes) in UCS-2LE was written as escapes \\xHH "
                  "(at standard input:1:2)\n"},
        StdinCase{"non_identical_ncr", with(U2E, {"--non-identical=ncr"}), ucs2le("a똠"),
                  "a&#46624;", 0,
                  "icvconv: 1 character had no equivalent in EUC-KR and was written as "
                  "character references &#N; (at standard input:1:2)\n"},
        StdinCase{"non_identical_escape", with(U2E, {"--non-identical=escape"}),
                  ucs2le("a똠é"), "a\\ub620\\xe9", 0,
                  "icvconv: 2 characters had no equivalent in EUC-KR and were written as "
                  "escapes \\xHH, \\uXXXX or \\UXXXXXXXX (the first at standard input:1:2)\n"},
        StdinCase{"non_identical_stop", with(U2E, {"--non-identical=stop"}), ucs2le("a\n똠"),
                  "a\n", 1,
                  "icvconv: standard input:2:1 (byte 4): the character 20 B6 in UCS-2LE has no "
                  "equivalent in EUC-KR\n"},
        StdinCase{"jamo_composed", {"-f", "UTF-8", "-t", "CP949"},
                  "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB!", "\xC7\xD1!", 0,
                  "icvconv: 1 sequence of conjoining jamo was written as one syllable each (at "
                  "standard input:1:1)\n"},
        StdinCase{"jamo_left_with_no_compose", {"-f", "UTF-8", "-t", "CP949", "--no-compose"},
                  "\xE1\x84\x92\xE1\x85\xA1!", "?" "?!", 0,
                  "icvconv: 2 characters had no equivalent in CP949 and were written as '?' "
                  "(the first at standard input:1:1)\n"},
        StdinCase{"eight_byte_form_is_one_character", {"-f", "EUC-KR", "-t", "UTF-8", "--count"},
                  "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1", "\xEB\x98\xA0", 0,
                  "icvconv: 1 8-byte Hangul form was read as one syllable each (at standard "
                  "input:1:1)\nicvconv: 1 character (8 bytes) converted, 0 characters (0 bytes) "
                  "non-identical\n"},
        StdinCase{"hangul_block_said", {"-f", "UTF-8", "-t", "EUC-KR"}, "a\xE3\x90\x80",
                  "a\xB0\xA1", 0,
                  "icvconv: 1 character of U+3400-U+3D2D (CJK Extension A in today's Unicode) "
                  "was read as the Hangul syllables of the Unicode 1.1 block (at standard "
                  "input:1:2)\n"},
        StdinCase{"cut_at_end_replaced", {"-f", "CP949", "-t", "UTF-8", "--illegal=replace"},
                  "a\x81", "a\xEF\xBF\xBD", 0,
                  "icvconv: 1 illegal sequence (1 byte) in CP949 was written as U+FFFD (at "
                  "standard input:1:2)\n"},
        StdinCase{"cut_at_end_omitted", {"-f", "CP949", "-t", "UTF-8", "-c"}, "a\x81", "a", 1,
                  "icvconv: 1 illegal sequence (1 byte) in CP949 was omitted (at standard "
                  "input:1:2)\n"},
        StdinCase{"illegal_euckr_position", E2U,
                  "abc\xC7\xD1\xFF"
                  "d",
                  ucs2le("abc한"), 1,
                  "standard input:1:5 (byte 5): illegal input FF in EUC-KR\n"},
        StdinCase{"restore_illegal", with(U2E, {"--restore-hex=illegal"}),
                  ucs2le("xIL--41NI--42"), "xANI--42", 0,
                  "icvconv: 1 byte was restored from hex text (at standard input:1:2)\n"},
        StdinCase{"restore_non_identical",
                  with(U2E, {"--restore-hex=non-identical"}),
                  ucs2le("xIL--41NI--42"), "xIL--41B", 0,
                  "icvconv: 1 byte was restored from hex text (at standard input:1:8)\n"},
        StdinCase{"restore_both", with(U2E, {"--restore-hex=both"}),
                  ucs2le("IL--41NI--42IL-"), "ABIL-", 0,
                  "icvconv: 2 bytes were restored from hex text (the first at standard "
                  "input:1:1)\n"},
        StdinCase{"restore_into_ucs2",
                  with(E2U, {"--restore-hex=non-identical"}), "aNI--E9NI--00",
                  bytes("a\0\xE9\0", 4), 0,
                  "icvconv: 2 bytes were restored from hex text (the first at standard "
                  "input:1:2)\n"},
        StdinCase{"incomplete_at_end", U2E, ucs2le("AB") + "C", "AB", 1,
                  "icvconv: standard input:1:3 (byte 4): incomplete character or "
                  "shift sequence at the end of the input: 43\n"},
        StdinCase{"incomplete_euckr", E2U, "a\xC7", ucs2le("a"), 1,
                  "standard input:1:2 (byte 1): incomplete character or shift "
                  "sequence at the end of the input: C7\n"},
        StdinCase{"count", with(U2E, {"--count"}), ucs2le("한é a"),
                  "\xC7\xD1? a", 0,
                  "icvconv: 4 characters (8 bytes) converted, 1 character (2 "
                  "bytes) non-identical\n"},
        StdinCase{"count_one", with(U2E, {"--count"}), ucs2le("a"), "a", 0,
                  "icvconv: 1 character (2 bytes) converted, 0 characters (0 "
                  "bytes) non-identical\n"},
        StdinCase{"count_euckr", with(E2U, {"--count"}), HANGUK_EO + "ab",
                  ucs2le("한국어ab"), 0,
                  "icvconv: 5 characters (8 bytes) converted, 0 characters (0 "
                  "bytes) non-identical\n"},
        StdinCase{
            "unsupported_pair",
            {"-f", "UCS-2LE", "-t", "KLINGON"},
            "x",
            "",
            1,
            "icvconv: unknown code set 'KLINGON'; 'icvconv -l' lists the code sets\n"},
        StdinCase{"misspelt_name",
                  {"-f", "UCS-2LE", "-t", "EUC_RK"},
                  "x",
                  "",
                  1,
                  "icvconv: unknown code set 'EUC_RK'; did you mean EUC-KR?\n"},
        StdinCase{"rejected_name",
                  {"-f", "../UCS-2LE", "-t", "EUC-KR"},
                  "x",
                  "",
                  1,
                  "conversion from ../UCS-2LE to EUC-KR is not supported: "
                  "invalid code-set name '../UCS-2LE'"},
        StdinCase{"usage_output_dir_for_standard_input",
                  with(U2E, {"--output-dir", "."}),
                  "",
                  "",
                  2,
                  "--output-dir needs input files"},
        StdinCase{"usage_bom_for_a_korean_code_set", with(U2E, {"--bom"}), "", "", 2,
                  "--bom: EUC-KR is no Unicode form and has no byte-order mark"},
        StdinCase{"usage_bad_choice", with(U2E, {"--illegal=maybe"}), "", "", 2,
                  "Try 'icvconv --help'"},
        StdinCase{"usage_unknown_option", with(U2E, {"--bogus"}), "", "", 2,
                  "unrecognized option '--bogus'"},
        StdinCase{"usage_huge_buffer",
                  with(U2E, {"--buffer-size=1099511627776"}), "x", "", 2,
                  "size '1099511627776' for --buffer-size is too large"},
        StdinCase{"largest_buffer",
                  with(U2E, {"--buffer-size=" +
                             std::to_string(256u * 1024 * 1024)}),
                  ucs2le("ok"), "ok", 0, ""},
        StdinCase{"version",
                  {"--version"},
                  "",
                  "icvconv " ICVCONV_VERSION "\n",
                  0,
                  ""},
        StdinCase{"version_short", {"-V"}, "", "icvconv " ICVCONV_VERSION "\n", 0, ""}),
    [](const auto &info) { return std::string(info.param.label); });

// The help ends with the directories the library searches, in its order.
TEST(Help, NamesTheModuleDirectoriesInSearchOrder) {
    Outcome r = run_tool({"--help"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> dirs;
    icv_module_dirs(
        [](const char *dir, const char *, void *ctx) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(dir);
        },
        &dirs);
    ASSERT_FALSE(dirs.empty());
    size_t at = r.out.find("\nModule directories searched, in order:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    for (const std::string &d : dirs) {
        at = r.out.find("\n  " + d + "  (", at);
        EXPECT_NE(at, std::string::npos) << d << " in\n" << r.out;
    }
    EXPECT_NE(r.out.find("  (from ICV_MODULE_PATH)\n"), std::string::npos) << r.out;
}

// Each conversion once, each code set with its aliases.
TEST(List, PrintsWhatTheLibraryListsWithAliases) {
    std::string expected;
    icv_list(
        [](const char *from, const char *to, void *ctx) {
            auto named = [](const char *name) {
                std::string aliases;
                icv_aliases(
                    name,
                    [](const char *a, void *c) {
                        auto &s = *static_cast<std::string *>(c);
                        s += (s.empty() ? "" : ", ") + std::string(a);
                    },
                    &aliases);
                return aliases.empty() ? std::string(name)
                                       : std::string(name) + " (" + aliases + ")";
            };
            *static_cast<std::string *>(ctx) += named(from) + " -> " + named(to) + "\n";
        },
        &expected);
    EXPECT_NE(expected.find("UCS-2LE (UCS2LE, UCS-2, UCS2) -> EUC-KR (EUCKR, EUC_KR, CSEUCKR, "
                            "KOREAN, KSC5601)\n"),
              std::string::npos)
        << expected;
    Outcome r = run_tool({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

// What the library found wrong is passed on, so that a broken or missing
// module is told apart from an unknown pair.
TEST(Unsupported, SaysWhatWasSearchedAndWhy) {
    icv_test::ModulePath env;
    TempDir d;
    std::string dir = std::filesystem::canonical(d.path()).string();
    d.file("UCS-2LE%KLINGON.so", "not a module");
    env.set(dir + ":" + ICV_TEST_MODULE_DIR);
    Outcome r = run_tool(with(U2E, {"-t", "KLINGON"}), "x");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("icvconv: conversion from UCS-2LE to KLINGON is not "
                          "supported: UCS-2LE%KLINGON.so in " + dir +
                          ": not an ELF file; ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("; UCS-2LE%KLINGON.so: no such file in " +
                         std::string(ICV_TEST_MODULE_DIR)),
              std::string::npos)
        << r.err;
}

// The names people type, in any case, reach the modules of the canonical
// names.
TEST(Names, AliasesInAnyCase) {
    Outcome r = run_tool({"-f", "ucs2le", "-t", "euc_kr"}, ucs2le("가A"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\xB0\xA1" "A");
    r = run_tool({"-f", "cseuckr", "-t", "UCS2LE", "--count"}, "\xB0\xA1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ucs2le("가"));
    EXPECT_EQ(r.err, "icvconv: 1 character (2 bytes) converted, 0 characters (0 bytes) "
                     "non-identical\n")
        << "counted in characters: the alias is known as EUC-KR";
}

// A code set whose characters the tool cannot tell in its bytes (here the
// UCS-2LE module under another name) is counted in characters all the
// same, by the conversion; only its columns are not known.
TEST(Count, InCharactersWhereTheInputShapeIsUnknown) {
    icv_test::ModulePath env;
    TempDir d;
    icv_test::plant(d.path(), "X-UNKNOWN", "EUC-KR",
                    std::string(ICV_TEST_MODULE_DIR) + "/UCS-2LE%EUC-KR.so");
    env.set(d.path().string());
    Outcome r = run_tool({"-f", "X-UNKNOWN", "-t", "EUC-KR", "--count"}, ucs2le("aé"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a?");
    // Its line feed is a byte 0A, as in every code set of bytes; its
    // columns cannot be told.
    EXPECT_EQ(r.err, "icvconv: 1 character had no equivalent in EUC-KR and was "
                     "written as '?' (at standard input:1)\n"
                     "icvconv: 2 characters (4 bytes) converted, 1 character (2 bytes) "
                     "non-identical\n");
}

TEST(Help, DescribesEveryOptionAndTheStream) {
    Outcome r = run_tool({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *word :
         {"-f, --from-code", "-t, --to-code", "-l, --list", "-o, --output",
          "  -c ", "-s, --silent", "--illegal=", "--non-identical=",
          "--restore-hex=", "--count", "--help", "--version", "//TRANSLIT",
          "one continuous stream", "ICV_MODULE_PATH", "Exit status"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    for (const char *choice :
         {"stop", "discard", "replace", "hex", "translit", "both"})
        EXPECT_NE(r.out.find(choice), std::string::npos) << choice;
    EXPECT_EQ(r.out.find("--buffer-size"), std::string::npos);
}

// What the library tells of the transliteration library is said: where it
// was looked for when it is missing, why it was not loaded when refused.
// The tests' modules look for it at a path of their own, where only this
// test puts one.
TEST(Translit, TheLibrarysStateIsSaid) {
    const std::string path = ICV_TEST_TOOL_TRANSLIT;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    const std::vector<std::string> args = with(U2E, {"--non-identical=translit"});
    Outcome r = run_tool(args, ucs2le("a똠"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a?");
    EXPECT_EQ(r.err, "icvconv: 1 character had no equivalent in EUC-KR and was written as '?' "
                     "(at standard input:1:2); the transliteration library is not installed "
                     "(looked for at " + path + ")\n");

    std::filesystem::copy_file(ICV_TEST_TRANSLIT_LIBRARY, path);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    r = run_tool(args, ucs2le("a똠"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1") << "the 8-byte form";
    EXPECT_EQ(r.err, "icvconv: 1 character had no equivalent in EUC-KR and was transliterated "
                     "(at standard input:1:2)\n")
        << "the conversion tells transliterated characters from replaced ones";

    std::filesystem::permissions(path, std::filesystem::perms(0777));
    r = run_tool(args, ucs2le("a똠"));
    EXPECT_EQ(r.out, "a?");
    EXPECT_EQ(r.err.rfind("icvconv: 1 character had no equivalent in EUC-KR and was written as "
                          "'?' (at standard input:1:2); the transliteration library was not "
                          "loaded: " + path + ": ",
                          0),
              0u)
        << r.err;
    std::filesystem::remove(path);
}

// Text in UTF-8 over several lines with characters EUC-KR lacks (é, 2
// bytes; 똠, 3; 😀, 4) and an illegal byte, for the tests of what the tool
// reports and where.
const bytes MIXED_LINES = "첫 줄\n"
                          "둘째 줄 \xC3\xA9 다음\n"              // é at 2:6
                          "\xEB\x98\xA0\xF0\x9F\x98\x80 끝\n"; // 똠 😀 at 3:1, 3:2

// The report counts characters and places the first whatever the buffers
// (the first may lie in a buffer long gone when the run ends), on a file
// and on a pipe.
TEST(Report, CountsCharactersAndPlacesTheFirstOnFilesAndPipes) {
    TempDir d;
    std::string a = d.file("a", "앞 파일\n");
    std::string b = d.file("b", MIXED_LINES);
    for (const char *buffer : {"", "--buffer-size=1", "--buffer-size=5", "--buffer-size=13"}) {
        std::vector<std::string> args = {"-f", "UTF-8", "-t", "EUC-KR"};
        if (*buffer) args.push_back(buffer);
        Outcome r = run_tool(with(args, {a, b}));
        EXPECT_EQ(r.status, 0) << buffer;
        EXPECT_EQ(r.err, "icvconv: 3 characters had no equivalent in EUC-KR and were written "
                         "as '?' (the first at " + b + ":2:6)\n")
            << buffer;
        r = run_tool(with(args, {"-", b}), "앞 파일\n");
        EXPECT_EQ(r.err, "icvconv: 3 characters had no equivalent in EUC-KR and were written "
                         "as '?' (the first at " + b + ":2:6)\n")
            << "from a pipe first, " << buffer;
        r = run_tool(args, "x\n" + MIXED_LINES);
        EXPECT_EQ(r.err, "icvconv: 3 characters had no equivalent in EUC-KR and were written "
                         "as '?' (the first at standard input:3:6)\n")
            << "on a pipe, " << buffer;
    }
}

// A mark that decided the byte order of UTF-16 input is read once, at the
// start, and buffers after the first are still told in characters.
TEST(Report, UTF16WithAMarkIsToldInCharactersInEveryBuffer) {
    const bytes grinning("\x3D\xD8\x00\xDE", 4); // U+1F600, a surrogate pair
    bytes text = "\xFF\xFE" + icv_test::ucs2le("가나\n다라 é\n") + grinning +
                 icv_test::ucs2le("끝é");
    Outcome r = run_tool({"-f", "UTF-16", "-t", "EUC-KR", "--buffer-size=4"}, text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "icvconv: 3 characters had no equivalent in EUC-KR and were written as "
                     "'?' (the first at standard input:2:4)\n");
}

// Jamo are held across the tool's buffers and the last sequence, cut by
// nothing but the end of the input, is settled by the end of the text: the
// output and the report (the first's place included, on a pipe and in a
// file) do not depend on the buffer size. With
// --non-identical=stop the same text stops at the first syllable EUC-KR
// lacks, in whatever buffer it falls, after all that came before it and
// with nothing of it written.
TEST(Report, JamoComposeWhateverTheBuffers) {
    // 한국 as L V T L V T, then 하 as L V at the very end.
    const bytes jamo = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xAE"
                       "\xE1\x86\xA8\xE1\x84\x92\xE1\x85\xA1";
    // 똠 (U+B620, lacking in EUC-KR) as L V T.
    const bytes ttom = "\xE1\x84\x84\xE1\x85\xA9\xE1\x86\xB7";
    TempDir d;
    const std::string file = d.file("jamo", jamo);
    for (const char *buffer : {"", "--buffer-size=1", "--buffer-size=4", "--buffer-size=7"}) {
        std::vector<std::string> args = {"-f", "UTF-8", "-t", "CP949"};
        if (*buffer) args.push_back(buffer);
        Outcome r = run_tool(args, jamo);
        EXPECT_EQ(r.status, 0) << buffer;
        EXPECT_EQ(r.out, "\xC7\xD1\xB1\xB9\xC7\xCF") << buffer;
        EXPECT_EQ(r.err, "icvconv: 3 sequences of conjoining jamo were written as one "
                         "syllable each (the first at standard input:1:1)\n")
            << buffer;
        r = run_tool(with(args, {file}));
        EXPECT_EQ(r.out, "\xC7\xD1\xB1\xB9\xC7\xCF") << buffer;
        EXPECT_EQ(r.err, "icvconv: 3 sequences of conjoining jamo were written as one "
                         "syllable each (the first at " + file + ":1:1)\n")
            << buffer;

        args = {"-f", "UTF-8", "-t", "EUC-KR", "--non-identical=stop"};
        if (*buffer) args.push_back(buffer);
        r = run_tool(args, "x\n" + jamo + ttom + "y");
        EXPECT_EQ(r.status, 1) << buffer;
        EXPECT_EQ(r.out, "x\n\xC7\xD1\xB1\xB9\xC7\xCF") << buffer;
        // The bytes shown are those the last buffer holds.
        EXPECT_EQ(r.err.rfind("icvconv: standard input:2:9 (byte 26): the character ", 0), 0u)
            << buffer << ": " << r.err;
        EXPECT_NE(r.err.find("E1 86 B7 in UTF-8 has no equivalent in EUC-KR\n"), std::string::npos)
            << buffer << ": " << r.err;
    }
}

struct ErrorCase {
    const char *label;
    std::vector<std::string> args;
    bytes input;
    std::string err; // after "icvconv: FILE"
};

void PrintTo(const ErrorCase &c, std::ostream *os) {
    *os << c.label;
}

class ErrorPlace : public ::testing::TestWithParam<ErrorCase> {};

// An error names line, column and byte offset, and the bytes at fault,
// the same in a file read again and on a pipe.
TEST_P(ErrorPlace, NamesLineColumnOffsetAndBytes) {
    const ErrorCase &c = GetParam();
    TempDir d;
    std::string file = d.file("in.txt", c.input);
    Outcome r = run_tool(with(c.args, {file}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: " + file + c.err);
    r = run_tool(c.args, c.input);
    EXPECT_EQ(r.err, "icvconv: standard input" + c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorPlace,
    ::testing::Values(
        ErrorCase{"cp949_ff", {"-f", "CP949", "-t", "UTF-8"}, "ab\n\xB5\xD1 \xFFx\n",
                  ":2:3 (byte 6): illegal input FF in CP949\n"},
        // The longest start of a character that no character has: E3 81.
        ErrorCase{"utf8_cut_sequence", {"-f", "UTF-8", "-t", "EUC-KR"},
                  "ab\ncd\n\xEA\xB0\x80\xE3\x81" "A",
                  ":3:2 (byte 9): illegal input E3 81 in UTF-8\n"},
        ErrorCase{"ucs2_surrogate", {"-f", "UCS-2LE", "-t", "EUC-KR"},
                  icv_test::ucs2le("a\nbc") + SURROGATE,
                  ":2:3 (byte 8): illegal input 00 D8 in UCS-2LE\n"},
        ErrorCase{"euckr_truncated", {"-f", "EUC-KR", "-t", "UTF-8"}, "abc\n\xC7\xD1\xC7",
                  ":2:2 (byte 6): incomplete character or shift sequence at the end of the "
                  "input: C7\n"},
        ErrorCase{"utf8_truncated", {"-f", "UTF-8", "-t", "CP949"}, "\xED\x95",
                  ":1:1 (byte 0): incomplete character or shift sequence at the end of the "
                  "input: ED 95\n"}),
    [](const auto &info) { return std::string(info.param.label); });

// Far into a large file, the line is still counted right: the file is
// read again from its start.
TEST(ErrorPlace, FarIntoALargeFile) {
    TempDir d;
    bytes line = "가나다라 abc\n"; // 4 syllables of 2 bytes in EUC-KR, then 5 bytes
    bytes text;
    for (int i = 0; i < 100000; ++i)
        text += "\xB0\xA1\xB3\xAA\xB4\xD9\xB6\xF3 abc\n";
    text += "ab\xFF";
    std::string file = d.file("big", text);
    Outcome r = run_tool({"-f", "EUC-KR", "-t", "UTF-8", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: " + file + ":100001:3 (byte " + std::to_string(text.size() - 1) +
                         "): illegal input FF in EUC-KR\n");
}

TEST(Files, AreOneStreamAndACharacterMaySpanTwo) {
    TempDir d;
    bytes han = ucs2le("한");
    std::string a = d.file("a", ucs2le("A") + han.substr(0, 1));
    std::string b = d.file("b", han.substr(1) + ucs2le("B"));
    std::string c = d.file("c", ucs2le("C"));
    Outcome r = run_tool(with(U2E, {a, b, "-", c}), ucs2le("-"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A\xC7\xD1"
                     "B-C");
    EXPECT_EQ(r.err, "");
}

TEST(Files, IllegalInputIsPlacedInItsFileAndEarlierOutputWritten) {
    TempDir d;
    std::string a = d.file("a", ucs2le("AB"));
    std::string b = d.file("b", ucs2le("CD") + SURROGATE + ucs2le("E"));
    std::string c = d.file("c", ucs2le("F"));
    Outcome r = run_tool(with(U2E, {a, b, c}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ABCD");
    EXPECT_EQ(r.err, "icvconv: " + b + ":1:3 (byte 4): illegal input 00 D8 in UCS-2LE\n");
}

TEST(Files, IllegalInputAfterACharacterSpanningFiles) {
    TempDir d;
    bytes han = ucs2le("한");
    std::string a = d.file("a", ucs2le("A") + han.substr(0, 1));
    std::string b = d.file("b", han.substr(1) + SURROGATE);
    Outcome r = run_tool(with(U2E, {a, b}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "A\xC7\xD1");
    // The file begins inside the character the one before cut; its first
    // character of its own is at byte 1.
    EXPECT_EQ(r.err, "icvconv: " + b + ":1:1 (byte 1): illegal input 00 D8 in UCS-2LE\n");
}

TEST(Files, IncompleteEndIsReportedForTheLastFile) {
    TempDir d;
    std::string a = d.file("a", ucs2le("A"));
    std::string b = d.file("b", ucs2le("B") + "C");
    Outcome r = run_tool(with(U2E, {a, b}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "AB");
    EXPECT_EQ(r.err, "icvconv: " + b +
                         ":1:2 (byte 2): incomplete character or shift sequence at the end "
                         "of the input: 43\n");
}

// Each input is kept open to be read again for a message only while the
// conversion is in it.
TEST(Files, ManyInputsDoNotUseUpDescriptors) {
    TempDir d;
    std::vector<std::string> args = {"-c", "ulimit -n 32 && exec \"$@\"", "sh", ICVCONV_PATH,
                                     "-f", "UCS-2LE", "-t", "EUC-KR"};
    bytes expected;
    for (int i = 0; i < 100; ++i) {
        args.push_back(d.file(std::string("f").append(std::to_string(i)), ucs2le("가")));
        expected += "\xB0\xA1";
    }
    args.push_back(d.file("last", ucs2le("A") + SURROGATE));
    Outcome r = icv_test::run_process("/bin/sh", args, "", Streams{});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected + "A");
    EXPECT_EQ(r.err, "icvconv: " + d.path("last") + ":1:2 (byte 2): illegal input 00 D8 in UCS-2LE\n");
}

TEST(Files, MissingFileIsReportedAndTheOthersConverted) {
    TempDir d;
    std::string a = d.file("a", ucs2le("A"));
    std::string b = d.file("b", ucs2le("B"));
    Outcome r = run_tool(with(U2E, {a, d.path("missing"), b}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "AB");
    EXPECT_EQ(r.err, "icvconv: cannot open input file '" + d.path("missing") +
                         "': No such file or directory\n");
}

TEST(Files, DirectoryAsInputIsAReadError) {
    TempDir d;
    Outcome r = run_tool(with(U2E, {d.path("")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
}

TEST(Output, GoesToTheFileOfDashO) {
    TempDir d;
    std::string in = d.file("in", ucs2le("한국어"));
    Outcome r = run_tool(with(U2E, {"-o", d.path("out"), in}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(d.path("out")), HANGUK_EO);
}

TEST(Output, ThatIsAlsoAnInputIsRefusedAndLeftAlone) {
    TempDir d;
    std::string in = d.file("in", ucs2le("한국어"));
    Outcome r = run_tool(with(U2E, {"--output=" + in, in}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("input file '" + in + "' is also the output file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(in), ucs2le("한국어"));
}

// The tool never reads what it writes: standard output appended to one of
// the inputs (or to the file on standard input) is refused before anything
// is read or written.
TEST(Output, StandardOutputThatIsAnInputIsRefused) {
    TempDir d;
    const bytes text = ucs2le("한국어");
    std::string f = d.file("f", text);
    Streams to_f;
    to_f.out = open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(to_f.out, 0);
    Outcome r = run_tool(with(U2E, {d.file("other", ucs2le("x")), f}), "", to_f);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: input file '" + f + "' is also the output file\n");
    to_f.in = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    r = run_tool(U2E, "", to_f);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: input file 'standard input' is also the output file\n");
    close(to_f.in);
    close(to_f.out);
    EXPECT_EQ(read_file(f), text);

    // Other files, and a device that is both, are fine.
    Streams null;
    null.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    null.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    r = run_tool(U2E, "", null);
    EXPECT_EQ(r.status, 0) << r.err;
    close(null.in);
    close(null.out);
}

TEST(Output, FullDeviceAsStandardOutputIsAnError) {
    Streams full;
    full.out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full.out, 0);
    Outcome r = run_tool(U2E, ucs2le("x"), full);
    close(full.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: cannot write to 'standard output': No space left "
                     "on device\n");
}

// A reader that stops reading ("icvconv ... | head") ends the tool with a
// failure status and no message, not by a signal, whether the tool was
// started with SIGPIPE ignored or not.
TEST(Output, ClosedPipeEndsQuietly) {
    for (bool ignored : {false, true}) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        close(p[0]);
        Streams closed;
        closed.out = p[1];
        closed.sigpipe_ignored = ignored;
        Outcome r = run_tool(U2E, ucs2le(std::string(100000, 'a')), closed);
        close(p[1]);
        EXPECT_EQ(r.status, 1) << (ignored ? "SIGPIPE ignored" : "SIGPIPE default");
        EXPECT_EQ(r.err, "") << (ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    }
}

TEST(Output, UnwritableIsAnError) {
    TempDir d;
    Outcome r =
        run_tool(with(U2E, {"-o", d.path("no/such/dir")}), ucs2le("x"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("cannot open output file '" + d.path("no/such/dir") + "'"),
        std::string::npos)
        << r.err;
    r = run_tool(with(U2E, {"-o", "/dev/full"}), ucs2le("x"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("cannot write to '/dev/full': No space left on device"),
        std::string::npos)
        << r.err;
}

// A few megabytes of Korean text with characters EUC-KR lacks and unpaired
// surrogates among it (test text), the same for every run.
bytes big_ucs2_input(size_t target) {
    const char *const pieces[] = {"한국어 ", "오늘은 날씨가 맑고 ", "바람이 분다.\n",
                                  "abc ",   "學校 ",              "é",
                                  "똠",     "{D800}",             "{DFFF}"};
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    bytes out;
    while (out.size() < target)
        out += ucs2le(pieces[pick(rng)]);
    return out;
}

// One icv_iconv call on the whole input and a flush: what the tool's
// streaming must reproduce byte for byte.
bytes one_call(const char *to, const char *from, int flags, const bytes &in,
               size_t *non_identical = nullptr, struct icv_counts *counts = nullptr) {
    icv_t cd = icv_open_attr(to, from, flags);
    if (cd == ICV_OPEN_FAILED) return "<open failed>";
    bytes out(in.size() * 16 + 64, '\0');
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    size_t r = icv_iconv(cd, &ip, &il, &op, &ol);
    EXPECT_NE(r, static_cast<size_t>(-1)) << std::strerror(errno);
    if (non_identical) *non_identical = r;
    EXPECT_EQ(icv_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
    if (counts) {
        EXPECT_EQ(icv_counts(cd, counts), 0);
    }
    icv_close(cd);
    out.resize(static_cast<size_t>(op - out.data()));
    return out;
}

// Where two byte strings first differ, for a readable failure message.
std::string first_difference(const bytes &a, const bytes &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return "first difference at byte " + std::to_string(i) + " of " +
           std::to_string(a.size()) + " and " + std::to_string(b.size());
}

struct StreamCase {
    const char *label;
    size_t input_size;
    std::string buffer; // --buffer-size, or empty for the default
    bool on_pipe;
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.label;
}

class Streaming : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streaming, GivesTheBytesOfOneCallAndRoundTrips) {
    const StreamCase &c = GetParam();
    TempDir d;
    bytes input = big_ucs2_input(c.input_size);
    bytes expected =
        one_call("EUC-KR", "UCS-2LE",
                 ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_REPLACE_HEX, input);

    std::vector<std::string> args =
        with(U2E, {"--illegal=hex", "--non-identical=hex"});
    if (!c.buffer.empty()) args.push_back("--buffer-size=" + c.buffer);
    Outcome r = c.on_pipe ? run_tool(args, input)
                          : run_tool(with(args, {d.file("in", input)}));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.out == expected) << first_difference(r.out, expected);

    // The hex text turns back into the illegal and non-identical bytes, so
    // the way back gives the original input exactly.
    std::vector<std::string> back = with(E2U, {"--restore-hex=both"});
    if (!c.buffer.empty()) back.push_back("--buffer-size=" + c.buffer);
    Outcome rb = run_tool(with(back, {d.file("euckr", r.out)}));
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_TRUE(rb.out == input) << first_difference(rb.out, input);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Streaming,
    ::testing::Values(StreamCase{"one_byte_buffer", 64 * 1024, "1", false},
                      StreamCase{"three_byte_buffer", 512 * 1024, "3", false},
                      StreamCase{"seven_byte_buffer_on_pipe", 3 << 20, "7",
                                 true},
                      StreamCase{"odd_buffer", 3 << 20, "4099", false},
                      StreamCase{"default_buffer_on_pipe", 3 << 20, "", true}),
    [](const auto &info) { return std::string(info.param.label); });

// The count is the conversion's: what calls that stopped with E2BIG or at
// a cut character converted is in it, so it is the count of one call
// whatever the buffer size.
TEST(Streaming, CountMatchesTheLibraryWithAnyBuffer) {
    TempDir d;
    bytes input = big_ucs2_input(1 << 20);
    struct icv_counts k{};
    one_call("EUC-KR", "UCS-2LE", ICV_REPLACE_INVALID, input, nullptr, &k);
    const icv_count &chars = k.kind[ICV_COUNT_CHARACTERS], &nonid = k.kind[ICV_COUNT_NON_ID_REPLACED],
                    &illegal = k.kind[ICV_COUNT_ILLEGAL_REPLACED];
    ASSERT_GT(nonid.n, 0u);
    ASSERT_GT(illegal.n, 0u);
    EXPECT_EQ(chars.bytes + illegal.bytes, input.size());
    for (const char *size : {"", "7", "4099"}) {
        std::vector<std::string> args = with(U2E, {"--illegal=replace", "--count"});
        if (*size)
            args.push_back(std::string("--buffer-size=") + size);
        args.push_back(d.file("in", input));
        Outcome r = run_tool(args);
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_NE(r.err.find(std::to_string(chars.n) + " characters (" +
                             std::to_string(chars.bytes) + " bytes) converted, " +
                             std::to_string(nonid.n) + " characters (" +
                             std::to_string(nonid.bytes) + " bytes) non-identical, " +
                             std::to_string(illegal.n) + " illegal sequences (" +
                             std::to_string(illegal.bytes) + " bytes)\n"),
                  std::string::npos)
            << "buffer " << size << ": " << r.err;
    }
}

// Buffers in the middle of the stream: a mark there is U+FEFF, a character
// (not a mark dropped at the start), and a writer with shift states
// (ISO-2022-KR) may be in another one when a buffer begins; the report
// stays in characters, and agrees with one call of the library.
TEST(Report, BuffersInTheMiddleOfTheStreamStayInCharacters) {
    const bytes piece = "한글 \xC3\xA9\xEF\xBB\xBF\xEB\x98\xA0 abc\n"; // é U+FEFF 똠
    bytes text;
    for (int i = 0; i < 3000; ++i)
        text += piece;
    size_t non_identical = 0;
    one_call("ISO-2022-KR", "UTF-8", 0, text, &non_identical);
    // é and 똠, and U+FEFF where the writer lacks it too.
    uint64_t per_piece = non_identical == 3000u * 8 ? 3 : non_identical == 3000u * 5 ? 2 : 0;
    ASSERT_NE(per_piece, 0u) << non_identical;
    for (const char *buffer : {"", "--buffer-size=7", "--buffer-size=4099"}) {
        std::vector<std::string> args = {"-f", "UTF-8", "-t", "ISO-2022-KR"};
        if (*buffer) args.push_back(buffer);
        Outcome r = run_tool(args, text);
        EXPECT_EQ(r.status, 0) << buffer;
        EXPECT_EQ(r.err, "icvconv: " + std::to_string(per_piece * 3000) +
                             " characters had no equivalent in ISO-2022-KR and were written "
                             "as '?' (the first at standard input:1:4)\n")
            << buffer;
    }
}

// A pseudo-terminal whose slave end becomes the tool's standard error.
class Terminal {
  public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            throw std::runtime_error("cannot open the terminal's slave end");
    }
    ~Terminal() {
        if (slave_ >= 0) close(slave_);
        close(master_);
    }
    int slave() const { return slave_; }

    // What the tool wrote, once it has exited and the slave end is closed.
    std::string collect() {
        close(slave_);
        slave_ = -1;
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }

  private:
    int master_ = -1, slave_ = -1;
};

TEST(Progress, ShownOnATerminalForALargeRegularFileOnly) {
    TempDir d;
    std::string in = d.file("in", big_ucs2_input(1 << 20));
    std::vector<std::string> args = with(
        U2E, {"--illegal=hex", "-o", d.path("out"), "--progress-min=65536"});

    {
        Terminal tty;
        Outcome r = run_tool(with(args, {in}), "", tty.slave());
        std::string shown = tty.collect();
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_NE(shown.find(in + ": 100% ("), std::string::npos) << shown;
        EXPECT_NE(shown.find(" MB/s)"), std::string::npos) << shown;
    }
    {
        // An error ends the progress line before it is printed.
        Terminal tty;
        Outcome r =
            run_tool(with(U2E, {"--progress-min=65536", in}), "", tty.slave());
        std::string shown = tty.collect();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(shown.find("MB/s)"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\nicvconv: " + in + ":1:"), std::string::npos) << shown;
        EXPECT_NE(shown.find("illegal input 00 D8 in UCS-2LE"), std::string::npos) << shown;
    }
    {
        // Not a terminal.
        Outcome r = run_tool(with(args, {in}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("MB/s"), std::string::npos) << r.err;
    }
    {
        // Below the size limit (the default is 64 MiB).
        Terminal tty;
        Outcome r =
            run_tool(with(U2E, {"--illegal=hex", "-o", d.path("out"), in}), "",
                     tty.slave());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tty.collect().find("MB/s"), std::string::npos);
    }
    {
        // Not a regular file.
        Terminal tty;
        Outcome r = run_tool(with(args, {"-"}), read_file(in), tty.slave());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tty.collect().find("MB/s"), std::string::npos);
    }
}

// -s and --no-progress hide it; --progress shows it anywhere, for any
// input, with the amount read where the size is unknown.
TEST(Progress, ChosenExplicitly) {
    TempDir d;
    std::string in = d.file("in", big_ucs2_input(1 << 20));
    std::vector<std::string> args = with(
        U2E, {"--illegal=hex", "-o", d.path("out"), "--progress-min=65536"});
    for (const char *quiet : {"-s", "--no-progress"}) {
        Terminal tty;
        Outcome r = run_tool(with(args, {quiet, in}), "", tty.slave());
        std::string shown = tty.collect();
        EXPECT_EQ(r.status, 0) << quiet;
        EXPECT_EQ(shown.find("MB/s"), std::string::npos) << quiet << ": " << shown;
    }
    Outcome r = run_tool(with(args, {"-s", "--progress", "-"}), read_file(in));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("icvconv: standard input: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" MB ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" MB/s)"), std::string::npos) << r.err;
}

} // namespace
