// Loads the shipped module with dlopen, as the host framework does, and
// converts Korean text through _icv_open, _icv_iconv and _icv_close.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include <icv/encoding.h>

#include "support/text.h"

#ifndef MODULE_PATH
#error "MODULE_PATH must name the built module"
#endif

namespace {

using open_fn = void *(*)(const void *);
using iconv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);
using close_fn = void (*)(void *);

TEST(ModuleDlopen, ConvertsKoreanTextToTheTableBytes) {
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror() can report it, and not in the
    // middle of the conversion.
    void *h = dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto open = reinterpret_cast<open_fn>(dlsym(h, "_icv_open"));
    auto conv = reinterpret_cast<iconv_fn>(dlsym(h, "_icv_iconv"));
    auto close = reinterpret_cast<close_fn>(dlsym(h, "_icv_close"));
    auto *desc =
        static_cast<const encoding_desc *>(dlsym(h, "euckr_desc"));
    ASSERT_TRUE(open && conv && close && desc);

    const char *text = "대한민국의 수도는 서울이다. 漢字와 한글, 2026년 12월 € ①";
    // What the tables prescribe, character by character.
    std::string expected;
    icv_test::for_each_code(
        text,
        [&](uint32_t u) {
            // One code point at a time, so the length passed is the 4 bytes of a single UCS-4
            // value.
            uint32_t inc = 0;
            EXPECT_EQ(desc->ucs4_to_inc(&inc, &u, 4), 4) << std::hex << u;
            // A two-byte code goes out high byte first: 0xB4EB becomes B4 EB.
            if (inc > 0xFF)
                expected += static_cast<char>(inc >> 8);
            expected += static_cast<char>(inc & 0xFF);
        },
        [](unsigned char) {});
    // The expectation comes from the module's own descriptor, so these literal bytes of the first
    // four syllables anchor it independently.
    ASSERT_EQ(expected.substr(0, 8), "\xB4\xEB\xC7\xD1\xB9\xCE\xB1\xB9");

    std::string in = icv_test::ucs2le(text);
    void *cd = open(nullptr);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    // Ample room: the 37 characters take at most two bytes each, 74 in all.
    char out[256];
    char *ip = in.data(), *op = out;
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(conv(cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(icv_test::show(std::string(out, op)), icv_test::show(expected)) << text;
    // Must precede dlclose, which may unmap the code that close points to.
    close(cd);
    dlclose(h);
}

} // namespace
