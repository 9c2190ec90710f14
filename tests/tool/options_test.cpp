// Tests of icvconv's command-line parsing: which behaviour flags each
// combination of options asks for, and which command lines are usage errors.
#include "options.h"

#include <icv/flags.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Outcome of one parse: ok is what parse_options returned, while opt and error are what it wrote
// through its reference parameters. The tests read opt only when ok is expected, and error only as
// a message.
struct Parsed {
    bool ok;
    icvconv::Options opt;
    std::string error;
};

// Runs the parser on a command line built as main would receive it. The arguments are taken by
// value because the program name is put in front of them and the parser gets mutable char pointers
// into them.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "icvconv");
    std::vector<char *> argv;
    // The pointers are taken only after the insertion above, which may move the strings, and
    // through a reference, since a pointer into a loop copy would dangle at the next turn.
    for (std::string &a : args)
        argv.push_back(a.data());
    // As in main, a null pointer closes argv but is not counted: for {"-l"} argc is 2 and argv has
    // 3 entries.
    argv.push_back(nullptr);
    Parsed p;
    p.ok = icvconv::parse_options(static_cast<int>(args.size()), argv.data(),
                                  p.opt, p.error);
    return p;
}

// One combination of options and the exact result expected of it. The label also becomes the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct FlagCase {
    const char *label;
    std::vector<std::string> args; // besides -f A
    // The whole mask, not a subset. 0 stands for the defaults: stop at illegal input, replace
    // non-identical characters.
    unsigned flags;
    // The target name once a recognised // suffix has been taken off; a suffix that is not
    // recognised stays part of it.
    std::string to;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FlagCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const FlagCase &c, std::ostream *os) {
    *os << c.label;
}

class OptionFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(OptionFlags, MapToBehaviourFlags) {
    // The source is fixed, so a case lists only what it varies. "A" and "B" name no real code set:
    // parsing does not look names up.
    std::vector<std::string> args = {"-f", "A"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Parsed p = parse(args);
    // Stops here on a failed parse, whose flags would only add a misleading second failure.
    ASSERT_TRUE(p.ok) << p.error;
    // Compared for equality, so a stray extra bit fails as surely as a missing one.
    EXPECT_EQ(p.opt.flags, GetParam().flags) << std::hex << p.opt.flags;
    EXPECT_EQ(p.opt.to, GetParam().to);
}

// The order cases fix the precedence. Within a group the last option wins: "-c --illegal=hex"
// gives hex for illegal input and keeps discard for non-identical, while "--illegal=hex -c"
// discards both. An explicit option beats a suffix even when the suffix comes later.
// "//TRANSLIT,IGNORE" transliterates and discards only illegal input, whereas "//ignore" alone
// discards both kinds.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionFlags,
    ::testing::Values(
        FlagCase{"none", {"-t", "B"}, 0, "B"},
        FlagCase{"c",
                 {"-t", "B", "-c"},
                 ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD,
                 "B"},
        FlagCase{"illegal_stop", {"-t", "B", "--illegal=stop"}, 0, "B"},
        FlagCase{"illegal_discard",
                 {"-t", "B", "--illegal=discard"},
                 ICV_ILLEGAL_DISCARD,
                 "B"},
        FlagCase{"illegal_replace",
                 {"-t", "B", "--illegal=replace"},
                 ICV_REPLACE_INVALID,
                 "B"},
        FlagCase{"illegal_hex",
                 {"-t", "B", "--illegal", "hex"},
                 ICV_ILLEGAL_REPLACE_HEX,
                 "B"},
        FlagCase{
            "nonid_replace", {"-t", "B", "--non-identical=replace"}, 0, "B"},
        FlagCase{"nonid_discard",
                 {"-t", "B", "--non-identical=discard"},
                 ICV_NON_ID_DISCARD,
                 "B"},
        FlagCase{"nonid_hex",
                 {"-t", "B", "--non-identical=hex"},
                 ICV_NON_ID_REPLACE_HEX,
                 "B"},
        FlagCase{"nonid_translit",
                 {"-t", "B", "--non-identical=translit"},
                 ICV_TRANSLITERATE,
                 "B"},
        FlagCase{"illegal_ncr", {"-t", "B", "--illegal=ncr"}, ICV_ILLEGAL_REPLACE_NCR, "B"},
        FlagCase{"illegal_escape",
                 {"-t", "B", "--illegal=escape"},
                 ICV_ILLEGAL_REPLACE_ESCAPE,
                 "B"},
        FlagCase{"nonid_ncr", {"-t", "B", "--non-identical=ncr"}, ICV_NON_ID_REPLACE_NCR, "B"},
        FlagCase{"nonid_escape",
                 {"-t", "B", "--non-identical=escape"},
                 ICV_NON_ID_REPLACE_ESCAPE,
                 "B"},
        FlagCase{"nonid_stop", {"-t", "B", "--non-identical=stop"}, ICV_NON_ID_STOP, "B"},
        FlagCase{"escape_then_c",
                 {"-t", "B", "--non-identical=escape", "--illegal=ncr", "-c"},
                 ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD,
                 "B"},
        FlagCase{"restore_illegal",
                 {"-t", "B", "--restore-hex=illegal"},
                 ICV_ILLEGAL_RESTORE_HEX,
                 "B"},
        FlagCase{"restore_nonid",
                 {"-t", "B", "--restore-hex=non-identical"},
                 ICV_NON_ID_RESTORE_HEX,
                 "B"},
        FlagCase{"restore_both",
                 {"-t", "B", "--restore-hex=both"},
                 ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX,
                 "B"},
        FlagCase{"c_then_illegal_hex",
                 {"-t", "B", "-c", "--illegal=hex"},
                 ICV_ILLEGAL_REPLACE_HEX | ICV_NON_ID_DISCARD,
                 "B"},
        FlagCase{"illegal_hex_then_c",
                 {"-t", "B", "--illegal=hex", "-c"},
                 ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD,
                 "B"},
        FlagCase{"groups_combine",
                 {"-t", "B", "--illegal=replace", "--non-identical=hex",
                  "--restore-hex=both"},
                 ICV_REPLACE_INVALID | ICV_NON_ID_REPLACE_HEX |
                     ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX,
                 "B"},
        FlagCase{"suffix_translit",
                 {"-t", "EUC-KR//TRANSLIT"},
                 ICV_TRANSLITERATE,
                 "EUC-KR"},
        FlagCase{"suffix_ignore",
                 {"--to-code=EUC-KR//ignore"},
                 ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD,
                 "EUC-KR"},
        FlagCase{"suffix_both",
                 {"-t", "EUC-KR//TRANSLIT,IGNORE"},
                 ICV_TRANSLITERATE | ICV_ILLEGAL_DISCARD,
                 "EUC-KR"},
        FlagCase{"option_beats_suffix",
                 {"--non-identical=hex", "-t", "EUC-KR//TRANSLIT"},
                 ICV_NON_ID_REPLACE_HEX,
                 "EUC-KR"},
        FlagCase{"unknown_suffix_stays",
                 {"-t", "EUC-KR//BOGUS"},
                 0,
                 "EUC-KR//BOGUS"}),
    [](const auto &info) { return std::string(info.param.label); });

// A lone "-" is a file, "-tY" carries its argument in the same word, and after "--" even "-c" is a
// file name.
TEST(OptionParsing, FilesInOrderWithOptionsAnywhere) {
    Parsed p = parse({"a", "-f", "X", "-", "-tY", "b", "--", "-c"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.files, (std::vector<std::string>{"a", "-", "b", "-c"}));
    EXPECT_EQ(p.opt.from, "X");
    EXPECT_EQ(p.opt.to, "Y");
    // Would be the two discard flags had the "-c" after "--" been read as an option.
    EXPECT_EQ(p.opt.flags, 0u);
}

TEST(OptionParsing, OtherOptions) {
    // Long options take their argument either after "=" or as the next word; both forms are used
    // here.
    Parsed p = parse({"-f", "X", "-t", "Y", "-s", "--count", "-o", "out",
                      "--buffer-size=3", "--progress-min", "10"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.opt.silent);
    EXPECT_TRUE(p.opt.count);
    EXPECT_EQ(p.opt.output, "out");
    EXPECT_EQ(p.opt.buffer_size, 3u);
    EXPECT_EQ(p.opt.progress_min, 10u);
    EXPECT_TRUE(p.opt.files.empty());

    // Listing and help need no code sets; parsing twice starts afresh.
    EXPECT_TRUE(parse({"-l"}).ok);
    EXPECT_TRUE(parse({"--help"}).opt.help);
    // Fails if the help flag set by the parse just before leaked into this one.
    EXPECT_FALSE(parse({"-l"}).opt.help);
}

// Left out, -f and -t are the locale's code set, decided by the program.
TEST(OptionParsing, CodeSetsMayBeLeftOut) {
    Parsed p = parse({"file"});
    ASSERT_TRUE(p.ok) << p.error;
    // The parser leaves the names empty rather than filling in a default, so the caller can tell
    // that they were left out.
    EXPECT_EQ(p.opt.from, "");
    EXPECT_EQ(p.opt.to, "");
    EXPECT_EQ(p.opt.files, std::vector<std::string>{"file"});
}

TEST(OptionParsing, TheHabitsOfIconv) {
    EXPECT_TRUE(parse({"-V"}).opt.version);
    EXPECT_TRUE(parse({"-?"}).opt.help);
    EXPECT_TRUE(parse({"--usage"}).opt.usage);
    // getopt returns '?' for an unknown option as well, the same character as the option -?, so
    // the two must be told apart.
    EXPECT_FALSE(parse({"-q"}).ok) << "an unknown option is no -?";

    // The list's element type is deduced from its first item, which is why only that one spells
    // out the vector type.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-l", "euc-kr"}, {"--list=euc-kr"}, {"--list", "euc-kr"}}) {
        Parsed p = parse(args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_TRUE(p.opt.list);
        EXPECT_EQ(p.opt.list_name, "euc-kr");
        // The word after -l or --list is the name to list and must not also be taken as an input
        // file.
        EXPECT_TRUE(p.opt.files.empty());
    }

    Parsed p = parse({"-t", "UTF-8", "--bom", "--output-dir", "out", "a", "b"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.opt.bom);
    EXPECT_EQ(p.opt.output_dir, "out");
    EXPECT_EQ(p.opt.files, (std::vector<std::string>{"a", "b"}));
    // Tells a size the user chose from the default, which buffer_size alone could not show.
    EXPECT_FALSE(p.opt.buffer_size_given);
    EXPECT_TRUE(parse({"--buffer-size=9"}).opt.buffer_size_given);
}

struct UsageCase {
    const char *label;
    std::vector<std::string> args;
    // A fragment to be found in the error, not the full text.
    std::string message;
};

void PrintTo(const UsageCase &c, std::ostream *os) {
    *os << c.label;
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, IsReportedWithAMessage) {
    Parsed p = parse(GetParam().args);
    EXPECT_FALSE(p.ok);
    // The error is searched even if the parse wrongly succeeded, so one run shows both failures.
    EXPECT_NE(p.error.find(GetParam().message), std::string::npos) << p.error;
}

// The size cases cover what a plain strtoul would let through: it wraps "-4" to a huge number and
// reads "4k" as 4. In the missing-argument cases the option has to come last, or the next word
// would be taken as its argument.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageError,
    ::testing::Values(
        UsageCase{"list_two_names", {"-l", "A", "B"}, "-l takes at most one code set, not 'B'"},
        UsageCase{"output_dir_and_output",
                  {"--output-dir", "d", "-o", "x", "a"},
                  "-o and --output-dir cannot be given together"},
        UsageCase{"output_dir_without_files", {"--output-dir", "d"}, "needs input files"},
        UsageCase{"output_dir_of_standard_input",
                  {"--output-dir=d", "a", "-"},
                  "cannot convert standard input ('-')"},
        UsageCase{"bad_illegal",
                  {"-f", "X", "-t", "Y", "--illegal=skip"},
                  "invalid argument 'skip' for --illegal"},
        UsageCase{"bad_non_identical",
                  {"-f", "X", "-t", "Y", "--non-identical=halt"},
                  "invalid argument 'halt' for --non-identical"},
        UsageCase{"bad_restore",
                  {"-f", "X", "-t", "Y", "--restore-hex=all"},
                  "invalid argument 'all' for --restore-hex"},
        UsageCase{"zero_buffer",
                  {"-f", "X", "-t", "Y", "--buffer-size=0"},
                  "invalid size '0' for --buffer-size"},
        UsageCase{"negative_buffer",
                  {"-f", "X", "-t", "Y", "--buffer-size=-4"},
                  "invalid size '-4'"},
        UsageCase{"text_buffer",
                  {"-f", "X", "-t", "Y", "--buffer-size=4k"},
                  "invalid size '4k'"},
        UsageCase{"unknown_long",
                  {"-f", "X", "-t", "Y", "--frobnicate"},
                  "unrecognized option '--frobnicate'"},
        UsageCase{"unknown_short",
                  {"-f", "X", "-t", "Y", "-q"},
                  "invalid option -- 'q'"},
        UsageCase{"missing_short_argument",
                  {"-t", "Y", "-f"},
                  "option requires an argument -- 'f'"},
        UsageCase{"missing_long_argument",
                  {"-f", "X", "-t", "Y", "--output"},
                  "option '--output' requires an argument"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
