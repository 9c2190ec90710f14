// Helpers shared by the flag and module-interface tests: UCS-2LE input
// building, readable byte dumps, one guarded conversion call, and access to
// the call counter of the tests' own transliteration library.
#ifndef FLAGS_SUPPORT_H
#define FLAGS_SUPPORT_H

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/module.h>

namespace flags_test {

constexpr size_t FAILED = static_cast<size_t>(-1);
inline void *const OPEN_FAILED = reinterpret_cast<void *>(-1);

inline std::string ucs2le(const std::u16string &text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// Printable ASCII as itself, everything else as <XX>, so that "IL--00" and
// raw EUC-KR bytes are both readable in a failure message.
inline std::string show(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '<') {
            out += static_cast<char>(b);
        } else {
            out += '<';
            out += digits[b >> 4];
            out += digits[b & 15];
            out += '>';
        }
    }
    return out + "\"";
}

inline const char *errno_name(int e) {
    switch (e) {
    case 0: return "0";
    case E2BIG: return "E2BIG";
    case EINVAL: return "EINVAL";
    case EILSEQ: return "EILSEQ";
    case EBADF: return "EBADF";
    case ENOTSUP: return "ENOTSUP";
    default: return "other errno";
    }
}

inline conv_state *state_of(void *cd) { return static_cast<conv_state *>(cd); }

// Bytes after the room a call is given; the engine must never touch them.
constexpr size_t GUARD_LEN = 16;
constexpr unsigned char GUARD_BYTE = 0xA5;

struct call_result {
    size_t ret = 0;
    int err = 0;
    std::string out;      // bytes before the returned output pointer
    size_t consumed = 0;  // input bytes before the returned input pointer
    bool counts_agree = true; // pointers and counts moved together
    bool guard_intact = true;
};

// One _icv_iconv call on `in` from byte `from`, with `room` bytes of output.
inline call_result convert_once(void *cd, const std::string &in, size_t room,
                                size_t from = 0) {
    std::vector<char> buf(room + GUARD_LEN, static_cast<char>(GUARD_BYTE));
    char *ip = const_cast<char *>(in.data()) + from;
    size_t il = in.size() - from;
    char *op = buf.data();
    size_t ol = room;
    errno = EDOM; // a successful call must clear it
    call_result r;
    r.ret = _icv_iconv(cd, &ip, &il, &op, &ol);
    r.err = errno;
    r.consumed = static_cast<size_t>(ip - (in.data() + from));
    r.out.assign(buf.data(), static_cast<size_t>(op - buf.data()));
    r.counts_agree = r.consumed + il == in.size() - from &&
                     r.out.size() + ol == room;
    for (size_t i = room; i < buf.size(); ++i)
        if (static_cast<unsigned char>(buf[i]) != GUARD_BYTE)
            r.guard_intact = false;
    return r;
}

// How often the loaded test library's transliterate has been called; -1 when
// the handle has no library or the library has no counter.
inline int translit_calls(void *cd) {
    void *lib = state_of(cd)->translit_lib;
    if (lib == nullptr)
        return -1;
    void *sym = dlsym(lib, "test_translit_call_count");
    if (sym == nullptr)
        return -1;
    return reinterpret_cast<int (*)()>(sym)();
}

inline size_t translit_last_in_len(void *cd) {
    void *lib = state_of(cd)->translit_lib;
    void *sym = lib != nullptr ? dlsym(lib, "test_translit_last_in_len") : nullptr;
    return sym != nullptr ? reinterpret_cast<size_t (*)()>(sym)() : 0;
}

// gtest parameter names allow only letters, digits and underscores.
inline std::string param_name(std::string s) {
    for (char &c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9')))
            c = '_';
    return s;
}

} // namespace flags_test

#endif
