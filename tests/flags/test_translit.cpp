// A transliteration library built only for the flag tests: each rule, keyed
// on the input code point, drives one outcome of the engine's call into the
// library (several values, nothing, a value EUC-KR lacks, a broken length).
#include <atomic>
#include <cstddef>
#include <cstdint>

#define TEST_TRANSLIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counted so that tests can tell "not called" from "called and declined";
// atomic because the thread tests share one loaded copy.
std::atomic<int> call_count{0};
std::atomic<size_t> last_in_len{0};

size_t put_ascii(uint32_t *out, const char *text) {
    size_t n = 0;
    for (; text[n] != '\0'; ++n)
        out[n] = static_cast<unsigned char>(text[n]);
    return n * sizeof(uint32_t);
}

} // namespace

TEST_TRANSLIT_EXPORT int transliterate(uint32_t *out, size_t *out_len,
                                       const uint32_t *ucs4, size_t ucs4_len) {
    call_count.fetch_add(1, std::memory_order_relaxed);
    last_in_len.store(ucs4_len, std::memory_order_relaxed);
    if (ucs4_len != sizeof(uint32_t))
        return 0;
    switch (ucs4[0]) {
    case 0x00E9: // e with acute
        *out_len = put_ascii(out, "e");
        return 1;
    case 0x00C5: // A with ring
        *out_len = put_ascii(out, "A");
        return 1;
    case 0x00C0: // any non-zero result means success, negative ones too
        *out_len = put_ascii(out, "A");
        return -1;
    case 0x24EA: // circled digit zero
        *out_len = put_ascii(out, "(0)");
        return 1;
    case 0x2603: // snowman: the whole 32-byte area
        *out_len = put_ascii(out, "snowman*");
        return 1;
    case 0xAC02: // a syllable outside KS X 1001, spelt with two that are in it
        out[0] = 0xAC00;
        out[1] = 0x3132;
        *out_len = 8;
        return 1;
    case 0x00E8: // the second value has no EUC-KR form
        out[0] = 'e';
        out[1] = 0x00E9;
        *out_len = 8;
        return 1;
    case 0x00EA: // declined
        return 0;
    case 0x200B: // zero width space: replaced by nothing
        *out_len = 0;
        return 1;
    case 0x00EB: // length not a multiple of 4
        put_ascii(out, "ab");
        *out_len = 5;
        return 1;
    case 0x00EC: // length beyond the 32-byte area; only the area is written
        put_ascii(out, "abcdefgh");
        *out_len = 36;
        return 1;
    case 0x00ED: // success without storing a length
        put_ascii(out, "x");
        return 1;
    default:
        return 0;
    }
}

TEST_TRANSLIT_EXPORT int test_translit_call_count(void) {
    return call_count.load(std::memory_order_relaxed);
}

TEST_TRANSLIT_EXPORT size_t test_translit_last_in_len(void) {
    return last_in_len.load(std::memory_order_relaxed);
}
