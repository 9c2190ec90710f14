// Tests of the host library: finding and loading modules by code-set name,
// forwarding to them, name validation, the search path, the one-shot call,
// control requests, sharing one module between threads, and listing.
#include <icv/icv.h>

#include "registry.h"

#include <gtest/gtest.h>

#include "support/host_env.h"
#include "support/pairs.h"
#include "support/temp_dir.h"
#include "support/text.h"

#include <algorithm>
#include <barrier>
#include <bit>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::string;

const fs::path BUILD_MODULES = ICV_TEST_MODULE_DIR;
const fs::path TO_EUCKR = BUILD_MODULES / "UCS-2LE%EUC-KR.so";
const fs::path TO_UCS2 = BUILD_MODULES / "EUC-KR%UCS-2LE.so";

using icv_test::ucs2le;

// 한국어 in EUC-KR.
const bytes HANGUK_EO = "\xC7\xD1\xB1\xB9\xBE\xEE";

struct Converted {
    size_t ret;
    int err;
    bytes out;
    size_t in_left;
};

// One conversion call on the whole input, then a flush.
Converted convert(icv_t cd, const bytes &in, size_t room = 4096) {
    bytes buf(room, '\0');
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = buf.data();
    size_t ol = buf.size();
    errno = 0;
    size_t r = icv_iconv(cd, &ip, &il, &op, &ol);
    int err = errno;
    if (r != static_cast<size_t>(-1)) {
        EXPECT_EQ(icv_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
    }
    buf.resize(static_cast<size_t>(op - buf.data()));
    return {r, err, buf, il};
}

using icv_test::ModulePath;
using icv_test::plant;

TEST(HostOpen, ConvertsKoreanBothWays) {
    icv_t cd = icv_open("EUC-KR", "UCS-2LE");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << std::strerror(errno);
    Converted c = convert(cd, ucs2le("한국어 ok"));
    EXPECT_EQ(c.ret, 0u);
    EXPECT_EQ(c.out, HANGUK_EO + " ok");
    EXPECT_EQ(icv_close(cd), 0);

    cd = icv_open("UCS-2LE", "EUC-KR");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << std::strerror(errno);
    EXPECT_EQ(convert(cd, HANGUK_EO + "!").out, ucs2le("한국어!"));
    EXPECT_EQ(icv_close(cd), 0);
}

TEST(HostOpen, ErrorsOfTheModuleComeThrough) {
    icv_t cd = icv_open("EUC-KR", "UCS-2LE");
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    // "A", an unpaired surrogate, "B".
    bytes in = ucs2le("A{D800}B");
    Converted c = convert(cd, in);
    EXPECT_EQ(c.ret, static_cast<size_t>(-1));
    EXPECT_EQ(c.err, EILSEQ);
    EXPECT_EQ(c.out, "A");
    EXPECT_EQ(c.in_left, 4u);
    icv_close(cd);
}

TEST(HostOpen, LowerCaseNamesFindUpperCaseModules) {
    icv_t cd = icv_open("euc-kr", "ucs-2le");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << std::strerror(errno);
    EXPECT_EQ(convert(cd, ucs2le("한국어")).out, HANGUK_EO);
    icv_close(cd);
}

// Every alias the library knows, as listed and in lower case, stands for its
// code set: the canonical name is reported for it, and it opens the module
// of that name (paired here with a code set of the other side).
struct alias_case {
    const char *alias;
    const char *canonical;
};

void PrintTo(const alias_case &c, std::ostream *os) { *os << c.alias; }

const alias_case ALIASES[] = {
    {"UTF8", "UTF-8"},       {"UTF16", "UTF-16"},        {"UTF16LE", "UTF-16LE"},
    {"UTF16BE", "UTF-16BE"}, {"UCS2LE", "UCS-2LE"},      {"UCS2BE", "UCS-2BE"},
    {"EUCKR", "EUC-KR"},     {"EUC_KR", "EUC-KR"},       {"CSEUCKR", "EUC-KR"},
    {"UHC", "CP949"},        {"MSCP949", "CP949"},       {"WINDOWS-949", "CP949"},
    {"KS_C_5601-1987", "CP949"}, {"ISO2022KR", "ISO-2022-KR"},
    {"ISO_2022_KR", "ISO-2022-KR"}, {"CSISO2022KR", "ISO-2022-KR"},
    {"UTF32", "UTF-32"},     {"UTF32LE", "UTF-32LE"},    {"UTF32BE", "UTF-32BE"},
    {"UCS-4", "UTF-32BE"},   {"UCS4", "UTF-32BE"},       {"UCS-4BE", "UTF-32BE"},
    {"UCS4BE", "UTF-32BE"},  {"UCS-4LE", "UTF-32LE"},    {"UCS4LE", "UTF-32LE"},
    // UCS-2 without an order is the machine's, as the host's iconv(1) reads it.
    {"UCS-2", std::endian::native == std::endian::little ? "UCS-2LE" : "UCS-2BE"},
    {"UCS2", std::endian::native == std::endian::little ? "UCS-2LE" : "UCS-2BE"},
    {"KOREAN", "EUC-KR"},    {"KSC5601", "EUC-KR"},      {"MS949", "CP949"},
    {"CP-949", "CP949"},     {"CP1361", "JOHAB"},
};

class Alias : public ::testing::TestWithParam<alias_case> {};

TEST_P(Alias, StandsForItsCodeSetInAnyCase) {
    const alias_case &c = GetParam();
    std::string lower = c.alias;
    for (char &ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool unicode = c.canonical[0] == 'U';
    for (const std::string &name : {std::string(c.alias), lower}) {
        ASSERT_NE(icv_canonical_name(name.c_str()), nullptr) << name;
        EXPECT_STREQ(icv_canonical_name(name.c_str()), c.canonical) << name;
        icv_t cd = unicode ? icv_open("EUC-KR", name.c_str()) : icv_open(name.c_str(), "UTF-8");
        ASSERT_NE(cd, ICV_OPEN_FAILED) << name << ": " << icv_last_error();
        icv_close(cd);
    }
    bool listed = false;
    icv_aliases(
        c.canonical,
        [](const char *a, void *ctx) {
            auto *p = static_cast<std::pair<const char *, bool *> *>(ctx);
            if (std::strcmp(a, p->first) == 0)
                *p->second = true;
        },
        std::make_unique<std::pair<const char *, bool *>>(c.alias, &listed).get());
    EXPECT_TRUE(listed) << "icv_aliases of " << c.canonical << " names " << c.alias;
}

INSTANTIATE_TEST_SUITE_P(Table, Alias, ::testing::ValuesIn(ALIASES),
                         [](const auto &info) {
                             std::string n = info.param.alias;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(HostNames, CanonicalNamesAndUnknownOnes) {
    EXPECT_STREQ(icv_canonical_name("euc-kr"), "EUC-KR");
    EXPECT_STREQ(icv_canonical_name("JOHAB"), "JOHAB");
    EXPECT_EQ(icv_canonical_name("KLINGON"), nullptr);
    EXPECT_EQ(icv_canonical_name("../EUC-KR"), nullptr) << "invalid names stay invalid";
    EXPECT_EQ(icv_canonical_name(nullptr), nullptr);
    int n = icv_aliases("KLINGON", [](const char *, void *) {}, nullptr);
    EXPECT_EQ(n, 0);
    errno = 0;
    EXPECT_EQ(icv_aliases("EUC-KR", nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // Validated before anything is looked up: an alias-like name with a
    // path in it is refused as a name.
    EXPECT_EQ(icv_open("EUC-KR", "utf8/../x"), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

// Names compare in ASCII, whatever locale the program chose: in a Turkish
// one of ISO-8859-9, the C library's case-insensitive compare does not take
// 'i' for the lower case of 'I', and "windows-949" was unknown there.
TEST(HostNames, CaseIsAsciiInAnyLocale) {
    TempDir d;
    std::string cmd = "localedef -i tr_TR -f ISO-8859-9 '" + d.path("tr_TR.ISO-8859-9") +
                      "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot make tr_TR.ISO-8859-9 (Debian's locales package)";
    setenv("LOCPATH", d.path().c_str(), 1);
    std::string was = setlocale(LC_ALL, nullptr);
    bool turkish = setlocale(LC_ALL, "tr_TR.ISO-8859-9") != nullptr;
    std::string seen;
    if (turkish) {
        for (const char *name : {"windows-949", "iso2022kr", "csiso2022kr", "ks_c_5601-1987"}) {
            const char *c = icv_canonical_name(name);
            seen += std::string(name) + "=" + (c != nullptr ? c : "unknown") + " ";
        }
        icv_t cd = icv_open("utf-8", "windows-949");
        seen += cd != ICV_OPEN_FAILED ? "opened" : icv_last_error();
        if (cd != ICV_OPEN_FAILED) icv_close(cd);
    }
    setlocale(LC_ALL, was.c_str());
    unsetenv("LOCPATH");
    ASSERT_TRUE(turkish) << "the locale made is not found";
    EXPECT_EQ(seen, "windows-949=CP949 iso2022kr=ISO-2022-KR csiso2022kr=ISO-2022-KR "
                    "ks_c_5601-1987=CP949 opened");
}

// Every code set the library knows, each with the aliases icv_aliases
// gives for it.
TEST(HostNames, CodesetsListsEachCodeSetWithItsAliases) {
    using Sets = std::vector<std::pair<std::string, std::vector<std::string>>>;
    Sets sets;
    int n = icv_codesets(
        [](const char *name, const char *const *aliases, void *ctx) {
            std::vector<std::string> a;
            for (; *aliases != nullptr; ++aliases)
                a.push_back(*aliases);
            static_cast<Sets *>(ctx)->emplace_back(name, a);
        },
        &sets);
    ASSERT_EQ(n, static_cast<int>(sets.size()));
    for (const alias_case &c : ALIASES) {
        auto it = std::find_if(sets.begin(), sets.end(),
                               [&](const auto &s) { return s.first == c.canonical; });
        ASSERT_NE(it, sets.end()) << c.canonical;
        EXPECT_NE(std::find(it->second.begin(), it->second.end(), c.alias), it->second.end())
            << c.canonical << " lacks " << c.alias;
    }
    for (const auto &[name, aliases] : sets) {
        EXPECT_STREQ(icv_canonical_name(name.c_str()), name.c_str());
        std::vector<std::string> listed;
        icv_aliases(
            name.c_str(),
            [](const char *a, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(a); },
            &listed);
        EXPECT_EQ(listed, aliases) << name;
    }
    errno = 0;
    EXPECT_EQ(icv_codesets(nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// What became of the transliteration library, for the build's modules,
// which look for it at the configured path.
TEST(HostTranslit, StatusSaysWhereTheLibraryWasLookedFor) {
    icv_t cd = icv_open_attr("EUC-KR", "UCS-2LE", ICV_TRANSLITERATE);
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    const char *detail = nullptr;
    int state = icv_translit_status(cd, &detail);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(std::string(detail).rfind(ICV_TEST_TRANSLIT_PATH, 0), 0u) << detail;
    Converted c = convert(cd, ucs2le("{B620}"));
    if (fs::exists(ICV_TEST_TRANSLIT_PATH)) {
        EXPECT_EQ(state, ICV_TRANSLIT_AVAILABLE) << detail;
        EXPECT_EQ(c.out, "\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1");
    } else {
        EXPECT_EQ(state, ICV_TRANSLIT_MISSING) << detail;
        EXPECT_EQ(std::string(detail), ICV_TEST_TRANSLIT_PATH);
        EXPECT_EQ(c.out, "?");
    }
    icv_close(cd);
    errno = 0;
    EXPECT_EQ(icv_translit_status(cd, &detail), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(HostOpen, UnknownPairIsEinval) {
    errno = 0;
    EXPECT_EQ(icv_open("EUC-KR", "NO-SUCH-SET"), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(icv_open_attr("UCS-2LE", "UCS-2LE", 0), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

TEST(HostOpen, FileThatIsNotAModuleIsSkipped) {
    ModulePath env;
    TempDir d;
    fs::create_directories(d.path() / "a");
    std::ofstream(d.path() / "a" / "P%Q.so") << "not a shared object\n";
    plant(d.path() / "b", "P", "Q", TO_EUCKR);
    env.set((d.path() / "a").string());
    errno = 0;
    EXPECT_EQ(icv_open("Q", "P"), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);

    env.set((d.path() / "a").string() + ":" + (d.path() / "b").string());
    icv_t cd = icv_open("Q", "P");
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    EXPECT_EQ(convert(cd, ucs2le("한국어")).out, HANGUK_EO);
    icv_close(cd);
}

// Names that must be refused before any file is looked at. Each is planted
// as a working module under the path a naive lookup would build.
struct NameCase {
    const char *label;
    std::string name;
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.label;
}

class RejectedName : public ::testing::TestWithParam<NameCase> {
  protected:
    void SetUp() override {
        search_ = dir_.path() / "modules";
        fs::create_directories(search_);
        env_.set(search_.string());
    }
    ModulePath env_;
    TempDir dir_;
    fs::path search_;
};

TEST_P(RejectedName, AsFromCode) {
    fs::path planted = plant(search_, GetParam().name, "EUC-KR", TO_EUCKR);
    ASSERT_TRUE(fs::exists(planted)) << planted;
    errno = 0;
    EXPECT_EQ(icv_open("EUC-KR", GetParam().name.c_str()), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
    char out[16];
    size_t inlen = 2, outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(icv_str("EUC-KR", GetParam().name.c_str(), "A", &inlen, out,
                      &outlen, 0),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
}

TEST_P(RejectedName, AsToCode) {
    fs::path planted = plant(search_, "UCS-2LE", GetParam().name, TO_EUCKR);
    ASSERT_TRUE(fs::exists(planted)) << planted;
    errno = 0;
    EXPECT_EQ(icv_open_attr(GetParam().name.c_str(), "UCS-2LE", 0),
              ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RejectedName,
    ::testing::Values(NameCase{"parent", "../x"}, NameCase{"dotdot", ".."},
                      NameCase{"slash", "a/b"}, NameCase{"hidden", ".hidden"},
                      NameCase{"empty", ""}, NameCase{"space", "a b"},
                      NameCase{"percent", "a%b"}, NameCase{"newline", "a\nb"},
                      NameCase{"backslash", "a\\b"},
                      NameCase{"too_long",
                               std::string(ICV_CODESET_NAME_MAX + 1, 'X')}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(AcceptedName, EveryAllowedCharacterAndTheLongestLength) {
    ModulePath env;
    TempDir d;
    env.set(d.path().string());
    const std::string odd = "A.b:c+d_e-9";
    const std::string longest(ICV_CODESET_NAME_MAX, 'L');
    plant(d.path(), odd, longest, TO_EUCKR);
    icv_t cd = icv_open(longest.c_str(), odd.c_str());
    ASSERT_NE(cd, ICV_OPEN_FAILED) << std::strerror(errno);
    EXPECT_EQ(convert(cd, ucs2le("한국어")).out, HANGUK_EO);
    icv_close(cd);
}

TEST(AcceptedName, NullNameIsEinval) {
    errno = 0;
    EXPECT_EQ(icv_open(nullptr, "UCS-2LE"), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(icv_open("EUC-KR", nullptr), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

// The pair P to Q exists in two directories as two different modules; the
// first directory of the path decides which one converts.
class SearchPath : public ::testing::Test {
  protected:
    void SetUp() override {
        plant(d_.path() / "one", "P", "Q", TO_EUCKR);
        plant(d_.path() / "two", "P", "Q", TO_UCS2);
    }
    bytes convert_pq(const bytes &in) {
        icv_t cd = icv_open("Q", "P");
        if (cd == ICV_OPEN_FAILED) return "<open failed>";
        bytes out = convert(cd, in).out;
        icv_close(cd);
        return out;
    }
    std::string dir(const char *name) { return (d_.path() / name).string(); }

    ModulePath env_;
    TempDir d_;
};

TEST_F(SearchPath, FirstDirectoryWins) {
    env_.set(dir("one") + ":" + dir("two"));
    EXPECT_EQ(convert_pq(ucs2le("AB")), "AB");
    env_.set(dir("two") + ":" + dir("one"));
    EXPECT_EQ(convert_pq("AB"), ucs2le("AB"));
}

// A pair found once is opened again without a search while the variable
// keeps its value: a module put earlier in the path later is not seen
// until the variable changes. A failed search is not remembered.
TEST_F(SearchPath, APairFoundOnceStaysFoundWhileTheVariableKeepsItsValue) {
    ModulePath env;
    fs::path early = d_.path() / "early", late = d_.path() / "late";
    fs::create_directories(early);
    env.set(early.string() + ":" + late.string());
    errno = 0;
    EXPECT_EQ(icv_open("S", "R"), ICV_OPEN_FAILED);
    plant(late, "R", "S", TO_UCS2);
    icv_t cd = icv_open("S", "R");
    ASSERT_NE(cd, ICV_OPEN_FAILED) << icv_last_error();
    EXPECT_EQ(convert(cd, "AB").out, ucs2le("AB"));
    icv_close(cd);

    plant(early, "R", "S", TO_EUCKR);
    cd = icv_open("S", "R");
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    EXPECT_EQ(convert(cd, "AB").out, ucs2le("AB")) << "the pair was searched again";
    icv_close(cd);

    env.set(early.string() + ":" + late.string() + ":");
    cd = icv_open("S", "R");
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    EXPECT_EQ(convert(cd, ucs2le("AB")).out, "AB") << "a changed variable searches again";
    icv_close(cd);
}

TEST_F(SearchPath, EmptyAndMissingEntriesAreSkipped) {
    env_.set("::" + dir("missing") + "::" + dir("two") + ":");
    EXPECT_EQ(convert_pq("AB"), ucs2le("AB"));
}

TEST_F(SearchPath, NoDirectoryHoldingThePairIsEinval) {
    env_.set(dir("missing") + ":" + BUILD_MODULES.string());
    errno = 0;
    EXPECT_EQ(icv_open("Q", "P"), ICV_OPEN_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

// The library under test is built with the build tree's module directory
// as its configured one.
TEST_F(SearchPath, UnsetOrEmptyVariableUsesTheConfiguredDirectory) {
    env_.unset();
    icv_t cd = icv_open("EUC-KR", "UCS-2LE");
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    icv_close(cd);
    env_.set("");
    cd = icv_open("EUC-KR", "UCS-2LE");
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    icv_close(cd);
}

// Without input the module would take the call for a flush and report
// success; a caller that says there are bytes gets EINVAL.
TEST(HostStr, NullBufferWithALengthIsEinval) {
    char out[8];
    size_t inlen = 2, outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(icv_str("EUC-KR", "UCS-2LE", nullptr, &inlen, out, &outlen, 0),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(inlen, 2u);
    EXPECT_EQ(outlen, sizeof out);
    inlen = 2;
    errno = 0;
    EXPECT_EQ(icv_str("EUC-KR", "UCS-2LE", "A", &inlen, nullptr, &outlen, 0),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    // Nothing to convert is not an error.
    inlen = 0;
    EXPECT_EQ(icv_str("EUC-KR", "UCS-2LE", nullptr, &inlen, out, &outlen, 0), 0u);
}

TEST(HostStr, ConvertsInOneCallAndStopsAtNul) {
    bytes in = ucs2le("한A{0}C");
    char out[32];
    size_t inlen = in.size(), outlen = sizeof out;
    EXPECT_EQ(icv_str("EUC-KR", "UCS-2LE", in.data(), &inlen, out, &outlen, 0),
              0u);
    EXPECT_EQ(bytes(out, sizeof out - outlen), "\xC7\xD1"
                                               "A");
    EXPECT_EQ(inlen, 4u);

    inlen = in.size();
    outlen = sizeof out;
    EXPECT_EQ(icv_str("EUC-KR", "UCS-2LE", in.data(), &inlen, out, &outlen,
                      ICV_IGNORE_NUL),
              0u);
    EXPECT_EQ(bytes(out, sizeof out - outlen), "\xC7\xD1"
                                               "AC");
    EXPECT_EQ(inlen, 0u);
}

TEST(HostStr, ReplaceInvalidReachesTheModuleAndUnknownPairIsEinval) {
    bytes in = ucs2le("A") + "B"; // odd trailing byte
    char out[8];
    size_t inlen = in.size(), outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(icv_str("EUC-KR", "UCS-2LE", in.data(), &inlen, out, &outlen, 0),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    inlen = in.size();
    outlen = sizeof out;
    EXPECT_EQ(icv_str("EUC-KR", "UCS-2LE", in.data(), &inlen, out, &outlen,
                      ICV_REPLACE_INVALID),
              0u);
    EXPECT_EQ(bytes(out, sizeof out - outlen), "A?");

    inlen = in.size();
    outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(icv_str("NOPE", "UCS-2LE", in.data(), &inlen, out, &outlen, 0),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
}

TEST(HostCtl, FlagsFromOpenAndRequestsReachTheModule) {
    icv_t cd = icv_open_attr("EUC-KR", "UCS-2LE", 0x4001);
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    int v = -1;
    EXPECT_EQ(icv_ctl(cd, ICV_CTL_GET_FLAGS, &v), 0);
    EXPECT_EQ(v, 0x4001);
    v = 1;
    EXPECT_EQ(icv_ctl(cd, ICV_CTL_SET_DISCARD, &v), 0);
    EXPECT_EQ(icv_ctl(cd, ICV_CTL_GET_FLAGS, &v), 0);
    EXPECT_EQ(v, 0x4901);

    // The changed flags govern the next conversion: é is non-identical.
    v = ICV_NON_ID_REPLACE_HEX;
    EXPECT_EQ(icv_ctl(cd, ICV_CTL_SET_FLAGS, &v), 0);
    Converted c = convert(cd, ucs2le("é"));
    EXPECT_EQ(c.ret, 2u);
    EXPECT_EQ(c.out, "NI--E9NI--00");

    v = 7;
    errno = 0;
    EXPECT_EQ(icv_ctl(cd, 99, &v), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(v, 7);
    errno = 0;
    EXPECT_EQ(icv_ctl(cd, ICV_CTL_GET_FLAGS, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(icv_close(cd), 0);
}

TEST(HostHandle, BadHandlesAreEbadf) {
    int v = 0;
    char buf[4];
    char *ip = buf, *op = buf;
    size_t il = 2, ol = 2;
    for (icv_t bad : {static_cast<icv_t>(nullptr), ICV_OPEN_FAILED}) {
        errno = 0;
        EXPECT_EQ(icv_close(bad), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(icv_ctl(bad, ICV_CTL_GET_FLAGS, &v), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(icv_iconv(bad, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        EXPECT_EQ(errno, EBADF);
    }
}

// Summed over the calls of a stream that stops again and again for output
// room (E2BIG), the non-identical count is the input bytes of the
// characters without an equivalent, whatever the room: a character that
// did not fit is counted by the call that writes it, not also by the call
// that stopped in front of it.
TEST(HostCount, NonIdenticalSumAcrossE2bigAtEveryOutputRoom) {
    const bytes in = ucs2le("é한éé a é");
    const size_t expected = 4 * 2;
    struct Policy {
        int flags;
        size_t min_room; // the largest output of one character
    };
    for (Policy p : {Policy{0, 2}, Policy{ICV_NON_ID_REPLACE_HEX, 12}}) {
        for (size_t room = p.min_room; room <= 40; ++room) {
            icv_t cd = icv_open_attr("EUC-KR", "UCS-2LE", p.flags);
            ASSERT_NE(cd, ICV_OPEN_FAILED);
            char *ip = const_cast<char *>(in.data());
            size_t il = in.size(), sum = 0;
            while (il > 0) {
                std::string out(room, '\0');
                char *op = out.data();
                size_t ol = room;
                size_t r = icv_iconv(cd, &ip, &il, &op, &ol);
                ASSERT_TRUE(r != static_cast<size_t>(-1) || errno == E2BIG)
                    << "flags " << p.flags << ", room " << room;
                sum += icv_nonidentical(cd);
            }
            EXPECT_EQ(sum, expected) << "flags " << p.flags << ", room " << room;
            icv_close(cd);
        }
    }
}

// A handle is checked without reading memory that was freed: under
// AddressSanitizer, reading a closed handle's block after the allocator
// took it back is a use after free and fails the test.
TEST(HostHandle, ClosedHandlesAreEbadfWithoutBeingRead) {
    size_t live_before = icv_registry_live_handles();
    std::vector<icv_t> handles;
    for (int i = 0; i < 100; ++i) {
        handles.push_back(icv_open("EUC-KR", "UCS-2LE"));
        ASSERT_NE(handles.back(), ICV_OPEN_FAILED) << "open " << i;
    }
    EXPECT_EQ(icv_registry_live_handles(), live_before + 100);
    // Close most of them in a scattered order, so that entries leave the
    // set while others of the same probe runs stay.
    std::vector<icv_t> order = handles;
    std::shuffle(order.begin(), order.end(), std::mt19937(20241221));
    std::vector<icv_t> closed(order.begin(), order.begin() + 70);
    std::vector<icv_t> still(order.begin() + 70, order.end());
    for (icv_t h : closed)
        ASSERT_EQ(icv_close(h), 0);
    int v = 0;
    for (size_t i = 0; i < closed.size(); ++i) {
        icv_t h = closed[i];
        char buf[4] = "A", *ip = buf, *op = buf;
        size_t il = 1, ol = 4;
        errno = 0;
        EXPECT_EQ(icv_close(h), -1) << "closed handle " << i;
        EXPECT_EQ(errno, EBADF) << "closed handle " << i;
        errno = 0;
        EXPECT_EQ(icv_iconv(h, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        EXPECT_EQ(errno, EBADF) << "closed handle " << i;
        errno = 0;
        EXPECT_EQ(icv_ctl(h, ICV_CTL_GET_FLAGS, &v), -1);
        EXPECT_EQ(errno, EBADF) << "closed handle " << i;
        EXPECT_EQ(icv_nonidentical(h), 0u);
        EXPECT_EQ(icv_registry_module_of(h), nullptr);
    }
    for (size_t i = 0; i < still.size(); ++i) {
        EXPECT_EQ(convert(still[i], ucs2le("한국어")).out, HANGUK_EO) << "open handle " << i;
        EXPECT_EQ(icv_close(still[i]), 0);
    }
    EXPECT_EQ(icv_registry_live_handles(), live_before);

    // Something that was never a handle: a freed block of the heap.
    void *block = std::malloc(sizeof(void *) * 4);
    volatile uintptr_t freed = reinterpret_cast<uintptr_t>(block);
    std::free(block);
    errno = 0;
    EXPECT_EQ(icv_close(reinterpret_cast<icv_t>(freed)), -1);
    EXPECT_EQ(errno, EBADF);
}

// Two threads closing one handle at once: exactly one of them ends it.
TEST(HostThreads, RacingClosesOfOneHandleEndItOnce) {
    for (int round = 0; round < 200; ++round) {
        icv_t cd = icv_open("EUC-KR", "UCS-2LE");
        ASSERT_NE(cd, ICV_OPEN_FAILED);
        int results[2] = {1, 1}, errs[2] = {0, 0};
        std::barrier start(2);
        auto closer = [&](int i) {
            start.arrive_and_wait();
            results[i] = icv_close(cd);
            errs[i] = errno;
        };
        std::thread a(closer, 0), b(closer, 1);
        a.join();
        b.join();
        std::sort(std::begin(results), std::end(results));
        ASSERT_EQ(results[0], -1) << "round " << round;
        ASSERT_EQ(results[1], 0) << "round " << round;
        ASSERT_TRUE(errs[0] == EBADF || errs[1] == EBADF) << "round " << round;
    }
}

// Many threads open a module no one has loaded yet, all at once: it must
// be loaded and registered once and counted once per handle.
TEST(HostThreads, ConcurrentOpensShareOneModule) {
    ModulePath env;
    TempDir d;
    // A copy, not a link: a new file the registry has not seen.
    fs::copy_file(TO_EUCKR, d.path() / "CONC%URRENT.so");
    fs::copy_file(BUILD_MODULES / "libicv-codesets.so.0", d.path() / "libicv-codesets.so.0");
    env.set(d.path().string());

    constexpr int THREADS = 16;
    size_t registered_before = icv_registry_size();
    std::vector<icv_t> handles(THREADS, ICV_OPEN_FAILED);
    std::vector<bytes> outputs(THREADS);
    std::barrier start(THREADS), opened(THREADS + 1), release(THREADS + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            handles[i] = icv_open("URRENT", "CONC");
            opened.arrive_and_wait();
            release.arrive_and_wait();
            if (handles[i] != ICV_OPEN_FAILED) {
                outputs[i] = convert(handles[i], ucs2le("한국어")).out;
                icv_close(handles[i]);
            }
        });
    }
    opened.arrive_and_wait();
    const void *module = nullptr;
    for (int i = 0; i < THREADS; ++i) {
        ASSERT_NE(handles[i], ICV_OPEN_FAILED) << "thread " << i;
        if (i == 0) module = icv_registry_module_of(handles[0]);
        EXPECT_EQ(icv_registry_module_of(handles[i]), module) << "thread " << i;
    }
    EXPECT_EQ(icv_registry_size(), registered_before + 1);
    EXPECT_EQ(icv_registry_refs(module), static_cast<unsigned>(THREADS));
    release.arrive_and_wait();
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < THREADS; ++i)
        EXPECT_EQ(outputs[i], HANGUK_EO) << "thread " << i;
    EXPECT_EQ(icv_registry_refs(module), 0u);

    // Reopening after the last close finds the same record.
    icv_t again = icv_open("URRENT", "CONC");
    ASSERT_NE(again, ICV_OPEN_FAILED);
    EXPECT_EQ(icv_registry_module_of(again), module);
    EXPECT_EQ(icv_registry_size(), registered_before + 1);
    icv_close(again);
}

// Opens of a pair found before, from many threads at once, with the
// transliteration report asked for on each handle: every open is a lookup
// of the remembered pair, and every handle converts.
TEST(HostThreads, OpensOfAPairFoundBeforeFromManyThreads) {
    icv_t first = icv_open("EUC-KR", "UCS-2LE");
    ASSERT_NE(first, ICV_OPEN_FAILED);
    constexpr int THREADS = 8, ROUNDS = 200;
    std::vector<int> good(THREADS, 0);
    std::barrier start(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int r = 0; r < ROUNDS; ++r) {
                icv_t cd = icv_open("EUC-KR", "UCS-2LE");
                if (cd == ICV_OPEN_FAILED) continue;
                const char *detail = nullptr;
                bool known = icv_translit_status(cd, &detail) >= 0 && detail != nullptr;
                good[i] += known && convert(cd, ucs2le("한국어")).out == HANGUK_EO;
                icv_close(cd);
            }
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < THREADS; ++i)
        EXPECT_EQ(good[i], ROUNDS) << "thread " << i;
    EXPECT_EQ(icv_registry_refs(icv_registry_module_of(first)), 1u);
    icv_close(first);
}

TEST(HostThreads, ReferencesFollowOpensAndCloses) {
    icv_t cd = icv_open("EUC-KR", "UCS-2LE");
    ASSERT_NE(cd, ICV_OPEN_FAILED);
    const void *module = icv_registry_module_of(cd);
    EXPECT_EQ(icv_registry_refs(module), 1u);
    icv_t second = icv_open("EUC-KR", "UCS-2LE");
    EXPECT_EQ(icv_registry_refs(module), 2u);
    icv_close(second);
    icv_close(cd);
    EXPECT_EQ(icv_registry_refs(module), 0u);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs list_pairs(int *result = nullptr) {
    Pairs pairs;
    int r = icv_list(
        [](const char *from, const char *to, void *ctx) {
            static_cast<Pairs *>(ctx)->emplace_back(from, to);
        },
        &pairs);
    if (result) *result = r;
    return pairs;
}

TEST(HostList, FindsEveryPairOfTheBuild) {
    ModulePath env;
    env.set(BUILD_MODULES.string());
    int r = 0;
    Pairs pairs = list_pairs(&r);
    Pairs expected;
    for (const auto &[from, to] : icv_test::module_pairs())
        expected.emplace_back(from, to);
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(r, static_cast<int>(expected.size()));
}

TEST(HostList, SkipsFilesThatAreNotModulesAndReportsEachPairOnce) {
    ModulePath env;
    TempDir d;
    // What the directories after ICV_MODULE_PATH offer on their own.
    fs::create_directories(d.path() / "empty");
    env.set((d.path() / "empty").string());
    Pairs defaults = list_pairs();

    fs::path one = d.path() / "one", two = d.path() / "two";
    fs::create_directories(one);
    for (const char *junk : {"README", "x.so", "a%b%c.so", ".x%y.so",
                             "a%b.so.1", "a%.so", "%b.so", "a b%c.so"})
        std::ofstream(one / junk) << "junk";
    fs::create_directories(one / "dir%ectory.so");
    plant(one, "P", "Q", TO_EUCKR);
    plant(two, "P", "Q", TO_UCS2);
    plant(two, "A", "B", TO_UCS2);
    // Named like a module, but icv_open would refuse it.
    std::ofstream(two / "C%D.so") << "not an ELF file";
    env.set(one.string() + ":" + (d.path() / "missing").string() + ":" +
            two.string());
    Pairs expected = defaults;
    expected.insert(expected.end(), {{"A", "B"}, {"P", "Q"}});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_pairs(), expected);
}

TEST(HostList, NullCallbackIsEinval) {
    errno = 0;
    EXPECT_EQ(icv_list(nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
