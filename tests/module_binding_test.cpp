// Every module file loaded into one process with RTLD_GLOBAL, as applications
// and frameworks load them, must still convert its own pair through each of
// its six entry points: a module's calls to its own functions and its
// references to its own descriptors must not be bound to another module's
// symbols of the same name. The module files come from the build (the
// arguments); each is checked in a child process that loads every other
// module before it, so that each one is interposed upon in turn.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <icv/flags.h>

#include "support/modules.h"
#include "support/text.h"

namespace {

std::vector<std::string> module_files;

// The same text in each code set a module may name: U+AC00, 'A', U+D55C,
// as each writes it (UTF-16, UTF-32 and UNICODE with their marks,
// ISO-2022-KR with its designation and the shift back at the end).
const std::map<std::string, std::string> SAMPLE = {
    {"UCS-2LE", std::string("\x00\xAC\x41\x00\x5C\xD5", 6)},
    {"UCS-2BE", std::string("\xAC\x00\x00\x41\xD5\x5C", 6)},
    {"UTF-16LE", std::string("\x00\xAC\x41\x00\x5C\xD5", 6)},
    {"UTF-16BE", std::string("\xAC\x00\x00\x41\xD5\x5C", 6)},
    {"UTF-16", std::string("\xFF\xFE\x00\xAC\x41\x00\x5C\xD5", 8)},
    {"UTF-32LE", std::string("\x00\xAC\0\0\x41\0\0\0\x5C\xD5\0\0", 12)},
    {"UTF-32BE", std::string("\0\0\xAC\x00\0\0\0\x41\0\0\xD5\x5C", 12)},
    {"UTF-32", std::string("\xFF\xFE\0\0\x00\xAC\0\0\x41\0\0\0\x5C\xD5\0\0", 16)},
    {"UNICODE", std::string("\xFF\xFE\x00\xAC\x41\x00\x5C\xD5", 8)},
    {"UTF-8", "\xEA\xB0\x80\x41\xED\x95\x9C"},
    {"EUC-KR", "\xB0\xA1\x41\xC7\xD1"},
    {"CP949", "\xB0\xA1\x41\xC7\xD1"},
    {"JOHAB", "\x88\x61\x41\xD0\x65"},
    {"ISO-2022-KR", "\x1B\x24\x29\x43\x0E\x30\x21\x0F\x41\x0E\x47\x51\x0F"},
};

struct pair_names {
    std::string from, to;
};

// "dir/FROM%TO.so" names its pair.
pair_names pair_of(const std::string &file) {
    std::string base = file.substr(file.rfind('/') + 1);
    size_t pct = base.find('%'), dot = base.rfind(".so");
    if (pct == std::string::npos || dot == std::string::npos || dot < pct)
        return {};
    return {base.substr(0, pct), base.substr(pct + 1, dot - pct - 1)};
}

// Runs in the child: a failure is printed and ends the child with status 1.
[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

void expect_output(const std::string &entry, size_t ret, const std::string &got,
                   const std::string &want) {
    if (ret != 0 || got != want)
        fail(entry + " returned " + std::to_string(static_cast<long>(ret)) +
             " (errno " + std::to_string(errno) + ") and wrote " +
             icv_test::show(got) + ", not 0 and " + icv_test::show(want));
}

// Loads every module with RTLD_GLOBAL, `target` last, and converts the
// sample through each entry point of `target`.
[[noreturn]] void load_all_and_convert(size_t target) {
    for (size_t k = 1; k < module_files.size(); ++k) {
        const std::string &f = module_files[(target + k) % module_files.size()];
        if (dlopen(f.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
            fail(std::string("dlopen: ") + dlerror());
    }
    const std::string &file = module_files[target];
    // Its entry points as dlsym finds them on its own handle.
    icv_test::module_file m(file, RTLD_NOW | RTLD_GLOBAL);
    if (!m.loaded())
        fail(m.error);
    pair_names p = pair_of(file);
    const std::string &in = SAMPLE.at(p.from), &want = SAMPLE.at(p.to);

    // Converts the sample on a handle and flushes it.
    auto convert = [&](const std::string &entry, void *cd) {
        if (cd == reinterpret_cast<void *>(-1))
            fail(entry + " failed");
        std::string buf(64, '\0');
        char *ip = const_cast<char *>(in.data()), *op = buf.data();
        size_t il = in.size(), ol = buf.size();
        errno = 0;
        size_t r = m.iconv(cd, &ip, &il, &op, &ol);
        if (r == 0)
            r = m.iconv(cd, nullptr, nullptr, &op, &ol);
        expect_output(entry + " + _icv_iconv", r, buf.substr(0, buf.size() - ol), want);
    };

    void *cd = m.open(nullptr);
    convert("_icv_open", cd);
    m.close(cd);

    const int flags = ICV_ILLEGAL_DISCARD | ICV_NON_ID_REPLACE_HEX;
    cd = m.open_attr(flags, nullptr);
    convert("_icv_open_attr", cd);
    int got = 0;
    if (m.ctl(cd, ICV_CTL_GET_FLAGS, &got) != 0 || got != flags)
        fail("_icv_iconvctl does not report the flags of _icv_open_attr");
    int none = 0;
    if (m.ctl(cd, ICV_CTL_SET_FLAGS, &none) != 0 ||
        m.ctl(cd, ICV_CTL_GET_FLAGS, &got) != 0 || got != 0)
        fail("_icv_iconvctl does not set the flags");
    convert("_icv_iconvctl", cd);
    m.close(cd);

    std::string buf(64, '\0');
    size_t inlen = in.size(), outlen = buf.size();
    errno = 0;
    size_t r = m.iconvstr(in.data(), &inlen, buf.data(), &outlen, 0);
    expect_output("_icv_iconvstr", r, buf.substr(0, buf.size() - outlen), want);
    if (inlen != 0)
        fail("_icv_iconvstr left input");
    std::_Exit(0);
}

TEST(ModuleBinding, EveryModuleHasASample) {
    ASSERT_GE(module_files.size(), 2u) << "the build passes every module file";
    for (const std::string &f : module_files) {
        pair_names p = pair_of(f);
        EXPECT_TRUE(SAMPLE.count(p.from) && SAMPLE.count(p.to))
            << f << ": add a sample of its code sets to SAMPLE";
    }
}

TEST(ModuleBinding, EachConvertsItsOwnPairWithTheOthersLoadedGlobally) {
    for (size_t i = 0; i < module_files.size(); ++i) {
        pair_names p = pair_of(module_files[i]);
        if (!SAMPLE.count(p.from) || !SAMPLE.count(p.to))
            continue; // reported above
        EXPECT_EXIT(load_all_and_convert(i), ::testing::ExitedWithCode(0), "")
            << module_files[i] << ", loaded after the others";
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        module_files.emplace_back(argv[i]);
    return RUN_ALL_TESTS();
}
