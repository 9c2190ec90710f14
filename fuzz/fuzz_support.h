/* What the fuzz targets share: failing checks that say what went wrong, a
 * reader of parameters from the front of a fuzz input, schedules of sizes
 * and choices, exactly sized heap copies (so that AddressSanitizer sees
 * every overread), records on the engine's general entry, and small models
 * built on the encoding descriptors. The conversions themselves run through
 * the shared streaming driver, tests/support/stream.h. Also compiled with
 * g++ into the replay programs that run the committed inputs as ordinary
 * tests. */
#ifndef ICV_FUZZ_SUPPORT_H
#define ICV_FUZZ_SUPPORT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/generic_iconv.h>
#include <icv/module.h>

#include <dlfcn.h>

#include "../tests/support/stream.h"
#include "../tests/support/text.h"
#include "translit_path.h"

namespace fuzz {

// What the target was doing when a check failed; printed with the failure
// so that a crash log names the flags and the call.
inline std::string &context() {
    static std::string ctx;
    return ctx;
}

[[noreturn]] inline void fail(const char *cond, const char *file, int line) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n  at %s:%d\n  context: %s\n",
                 cond, file, line, context().c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                       \
    ((cond) ? (void)0 : ::fuzz::fail(#cond, __FILE__, __LINE__))

// Every behaviour flag the engine knows.
constexpr uint32_t ALL_FLAGS =
    ICV_IGNORE_NUL | ICV_REPLACE_INVALID | ICV_ILLEGAL_DISCARD |
    ICV_ILLEGAL_REPLACE_HEX | ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_DISCARD |
    ICV_NON_ID_REPLACE_HEX | ICV_NON_ID_RESTORE_HEX | ICV_TRANSLITERATE;
constexpr uint32_t RESTORE_FLAGS = ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX;
// The flags beyond the module interface's, which the model of model.h
// does not know: the replacement forms, the stop and jamo composition
// (their tests are the suites' and the equivalence test's).
constexpr uint32_t EXTENSION_FLAGS = ICV_ILLEGAL_REPLACE_NCR | ICV_NON_ID_REPLACE_NCR |
                                     ICV_ILLEGAL_REPLACE_ESCAPE | ICV_NON_ID_REPLACE_ESCAPE |
                                     ICV_NON_ID_STOP | ICV_COMPOSE_JAMO;

// Takes parameters from the front of the input; past its end every value
// is 0, so that any input is a valid one.
struct params {
    const uint8_t *p;
    size_t n;

    uint8_t byte() {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{byte()} << (8 * i);
        return v;
    }
    // The next len bytes (fewer at the end), as a view.
    std::vector<uint8_t> take(size_t len) {
        if (len > n)
            len = n;
        std::vector<uint8_t> v(p, p + len);
        p += len;
        n -= len;
        return v;
    }
};

// A heap block of exactly the given size, so that reading or writing one
// byte past it is an AddressSanitizer report.
struct exact_buf {
    char *data;
    size_t size;

    explicit exact_buf(size_t len)
        : data(static_cast<char *>(std::malloc(len ? len : 1))), size(len) {
        FUZZ_CHECK(data != nullptr);
    }
    exact_buf(const void *src, size_t len) : exact_buf(len) {
        if (len)
            std::memcpy(data, src, len);
    }
    exact_buf(const exact_buf &) = delete;
    exact_buf &operator=(const exact_buf &) = delete;
    ~exact_buf() { std::free(data); }
};

// A record for calling encoding functions directly, with private data made
// by the encodings themselves.
struct scratch_state {
    conv_state st{};

    scratch_state(const encoding_desc *from, const encoding_desc *to) {
        st.from_enc = from;
        st.to_enc = to;
        if (from->init_udata)
            FUZZ_CHECK(from->init_udata(&st.from_enc_udata) > 0);
        if (to->init_udata)
            FUZZ_CHECK(to->init_udata(&st.to_enc_udata) > 0);
    }
    scratch_state(const scratch_state &) = delete;
    scratch_state &operator=(const scratch_state &) = delete;
    ~scratch_state() {
        std::free(st.from_enc_udata);
        std::free(st.to_enc_udata);
    }
};

inline void *const OPEN_FAILED = reinterpret_cast<void *>(-1);
inline const size_t CALL_FAILED = static_cast<size_t>(-1);

inline conv_state *state_of(void *cd) { return static_cast<conv_state *>(cd); }

// The number of input bytes of [in, in+len) that a conversion from `from`
// to `to` counts as non-identical: characters that read cleanly and have a
// UCS-4 value but no to-encoding equivalent. Characters inside hex text are
// ASCII and never count, so the figure does not depend on the restore
// flags. `len` must end at a character boundary.
inline size_t model_non_identical(const encoding_desc *from,
                                  const encoding_desc *to, const char *in,
                                  size_t len) {
    scratch_state s(from, to);
    size_t count = 0;
    while (len > 0) {
        s.st.errnum = 0;
        uint32_t inc = 0xFFFFFFFFu;
        int n = from->read_char(&s.st, in, len, &inc);
        FUZZ_CHECK(n > 0); // callers pass whole characters only
        if (s.st.errnum == 0 && inc != 0 && inc != 0xFFFFFFFFu) {
            uint32_t ucs4[8];
            size_t ucs4_len = 0;
            uint32_t out[8];
            if (from->inc_to_ucs4(ucs4, &ucs4_len, inc) > 0 &&
                to->ucs4_to_inc(out, ucs4, ucs4_len) <= 0)
                count += static_cast<size_t>(n);
        }
        in += n;
        len -= static_cast<size_t>(n);
    }
    return count;
}

// The plain text that held hex-restore characters (from-encoding incs)
// stand for in the to-encoding. Only prefix letters and hex digits may
// ever be held.
inline std::string held_text(const encoding_desc *from,
                             const encoding_desc *to, const uint32_t *held,
                             size_t count) {
    static const char ALPHABET[] = "ILN-0123456789ABCDEFabcdef";
    scratch_state s(from, to);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(held[i] < 0x80 &&
                   std::strchr(ALPHABET, static_cast<int>(held[i])) != nullptr);
        uint32_t ucs4[8];
        size_t ucs4_len = 0;
        FUZZ_CHECK(from->inc_to_ucs4(ucs4, &ucs4_len, held[i]) > 0);
        uint32_t inc = 0;
        FUZZ_CHECK(to->ucs4_to_inc(&inc, ucs4, ucs4_len) == 4);
        char bytes[8];
        int n = to->output_char(&s.st, inc, bytes, sizeof bytes);
        FUZZ_CHECK(n > 0);
        text.append(bytes, static_cast<size_t>(n));
    }
    return text;
}

// Every open loads the transliteration library and every close unloads
// it; holding one reference for the life of the process makes those a
// count change instead of a load, which keeps the fuzzers fast. Behaviour
// is the same: the handle is never used.
inline void keep_translit_loaded() {
    static void *handle = dlopen(icv_translit_path, RTLD_LAZY);
    (void)handle;
}

// A run of the shared driver as a failure message shows it.
inline std::string describe(const icv_test::outcome &o) {
    std::string s = icv_test::show(o.out) + " err " + std::to_string(o.err) + " at " +
                    std::to_string(o.err_at) + " count " + std::to_string(o.count);
    for (const auto &[at, written] : o.skipped)
        s += " skipped at " + std::to_string(at) + " after " + std::to_string(written);
    return s + (o.problem.empty() ? "" : " problem: " + o.problem);
}

// A value as the hex number a failure message names it by.
inline std::string hex_number(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
    return buf;
}

// Sizes and choices, taken in turn (and over again) from fuzz input bytes;
// 0 once there are none.
struct schedule {
    std::vector<uint8_t> bytes;
    size_t at = 0;

    bool empty() const { return bytes.empty(); }
    uint8_t next() {
        if (bytes.empty())
            return 0;
        uint8_t b = bytes[at];
        at = (at + 1) % bytes.size();
        return b;
    }
};

// A record of a pair opened on the engine's general entry, which reaches
// the encodings only through the descriptors (process codes on a side
// whose wchar flag is set); freed by record_close.
inline conv_state *record_open(const encoding_desc *from, const encoding_desc *to,
                               uint32_t flags, int from_wchar = 0, int to_wchar = 0) {
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    FUZZ_CHECK(st != nullptr);
    st->from_enc = from;
    st->to_enc = to;
    st->from_wchar = from_wchar;
    st->to_wchar = to_wchar;
    FUZZ_CHECK(_generic_iconv_open(st) == 1);
    st->flags = flags;
    return st;
}

inline void record_close(void *cd) {
    _generic_iconv_close(state_of(cd));
    std::free(cd);
}

} // namespace fuzz

#endif
