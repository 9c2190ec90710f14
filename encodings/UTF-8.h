/* The UTF-8 encoding unit's functions. Included by UTF-8.cpp, which builds
 * the descriptor and the record from them.
 *
 * The inc of a character is its code point. Reading is strict: only the
 * well-formed sequences of the Unicode standard are characters, and an
 * ill-formed one is reported with the length of its maximal subpart (the
 * longest start of a well-formed sequence, at least one byte), so that a
 * caller replacing illegal input replaces each broken character once and
 * never swallows a valid byte after it. */
#ifndef ICV_UTF8_H
#define ICV_UTF8_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <icv/encoding.h>

#include "encoding_common.h"
#include "ucs_common.h"

namespace {

// What the bytes at the input position hold.
struct utf8_scan {
    int len;     // bytes of the character, of the maximal subpart, or 0
    int err;     // 0, EINVAL (a valid start cut off by the end) or EILSEQ
    uint32_t cp; // the code point when err is 0
};

// Reads one sequence. The second byte's range depends on the lead byte
// (that is what excludes overlong forms, surrogates and values above
// U+10FFFF); every later byte is any continuation byte. A byte outside its
// range ends the maximal subpart before it.
constexpr utf8_scan scan_utf8(const unsigned char *b, size_t left) {
    const unsigned lead = b[0];
    if (lead < 0x80)
        return {1, 0, lead};
    int need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0; // below: overlong
        else if (lead == 0xED)
            hi = 0x9F; // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90; // below: overlong
        else if (lead == 0xF4)
            hi = 0x8F; // above: beyond U+10FFFF
    } else {
        // A continuation byte, C0 and C1 (only overlong forms) or F5 to FF
        // (only values beyond U+10FFFF) cannot start a character.
        return {1, EILSEQ, 0};
    }
    for (int k = 1; k < need; ++k) {
        if (static_cast<size_t>(k) == left)
            return {0, EINVAL, 0};
        const unsigned t = b[k];
        if (t < lo || t > hi)
            return {k, EILSEQ, 0};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (t & 0x3F);
    }
    return {need, 0, cp};
}

// The scanner on a few sequences of each kind, at compile time.
template <size_t N>
constexpr bool scans_as(const unsigned char (&b)[N], int len, int err,
                        uint32_t cp = 0) {
    utf8_scan s = scan_utf8(b, N);
    return s.len == len && s.err == err && (err != 0 || s.cp == cp);
}
static_assert(scans_as({0x41}, 1, 0, 0x41));
static_assert(scans_as({0xC2, 0x80}, 2, 0, 0x80));
static_assert(scans_as({0xEF, 0xBF, 0xBF}, 3, 0, 0xFFFF));
static_assert(scans_as({0xF4, 0x8F, 0xBF, 0xBF}, 4, 0, 0x10FFFF));
static_assert(scans_as({0xF0, 0x90, 0x80, 0x80}, 4, 0, 0x10000));
static_assert(scans_as({0xC0, 0xAF}, 1, EILSEQ));       // overlong lead
static_assert(scans_as({0xE0, 0x80, 0x80}, 1, EILSEQ)); // overlong
static_assert(scans_as({0xED, 0xA0, 0x80}, 1, EILSEQ)); // surrogate
static_assert(scans_as({0xF4, 0x90, 0x80, 0x80}, 1, EILSEQ));
static_assert(scans_as({0xE1, 0x80, 0x41}, 2, EILSEQ));
static_assert(scans_as({0xF1, 0x80, 0x80}, 0, EINVAL));
static_assert(scans_as({0xE0, 0x80}, 1, EILSEQ)); // already illegal when cut
static_assert(scans_as({0x80}, 1, EILSEQ));

// Whether the reader is at the very start of the input (nothing read since
// open or the last reset), where a byte-order mark is dropped; with the
// checkpoint the engine takes before a step and returns to when it reads
// ahead and rolls back, so that a character read again finds the state it
// found the first time.
struct utf8_udata {
    bool at_start;
    bool saved_at_start;
};

inline int init_utf8_udata(void **udata) {
    auto *u = udata_block<utf8_udata>(udata);
    if (u == nullptr)
        return -1;
    u->at_start = true;
    u->saved_at_start = true;
    return 1;
}

inline void save_utf8_udata(void *udata) {
    auto *u = static_cast<utf8_udata *>(udata);
    u->saved_at_start = u->at_start;
}

inline void restore_utf8_udata(void *udata) {
    auto *u = static_cast<utf8_udata *>(udata);
    u->at_start = u->saved_at_start;
}

inline int read_utf8_char(conv_state *st, const char *inbuf,
                          size_t inbytesleft, uint32_t *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    utf8_scan s =
        scan_utf8(reinterpret_cast<const unsigned char *>(inbuf), inbytesleft);
    if (s.err != 0) {
        st->errnum = s.err;
        // Illegal bytes, once consumed, are input before any later mark.
        if (s.err == EILSEQ)
            static_cast<utf8_udata *>(st->from_enc_udata)->at_start = false;
        return s.len;
    }
    auto *u = static_cast<utf8_udata *>(st->from_enc_udata);
    *inc = s.cp == 0xFEFF && u->at_start ? INC_NONE : s.cp;
    u->at_start = false;
    return s.len;
}

// The shortest form, which is the only one the reader accepts.
inline int output_utf8_char(conv_state *st, uint32_t inc, char *outbuf,
                            size_t outbytesleft) {
    ICV_ASSERT(is_unicode_scalar(inc));
    const size_t n = inc < 0x80 ? 1 : inc < 0x800 ? 2 : inc < 0x10000 ? 3 : 4;
    if (outbytesleft < n) {
        st->errnum = E2BIG;
        return 0;
    }
    if (n == 1) {
        outbuf[0] = static_cast<char>(inc);
        return 1;
    }
    // Lead byte: n high bits set, then the top bits of the value.
    static constexpr unsigned char LEAD[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t k = n - 1; k > 0; --k) {
        outbuf[k] = static_cast<char>(0x80 | (inc & 0x3F));
        inc >>= 6;
    }
    outbuf[0] = static_cast<char>(LEAD[n] | inc);
    return static_cast<int>(n);
}

// The conversions to and from UCS-4 of every Unicode form.
constexpr auto utf8_inc_to_ucs4 = scalar_inc_to_ucs4;
constexpr auto ucs4_to_utf8_inc = ucs4_to_scalar_inc;

} // namespace

#endif
