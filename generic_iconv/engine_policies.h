/* What becomes of a character that cannot be converted plainly: the
 * illegal-input policy (malformed input, or no UCS-4 value) and the
 * non-identical policy (no equivalent in the to-encoding). A policy either
 * handles the character, leaving its replacement (possibly nothing) in the
 * step's output list for the ordinary all-or-nothing output, or declines,
 * and the call stops. Policies never write to the caller's buffer. */
#ifndef ICV_ENGINE_POLICIES_H
#define ICV_ENGINE_POLICIES_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <icv/counts.h>
#include <icv/encoding.h>
#include <icv/flags.h>

#include "engine_output.h"
#include "icv_assert.h"

namespace icv_engine {

// The engine's own prefixes of hex text, as UCS-4 values, and its digits.
constexpr uint32_t ENGINE_ILLEGAL_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D}; // IL--
constexpr uint32_t ENGINE_NON_ID_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};  // NI--
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
// One byte as hex text: the four prefix characters and two digits.
constexpr size_t HEX_GROUP_LEN = 6;
// The transliteration library writes at most 8 UCS-4 values.
constexpr size_t TRANSLIT_AREA = 8;

// A character handed to a policy: its bytes (for hex text) and, for the
// non-identical policy, its UCS-4 form.
struct unplain {
    const unsigned char *bytes;
    size_t nbytes;
    const uint32_t *ucs4;
    size_t ucs4_len;
};

inline uint32_t one_inc(conv_state *st, uint32_t ucs4) {
    uint32_t inc = 0;
    int len = from_ucs4(st, &inc, &ucs4, 4);
    ICV_ASSERT(len == sizeof(unsigned));
    return inc;
}

// The bytes a replacement renders: the record's saved bytes where it has
// any, else the character's own.
inline void rendered_bytes(const conv_state *st, const unsigned char **bytes,
                           size_t *nbytes) {
    if (st->num_saved_bytes != 0) {
        *bytes = st->saved_bytes;
        *nbytes = st->num_saved_bytes;
    }
}

// Fills the list with one hex group per byte: the prefix, then the high
// and the low digit. The saved bytes of the record, when it has any, are
// rendered in place of the character's own.
inline void replace_with_hex_string(conv_state *st, const uint32_t *prefix,
                             const unsigned char *bytes, size_t nbytes,
                             out_list *list) {
    uint32_t pre[4];
    for (int i = 0; i < 4; ++i)
        pre[i] = one_inc(st, prefix[i]);
    rendered_bytes(st, &bytes, &nbytes);
    // 21 bytes fill the list; no reader reports that many for a character.
    ICV_ASSERT(nbytes * HEX_GROUP_LEN <= MAX_OUT_INCS);
    list->len = 0;
    for (size_t b = 0; b < nbytes; ++b) {
        for (int i = 0; i < 4; ++i)
            list->push(pre[i]);
        list->push(one_inc(
            st, static_cast<unsigned char>(HEX_DIGITS[bytes[b] >> 4])));
        list->push(one_inc(
            st, static_cast<unsigned char>(HEX_DIGITS[bytes[b] & 0xF])));
    }
}

// The to-encoding's replacement characters into the list. For an illegal
// character each value goes through the to-encoding's ucs4_to_inc; for a
// non-identical one the values are taken as incs as they stand. The
// encodings here give "?" either way.
inline void replacement_chars(conv_state *st, bool through_ucs4_to_inc, out_list *list) {
    const encoding_desc *to = st->to_enc;
    size_t count = to->non_id_chars_len / 4;
    ICV_ASSERT(count <= MAX_OUT_INCS);
    list->len = 0;
    for (size_t k = 0; k < count; ++k) {
        uint32_t v = to->non_id_chars[k];
        uint32_t inc = v; // the value doubles as the inc if the slot stores none
        if (through_ucs4_to_inc)
            (void)from_ucs4(st, &inc, &v, 4);
        list->push(inc);
    }
}

// What a policy made of a character: a kind of <icv/counts.h>, or
// FATE_NONE when it did not handle it.
constexpr int FATE_NONE = -1;

// The longest text one replacement form writes for a character: an escape
// of 10 characters for each of its UCS-4 values, or 4 for each byte.
constexpr size_t FORM_TEXT_MAX = 96;
static_assert(FORM_TEXT_MAX <= MAX_OUT_INCS);

// ASCII text gathered for the list, then converted as a whole.
struct form_text {
    char c[FORM_TEXT_MAX];
    size_t len = 0;

    void add(const char *s) {
        while (*s != '\0')
            put(*s++);
    }
    void put(char ch) {
        ICV_ASSERT(len < FORM_TEXT_MAX);
        c[len++] = ch;
    }
    void decimal(uint32_t v) {
        char d[10];
        size_t k = 0;
        do {
            d[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (k > 0)
            put(d[--k]);
    }
    void hex(uint32_t v, int digits) {
        static constexpr char LOWER[] = "0123456789abcdef";
        for (int i = digits - 1; i >= 0; --i)
            put(LOWER[(v >> (4 * i)) & 0xF]);
    }
};

// The text into the list as the to-encoding's incs; false, the list
// unusable, where the to-encoding lacks one of its characters.
inline bool text_to_list(conv_state *st, const form_text &t, out_list *list) {
    list->len = 0;
    for (size_t i = 0; i < t.len; ++i) {
        uint32_t ucs4 = static_cast<unsigned char>(t.c[i]);
        uint32_t inc = 0;
        if (from_ucs4(st, &inc, &ucs4, 4) != sizeof(uint32_t))
            return false;
        list->push(inc);
    }
    return true;
}

// "&#65533;" for an illegal sequence, "&#N;" per value of a character.
inline bool character_reference(conv_state *st, const unplain &c, bool illegal,
                                out_list *list) {
    form_text t;
    if (illegal) {
        t.add("&#65533;");
    } else {
        for (size_t k = 0; k < c.ucs4_len / 4; ++k) {
            t.add("&#");
            t.decimal(c.ucs4[k]);
            t.put(';');
        }
    }
    return text_to_list(st, t, list);
}

// "\xHH" per byte of an illegal sequence; per value of a character "\xHH",
// "\uXXXX" or "\UXXXXXXXX" by its size, as Python's backslashreplace.
inline bool backslash_escape(conv_state *st, const unplain &c, bool illegal,
                             out_list *list) {
    form_text t;
    if (illegal) {
        const unsigned char *bytes = c.bytes;
        size_t nbytes = c.nbytes;
        rendered_bytes(st, &bytes, &nbytes);
        ICV_ASSERT(nbytes * 4 <= FORM_TEXT_MAX);
        for (size_t b = 0; b < nbytes; ++b) {
            t.add("\\x");
            t.hex(bytes[b], 2);
        }
    } else {
        ICV_ASSERT(c.ucs4_len / 4 * 10 <= FORM_TEXT_MAX);
        for (size_t k = 0; k < c.ucs4_len / 4; ++k) {
            uint32_t v = c.ucs4[k];
            t.add(v < 0x100 ? "\\x" : v < 0x10000 ? "\\u" : "\\U");
            t.hex(v, v < 0x100 ? 2 : v < 0x10000 ? 4 : 8);
        }
    }
    return text_to_list(st, t, list);
}

// The fate of a handled illegal character, errnum 0 and the list holding
// its replacement; FATE_NONE when no flag applies: a character that the
// reader rejected keeps the reader's errnum, one without a UCS-4 value
// gets EILSEQ.
inline int illegal_policy(conv_state *st, const unplain &c, bool from_read,
                          out_list *list) {
    uint32_t flags = st->flags;
    int fate = FATE_NONE;
    if (flags & ICV_ILLEGAL_DISCARD) {
        list->len = 0;
        fate = ICV_COUNT_ILLEGAL_DISCARDED;
    } else if (flags & ICV_REPLACE_INVALID) {
        replacement_chars(st, true, list);
        fate = ICV_COUNT_ILLEGAL_REPLACED;
    } else if (flags & ICV_ILLEGAL_REPLACE_HEX) {
        replace_with_hex_string(st, ENGINE_ILLEGAL_PREFIX, c.bytes, c.nbytes,
                                   list);
        fate = ICV_COUNT_ILLEGAL_HEX;
    } else if ((flags & ICV_ILLEGAL_REPLACE_NCR) && character_reference(st, c, true, list)) {
        fate = ICV_COUNT_ILLEGAL_NCR;
    } else if ((flags & ICV_ILLEGAL_REPLACE_ESCAPE) && backslash_escape(st, c, true, list)) {
        fate = ICV_COUNT_ILLEGAL_ESCAPED;
    } else {
        list->len = 0;
        if (!from_read)
            st->errnum = EILSEQ;
        return FATE_NONE;
    }
    st->errnum = 0;
    return fate;
}

// Offers the character to the transliteration library; false (the list
// unusable) when the library declines or says something we cannot write.
inline bool try_transliterate(conv_state *st, const unplain &c, out_list *list) {
    uint32_t area[TRANSLIT_AREA];
    // Preset to an impossible length, so that a library that reports
    // success without storing one falls back to the replacement.
    size_t out_len = static_cast<size_t>(-1);
    if (st->transliterate(area, &out_len, c.ucs4, c.ucs4_len) == 0)
        return false;
    // The library is outside code: a length that is not whole values within
    // the area would make us read past it.
    if (out_len % 4 != 0 || out_len > sizeof(area))
        return false;
    list->len = 0;
    size_t pos = 0, remaining = out_len;
    while (remaining > 0) {
        int r = from_ucs4(st, &list->incs[list->count()], &area[pos / 4],
                               remaining);
        if (r <= 0)
            return false;
        size_t used = static_cast<size_t>(r);
        pos += used & ~size_t{3};
        remaining = used >= remaining ? 0 : remaining - used;
        list->len += 4;
    }
    return true;
}

// The fate of a character without an equivalent. Without a flag it writes
// the to-encoding's replacement as it stands; FATE_NONE, errnum EILSEQ
// and nothing in the list when ICV_NON_ID_STOP stops the call at it, where
// `may_stop` allows (the flush writes what it holds whatever the flags).
inline int non_identical_policy(conv_state *st, const unplain &c, out_list *list,
                                bool may_stop = true) {
    uint32_t flags = st->flags;
    if (flags & ICV_NON_ID_DISCARD) {
        list->len = 0;
        return ICV_COUNT_NON_ID_DISCARDED;
    }
    if (flags & ICV_NON_ID_REPLACE_HEX) {
        replace_with_hex_string(st, ENGINE_NON_ID_PREFIX, c.bytes, c.nbytes,
                                   list);
        return ICV_COUNT_NON_ID_HEX;
    }
    if ((flags & ICV_NON_ID_REPLACE_NCR) && character_reference(st, c, false, list))
        return ICV_COUNT_NON_ID_NCR;
    if ((flags & ICV_NON_ID_REPLACE_ESCAPE) && backslash_escape(st, c, false, list))
        return ICV_COUNT_NON_ID_ESCAPED;
    if ((flags & ICV_TRANSLITERATE) && st->transliterate != nullptr &&
        c.ucs4_len != 0 && try_transliterate(st, c, list))
        return ICV_COUNT_NON_ID_TRANSLITERATED;
    if ((flags & ICV_NON_ID_STOP) && may_stop) {
        list->len = 0;
        st->errnum = EILSEQ;
        return FATE_NONE;
    }
    replacement_chars(st, false, list);
    return ICV_COUNT_NON_ID_REPLACED;
}

} // namespace icv_engine

#endif
