/* The EUC-KR encoding unit's functions: ASCII plus KS X 1001 two-byte
 * characters, with the user-defined rows C9 and FE mapped onto the Private
 * Use Area from U+F700. Included by EUC-KR.cpp (the descriptor) and by
 * module sources that instantiate the engine with known slots. */
#ifndef ICV_EUCKR_H
#define ICV_EUCKR_H

#include <array>
#include <cerrno>
#include <cstdint>

#include <icv/encoding.h>
#include <icv/process_code.h>

#include "EUC-KR_tables.h"
#include "encoding_common.h"
#include "ucs_common.h"

namespace {

// Every key and value of both tables fits 16 bits, so the search runs over
// dense 16-bit arrays derived at compile time from the tables: the keys of
// uni2euc_tbl take 21 KB and stay in the first-level cache.
template <size_t N>
constexpr std::array<uint16_t, N>
table_column(const std::array<table_entry, N> &t, bool keys) {
    std::array<uint16_t, N> col{};
    for (size_t i = 0; i < N; ++i)
        col[i] = static_cast<uint16_t>(keys ? t[i].key : t[i].value);
    return col;
}

template <size_t N>
constexpr bool fits_16_bits(const std::array<table_entry, N> &t) {
    for (const auto &e : t)
        if (e.key > 0xFFFF || e.value > 0xFFFF)
            return false;
    return true;
}
static_assert(fits_16_bits(uni2euc_tbl) && fits_16_bits(euc2uni_tbl));

constexpr auto UNI2EUC_KEYS = table_column(uni2euc_tbl, true);
constexpr auto UNI2EUC_VALUES = table_column(uni2euc_tbl, false);
constexpr auto EUC2UNI_KEYS = table_column(euc2uni_tbl, true);
constexpr auto EUC2UNI_VALUES = table_column(euc2uni_tbl, false);

// The halving steps of dense_search over n keys from pos, with n known at
// compile time: they unroll into straight-line compares and adds at constant
// offsets, half the instructions of the loop, so more characters'
// searches overlap in the processor.
template <size_t n>
constexpr size_t halve(const uint16_t *keys, size_t pos, uint32_t code) {
    if constexpr (n <= 1) {
        return pos;
    } else {
        constexpr size_t half = n / 2;
        pos += static_cast<size_t>(keys[pos + half] <= code) * half;
        return halve<n - half>(keys, pos, code);
    }
}

// The same halving steps for B codes at once. Each search is a chain of
// dependent loads; interleaving independent chains lets the processor
// overlap their latencies. All B lanes always run, so that the steps unroll
// into straight-line code without a branch.
template <size_t n, size_t B>
inline void halve_batch(const uint16_t *keys, size_t (&pos)[B],
                        const uint32_t (&code)[B]) {
    if constexpr (n > 1) {
        constexpr size_t half = n / 2;
        for (size_t j = 0; j < B; ++j)
            pos[j] += static_cast<size_t>(keys[pos[j] + half] <= code[j]) * half;
        halve_batch<n - half>(keys, pos, code);
    }
}

// dense_search of the first m of B codes (each at most 0xFFFF; the unused
// lanes hold anything) in uni2euc_tbl: the number of leading codes found,
// their values stored in order.
template <size_t B>
inline size_t uni2euc_search_batch(const uint32_t (&code)[B],
                                   uint32_t (&value)[B], size_t m) {
    size_t pos[B] = {};
    halve_batch<UNI2EUC_KEYS.size()>(UNI2EUC_KEYS.data(), pos, code);
    size_t found = 0;
    while (found < m && UNI2EUC_KEYS[pos[found]] == code[found]) {
        value[found] = UNI2EUC_VALUES[pos[found]];
        ++found;
    }
    return found;
}

// Branchless binary search: the same answers as the plain search over the
// sorted, unique keys, but the halving steps compile to conditional moves,
// so Hangul-heavy text pays no branch mispredictions. ceil(log2(N)) halving
// steps (14 for uni2euc_tbl) and one final compare.
template <size_t N>
constexpr bool dense_search(const std::array<uint16_t, N> &keys,
                            const std::array<uint16_t, N> &values,
                            uint32_t code, uint32_t *value) {
    static_assert(N > 0);
    if (code > 0xFFFF)
        return false;
    const uint16_t *base = keys.data() + halve<N>(keys.data(), 0, code);
    if (*base != code)
        return false;
    *value = values[static_cast<size_t>(base - keys.data())];
    return true;
}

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

inline int euckr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
    uint32_t u = 0;
    if (inc < 0x80) {
        u = inc;
    } else if (inc >= 0xC9FA && inc <= 0xC9FE) {
        if (!dense_search(EUC2UNI_KEYS, EUC2UNI_VALUES, inc, &u))
            return 0;
    } else if (inc <= 0xFFFF && (inc >> 8) == 0xC9 && (inc & 0xFF) >= 0xA1 &&
               (inc & 0xFF) <= 0xFE) {
        // Other codes of rows C9 and FE are not what the reader forms; they
        // have no value rather than a made-up one.
        u = 0xF700 + ((inc & 0xFF) - 0xA1);
    } else if (inc <= 0xFFFF && (inc >> 8) == 0xFE && (inc & 0xFF) >= 0xA1 &&
               (inc & 0xFF) <= 0xFE) {
        u = 0xF75E + ((inc & 0xFF) - 0xA1);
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
    if (u >= 0xF700 && u <= 0xF8FF) {
        if (u > 0xF7BB)
            return 0;
        uint32_t n = u - 0xF700;
        *inc = n < 94 ? 0xC9A1 + n : 0xFEA1 + (n - 94);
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
