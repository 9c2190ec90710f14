// Damaged module files are refused, never run: numbered, reproducible
// trials change bytes of a module's ELF header, program headers or dynamic
// section, and each mutant is opened and used in a child process, which
// must end by converting correctly or by a refused open, never by a
// signal. The module directory holds the manifest an install writes, as an
// installed directory does; every mutant also goes through the structural
// checks first, which must not trip over the damage themselves.
//
// ICV_MUTATION_TRIALS sets the number of trials (default 300), and
// ICV_MUTATION_NO_MANIFEST=1 leaves the manifest out, to see what the
// structural checks stop on their own: 27 of 20,000 trials still end by a
// signal there, values moved within their bounds (an initialiser into the
// middle of the code, the end of the dynamic section earlier), which only
// the checksum can tell from the real thing.
#include <icv/icv.h>

#include <gtest/gtest.h>

#include "support/host_env.h"
#include "support/temp_dir.h"

#include <elf.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace fs = std::filesystem;
using icv_test::read_bytes;
using icv_test::write_bytes;

namespace {

const fs::path BUILD_MODULES = ICV_TEST_MODULE_DIR;
const fs::path MODULE = BUILD_MODULES / "UTF-8%EUC-KR.so";

// The parts of the file the loader reads before it runs relocations.
struct Region {
    const char *name;
    size_t at, size;
};

std::vector<Region> regions(const std::string &bytes) {
    ElfW(Ehdr) eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    std::vector<Region> r{{"ELF header", 0, sizeof eh},
                          {"program headers", eh.e_phoff, size_t{eh.e_phnum} * sizeof(ElfW(Phdr))}};
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph;
        std::memcpy(&ph, bytes.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_DYNAMIC) r.push_back({"dynamic section", ph.p_offset, ph.p_filesz});
    }
    return r;
}

// Trial number t: one region, then one to three changes in it (a byte
// replaced, a bit flipped, or a whole word set to a small, large or
// nearby value).
std::string mutant(const std::string &bytes, unsigned t, const char **region) {
    std::mt19937_64 rng(t);
    std::vector<Region> rs = regions(bytes);
    const Region &r = rs[rng() % rs.size()];
    *region = r.name;
    std::string m = bytes;
    for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k) {
        size_t at = r.at + rng() % r.size;
        switch (rng() % 4) {
        case 0:
            m[at] = static_cast<char>(rng());
            break;
        case 1:
            m[at] ^= static_cast<char>(1u << (rng() % 8));
            break;
        default: {
            at = r.at + (at - r.at) / 8 * 8;
            uint64_t w;
            std::memcpy(&w, m.data() + at, 8);
            uint64_t choices[] = {rng() % 64, rng(), w + (rng() % 512) - 256, w ^ (uint64_t{1} << (rng() % 64))};
            w = choices[rng() % 4];
            std::memcpy(m.data() + at, &w, 8);
        }
        }
    }
    return m;
}

enum Outcome { CONVERTED = 0, REFUSED = 10, WRONG = 11, OTHER = 12 };

// In a child: open the mutant, convert, and say how it went by the exit
// status. A signal, or a hang caught by the alarm, is the parent's to see.
[[noreturn]] void child(const fs::path &dir) {
    alarm(20);
    setenv("ICV_MODULE_PATH", dir.c_str(), 1);
    icv_t cd = icv_open("ANT", "MUT");
    if (cd == ICV_OPEN_FAILED) _exit(errno == EINVAL ? REFUSED : OTHER);
    char in[] = "한국어 ok", out[32], *ip = in, *op = out;
    size_t il = std::strlen(in), ol = sizeof out;
    size_t r = icv_iconv(cd, &ip, &il, &op, &ol);
    bool right = r == 0 && std::string(out, op) == "\xC7\xD1\xB1\xB9\xBE\xEE ok";
    icv_close(cd);
    _exit(right ? CONVERTED : WRONG);
}

struct Tally {
    std::map<std::string, int> outcomes; // "refused", "converted", "signal 11", ...
    std::string failures;                // trials that ended otherwise
};

Tally run_trials(bool with_manifest, unsigned first, unsigned count) {
    const std::string bytes = read_bytes(MODULE);
    TempDir d;
    fs::path dir = fs::canonical(d.path());
    fs::create_symlink(BUILD_MODULES / "libicv-codesets.so.0", dir / "libicv-codesets.so.0");
    if (with_manifest) {
        // As an install writes it, for the file as it was built.
        write_bytes(dir / "MUT%ANT.so", bytes, fs::perms(0755));
        std::string cmd = std::string(ICV_TEST_CHECKSUMS) + " " + dir.string();
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    Tally tally;
    for (unsigned t = first; t < first + count; ++t) {
        const char *region = nullptr;
        write_bytes(dir / "MUT%ANT.so", mutant(bytes, t, &region), fs::perms(0755));
        pid_t pid = fork();
        if (pid == 0) child(dir);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        std::string what;
        if (WIFSIGNALED(status))
            what = std::string("signal ") + strsignal(WTERMSIG(status));
        else if (WEXITSTATUS(status) == CONVERTED)
            what = "converted";
        else if (WEXITSTATUS(status) == REFUSED)
            what = "refused";
        else
            what = WEXITSTATUS(status) == WRONG ? "converted wrongly" : "failed otherwise";
        ++tally.outcomes[what];
        if (what != "converted" && what != "refused")
            tally.failures += "trial " + std::to_string(t) + " (" + region + "): " + what + "\n";
    }
    return tally;
}

std::string summary(const Tally &t) {
    std::string s;
    for (const auto &[what, n] : t.outcomes)
        s += what + ": " + std::to_string(n) + "; ";
    return s;
}

TEST(Mutation, EveryMutantIsRefusedOrConvertsAndNoneEndsInASignal) {
    const char *n = std::getenv("ICV_MUTATION_TRIALS");
    const char *no_manifest = std::getenv("ICV_MUTATION_NO_MANIFEST");
    unsigned trials = n != nullptr ? static_cast<unsigned>(std::atoi(n)) : 300;
    auto start = std::chrono::steady_clock::now();
    Tally t = run_trials(no_manifest == nullptr || std::strcmp(no_manifest, "1") != 0, 1, trials);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(t.failures, "");
    std::printf("%u trials in %.1f s: %s\n", trials, s, summary(t).c_str());
}

} // namespace
