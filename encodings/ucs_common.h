/* Replacement constants that are at once UCS-4 code points and the incs of
 * the same ASCII characters in every encoding here, the descriptor slots
 * they fill, and the range of characters the Unicode forms carry with their
 * conversions to and from UCS-4. Each including unit holds its own
 * read-only copy. */
#ifndef ICV_UCS_COMMON_H
#define ICV_UCS_COMMON_H

#include <cstddef>
#include <cstdint>

#include "icv_assert.h"

namespace {

constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[1] = {0x3F};
// U+FFFD REPLACEMENT CHARACTER, which the forms that carry every character
// write where a replacement is due, as their other writers do: a "?"
// could not be told from a question mark of the text.
constexpr uint32_t UNICODE_REPLACEMENT_CHARS[1] = {0xFFFD};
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

// The inc of a character of a Unicode form is its code point, so the
// conversions to and from UCS-4 are the identity on scalar values. Only the
// first value counts, as a transliteration's output is offered one value at
// a time.
inline int scalar_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    if (!is_unicode_scalar(inc))
        return 0;
    *ucs4 = inc;
    *ucs4_len = 4;
    return 4;
}

inline int ucs4_to_scalar_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
    ICV_ASSERT(ucs4_len >= sizeof(uint32_t));
    if (!is_unicode_scalar(*ucs4))
        return 0;
    *inc = *ucs4;
    return 4;
}

} // namespace

// The descriptor slots every unit here fills alike: "?" as the replacement,
// the prefixes of hex text and the hex digits in ASCII. A descriptor opens
// with it and names its own slots after it.
#define ICV_ASCII_REPLACEMENT_SLOTS                                            \
    .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,                                 \
    .non_id_chars_len = sizeof(GENERIC_UCS4_NON_ID_CHARS),                     \
    ICV_HEX_TEXT_SLOTS

// The same with U+FFFD as the replacement, for UTF-8, UTF-16 and UTF-32.
#define ICV_UNICODE_REPLACEMENT_SLOTS                                          \
    .non_id_chars = UNICODE_REPLACEMENT_CHARS,                                 \
    .non_id_chars_len = sizeof(UNICODE_REPLACEMENT_CHARS),                     \
    ICV_HEX_TEXT_SLOTS

// The prefixes of hex text and the hex digits, in ASCII.
#define ICV_HEX_TEXT_SLOTS                                                     \
    .non_id_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,                       \
    .non_id_prefix_len = sizeof(GENERIC_NON_ID_UCS4_REPLACE_PREFIX),           \
    .illegal_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,                     \
    .illegal_prefix_len = sizeof(GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX),         \
    .hex_to_int = ascii_hex_to_int

#endif
