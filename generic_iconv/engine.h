/* The conversion loop, written once.
 *
 * A conversion call runs one step per character while input is left. A
 * step reads a character with the from-encoding's reader, converts its inc
 * through UCS-4 into the to-encoding's incs, hands it to a policy when it
 * cannot be converted plainly, writes the resulting list all or nothing,
 * and only then consumes the character's input. A step whose character
 * writes nothing (a dropped mark, a discarded character, the NUL that ends
 * a one-shot string) never needs output room: E2BIG means that a character
 * with output did not fit.
 *
 * Given the records of its two units (a module's call), the loop first
 * hands runs of plain characters to their bulk converters at its top
 * (engine_bulk.h), and a character they leave takes a step; without them
 * (_generic_iconv) every character takes one. What follows reads top-down:
 * the call, the step, the conversion of one character; the stages they use
 * are in engine_bulk.h, engine_output.h, engine_policies.h,
 * engine_restore.h and engine_compose.h. */
#ifndef ICV_ENGINE_H
#define ICV_ENGINE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>
#include <icv/flags.h>

#include "engine_bulk.h"
#include "engine_compose.h"
#include "engine_output.h"
#include "engine_policies.h"
#include "engine_restore.h"
#include "engine_slots.h"
#include "icv_assert.h"
#include "unit.h"

namespace icv_engine {

inline bool composes(const conv_state *st) {
    return st->compose_items != nullptr && st->compose_mode == ICV_COMPOSE_ON_INPUT;
}

// One character as the read stage of a step found it.
struct read_char_result {
    uint32_t inc = INC_NONE;
    int err = 0;                        // the reader's errnum
    size_t n = 0;                       // input bytes the step consumes
    const unsigned char *bytes = nullptr; // its bytes, for hex text and the count
    size_t nbytes = 0;
    size_t held_used = 0;               // held composition characters it takes
};

// Converts one character into the output list, or hands it to a policy.
// False when the call must stop (errnum says why); *counted when the
// character is non-identical, to be counted once its output is written.
inline bool convert(conv_state *st, const read_char_result &c, out_list *list,
                    bool *counted) {
    uint32_t ucs4[MAX_UCS4];
    size_t ucs4_len = 0;
    unplain u{c.bytes, c.nbytes, ucs4, 0};
    if (st->inc_converter != nullptr) {
        int r = st->inc_converter(list->incs, c.inc);
        if (r > 0) {
            list->len = 4;
            return true;
        }
        if (r < 0)
            return illegal_policy(st, u, false, list);
        (void)to_ucs4(st, ucs4, &ucs4_len, c.inc);
        u.ucs4_len = ucs4_len;
        *counted = true;
        non_identical_policy(st, u, list);
        return true;
    }
    if (to_ucs4(st, ucs4, &ucs4_len, c.inc) <= 0)
        return illegal_policy(st, u, false, list);
    int m = from_ucs4(st, list->incs, ucs4, ucs4_len);
    if (m > 0) {
        size_t len = static_cast<size_t>(m) & ~size_t{3};
        list->len = len > sizeof(list->incs) ? sizeof(list->incs) : len;
        return true;
    }
    u.ucs4_len = ucs4_len;
    *counted = true;
    non_identical_policy(st, u, list);
    return true;
}

enum class step_end { next, stop };

inline step_end step(conv_state *st, table_search how, char **inbuf,
                     size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const char *in = *inbuf;
    size_t left = *inbytesleft;
    checkpoint_from(st);
    if (st->num_pending_chars != 0 && !(st->flags & RESTORE_MASK)) {
        // Held hex characters go out before anything read after them, also
        // when the restore flags were switched off.
        if (!output_held_text(st, st->pending_chars, st->num_pending_chars,
                              outbuf, outbytesleft))
            return step_end::stop;
        st->num_pending_chars = 0;
    }
    // Characters held by composition come first: hex restore looks again
    // once they are decided.
    if ((st->flags & RESTORE_MASK) && st->num_pending_incs == 0) {
        switch (hex_restore(st, inbuf, inbytesleft, outbuf, outbytesleft)) {
        case restore_end::done:
            return step_end::next;
        case restore_end::end_call:
            return step_end::stop;
        case restore_end::plain_read:
            break;
        }
    }

    read_char_result c;
    composed comp; // c.bytes may point into it
    if (composes(st)) {
        comp = compose_read(st, how, held_view{st, 0}, in, left, false);
        if (comp.kind == composed::held) {
            // Consumed, nothing written; the checkpoint moves behind the
            // held characters.
            checkpoint_from(st);
            *inbuf += comp.n;
            *inbytesleft -= comp.n;
            return step_end::next;
        }
        if (comp.kind == composed::held_cut) {
            // The checkpoint moves behind the held characters, so that
            // stopping does not undo what reading them did.
            checkpoint_from(st);
            *inbuf += comp.n;
            *inbytesleft -= comp.n;
            st->errnum = EINVAL;
            return step_end::stop;
        }
        c.inc = comp.inc;
        c.err = comp.err;
        c.n = comp.n;
        c.bytes = comp.own_bytes ? comp.bytes
                                 : reinterpret_cast<const unsigned char *>(in);
        c.nbytes = comp.nbytes;
        c.held_used = comp.held_used;
    } else {
        int r = read_one(st, in, left, &c.inc);
        c.err = st->errnum;
        c.n = r > 0 ? static_cast<size_t>(r) : 0;
        c.bytes = reinterpret_cast<const unsigned char *>(in);
        c.nbytes = c.n;
    }

    out_list list;
    bool counted = false;
    bool rest_illegal = false; // a one-shot string ends inside a character
    if (c.err != 0) {
        bool einval_illegal = c.err == EINVAL && st->via_iconvstr;
        if (c.err != EILSEQ && !einval_illegal)
            return step_end::stop;
        rest_illegal = einval_illegal;
        unplain u{c.bytes, c.nbytes, nullptr, 0};
        if (!illegal_policy(st, u, true, &list))
            return step_end::stop;
    } else if (c.inc == 0 && st->via_iconvstr) {
        // The string ends in front of its NUL, or the NUL is skipped.
        if (!(st->flags & ICV_IGNORE_NUL))
            return step_end::stop;
    } else if (c.inc == INC_NONE) {
        *inbuf += c.n;
        *inbytesleft -= c.n;
        return step_end::next;
    } else if (same_encoding(st)) {
        list.push(c.inc);
    } else if (!convert(st, c, &list, &counted)) {
        return step_end::stop;
    }

    if (!output_incs(st, list, outbuf, outbytesleft))
        return step_end::stop;

    if (counted)
        st->non_identical_count += c.nbytes;
    size_t n = c.n;
    if (rest_illegal) {
        ICV_ASSERT(st->via_iconvstr);
        n = *inbytesleft;
    }
    st->num_saved_bytes = 0;
    if (c.held_used != 0)
        drop_held(st, c.held_used);
    *inbuf += n;
    *inbytesleft -= n;
    return step_end::next;
}

// A conversion call (input present). With the records of the record's two
// units, runs of plain characters go through their bulk converters first.
inline size_t convert_call(conv_state *st, const icv_unit *from, const icv_unit *to,
                           char **inbuf, size_t *inbytesleft, char **outbuf,
                           size_t *outbytesleft) {
    st->non_identical_count = 0;
    st->errnum = 0;
    errno = 0;
    table_search how;
    if (composes(st))
        how = table_search::for_record(st, from);
    const bulk_stage bulk = bulk_stage::for_call(st, from, to, how.known != nullptr);
    while (*inbytesleft != 0) {
        // Characters held by composition come before the input.
        if (bulk.on() && st->num_pending_incs == 0) {
            const char *before = *inbuf;
            run_bulk(st, bulk, inbuf, inbytesleft, outbuf, outbytesleft);
            if (*inbuf != before)
                st->num_saved_bytes = 0;
            if (*inbytesleft == 0)
                break;
        }
        if (step(st, how, inbuf, inbytesleft, outbuf, outbytesleft) == step_end::stop)
            break;
    }
    if (st->errnum != 0) {
        // Back to the checkpoint in front of the character that failed.
        rollback_from(st);
        errno = st->errnum;
        return static_cast<size_t>(-1);
    }
    // A transliteration library may have touched errno on the way.
    errno = 0;
    return st->non_identical_count;
}

// The flush's share of composition: the held characters matched with the
// stream ended, converted and written as one list, all or nothing. False on
// E2BIG, with them still held.
inline bool flush_held_composition(conv_state *st, const icv_unit *from, char **outbuf,
                                   size_t *outbytesleft) {
    out_list all;
    table_search how = table_search::for_record(st, from);
    for (size_t first = 0; first < st->num_pending_incs;) {
        composed comp = compose_read(st, how, held_view{st, first}, nullptr, 0, true);
        ICV_ASSERT(comp.kind == composed::character && comp.held_used > 0);
        read_char_result c;
        c.inc = comp.inc;
        c.bytes = comp.bytes;
        c.nbytes = comp.nbytes;
        out_list part;
        if (same_encoding(st)) {
            part.push(c.inc);
        } else {
            bool counted = false;
            bool handled = convert(st, c, &part, &counted);
            // Held characters and composed codes always have a value.
            ICV_ASSERT(handled);
        }
        for (size_t i = 0; i < part.count(); ++i)
            all.push(part.incs[i]);
        first += comp.held_used;
    }
    if (!output_incs(st, all, outbuf, outbytesleft))
        return false;
    st->num_pending_incs = 0;
    return true;
}

} // namespace icv_engine

#endif
