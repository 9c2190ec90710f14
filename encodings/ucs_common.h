/* Replacement constants that are at once UCS-4 code points and the incs of
 * the same ASCII characters in every encoding here, and the range of
 * characters the Unicode forms carry. Each including unit holds its own
 * read-only copy. */
#ifndef ICV_UCS_COMMON_H
#define ICV_UCS_COMMON_H

#include <cstdint>

namespace {

constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = {0x3F};
constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[4] = {0x49, 0x4C, 0x2D,
                                                             0x2D};
constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[4] = {0x4E, 0x49, 0x2D,
                                                            0x2D};

// A Unicode scalar value: a code point that is not a surrogate. Exactly
// these are characters in UTF-8 and UTF-16 (noncharacters such as U+FFFE
// included).
constexpr bool is_unicode_scalar(uint32_t u) {
    return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

} // namespace

#endif
