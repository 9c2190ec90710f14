/* The EUC-KR encoding unit's functions: ASCII plus KS X 1001 two-byte
 * characters, with the user-defined rows C9 and FE mapped onto the Private
 * Use Area from U+F700. Included by EUC-KR.cpp, which builds the descriptor
 * and the record from them, and by the benchmark, whose floor times the
 * same table search. */
#ifndef ICV_EUCKR_H
#define ICV_EUCKR_H

#include <array>
#include <cerrno>
#include <cstdint>

#include <icv/encoding.h>
#include <icv/process_code.h>

#include "KSX1001.h"
#include "encoding_common.h"
#include "hangul_jamo.h"
#include "ucs_common.h"

namespace {

template <size_t N>
constexpr bool dense_search_agrees(const std::array<table_entry, N> &t,
                                   const std::array<uint16_t, N> &keys,
                                   const std::array<uint16_t, N> &values) {
    for (size_t i = 0; i < N; ++i) {
        uint32_t v = 0;
        if (!dense_search(keys, values, t[i].key, &v) || v != t[i].value)
            return false;
        // the code just above each key is either the next key or absent
        uint32_t next = t[i].key + 1, w = 0, x = 0;
        if (dense_search(keys, values, next, &w) !=
            table_search(t, next, &x))
            return false;
    }
    return true;
}
static_assert(dense_search_agrees(euc2uni_tbl, EUC2UNI_KEYS, EUC2UNI_VALUES));

// The user-defined rows C9 and FE, 94 cells each, onto the Private Use
// Area from U+F700, row C9 first; the last five cells of row C9 hold the
// table's five extra syllables in the other direction.
constexpr uint32_t USER_AREA_FIRST = 0xF700;
constexpr uint32_t USER_ROW_CELLS = 94;
constexpr uint32_t USER_ROW_FE_FIRST = USER_AREA_FIRST + USER_ROW_CELLS; // U+F75E
constexpr uint32_t USER_AREA_LAST = USER_AREA_FIRST + 2 * USER_ROW_CELLS - 1; // U+F7BB
constexpr uint32_t PRIVATE_USE_LAST = 0xF8FF;
constexpr uint32_t ROW_C9_SYLLABLES_FIRST = 0xC9FA;
constexpr uint32_t ROW_C9_SYLLABLES_LAST = 0xC9FE;
static_assert(USER_ROW_FE_FIRST == 0xF75E && USER_AREA_LAST == 0xF7BB);

// One EUC-KR character. An illegal sequence is reported no longer than
// the bytes that cannot be part of any character, so that a caller who skips
// it loses nothing that could still be read: a byte that never starts a
// character (80-A0, FF) is one byte at once, also as the last byte of the
// input; a lead byte followed by an ASCII byte is the lead alone, and the
// ASCII byte (a line feed, a quote) is read again as itself; a lead byte
// followed by 80-A0 or FF is both bytes. Only a lead byte as the last byte
// may still become a character: EINVAL.
inline int read_euckr_char(conv_state *st, const char *inbuf,
                           size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    auto is_gr = [](unsigned char c) { return c >= 0xA1 && c <= 0xFE; };
    if (b[0] < 0x80) {
        *inc = b[0];
        return 1;
    }
    if (!is_gr(b[0])) {
        st->errnum = EILSEQ;
        return 1;
    }
    if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    }
    if (!is_gr(b[1])) {
        st->errnum = EILSEQ;
        return b[1] < 0x80 ? 1 : 2;
    }
    *inc = mb_to_inc(b, 2);
    return 2;
}

inline int euckr_inc_bytes(uint32_t inc, unsigned char bytes[4]) {
    int n = (inc & 0xFF000000u)   ? 4
            : (inc & 0x00FF0000u) ? 3
            : (inc & 0x0000FF00u) ? 2
                                  : 1;
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(inc >> (8 * (n - 1 - i)));
    return n;
}

inline int output_euckr_char(conv_state *st, uint32_t inc, char *outbuf,
                             size_t outbytesleft) {
    unsigned char bytes[4];
    int n = euckr_inc_bytes(inc, bytes);
    if (outbytesleft < static_cast<size_t>(n)) {
        st->errnum = E2BIG;
        return 0;
    }
    for (int i = 0; i < n; ++i)
        outbuf[i] = static_cast<char>(bytes[i]);
    return n;
}

// The 8-byte form of a Hangul syllable (HANGUL FILLER and three jamo,
// KS X 1001's spelling of the syllables it lacks) read back as one
// character: the EUC-KR reading modules install a composition table of
// every such sequence, whose codes are these incs, one per syllable in
// Unicode order. No reader forms them.
constexpr uint32_t EUCKR_FILLER = 0xA4D4;
constexpr uint32_t EIGHT_BYTE_FORM_FIRST = 0xA4D40000;

constexpr bool is_eight_byte_form(uint32_t inc) {
    return inc >= EIGHT_BYTE_FORM_FIRST &&
           inc < EIGHT_BYTE_FORM_FIRST + HANGUL_SYLLABLES;
}

inline int euckr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    uint32_t u = 0;
    if (inc < 0x80) {
        u = inc;
    } else if (is_eight_byte_form(inc)) {
        u = HANGUL_SYLLABLE_FIRST + (inc - EIGHT_BYTE_FORM_FIRST);
    } else if (inc >= ROW_C9_SYLLABLES_FIRST && inc <= ROW_C9_SYLLABLES_LAST) {
        if (!dense_search(EUC2UNI_KEYS, EUC2UNI_VALUES, inc, &u))
            return 0;
    } else if (inc <= 0xFFFF && (inc >> 8) == 0xC9 && (inc & 0xFF) >= 0xA1 &&
               (inc & 0xFF) <= 0xFE) {
        // Other codes of rows C9 and FE are not what the reader forms; they
        // have no value rather than a made-up one.
        u = USER_AREA_FIRST + ((inc & 0xFF) - 0xA1);
    } else if (inc <= 0xFFFF && (inc >> 8) == 0xFE && (inc & 0xFF) >= 0xA1 &&
               (inc & 0xFF) <= 0xFE) {
        u = USER_ROW_FE_FIRST + ((inc & 0xFF) - 0xA1);
    } else if (!dense_search(EUC2UNI_KEYS, EUC2UNI_VALUES, inc, &u)) {
        return 0;
    }
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

inline int ucs4_to_euckr_inc(uint32_t *inc, const uint32_t *ucs4,
                             size_t /* ucs4_len: only the first value counts */) {
    uint32_t u = *ucs4;
    if (u < 0x80) {
        *inc = u;
        return 4;
    }
    if (u > 0xFFFF)
        return 0;
    if (u >= USER_AREA_FIRST && u <= PRIVATE_USE_LAST) {
        if (u > USER_AREA_LAST)
            return 0;
        uint32_t n = u - USER_AREA_FIRST;
        *inc = n < USER_ROW_CELLS ? 0xC9A1 + n : 0xFEA1 + (n - USER_ROW_CELLS);
        return 4;
    }
    return dense_search(UNI2EUC_KEYS, UNI2EUC_VALUES, u, inc) ? 4 : 0;
}

// Process code (wide character) slots, built on the exported functions.
inline int euckr_to_wc(wchar_t *pwc, const char *s, size_t n) {
    return __mbtowc_euc_euckr(nullptr, pwc, s, n);
}

inline int wc_to_euckr(char *s, wchar_t wc) {
    return __wctomb_euc_euckr(nullptr, s, wc);
}

inline int read_euckr_wchar(conv_state *st, const char *inbuf,
                            size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    if (inbytesleft < 4) {
        st->errnum = EINVAL;
        return 0;
    }
    uint32_t code;
    __builtin_memcpy(&code, inbuf, 4);
    if (code == 0) {
        *inc = 0;
        return 4;
    }
    char bytes[2];
    int len = wc_to_euckr(bytes, static_cast<wchar_t>(code));
    if (len <= 0) {
        st->errnum = EILSEQ;
        return 4;
    }
    *inc = mb_to_inc(reinterpret_cast<const unsigned char *>(bytes),
                     static_cast<size_t>(len));
    return 4;
}

inline int output_euckr_wchar(conv_state *st, uint32_t inc, char *outbuf,
                              size_t outbytesleft) {
    if (outbytesleft < 4) {
        st->errnum = E2BIG;
        return 0;
    }
    unsigned char bytes[4];
    int n = euckr_inc_bytes(inc, bytes);
    wchar_t wc = 0;
    // The engine hands this slot only EUC-KR characters; for anything else
    // the code stays 0 rather than leaking an uninitialised value.
    if (euckr_to_wc(&wc, reinterpret_cast<const char *>(bytes),
                    static_cast<size_t>(n)) < 0)
        wc = 0;
    uint32_t code = static_cast<uint32_t>(wc);
    __builtin_memcpy(outbuf, &code, 4);
    return 4;
}


} // namespace

#endif
