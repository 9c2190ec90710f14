// Tests of icvconv at the edges of its process: standard descriptors that
// the caller closed, memory that runs out, an output file that a failed
// run must leave whole (and that a successful one replaces keeping what
// it had), and a reader that goes away.
#include <gtest/gtest.h>

#include "support/sanitizers.h"
#include "support/temp_dir.h"
#include "support/tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace icv_test::tool;
using icv_test::ucs2le;
namespace fs = std::filesystem;

// The names in a directory, sorted.
std::vector<std::string> listing(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "2>&-": a message must not go to the file the tool opens first, which
// would get descriptor 2.
TEST(Descriptors, ClosedStandardStreamsAreNotTheOutputFile) {
    TempDir d;
    std::string in = d.file("in", ucs2le("aé"));
    Streams closed;
    closed.err = CLOSED;
    Outcome r = run_tool(with(U2E, {"-o", d.path("out"), in}), "", closed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d.path("out")), "a?");

    // Standard output and input closed too: the text of -o is still all
    // there is in its file.
    closed.out = closed.in = CLOSED;
    r = run_tool(with(U2E, {"-o", d.path("out2"), in}), "", closed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d.path("out2")), "a?");
}

// icvconv run with its address space limited to kb kilobytes.
Outcome run_limited(size_t kb, const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-c", "ulimit -v " + std::to_string(kb) + " && exec \"$@\"",
                                    "sh", ICVCONV_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return icv_test::run_process("/bin/sh", all, "", Streams{});
}

// At every limit from the least the program starts with upwards, it
// converts or says what it could not do and exits with 1: no abort, no
// "terminate called", no option the user never gave.
TEST(Memory, ShortOfItTheToolSaysSoAndExits) {
    if (icv_test::under_a_sanitizer()) GTEST_SKIP() << "a sanitizer reserves more address space than the limits";
    TempDir d;
    std::string in = d.file("in", ucs2le("한국어 ok\n"));
    size_t start = 0;
    for (size_t kb = 1024; kb <= 256 * 1024 && start == 0; kb += 128)
        if (run_limited(kb, {"--version"}).status == 0) start = kb;
    ASSERT_NE(start, 0u) << "the program never started";

    int failures = 0;
    for (size_t kb = start; kb < start + 6 * 1024; kb += 64) {
        Outcome r = run_limited(kb, with(U2E, {in}));
        SCOPED_TRACE("ulimit -v " + std::to_string(kb) + ": " + r.err);
        if (r.status == 127) {
            // The loader could not map a library before the program ran.
            EXPECT_NE(r.err.find("error while loading shared libraries"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(r.status == 0 || r.status == 1);
        if (r.status == 0) {
            EXPECT_EQ(r.out, HANGUK_EO + " ok\n");
            continue;
        }
        ++failures;
        EXPECT_EQ(r.err.rfind("icvconv: ", 0), 0u);
        EXPECT_EQ(r.err.find("--buffer-size"), std::string::npos);
        EXPECT_EQ(r.err.find("terminate"), std::string::npos);
        // A module that could not be loaded for want of memory is not a
        // conversion the library lacks.
        EXPECT_EQ(r.err.find("not supported"), std::string::npos);
    }
    EXPECT_GT(failures, 0) << "no limit was tight enough to fail";

    // A buffer size the user asked for is named.
    Outcome r = run_limited(start + 8 * 1024, with(U2E, {"--buffer-size=100000000", in}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "icvconv: out of memory: cannot allocate the input buffer of 100000000 "
                     "bytes (--buffer-size); try a smaller value\n");
}

struct OldFileCase {
    const char *label;
    std::vector<std::string> args; // besides -o FILE
    bytes input;                   // on standard input
    int status;
    bool replaced;
    bool said; // the run says that the old file stays (it had begun)
};

void PrintTo(const OldFileCase &c, std::ostream *os) {
    *os << c.label;
}

class OldOutputFile : public ::testing::TestWithParam<OldFileCase> {};

// The old file is replaced only by a run that got all its input through,
// and no temporary file is left either way.
TEST_P(OldOutputFile, IsReplacedOnlyBySuccess) {
    const OldFileCase &c = GetParam();
    TempDir d;
    std::string out = d.file("out", "old text\n");
    std::string good = d.file("good", ucs2le("A"));
    std::vector<std::string> args = with(U2E, {"-o", out});
    for (const std::string &a : c.args)
        args.push_back(a == "GOOD" ? good : a == "MISSING" ? d.path("missing") : a);
    Outcome r = run_tool(args, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.replaced) {
        EXPECT_NE(read_file(out), "old text\n");
    } else {
        EXPECT_EQ(read_file(out), "old text\n");
    }
    EXPECT_EQ(r.err.find("icvconv: '" + out + "' is left as it was, since the conversion failed") !=
                  std::string::npos,
              c.said)
        << r.err;
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"good", "out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OldOutputFile,
    ::testing::Values(
        // Nothing is begun while no input opens.
        OldFileCase{"input_missing", {"MISSING"}, "", 1, false, false},
        OldFileCase{"one_of_two_inputs_missing", {"GOOD", "MISSING"}, "", 1, false, true},
        OldFileCase{"illegal_input", {}, ucs2le("AB") + SURROGATE, 1, false, true},
        OldFileCase{"incomplete_input", {}, ucs2le("AB") + "x", 1, false, true},
        OldFileCase{"converted", {"GOOD"}, "", 0, true, false},
        // Omitting characters as asked is no failure of the run.
        OldFileCase{"omitted_as_asked", {"-c"}, ucs2le("aé"), 1, true, false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(OutputFile, NewOneGetsWhatWasConvertedBeforeAnError) {
    TempDir d;
    Outcome r = run_tool(with(U2E, {"-o", d.path("out")}), ucs2le("AB") + SURROGATE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(d.path("out")), "AB");
    EXPECT_EQ(listing(d.path()), std::vector<std::string>{"out"});
}

// What the old file had stays: its mode, owner and group, its extended
// attributes, its other names, and a symbolic link stays a link.
TEST(OutputFile, ReplacementKeepsWhatTheOldFileHad) {
    TempDir d;
    std::string in = d.file("in", ucs2le("한국어"));
    std::string out = d.file("out", "old");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    bool attributes = setxattr(out.c_str(), "user.icv-test", "kept", 4, 0) == 0;
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);

    Outcome r = run_tool(with(U2E, {"-o", out, in}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), HANGUK_EO);
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(getxattr(out.c_str(), "user.icv-test", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }

    // Another name of the same file sees the new text.
    std::string other = d.path("other-name");
    ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
    r = run_tool(with(U2E, {"-o", out}), ucs2le("A"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(other), "A");

    // A link is followed to its file, and stays a link.
    std::string link_name = d.path("link");
    fs::create_symlink("out", link_name);
    r = run_tool(with(U2E, {"-o", link_name}), ucs2le("B"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link_name));
    EXPECT_EQ(read_file(out), "B");
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"in", "link", "other-name", "out"}));
}

// A new file gets the mode any new file gets.
TEST(OutputFile, NewOneHasTheModeOfTheUmask) {
    TempDir d;
    Outcome r = icv_test::run_process(
        "/bin/sh", {"-c", "umask 027 && exec \"$@\"", "sh", ICVCONV_PATH, "-f", "UCS-2LE",
                    "-t", "EUC-KR", "-o", d.path("out")},
        ucs2le("A"), Streams{});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat sb;
    ASSERT_EQ(stat(d.path("out").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);
}

// Names of descriptors write the descriptor the shell set up, keeping its
// appending; a FIFO is written as it is.
TEST(OutputFile, DescriptorsAndFifosAreWrittenDirectly) {
    TempDir d;
    std::string log = d.file("log", "before\n");
    Streams appending;
    appending.out = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending.out, 0);
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        Outcome r = run_tool(with(U2E, {"-o", name}), ucs2le("x\n"), appending);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    }
    close(appending.out);
    EXPECT_EQ(read_file(log), "before\nx\nx\nx\n");

    std::string fifo = d.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = read_file(fifo); });
    Outcome r = run_tool(with(U2E, {"-o", fifo}), ucs2le("한국어"));
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, HANGUK_EO);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// "icvconv ... | head -c1": the reader takes a byte and goes away, after
// the first characters without an equivalent were converted and written;
// then not even the warning about them is wanted.
TEST(ClosedPipe, EndsQuietlyAlsoAfterCharactersWithoutAnEquivalent) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::thread head([&] {
        char c;
        EXPECT_EQ(read(p[0], &c, 1), 1);
        close(p[0]);
    });
    Streams closing;
    closing.out = p[1];
    Outcome r = run_tool(U2E, ucs2le("é" + std::string(1 << 20, 'a')), closing);
    head.join();
    close(p[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

} // namespace
