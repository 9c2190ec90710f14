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
 * The loop is a template over the slots that reach the encodings
 * (engine_slots.h) and over what the record may need. The `lean` instance
 * serves plain conversion, and lets the slots convert runs of plain
 * characters in bulk at the top of the loop; the `full` instance adds hex
 * restore, held characters, composition, the one-shot string rules, a
 * direct converter and identical encodings. The record picks the instance
 * at the start of each call. What follows reads top-down: the call, the
 * step, the conversion of one character; the stages they use are in
 * engine_output.h, engine_policies.h, engine_restore.h and
 * engine_compose.h. */
#ifndef ICV_ENGINE_H
#define ICV_ENGINE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>
#include <icv/flags.h>

#include "engine_compose.h"
#include "engine_output.h"
#include "engine_policies.h"
#include "engine_restore.h"
#include "engine_slots.h"
#include "icv_assert.h"

namespace icv_engine {

template <class S> constexpr bool has_bulk = requires(conv_state *st, char **p, size_t *n) {
    S::bulk(st, p, n, p, n);
};

// Whether the record needs more than plain conversion this call.
// Composition with a table the slots know stays lean.
template <class S> bool needs_full(const conv_state *st) {
    bool composing = st->compose_items != nullptr || st->num_pending_incs != 0;
    return (st->flags & RESTORE_MASK) != 0 || st->num_pending_chars != 0 ||
           (composing && !S::known_compose(st)) ||
           st->inc_converter != nullptr || st->via_iconvstr != 0 ||
           S::same_encoding(const_cast<conv_state *>(st));
}

template <class S, bool Full> bool composes(const conv_state *st) {
    return (Full || S::known_compose(st)) && st->compose_items != nullptr &&
           st->compose_mode == ICV_COMPOSE_ON_INPUT;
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
template <class S, bool Full>
bool convert(conv_state *st, const read_char_result &c, out_list *list,
             bool *counted) {
    uint32_t ucs4[MAX_UCS4];
    size_t ucs4_len = 0;
    unplain u{c.bytes, c.nbytes, ucs4, 0};
    if constexpr (Full) {
        if (st->inc_converter != nullptr) {
            int r = st->inc_converter(list->incs, c.inc);
            if (r > 0) {
                list->len = 4;
                return true;
            }
            if (r < 0)
                return illegal_policy<S>(st, u, false, list);
            (void)S::inc_to_ucs4(st, ucs4, &ucs4_len, c.inc);
            u.ucs4_len = ucs4_len;
            *counted = true;
            non_identical_policy<S>(st, u, list);
            return true;
        }
    }
    if (S::inc_to_ucs4(st, ucs4, &ucs4_len, c.inc) <= 0)
        return illegal_policy<S>(st, u, false, list);
    int m = S::ucs4_to_inc(st, list->incs, ucs4, ucs4_len);
    if (m > 0) {
        size_t len = static_cast<size_t>(m) & ~size_t{3};
        list->len = len > sizeof(list->incs) ? sizeof(list->incs) : len;
        return true;
    }
    u.ucs4_len = ucs4_len;
    *counted = true;
    non_identical_policy<S>(st, u, list);
    return true;
}

template <class S, bool Full> struct loop {
    enum class step_end { next, stop };

    static size_t call(conv_state *st, char **inbuf, size_t *inbytesleft,
                       char **outbuf, size_t *outbytesleft) {
        st->non_identical_count = 0;
        st->errnum = 0;
        errno = 0;
        table_search how;
        if (composes<S, Full>(st) && !S::known_compose(st))
            how = table_search::for_record(st);
        while (*inbytesleft != 0) {
            if constexpr (!Full && has_bulk<S>) {
                // Characters held by composition come before the input.
                if (st->num_pending_incs == 0) {
                    const char *before = *inbuf;
                    S::bulk(st, inbuf, inbytesleft, outbuf, outbytesleft);
                    if (*inbuf != before)
                        st->num_saved_bytes = 0;
                    if (*inbytesleft == 0)
                        break;
                }
            }
            if (step(st, how, inbuf, inbytesleft, outbuf, outbytesleft) ==
                step_end::stop)
                break;
        }
        if (st->errnum != 0) {
            // Back to the checkpoint in front of the character that failed.
            S::rollback_from(st);
            errno = st->errnum;
            return static_cast<size_t>(-1);
        }
        // A transliteration library may have touched errno on the way.
        errno = 0;
        return st->non_identical_count;
    }

    static step_end step(conv_state *st, table_search how, char **inbuf,
                         size_t *inbytesleft, char **outbuf,
                         size_t *outbytesleft) {
        const char *in = *inbuf;
        size_t left = *inbytesleft;
        S::checkpoint_from(st);
        if constexpr (Full) {
            if (st->num_pending_chars != 0 && !(st->flags & RESTORE_MASK)) {
                // Held hex characters go out before anything read after
                // them, also when the restore flags were switched off.
                if (!output_held_text<S>(st, st->pending_chars,
                                         st->num_pending_chars, outbuf,
                                         outbytesleft))
                    return step_end::stop;
                st->num_pending_chars = 0;
            }
            // Characters held by composition come first: hex restore looks
            // again once they are decided.
            if ((st->flags & RESTORE_MASK) && st->num_pending_incs == 0) {
                switch (hex_restore<S>(st, inbuf, inbytesleft, outbuf,
                                       outbytesleft)) {
                case restore_end::done:
                    return step_end::next;
                case restore_end::end_call:
                    return step_end::stop;
                case restore_end::plain_read:
                    break;
                }
            }
        }

        read_char_result c;
        composed comp;
        if (composes<S, Full>(st)) {
            comp = compose_read<S>(st, how, held_view{st, 0}, in, left, false);
            if (comp.kind == composed::held) {
                // Consumed, nothing written; the checkpoint moves behind the
                // held characters.
                S::checkpoint_from(st);
                *inbuf += comp.n;
                *inbytesleft -= comp.n;
                return step_end::next;
            }
            if (comp.kind == composed::held_cut) {
                // The checkpoint moves behind the held characters, so that
                // stopping does not undo what reading them did.
                S::checkpoint_from(st);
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
            int r = S::read(st, in, left, &c.inc);
            c.err = st->errnum;
            c.n = r > 0 ? static_cast<size_t>(r) : 0;
            c.bytes = reinterpret_cast<const unsigned char *>(in);
            c.nbytes = c.n;
        }

        out_list list;
        bool counted = false;
        bool rest_illegal = false; // a one-shot string ends inside a character
        if (c.err != 0) {
            bool einval_illegal = Full && c.err == EINVAL && st->via_iconvstr;
            if (c.err != EILSEQ && !einval_illegal)
                return step_end::stop;
            rest_illegal = einval_illegal;
            unplain u{c.bytes, c.nbytes, nullptr, 0};
            if (!illegal_policy<S>(st, u, true, &list))
                return step_end::stop;
        } else if (Full && c.inc == 0 && st->via_iconvstr) {
            // The string ends in front of its NUL, or the NUL is skipped.
            if (!(st->flags & ICV_IGNORE_NUL))
                return step_end::stop;
        } else if (c.inc == INC_NONE) {
            *inbuf += c.n;
            *inbytesleft -= c.n;
            return step_end::next;
        } else if (Full && S::same_encoding(st)) {
            list.push(c.inc);
        } else if (!convert<S, Full>(st, c, &list, &counted)) {
            return step_end::stop;
        }

        if (!output_incs<S>(st, list, outbuf, outbytesleft))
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
};

// A conversion call (input present) on any record.
template <class S>
size_t convert_call(conv_state *st, char **inbuf, size_t *inbytesleft,
                    char **outbuf, size_t *outbytesleft) {
    if (needs_full<S>(st))
        return loop<S, true>::call(st, inbuf, inbytesleft, outbuf,
                                   outbytesleft);
    return loop<S, false>::call(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

// The flush's share of composition: the held characters matched with the
// stream ended, converted and written as one list, all or nothing. False on
// E2BIG, with them still held.
template <class S>
bool flush_held_composition(conv_state *st, char **outbuf,
                            size_t *outbytesleft) {
    out_list all;
    table_search how = table_search::for_record(st);
    for (size_t first = 0; first < st->num_pending_incs;) {
        composed comp =
            compose_read<S>(st, how, held_view{st, first}, nullptr, 0, true);
        ICV_ASSERT(comp.kind == composed::character && comp.held_used > 0);
        read_char_result c;
        c.inc = comp.inc;
        c.bytes = comp.bytes;
        c.nbytes = comp.nbytes;
        out_list part;
        if (S::same_encoding(st)) {
            part.push(c.inc);
        } else {
            bool counted = false;
            bool handled = convert<S, true>(st, c, &part, &counted);
            // Held characters and composed codes always have a value.
            ICV_ASSERT(handled);
        }
        for (size_t i = 0; i < part.count(); ++i)
            all.push(part.incs[i]);
        first += comp.held_used;
    }
    if (!output_incs<S>(st, all, outbuf, outbytesleft))
        return false;
    st->num_pending_incs = 0;
    return true;
}

} // namespace icv_engine

#endif
