// Tests of the habits people bring from iconv(1): the locale's code set
// when -f or -t is left out, a list narrowed to one code set, the code
// sets in --help, a byte-order mark on request, one output per input, and
// --usage, -V and -?.
#include <icv/icv.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tool.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace icv_test::tool;
using icv_test::ucs2le;

// The tool in a locale given by its variables alone.
Outcome in_locale(std::vector<std::string> env, const std::vector<std::string> &args,
                  const bytes &input) {
    Streams s;
    s.env = {"LC_ALL=", "LC_CTYPE=", "LANG="};
    s.env.insert(s.env.end(), env.begin(), env.end());
    return run_tool(args, input, s);
}

TEST(Locale, GivesTheCodeSetLeftOut) {
    Outcome r = in_locale({"LC_ALL=C.UTF-8"}, {"-f", "EUC-KR"}, HANGUK_EO);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "한국어");
    r = in_locale({"LANG=C.UTF-8"}, {"-t", "CP949"}, "한국어");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, HANGUK_EO);
}

// The C locale's code set is ASCII, which no module converts.
TEST(Locale, WithoutAModuleSaysWhatToGive) {
    Outcome r = in_locale({"LC_ALL=C"}, {"-f", "EUC-KR"}, HANGUK_EO);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "icvconv: unknown code set 'ANSI_X3.4-1968', the locale's (no -t was "
                     "given): give the code set with -t, or use a locale whose code set "
                     "'icvconv -l' lists, such as LC_ALL=C.UTF-8\n");
}

// The code sets the library knows, each with its aliases, as -l and
// --help show them.
std::vector<std::string> code_set_lines() {
    std::vector<std::string> lines;
    icv_codesets(
        [](const char *name, const char *const *aliases, void *ctx) {
            std::string line = name;
            for (const char *const *a = aliases; *a != nullptr; ++a)
                line += (a == aliases ? " (" : ", ") + std::string(*a);
            if (*aliases != nullptr) line += ")";
            static_cast<std::vector<std::string> *>(ctx)->push_back(line);
        },
        &lines);
    return lines;
}

TEST(Help, ListsTheCodeSetsWithTheirNames) {
    Outcome r = run_tool({"--help"});
    EXPECT_EQ(r.status, 0);
    size_t at = r.out.find("\nCode sets, with their other names:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::vector<std::string> lines = code_set_lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        at = r.out.find("\n  " + line + "\n", at);
        EXPECT_NE(at, std::string::npos) << line;
    }
}

// The manual page names every code set the library knows and each of its
// names (so that a code set added to the list is added there too), and has
// the sections of a manual page.
TEST(Manual, NamesEveryCodeSetAndItsAliases) {
    std::string page = read_file(ICVCONV_MANUAL);
    ASSERT_FALSE(page.empty());
    // In roff a hyphen is written "\-".
    std::string text;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, 2, "\\-") == 0) ++i;
        text += page[i];
    }
    for (const char *section : {".SH CODE SETS", ".SH FILES", ".SH SEE ALSO", ".SH ENVIRONMENT"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    size_t from = text.find(".SH CODE SETS");
    ASSERT_NE(from, std::string::npos);
    text = text.substr(from, text.find(".SH ", from + 1) - from);

    std::vector<std::string> names;
    for (const std::string &line : code_set_lines())
        for (size_t at = 0; at < line.size();) {
            size_t end = line.find_first_of(" (),", at);
            if (end == std::string::npos) end = line.size();
            if (end > at) names.push_back(line.substr(at, end - at));
            at = end + 1;
        }
    ASSERT_FALSE(names.empty());
    // A name stands as a word of its own: not a piece of UTF-16LE for UTF-16.
    auto named = [&text](const std::string &name) {
        auto part = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
            if ((at == 0 || !part(text[at - 1])) &&
                (at + name.size() == text.size() || !part(text[at + name.size()])))
                return true;
        return false;
    };
    for (const std::string &name : names)
        EXPECT_TRUE(named(name)) << name << " in the section CODE SETS";
}

TEST(List, NarrowedToOneCodeSet) {
    Outcome all = run_tool({"-l"});
    ASSERT_EQ(all.status, 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-l", "JOHAB"}, {"--list=johab"}}) {
        Outcome r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The lines whose FROM or TO is JOHAB, with or without aliases.
        auto names_johab = [](const std::string &side) {
            return side == "JOHAB" || side.rfind("JOHAB (", 0) == 0;
        };
        std::string expected;
        size_t from = 0;
        for (size_t nl; (nl = all.out.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::string line = all.out.substr(from, nl - from);
            size_t arrow = line.find(" -> ");
            if (names_johab(line.substr(0, arrow)) || names_johab(line.substr(arrow + 4)))
                expected += line + "\n";
        }
        EXPECT_NE(expected, "");
        EXPECT_EQ(r.out, expected);
    }
    Outcome r = run_tool({"-l", "JOHABB"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: unknown code set 'JOHABB'; did you mean JOHAB?\n");
}

struct BomCase {
    const char *label;
    const char *to;
    bytes out;
};

void PrintTo(const BomCase &c, std::ostream *os) {
    *os << c.label;
}

class Bom : public ::testing::TestWithParam<BomCase> {};

// --bom puts the mark of TO's byte order first, once, also where the
// code set writes one itself.
TEST_P(Bom, BeginsTheOutput) {
    const BomCase &c = GetParam();
    Outcome r = run_tool({"--bom", "-f", "EUC-KR", "-t", c.to}, "\xB0\xA1" "a");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bom,
    ::testing::Values(BomCase{"utf8", "UTF-8", "\xEF\xBB\xBF\xEA\xB0\x80" "a"},
                      BomCase{"utf16le", "UTF-16LE", bytes("\xFF\xFE\x00\xAC" "a\0", 6)},
                      BomCase{"utf16be", "UTF-16BE", bytes("\xFE\xFF\xAC\x00\0a", 6)},
                      BomCase{"utf16_writes_its_own", "UTF-16", bytes("\xFF\xFE\x00\xAC" "a\0", 6)},
                      BomCase{"ucs2le", "UCS-2LE", bytes("\xFF\xFE\x00\xAC" "a\0", 6)},
                      BomCase{"unicode_writes_its_own", "UNICODE",
                              bytes("\xFF\xFE\x00\xAC" "a\0", 6)},
                      BomCase{"utf32be", "UTF-32BE",
                              bytes("\0\0\xFE\xFF\0\0\xAC\0\0\0\0a", 12)},
                      BomCase{"utf32_writes_its_own", "UTF-32",
                              bytes("\xFF\xFE\0\0\0\xAC\0\0a\0\0\0", 12)}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(Bom, AloneForEmptyInput) {
    Outcome r = run_tool({"--bom", "-f", "EUC-KR", "-t", "UTF-8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\xEF\xBB\xBF");
}

// Each input on its own into the directory, under its own name: a
// character the end of one file cuts is not completed by the next.
TEST(OutputDir, ConvertsEachInputOnItsOwn) {
    TempDir d;
    std::filesystem::create_directories(d.path("in/sub"));
    std::filesystem::create_directories(d.path("out"));
    std::string a = d.file("in/a.txt", ucs2le("한") + "\x6D"); // and half of 국
    std::string b = d.file("in/sub/b.txt", ucs2le("국"));
    Outcome r = run_tool(with(U2E, {"--output-dir", d.path("out"), a, b}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(d.path("out/a.txt")), "\xC7\xD1") << "what came before the cut";
    EXPECT_EQ(read_file(d.path("out/b.txt")), "\xB1\xB9");
    EXPECT_EQ(r.err, "icvconv: " + a + ":1:2 (byte 2): incomplete character or shift sequence "
                     "at the end of the input: 6D\n");

    // Succeeded, each is reported by its name.
    std::string c = d.file("in/c.txt", ucs2le("é"));
    r = run_tool(with(U2E, {"--output-dir=" + d.path("out"), c, d.file("in/d.txt", ucs2le("ok"))}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d.path("out/c.txt")), "?");
    EXPECT_EQ(read_file(d.path("out/d.txt")), "ok");
    EXPECT_EQ(r.err, "icvconv: " + c + ": 1 character had no equivalent in EUC-KR and was "
                     "written as '?' (at " + c + ":1:1)\n");
}

TEST(OutputDir, MustBeADirectory) {
    TempDir d;
    std::string a = d.file("a.txt", ucs2le("A"));
    Outcome r = run_tool(with(U2E, {"--output-dir", d.path("none"), a}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: output directory '" + d.path("none") +
                         "': No such file or directory\n");
    r = run_tool(with(U2E, {"--output-dir", a, a}));
    EXPECT_EQ(r.err, "icvconv: output directory '" + a + "': Not a directory\n");
}

TEST(OutputDir, NeverWritesOverAnInput) {
    TempDir d;
    std::string a = d.file("a.txt", ucs2le("A"));
    std::filesystem::create_directories(d.path("sub"));
    std::string same_name = d.file("sub/a.txt", ucs2le("B"));
    Outcome r = run_tool(with(U2E, {"--output-dir", d.path(""), a}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: input file '" + a + "' is also the output file\n");
    EXPECT_EQ(read_file(a), ucs2le("A"));

    // Two inputs of one name would give one output.
    std::filesystem::create_directories(d.path("out"));
    r = run_tool(with(U2E, {"--output-dir", d.path("out"), a, same_name}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(d.path("out/a.txt")), "A");
    EXPECT_NE(r.err.find("cannot convert '" + same_name + "' into '" + d.path("out") +
                         "/a.txt': an earlier input of that name"),
              std::string::npos)
        << r.err;
}

TEST(Usage, AsIconvGivesIt) {
    Outcome r = run_tool({"--usage"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: icvconv [-csvV?] [-f FROM] [-t TO]", 0), 0u) << r.out;
    for (const char *option : {"--output-dir=DIR", "--bom", "--illegal=", "-l [NAME]", "--detect"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    Outcome help = run_tool({"-?"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, run_tool({"--help"}).out);
}

} // namespace
