/* The state of a Unicode form whose byte order may be fixed or given by a
 * byte-order mark at the very start of the text (UTF-16 and UTF-32, each in
 * three forms). Included by UTF-16.h and UTF-32.h; each keeps its own copy. */
#ifndef ICV_BYTE_ORDER_H
#define ICV_BYTE_ORDER_H

#include <cstdint>

#include <icv/encoding.h>

#include "encoding_common.h"
#include "ucs_common.h"
#include "unit.h"

namespace {

// The three forms of each: little- or big-endian, or, unmarked in the name
// (UTF-16, UTF-32), read big-endian unless a mark at the very start says
// otherwise (the mark is consumed) and written with a mark, then
// little-endian. The fixed-order forms drop a mark of their own order at
// the very start and write none.
enum class form_order { little, big, marked };

// One side's state, with the checkpoint the engine takes before a step and
// returns to when it reads ahead and rolls back, so that a character read
// again finds the state it found the first time. The reader uses at_start
// and (marked form only) little_endian, the writer bom_written (marked
// form only).
struct order_state {
    bool at_start;      // nothing read since open or the last reset
    bool little_endian; // byte order of marked input, once at_start is false
    bool bom_written;   // marked output has its mark
};
struct order_udata {
    order_state now;
    order_state saved;
};

inline int init_order_udata(void **udata) {
    auto *u = udata_block<order_udata>(udata);
    if (u == nullptr)
        return -1;
    u->now = order_state{true, false, false};
    u->saved = u->now;
    return 1;
}

inline void save_order_udata(void *udata) {
    auto *u = static_cast<order_udata *>(udata);
    u->saved = u->now;
}

inline void restore_order_udata(void *udata) {
    auto *u = static_cast<order_udata *>(udata);
    u->now = u->saved;
}

inline order_state &reader_state(conv_state *st) {
    return static_cast<order_udata *>(st->from_enc_udata)->now;
}
inline order_state &writer_state(conv_state *st) {
    return static_cast<order_udata *>(st->to_enc_udata)->now;
}

// The byte order of the reader's unit at the input position, as_le and
// as_be being the unit read in either order. True when it is the mark at
// the very start of the marked form, which gives the order and is
// consumed; the reader then stores nothing else.
template <form_order F>
inline bool order_of_unit(order_state &s, uint32_t as_le, uint32_t as_be, bool *little) {
    *little = F == form_order::little;
    if constexpr (F == form_order::marked) {
        if (!s.at_start) {
            *little = s.little_endian;
        } else if (as_le == 0xFEFF || as_be == 0xFEFF) {
            s.little_endian = as_le == 0xFEFF;
            s.at_start = false;
            return true;
        }
    }
    return false;
}

// The reader's state once it has read a unit (whether or not it was a
// character): past the start, and the marked form's order fixed as the
// one the unit was read in (big-endian, there having been no mark).
template <form_order F> inline void settle_order(order_state &s, bool little) {
    if (F == form_order::marked && s.at_start)
        s.little_endian = little;
    s.at_start = false;
}

// The descriptor of a form with this state: its reader and writer, and the
// conversions to and from UCS-4 of every Unicode form.
constexpr encoding_desc order_form_descriptor(
    int (*read)(conv_state *, const char *, size_t, uint32_t *),
    int (*write)(conv_state *, uint32_t, char *, size_t)) {
    return {
        ICV_UNICODE_REPLACEMENT_SLOTS,
        .init_udata = init_order_udata,
        .save_udata = save_order_udata,
        .restore_udata = restore_order_udata,
        .read_char = read,
        .read_wchar = nullptr,
        .output_char = write,
        .output_wchar = nullptr,
        .output_reset = nullptr,
        .inc_to_ucs4 = scalar_inc_to_ucs4,
        .ucs4_to_inc = ucs4_to_scalar_inc,
    };
}

// The byte order of the reader's runs, or false when the first character
// has not had its step yet (the mark and the order are the step's).
template <form_order F> bool reader_order(const conv_state *st, bool *little) {
    const order_state &s = static_cast<const order_udata *>(st->from_enc_udata)->now;
    *little = F == form_order::marked ? s.little_endian : F == form_order::little;
    return !s.at_start;
}

// The writer's runs wait for the marked form's mark, which the first step
// writes.
template <form_order F> bool writer_ready(const conv_state *st) {
    if constexpr (F == form_order::marked)
        return static_cast<const order_udata *>(st->to_enc_udata)->now.bom_written;
    return true;
}

// The record of a form with this state, from its bulk converters in each
// byte order (Runs::narrow<Little>, widen, decode and encode, which take
// the input in bytes, and Runs::width, the bytes of a unit): the reader's
// runs wait for the first step and run in the order it found, the
// writer's wait for the marked form's mark.
template <form_order F, class Runs> struct order_form_runs {
    static size_t narrow(conv_state *st, const unsigned char *in, size_t left, char *out,
                         size_t room) {
        bool little = false;
        if (!reader_order<F>(st, &little))
            return 0;
        return little ? Runs::template narrow<true>(in, left, out, room)
                      : Runs::template narrow<false>(in, left, out, room);
    }
    static size_t widen(conv_state *st, const unsigned char *in, size_t left, char *out,
                        size_t room, size_t *written) {
        *written = 0;
        if (!writer_ready<F>(st))
            return 0;
        return Runs::template widen<F != form_order::big>(in, left, out, room, written);
    }
    static size_t decode(conv_state *st, const unsigned char *in, size_t left,
                         uint32_t *ucs4, uint8_t *len, size_t max) {
        bool little = false;
        if (!reader_order<F>(st, &little))
            return 0;
        return little ? Runs::template decode<true>(in, left, ucs4, len, max)
                      : Runs::template decode<false>(in, left, ucs4, len, max);
    }
    static size_t encode(conv_state *st, const uint32_t *ucs4, size_t n, char *out,
                         size_t room, size_t *written) {
        *written = 0;
        if (!writer_ready<F>(st))
            return 0;
        return Runs::template encode<F != form_order::big>(ucs4, n, out, room, written);
    }
};

template <form_order F, class Runs>
constexpr icv_unit order_form_record(const encoding_desc *desc) {
    using R = order_form_runs<F, Runs>;
    return {
        .desc = desc,
        .decode_run = R::decode,
        .encode_run = R::encode,
        .narrow_ascii = R::narrow,
        .widen_ascii = R::widen,
        .ascii_width = Runs::width,
    };
}

} // namespace

#endif
