// Broken contracts stop the process through the project's assertion, which
// names the condition, the source file, the line and the function, in
// every build type: this suite is also built with the conversion code
// compiled with NDEBUG (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <icv/encoding.h>
#include <icv/generic_iconv.h>
#include <icv/module.h>

namespace {

// POSIX extended regular expression that matches `text` literally.
std::string literal(const std::string &text) {
    std::string re;
    for (char c : text) {
        if (std::string("\\.^$|()[]{}*+?").find(c) != std::string::npos)
            re += '\\';
        re += c;
    }
    return re;
}

// The whole assertion message: the condition, the source file (its base
// name, any extension), a line number and the function.
std::string assertion(const std::string &cond, const std::string &file,
                      const std::string &func) {
    return "Assertion failed: " + literal(cond) + ", file ([^,]*/)?" +
           literal(file) + "\\.[a-z]+, line [0-9]+, function " + literal(func) +
           "\n";
}

// A record as a module entry would hand it to the engine.
conv_state *record(const encoding_desc *from, const encoding_desc *to) {
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = from;
    st->to_enc = to;
    return st;
}

const char *const CTL_COND = "cd != NULL && arg != NULL";
const char *const READ_COND = "st != NULL && inbuf != NULL && inbytesleft != 0";
const char *const OPEN_COND =
    "st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL";

TEST(ContractDeath, IconvctlWithoutHandleOrArgument) {
    void *cd = _icv_open(nullptr);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    int x = 0;
    const std::string re = assertion(CTL_COND, "iconv_common_impl", "_icv_iconvctl");
    EXPECT_DEATH(_icv_iconvctl(nullptr, 1, &x), re);
    EXPECT_DEATH(_icv_iconvctl(cd, 1, nullptr), re);
    // Checked before the request is looked at.
    EXPECT_DEATH(_icv_iconvctl(cd, 0, nullptr), re);
    EXPECT_DEATH(_icv_iconvctl(nullptr, 99, &x), re);
    _icv_close(cd);
}

TEST(ContractDeath, EngineOpenPreconditions) {
    const std::string file = "generic_iconv";
    const std::string func = "_generic_iconv_open";
    EXPECT_DEATH(_generic_iconv_open(nullptr), assertion(OPEN_COND, file, func));
    EXPECT_DEATH(
        {
            conv_state *st = record(&ucs2le_desc, &euckr_desc);
            st->to_enc_udata = st; // private data already there
            _generic_iconv_open(st);
        },
        assertion(OPEN_COND, file, func));
    EXPECT_DEATH(
        {
            conv_state *st = record(&euckr_desc, &euckr_desc);
            st->from_wchar = st->to_wchar = 1;
            _generic_iconv_open(st);
        },
        assertion("!st->from_wchar || !st->to_wchar", file, func));
    EXPECT_DEATH(
        {
            conv_state *st = record(&ucs2le_desc, &euckr_desc);
            st->from_wchar = 1; // UCS-2 has no process-code reader
            _generic_iconv_open(st);
        },
        assertion("st->from_wchar? (NULL != st->from_enc->read_wchar): 1", file, func));
    EXPECT_DEATH(
        {
            conv_state *st = record(&euckr_desc, &ucs2le_desc);
            st->to_wchar = 1; // nor a process-code writer
            _generic_iconv_open(st);
        },
        assertion("st->to_wchar? (NULL != st->to_enc->output_wchar): 1", file, func));
}

TEST(ContractDeath, ReadersWithoutStateInputOrBytes) {
    conv_state st{};
    void *udata = nullptr;
    ASSERT_GT(ucs2le_desc.init_udata(&udata), 0);
    st.from_enc_udata = udata;
    const char in[4] = {'A', 0, 'B', 0};
    uint32_t inc = 0;
    const std::string ucs2 = assertion(READ_COND, "UCS-2", "read_ucs2_char");
    EXPECT_DEATH(ucs2le_desc.read_char(nullptr, in, 2, &inc), ucs2);
    EXPECT_DEATH(ucs2le_desc.read_char(&st, nullptr, 2, &inc), ucs2);
    EXPECT_DEATH(ucs2le_desc.read_char(&st, in, 0, &inc), ucs2);
    EXPECT_DEATH(euckr_desc.read_char(&st, in, 0, &inc),
                 assertion(READ_COND, "EUC-KR", "read_euckr_char"));
    EXPECT_DEATH(euckr_desc.read_char(&st, nullptr, 1, &inc),
                 assertion(READ_COND, "EUC-KR", "read_euckr_char"));
    EXPECT_DEATH(euckr_desc.read_wchar(&st, in, 0, &inc),
                 assertion(READ_COND, "EUC-KR", "read_euckr_wchar"));
    std::free(udata);
}

TEST(ContractDeath, Ucs2AcceptsExactlyOneUcs4Value) {
    const uint32_t ucs4[2] = {0x41, 0x42};
    uint32_t inc = 0;
    EXPECT_DEATH(ucs2le_desc.ucs4_to_inc(&inc, ucs4, 8),
                 assertion("ucs4_len == sizeof(unsigned)", "UCS-2", "ucs4_to_ucs2_inc"));
    EXPECT_DEATH(ucs2le_desc.ucs4_to_inc(&inc, ucs4, 0),
                 assertion("ucs4_len == sizeof(unsigned)", "UCS-2", "ucs4_to_ucs2_inc"));
}

// The flush of held characters: composition incs need two encodings, and
// a held hex-restore character must still convert.
// Held hex characters are prefix letters and digits, which every
// to-encoding writes; one that does not convert is a broken invariant.
TEST(ContractDeath, FlushOfHeldCharactersThatCannotBeWritten) {
    EXPECT_DEATH(
        {
            conv_state *st = record(&ucs2le_desc, &euckr_desc);
            _generic_iconv_open(st);
            st->pending_chars[0] = 0xD800; // no EUC-KR equivalent
            st->num_pending_chars = 1;
            char out[16];
            char *op = out;
            size_t room = sizeof out;
            _generic_iconv(st, nullptr, nullptr, &op, &room);
        },
        assertion("ret_len > 0", "engine_output", "incs_to_incs"));
}

} // namespace
