// How the host library loads what it has checked, beyond refusing damaged
// and untrusted files (module_files_test.cpp): the library beside a module
// held against the one the process already has, an installed directory's
// manifest, a file the loader itself refuses, and loads that run out of
// memory.
//
// The cases use libraries of their own: the module's needed library and
// the library's SONAME renamed with one letter, so that no other test's
// loads in the same process have brought in a library of that name.
#include <icv/icv.h>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/host_env.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using icv_test::ModulePath;
using icv_test::module_name;
using icv_test::read_bytes;
using icv_test::write_bytes;

namespace {

const fs::path BUILD_MODULES = ICV_TEST_MODULE_DIR;
const fs::path REAL_MODULE = BUILD_MODULES / "UCS-2LE%EUC-KR.so";
const std::string LIBRARY = "libicv-codesets.so.0";

// "libicv-codesets.so.0" with its last 's' replaced by the letter.
std::string library_named(char letter) {
    std::string name = LIBRARY;
    name[14] = letter;
    return name;
}

// The bytes with every "libicv-codesets.so.0" (the name a module needs,
// the library's SONAME) renamed for the letter.
std::string renamed(std::string bytes, char letter) {
    const std::string from = LIBRARY + '\0', to = library_named(letter) + '\0';
    for (size_t at = 0; (at = bytes.find(from, at)) != std::string::npos; at += to.size())
        bytes.replace(at, from.size(), to);
    return bytes;
}

// The code-set library renamed for the letter.
std::string library(char letter) {
    return renamed(read_bytes(BUILD_MODULES / LIBRARY), letter);
}

// Puts the module FROM%LIB.so, needing the library of the letter, into dir,
// with the library's bytes beside it unless they are empty.
void put_module(const fs::path &dir, const std::string &from, char letter,
                const std::string &lib_bytes) {
    write_bytes(dir / module_name(from, "LIB"), renamed(read_bytes(REAL_MODULE), letter),
                fs::perms(0755));
    if (!lib_bytes.empty()) write_bytes(dir / library_named(letter), lib_bytes, fs::perms(0755));
}

// Whether the pair from FROM to LIB opens and converts (the module is
// UCS-2LE to EUC-KR under another name).
bool opens(const std::string &from) {
    icv_t cd = icv_open("LIB", from.c_str());
    if (cd == ICV_OPEN_FAILED) return false;
    char in[] = "A\0", out[4], *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    bool converted = icv_iconv(cd, &ip, &il, &op, &ol) == 0 && std::string(out, op) == "A";
    icv_close(cd);
    return converted;
}

// Closes this process's descriptor open on the file (dev, ino), as a
// program that closes what it did not open does; false if there is none.
bool close_descriptor_on(const struct stat &file) {
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat sb;
        if (fstat(fd, &sb) == 0 && sb.st_dev == file.st_dev && sb.st_ino == file.st_ino) {
            close(fd);
            return true;
        }
    }
    return false;
}

// ---- the library beside a module and the one the process has ---------------

// A module from the first directory is opened, which loads the library
// beside it; then something may become of that library, and a module from
// the second directory is opened, whose library has the bytes that were
// loaded or others. It is bound only if they are the same bytes as the
// ones the process runs, whatever has become of the first file since.
struct KnownCase {
    const char *label;
    char letter;
    bool replaced; // another file is put at the first library's name
    bool closed;   // the program closes the descriptor the host keeps on it
    bool same;     // the second library has the loaded bytes (else others)
    const char *refusal; // a piece of icv_last_error, when refused
};

void PrintTo(const KnownCase &c, std::ostream *os) {
    *os << c.label;
}

class KnownLibrary : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownLibrary, ASecondOneIsBoundOnlyWithTheBytesLoaded) {
    const KnownCase &c = GetParam();
    TempDir t;
    fs::path root = fs::canonical(t.path()), first = root / "first", second = root / "second";
    std::string loaded = library(c.letter);
    std::string from1 = std::string("KN") + c.letter + "1", from2 = std::string("KN") + c.letter + "2";
    put_module(first, from1, c.letter, loaded);
    ModulePath env;
    env.set(first.string() + ":" + second.string());
    ASSERT_TRUE(opens(from1)) << icv_last_error();

    fs::path first_lib = first / library_named(c.letter);
    struct stat was;
    ASSERT_EQ(stat(first_lib.c_str(), &was), 0);
    if (c.replaced) {
        write_bytes(first / "new", loaded + "y", fs::perms(0755));
        fs::rename(first / "new", first_lib);
    }
    if (c.closed) {
        ASSERT_TRUE(close_descriptor_on(was)) << "the host keeps no descriptor on it";
    }
    // Other bytes: those of the replacement where there is one; either way
    // a byte after the end of the file, which changes nothing the loader
    // maps.
    put_module(second, from2, c.letter, c.same ? loaded : loaded + (c.replaced ? "y" : "x"));

    errno = 0;
    bool bound = opens(from2);
    int err = errno;
    std::string why = icv_last_error();
    if (c.refusal == nullptr) {
        EXPECT_TRUE(bound) << why;
        return;
    }
    EXPECT_FALSE(bound);
    EXPECT_EQ(err, EINVAL);
    EXPECT_NE(why.find(module_name(from2, "LIB") + " in " + second.string() + ": needs " +
                       library_named(c.letter)),
              std::string::npos)
        << why;
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnownLibrary,
    ::testing::Values(
        KnownCase{"a_copy", 'A', false, false, true, nullptr},
        KnownCase{"other_bytes", 'B', false, false, false, "this process already uses"},
        // What the process runs is the file that was loaded, not what its
        // name now leads to.
        KnownCase{"the_first_replaced_then_a_copy_of_what_was_loaded", 'C', true, false, true,
                  nullptr},
        KnownCase{"the_first_replaced_then_a_copy_of_its_replacement", 'D', true, false, false,
                  "this process already uses"},
        KnownCase{"descriptor_closed_by_the_program_then_a_copy", 'E', false, true, true, nullptr},
        KnownCase{"descriptor_closed_and_the_first_replaced", 'F', true, true, true,
                  "can no longer be read to compare it"}),
    [](const auto &info) { return std::string(info.param.label); });

// A library the program loaded itself, under any file name, is the one the
// loader would give a module that needs its SONAME: a module is bound only
// if the library beside it has its bytes, and the refusal names the file
// the program loaded.
TEST(LoadedByTheProgram, ALibraryOfItsNameIsBoundOnlyWithItsBytes) {
    TempDir t;
    fs::path root = fs::canonical(t.path());
    const char letter = 'P';
    std::string bytes = library(letter);
    fs::path own = write_bytes(root / "program" / "own-copy.so", bytes, fs::perms(0755));
    void *h = dlopen(own.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    ModulePath env;

    put_module(root / "other", "PROGOTHER", letter, bytes + "x");
    env.set((root / "other").string());
    EXPECT_FALSE(opens("PROGOTHER"));
    std::string why = icv_last_error();
    EXPECT_NE(why.find("is not the " + library_named(letter) + " this process already has (" +
                       own.string() + ")"),
              std::string::npos)
        << why;

    put_module(root / "same", "PROGSAME", letter, bytes);
    env.set((root / "same").string());
    EXPECT_TRUE(opens("PROGSAME")) << icv_last_error();
}

// ---- an installed directory's manifest --------------------------------------

// A directory as an install leaves it (module, library, the manifest of
// their checksums), then something changed in it: a file the structural
// checks cannot fault, but the manifest can.
struct ManifestCase {
    const char *label;
    char letter;
    bool linked; // the library is a link to one installed in another directory
    // Changes the directory dir after the manifest was written; lib_dir is
    // where the library lies (dir, or where its link leads).
    void (*change)(const fs::path &dir, const fs::path &lib_dir, char letter);
    // Pieces of icv_last_error when it is refused ({dir}, {lib_dir}, {lib}
    // and {module} stand for the directories and the file names).
    std::vector<std::string> refusal;
};

void PrintTo(const ManifestCase &c, std::ostream *os) {
    *os << c.label;
}

void append(const fs::path &p, const std::string &more) {
    std::ofstream(p, std::ios::binary | std::ios::app) << more;
}

void write_manifest(const fs::path &dir) {
    std::string cmd = std::string(ICV_TEST_CHECKSUMS) + " '" + dir.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class Manifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(Manifest, RefusesWhatChangedSinceTheInstall) {
    const ManifestCase &c = GetParam();
    TempDir t;
    fs::path root = fs::canonical(t.path()), dir = root / "installed";
    std::string from = std::string("MAN") + c.letter;
    fs::path lib_dir = c.linked ? root / "elsewhere" : dir;
    put_module(dir, from, c.letter, c.linked ? "" : library(c.letter));
    if (c.linked) {
        write_bytes(lib_dir / library_named(c.letter), library(c.letter), fs::perms(0755));
        fs::create_symlink(lib_dir / library_named(c.letter), dir / library_named(c.letter));
        write_manifest(lib_dir);
    }
    write_manifest(dir);
    if (c.change != nullptr) c.change(dir, lib_dir, c.letter);
    ModulePath env;
    env.set(dir.string());

    errno = 0;
    bool loaded = opens(from);
    int err = errno;
    std::string why = icv_last_error();
    if (c.refusal.empty()) {
        EXPECT_TRUE(loaded) << why;
        return;
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(err, EINVAL);
    for (std::string want : c.refusal) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.string()},
                                  {"{lib_dir}", lib_dir.string()},
                                  {"{lib}", library_named(c.letter)},
                                  {"{module}", module_name(from, "LIB")}})
            for (size_t at; (at = want.find(key)) != std::string::npos;)
                want.replace(at, key.size(), value);
        EXPECT_NE(why.find(want), std::string::npos) << "expected: " << want << "\ngot: " << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Manifest,
    ::testing::Values(
        ManifestCase{"as_installed", 'G', false, nullptr, {}},
        ManifestCase{"module_changed", 'H', false,
                     [](const fs::path &dir, const fs::path &, char letter) {
                         append(dir / module_name(std::string("MAN") + letter, "LIB"), "x");
                     },
                     {"{module} in {dir}: damaged: its checksum",
                      "of {dir}/icv-checksums, written when it was installed"}},
        ManifestCase{"library_changed", 'I', false,
                     [](const fs::path &, const fs::path &lib_dir, char letter) {
                         append(lib_dir / library_named(letter), "x");
                     },
                     {"needs {lib}, which is refused: damaged: its checksum",
                      "of {dir}/icv-checksums, written"}},
        ManifestCase{"library_through_a_link_changed_in_the_directory_it_leads_to", 'J', true,
                     [](const fs::path &, const fs::path &lib_dir, char letter) {
                         append(lib_dir / library_named(letter), "x");
                     },
                     {"needs {lib}, which is refused: damaged: its checksum",
                      "of {lib_dir}/icv-checksums, written"}},
        ManifestCase{"library_through_a_link_as_installed", 'K', true, nullptr, {}},
        ManifestCase{"manifest_writable_by_others", 'L', false,
                     [](const fs::path &dir, const fs::path &, char) {
                         fs::permissions(dir / "icv-checksums", fs::perms(0666));
                     },
                     {"{module} in {dir}: its directory's {dir}/icv-checksums is writable by "
                      "other users (mode 0666)"}}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- what the loader refuses ------------------------------------------------

// A sound ELF file whose symbols cannot all be bound: the loader's own
// reason, which names the file by the /proc path it was loaded through,
// said without that path; and it is not a failure of memory.
TEST(LoaderRefusal, IsEinvalWithTheLoadersReason) {
    TempDir t;
    fs::path dir = fs::canonical(t.path());
    write_bytes(dir / module_name("UNBOUND", "LIB"), read_bytes(ICV_TEST_UNRESOLVED),
                fs::perms(0755));
    ModulePath env;
    env.set(dir.string());
    errno = 0;
    EXPECT_EQ(icv_open("LIB", "UNBOUND"), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
    std::string why = icv_last_error();
    EXPECT_NE(why.find(module_name("UNBOUND", "LIB") + " in " + dir.string() +
                       ": cannot be loaded: "),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("undefined symbol: icv_test_absent"), std::string::npos) << why;
    EXPECT_EQ(why.find("/proc/self/fd"), std::string::npos) << why;
}

// The loader's "failed to map segment" says no more when the file system
// refuses to map code (mounted noexec) than when the address space is
// short: that is not a failure of memory. In a child with a mount
// namespace of its own, where a noexec file system can be mounted (root).
TEST(LoaderRefusal, AFileSystemThatRefusesCodeIsNotOutOfMemory) {
    TempDir t;
    fs::path dir = fs::canonical(t.path()) / "noexec";
    fs::create_directory(dir);
    ModulePath env;
    env.set(dir.string());
    icv_test::ChildResult r = icv_test::in_child([&](int out) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", MS_NOEXEC, "mode=0755,size=16m") != 0)
            return 77;
        put_module(dir, "NOEXEC", 'X', library('X'));
        errno = 0;
        icv_t cd = icv_open("LIB", "NOEXEC");
        char msg[1200];
        int len = std::snprintf(msg, sizeof msg, "%d %d %s", cd != ICV_OPEN_FAILED, errno,
                                icv_last_error());
        return icv_test::tell(out, msg, static_cast<size_t>(len));
    });
    if (r.exit_status == 77) GTEST_SKIP() << "cannot mount a file system here (needs root)";
    ASSERT_EQ(r.ended, "");
    EXPECT_EQ(r.said.substr(0, 5), "0 " + std::to_string(EINVAL) + " ") << r.said;
    EXPECT_NE(r.said.find("needs " + library_named('X') + ", which cannot be loaded: "),
              std::string::npos)
        << r.said;
    EXPECT_EQ(r.said.find("out of memory"), std::string::npos) << r.said;
}

// ---- out of memory -----------------------------------------------------------

// How an open ended in a child process whose address space was limited to
// what it used and room bytes more.
struct Limited {
    bool opened = false;
    int err = 0;
    std::string why;
    std::string ended; // how the child ended, when not by exiting 0
};

size_t address_space_used() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Touches the stack, so that it need not grow under the limit.
[[gnu::noinline]] void grow_stack() {
    volatile char pad[512 * 1024];
    for (size_t i = 0; i < sizeof pad; i += 4096)
        pad[i] = 0;
}

Limited open_with_room(size_t room, const char *from) {
    icv_test::ChildResult c = icv_test::in_child([&](int out) {
        grow_stack();
        struct rlimit lim;
        getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = address_space_used() + room;
        if (setrlimit(RLIMIT_AS, &lim) != 0) return 3;
        // Nothing here allocates once the limit is set, but the library.
        errno = 0;
        icv_t cd = icv_open("LIB", from);
        int err = errno;
        char msg[1200];
        int len = std::snprintf(msg, sizeof msg, "%d %d %s", cd != ICV_OPEN_FAILED, err,
                                icv_last_error());
        return icv_test::tell(out, msg, static_cast<size_t>(len));
    });
    Limited r;
    r.ended = c.ended;
    int opened = 0, n = 0;
    if (std::sscanf(c.said.c_str(), "%d %d %n", &opened, &r.err, &n) >= 2) {
        r.opened = opened != 0;
        r.why = c.said.substr(static_cast<size_t>(n));
    }
    return r;
}

// From no room at all to enough for a module and the library beside it,
// every open either works or fails with ENOMEM and says it ran out of
// memory: never EINVAL, which a program takes for a conversion the library
// does not have, and never a signal.
TEST(Memory, AnOpenShortOfItIsEnomemWithTheReason) {
    if (icv_test::under_a_sanitizer())
        GTEST_SKIP() << "a sanitizer reserves more address space than the limits";
    TempDir t;
    fs::path dir = fs::canonical(t.path());
    put_module(dir, "MEMORY", 'M', library('M'));
    ModulePath env;
    env.set(dir.string());
    icv_module_dirs([](const char *, const char *, void *) {}, nullptr); // found beforehand

    int failed = 0;
    Limited last;
    for (size_t room = 0; room <= 4 << 20; room += 64 << 10) {
        last = open_with_room(room, "MEMORY");
        SCOPED_TRACE("room " + std::to_string(room >> 10) + " KiB: " + last.why);
        ASSERT_EQ(last.ended, "");
        if (last.opened) continue;
        ++failed;
        EXPECT_EQ(last.err, ENOMEM) << std::strerror(last.err);
        EXPECT_TRUE(last.why.find("out of memory") != std::string::npos ||
                    last.why.find(std::strerror(ENOMEM)) != std::string::npos);
    }
    EXPECT_GT(failed, 0) << "no limit was tight enough to fail";
    EXPECT_TRUE(last.opened) << "even the largest room was not enough: " << last.why;
}

} // namespace
