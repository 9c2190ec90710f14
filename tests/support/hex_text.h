// The readable hex text that the replace-with-hex flags write, as the
// suites and the fuzzers' model expect it: the prefix and two upper-case
// digits for each byte ("IL--" and the bytes 00 D8 give "IL--00IL--D8").
#pragma once

#include <string>
#include <string_view>

namespace icv_test {

inline std::string hex_text(std::string_view prefix, std::string_view bytes) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string s;
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        s += prefix;
        s += DIGITS[b >> 4];
        s += DIGITS[b & 15];
    }
    return s;
}

} // namespace icv_test
