// Helpers shared by the flag and module-interface tests: the shared test
// text, byte dumps and guarded call of tests/support, errno names, and
// access to the call counter of the tests' own transliteration library.
#ifndef FLAGS_SUPPORT_H
#define FLAGS_SUPPORT_H

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <icv/encoding.h>
#include <icv/flags.h>
#include <icv/module.h>

#include "../support/stream.h"
#include "../support/text.h"

namespace flags_test {

using icv_test::call_result;
using icv_test::show;
using icv_test::ucs2le;

constexpr size_t FAILED = static_cast<size_t>(-1);
inline void *const OPEN_FAILED = reinterpret_cast<void *>(-1);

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

// One guarded _icv_iconv call on `in` from byte `from`, with `room` bytes
// of output: the shared call of tests/support/stream.h.
inline icv_test::call_result convert_once(void *cd, const std::string &in, size_t room,
                                          size_t from = 0) {
    return icv_test::call(cd, icv_test::via_module, std::string_view(in).substr(from), room);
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
