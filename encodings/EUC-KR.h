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

#include "KSX1001.h"
#include "encoding_common.h"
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

inline int read_euckr_char(conv_state *st, const char *inbuf,
                           size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const auto *b = reinterpret_cast<const unsigned char *>(inbuf);
    int ret_len;
    if (b[0] < 0x80) {
        ret_len = 1;
    } else if (inbytesleft < 2) {
        st->errnum = EINVAL;
        return 0;
    } else if (b[0] < 0xA1 || b[0] > 0xFE || b[1] < 0xA1 || b[1] > 0xFE) {
        st->errnum = EILSEQ;
        return 2;
    } else {
        ret_len = 2;
    }
    ICV_ASSERT(ret_len != 0);
    if (st->errnum == 0)
        *inc = mb_to_inc(b, static_cast<size_t>(ret_len));
    return ret_len;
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

// The bulk converters below send every code to the table search and let
// the ones it does not find go to a step. That gives the scalar functions'
// answers only because the table holds nothing that those functions
// compute otherwise: no ASCII and nothing of the private use area in
// uni2euc_tbl, and of the user-defined rows only the five syllables of row
// C9 in euc2uni_tbl, which euckr_inc_to_ucs4 looks up there too.
template <size_t N>
constexpr bool keys_clear_of_arithmetic(const std::array<uint16_t, N> &keys) {
    for (uint32_t k : keys)
        if (k < 0x80 || (k >= USER_AREA_FIRST && k <= PRIVATE_USE_LAST))
            return false;
    return true;
}
template <size_t N>
constexpr bool user_rows_only_syllables(const std::array<uint16_t, N> &keys) {
    for (uint32_t k : keys)
        if (((k >> 8) == 0xC9 || (k >> 8) == 0xFE) &&
            !(k >= ROW_C9_SYLLABLES_FIRST && k <= ROW_C9_SYLLABLES_LAST))
            return false;
    return true;
}
static_assert(keys_clear_of_arithmetic(UNI2EUC_KEYS));
static_assert(user_rows_only_syllables(EUC2UNI_KEYS));

// EUC-KR as one of a module's two known units (see unit_pair.h). Its bulk
// converters search the KS X 1001 table for eight characters at a time,
// so that the eight chains of dependent loads overlap.
struct euckr_unit {
    static const encoding_desc *desc() { return &euckr_desc; }
    static int read(conv_state *st, const char *in, size_t left, uint32_t *inc) {
        return read_euckr_char(st, in, left, inc);
    }
    static int write(conv_state *st, uint32_t inc, char *out, size_t left) {
        return output_euckr_char(st, inc, out, left);
    }
    static int to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc) {
        return euckr_inc_to_ucs4(ucs4, len, inc);
    }
    static int from_ucs4(uint32_t *inc, const uint32_t *ucs4, size_t len) {
        return ucs4_to_euckr_inc(inc, ucs4, len);
    }
    static int hex_to_int(uint32_t inc) { return ascii_hex_to_int(inc); }
    static void checkpoint(void *) {}
    static void rollback(void *) {}

    static constexpr bool ascii_bytes = true;
    static constexpr size_t LANES = 8;

    // Writes UCS-4 values that are ASCII or in the table: the bytes that
    // ucs4_to_euckr_inc and the writer give them. Anything else (a value
    // the table lacks, the user-defined area among them, or no room) ends
    // the run.
    static size_t encode_run(conv_state *, const uint32_t *ucs4, size_t n,
                             char *out, size_t room, size_t *written) {
        char *o = out;
        const char *end = out + room;
        size_t i = 0;
        while (i < n) {
            uint32_t code[LANES] = {}, value[LANES];
            size_t m = 0, j = i;
            for (; j < n && m < LANES; ++j) {
                uint32_t c = ucs4[j];
                if (c >= 0x80)
                    code[m++] = c;
            }
            size_t found = m != 0 ? uni2euc_search_batch(code, value, m) : 0;
            size_t t = 0;
            for (; i < j; ++i) {
                uint32_t c = ucs4[i];
                if (c < 0x80) {
                    if (o == end)
                        goto done;
                    *o++ = static_cast<char>(c);
                    continue;
                }
                if (t == found || end - o < 2)
                    goto done;
                *o++ = static_cast<char>(value[t] >> 8);
                *o++ = static_cast<char>(value[t] & 0xFF);
                ++t;
            }
        }
    done:
        *written = static_cast<size_t>(o - out);
        return i;
    }

    // Reads ASCII and two-byte characters of the table into UCS-4. Bytes
    // the reader rejects, a character cut by the end of the input and a
    // code the table lacks (an empty cell, the user-defined rows but for
    // the five syllables of row C9) end the run.
    static size_t decode_run(conv_state *, const unsigned char *in,
                             size_t left, uint32_t *ucs4, uint8_t *len,
                             size_t max) {
        size_t k = 0, p = 0;
        while (k < max) {
            uint32_t code[LANES] = {}, value[LANES];
            size_t slot[LANES];
            size_t m = 0, q = p, kk = k;
            bool stop = false;
            for (; kk < max && m < LANES && q < left; ++kk) {
                unsigned char b = in[q];
                if (b < 0x80) {
                    ucs4[kk] = b;
                    len[kk] = 1;
                    ++q;
                    continue;
                }
                if (q + 1 >= left || b < 0xA1 || b > 0xFE || in[q + 1] < 0xA1 ||
                    in[q + 1] > 0xFE) {
                    stop = true;
                    break;
                }
                code[m] = (uint32_t{b} << 8) | in[q + 1];
                slot[m++] = kk;
                len[kk] = 2;
                q += 2;
            }
            size_t found = m != 0 ? search_batch(EUC2UNI_KEYS, EUC2UNI_VALUES,
                                                 code, value, m)
                                  : 0;
            for (size_t t = 0; t < found; ++t)
                ucs4[slot[t]] = value[t];
            if (found < m) {
                // Up to the first cell without a character.
                size_t end = slot[found];
                for (; k < end; ++k)
                    p += len[k];
                return k;
            }
            for (; k < kk; ++k)
                p += len[k];
            if (stop || q >= left)
                break;
        }
        return k;
    }
};

} // namespace

#endif
