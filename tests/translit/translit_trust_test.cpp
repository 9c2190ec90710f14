// The transliteration library passes the checks a module passes before the
// engine loads it: a table of files put at the module's fixed path (the
// real library, damaged, or where others could have written it), each
// opened and used in a child process. One that fails is not loaded, the
// character gets the default replacement as if no library were there, and
// the engine's report says why; nothing ends in a signal.
#include <gtest/gtest.h>

#include <icv/flags.h>
#include <icv/generic_iconv.h>
#include <icv/icv.h>
#include <icv/module.h>

#include "../support/child.h"
#include "../support/host_env.h"
#include "../support/text.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using icv_test::read_bytes;
using icv_test::setfacl;
using icv_test::write_bytes;

namespace {

// Where this test program's engine looks for the library.
const fs::path PATH = TRANSLIT_TRIAL_PATH;
const fs::path DIR = PATH.parent_path();
const fs::path REAL = CJKV_TRANSLIT_PATH;

// U+B620 (똠), which KS X 1001 lacks, and the library's 8-byte form of it.
const std::string DDOM = "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1";

struct Seen {
    std::string out;
    int state = -1;
    std::string detail;
    std::string ended; // how the child ended, when not by exiting 0
};

// In a child, so that each case meets an engine that has looked at nothing
// yet, and a fault of the loader is seen rather than suffered.
Seen open_and_convert() {
    icv_test::ChildResult c = icv_test::in_child([](int fd) {
        void *cd = _icv_open_attr(ICV_TRANSLITERATE, nullptr);
        if (cd == reinterpret_cast<void *>(-1)) return 3;
        std::string in = icv_test::ucs2le("{B620}");
        char out[64], *ip = in.data(), *op = out;
        size_t il = in.size(), ol = sizeof out;
        _icv_iconv(cd, &ip, &il, &op, &ol);
        _icv_close(cd);
        char detail[512];
        int state = _generic_iconv_translit_status(detail, sizeof detail);
        std::string msg = std::to_string(state) + "\n" + detail + "\n" + std::string(out, op);
        return icv_test::tell(fd, msg.data(), msg.size());
    });
    Seen s;
    s.ended = c.ended;
    const std::string &got = c.said;
    size_t a = got.find('\n'), b = got.find('\n', a + 1);
    if (a != std::string::npos && b != std::string::npos) {
        s.state = std::atoi(got.substr(0, a).c_str());
        s.detail = got.substr(a + 1, b - a - 1);
        s.out = got.substr(b + 1);
    }
    return s;
}

struct Case {
    const char *label;
    std::function<void()> setup; // puts something at PATH (or nothing)
    int state;
    std::string reason; // a piece of the report after the path
    bool needs_root = false;
    bool needs_acl = false;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.label;
}

class TranslitFile : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(DIR, ec);
        fs::create_directories(DIR);
        fs::permissions(DIR, fs::perms(0755));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(DIR, ec);
    }
};

void put(fs::perms mode = fs::perms(0755)) {
    write_bytes(PATH, read_bytes(REAL), mode);
}

TEST_P(TranslitFile, IsLoadedOnlyWhenItPassesTheChecks) {
    const Case &c = GetParam();
    if (c.needs_root && !icv_test::running_as_root()) GTEST_SKIP() << "needs root";
    if (c.needs_acl && !icv_test::have_setfacl())
        GTEST_SKIP() << "needs setfacl (Debian's acl package)";
    c.setup();
    Seen s = open_and_convert();
    ASSERT_EQ(s.ended, "");
    EXPECT_EQ(s.state, c.state) << s.detail;
    EXPECT_EQ(icv_test::show(s.out), icv_test::show(c.state == ICV_TRANSLIT_AVAILABLE ? DDOM : "?"));
    EXPECT_EQ(s.detail.rfind(PATH.string(), 0), 0u) << s.detail;
    EXPECT_NE(s.detail.find(c.reason), std::string::npos)
        << "expected: " << c.reason << "\ngot: " << s.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TranslitFile,
    ::testing::Values(
        Case{"the_real_library", [] { put(); }, ICV_TRANSLIT_AVAILABLE, ""},
        Case{"none", [] {}, ICV_TRANSLIT_MISSING, ""},
        Case{"no_directory", [] { fs::remove(DIR); }, ICV_TRANSLIT_MISSING, ""},
        Case{"world_writable", [] { put(fs::perms(0777)); }, ICV_TRANSLIT_REFUSED,
             ": writable by other users (mode 0777)"},
        Case{"in_a_world_writable_directory",
             [] {
                 put();
                 fs::permissions(DIR, fs::perms(0777));
             },
             ICV_TRANSLIT_REFUSED, ": its directory " + DIR.string() +
                                       " is writable by other users (mode 0777)"},
        Case{"owned_by_another_user",
             [] {
                 put();
                 if (chown(PATH.c_str(), 65534, 0) != 0) throw std::runtime_error("chown");
             },
             ICV_TRANSLIT_REFUSED, ": owned by user 65534, not by root or the caller", true},
        Case{"acl_lets_another_user_write",
             [] {
                 put();
                 ASSERT_TRUE(setfacl("-m u:65534:rw", PATH));
             },
             ICV_TRANSLIT_REFUSED, ": writable by user 65534 through its ACL", false, true},
        // Cut short, it made the loader fault on a page past its end.
        Case{"cut_to_9000_bytes",
             [] { write_bytes(PATH, read_bytes(REAL).substr(0, 9000), fs::perms(0755)); },
             ICV_TRANSLIT_REFUSED, ": truncated: a loadable segment ends at byte"},
        Case{"not_an_elf_file",
             [] { write_bytes(PATH, "#!/bin/sh\n", fs::perms(0755)); },
             ICV_TRANSLIT_REFUSED, ": not an ELF file"},
        Case{"a_link_to_a_world_writable_file",
             [] {
                 write_bytes(DIR / "open" / "lib.so", read_bytes(REAL), fs::perms(0666));
                 fs::create_symlink(DIR / "open" / "lib.so", PATH);
             },
             ICV_TRANSLIT_REFUSED, "writable by other users (mode 0666)"}),
    [](const auto &info) { return std::string(info.param.label); });

// A library put in place while the program runs is found by an open a
// second after the last look, not by every open: opens make no system call
// for it in between.
TEST_F(TranslitFile, ALibraryPutInPlaceLaterIsFoundASecondAfterTheLastLook) {
    icv_test::ChildResult c = icv_test::in_child([](int fd) {
        auto translit = [] {
            void *cd = _icv_open_attr(ICV_TRANSLITERATE, nullptr);
            bool loaded = static_cast<conv_state *>(cd)->transliterate != nullptr;
            _icv_close(cd);
            return loaded ? '1' : '0';
        };
        char seen[3];
        seen[0] = translit();
        put();
        seen[1] = translit();
        usleep(1100 * 1000);
        seen[2] = translit();
        return icv_test::tell(fd, seen, 3);
    });
    ASSERT_EQ(c.ended, "");
    EXPECT_EQ(c.said, "001") << "before, right after it was put there, a second later";
}

} // namespace
