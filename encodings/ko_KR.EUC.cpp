// EUC-KR process code: one character between its bytes and its wide form
// (ASCII as itself, two bytes as 0x30000000 | lead7 << 7 | trail7).
#include <cerrno>
#include <cstdint>

#include <icv/process_code.h>

#include "icv_export.h"

namespace {

constexpr bool is_gr(unsigned char b) { return b >= 0xA1 && b <= 0xFE; }

constexpr uint32_t TWO_BYTE_MARK = 0x30000000;

} // namespace

// The character at s as its process code: the bytes used (0 for NUL), or -1.
// It reports what the EUC-KR reader reports: -1 with EILSEQ for a byte that
// can never start a character (80-A0, FF), at once, also when it is the last
// of the n bytes, and for a lead byte A1-FE followed by a byte that cannot
// follow it (below 80: the illegal sequence is the lead byte alone, and that
// byte is a character of its own; 80-A0 or FF: both bytes); -1 with errno
// untouched for a lead byte that is the last of the n bytes, which more
// bytes may still complete.
extern "C" ICV_EXPORT int __mbtowc_euc_euckr(void *, wchar_t *pwc,
                                             const char *s, size_t n) {
    if (s == nullptr)
        return 0; // no shift states
    if (n == 0)
        return -1;
    const auto *b = reinterpret_cast<const unsigned char *>(s);
    if (b[0] < 0x80) {
        if (pwc != nullptr)
            *pwc = b[0];
        return b[0] == 0 ? 0 : 1;
    }
    if (!is_gr(b[0])) {
        errno = EILSEQ;
        return -1;
    }
    if (n < 2)
        return -1; // incomplete: errno stays as it is
    if (!is_gr(b[1])) {
        errno = EILSEQ;
        return -1;
    }
    if (pwc != nullptr)
        *pwc = static_cast<wchar_t>(TWO_BYTE_MARK | ((b[0] & 0x7Fu) << 7) |
                                    (b[1] & 0x7Fu));
    return 2;
}

extern "C" ICV_EXPORT int __wctomb_euc_euckr(void *, char *s, wchar_t wc) {
    if (s == nullptr)
        return 0;
    auto code = static_cast<uint32_t>(wc);
    if (code == 0xFFFFFFFF)
        return -1;
    if (code <= 0x7F) {
        s[0] = static_cast<char>(code);
        return 1;
    }
    if ((code & TWO_BYTE_MARK) != TWO_BYTE_MARK)
        return -1;
    auto lead = static_cast<unsigned char>(0x80 | ((code >> 7) & 0x7F));
    s[0] = static_cast<char>(lead);
    if (!is_gr(lead))
        return -1;
    auto trail = static_cast<unsigned char>(0x80 | (code & 0x7F));
    s[1] = static_cast<char>(trail);
    if (!is_gr(trail))
        return -1;
    return 2;
}
