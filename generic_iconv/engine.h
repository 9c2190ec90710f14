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
 * engine_restore.h, engine_compose.h and engine_jamo.h, and what the
 * conversion counts of itself in engine_count.h. */
#ifndef ICV_ENGINE_H
#define ICV_ENGINE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>
#include <icv/flags.h>

#include "engine_bulk.h"
#include "engine_compose.h"
#include "engine_count.h"
#include "engine_jamo.h"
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

// The input of this call ends the text: a one-shot string, or the caller
// said so.
inline bool text_ends(const conv_state *st) { return st->via_iconvstr || st->end_of_input; }

// One character as the read stage of a step found it.
struct read_char_result {
    uint32_t inc = INC_NONE;
    int err = 0;                        // the reader's errnum
    size_t n = 0;                       // input bytes the step consumes
    const unsigned char *bytes = nullptr; // its bytes, for hex text and the count
    size_t nbytes = 0;
    size_t held_used = 0;               // held composition characters it takes
    size_t held_bytes = 0;              // their bytes, consumed by earlier calls
    uint32_t syllable = 0;              // composed jamo: converted in place of inc
    int sequence = FATE_NONE;           // the count of a composed sequence
};

// What became of one character.
struct char_fate {
    int policy = FATE_NONE;    // the kind its policy gave it, if one did
    bool illegal = false;      // illegal input, not a character
    bool hangul_block = false; // U+3400-U+3D2D written as a syllable
};

// Whether a character of U+3400-U+3D2D written plainly became a Hangul
// syllable: the to-encoding gives the first of the block the inc of the
// first syllable.
inline bool written_as_hangul(conv_state *st, uint32_t u) {
    if (u - 0x3400 > 0x3D2D - 0x3400)
        return false;
    uint32_t first = 0x3400, ga = SYLLABLE_FIRST, first_inc = 0, ga_inc = 0;
    return from_ucs4(st, &first_inc, &first, 4) > 0 && from_ucs4(st, &ga_inc, &ga, 4) > 0 &&
           first_inc == ga_inc;
}

// Converts one character into the output list, or hands it to a policy.
// False when the call must stop (errnum says why). `may_stop`: whether
// ICV_NON_ID_STOP may stop it (not at the flush).
inline bool convert(conv_state *st, const read_char_result &c, out_list *list,
                    char_fate *fate, bool may_stop = true) {
    uint32_t ucs4[MAX_UCS4];
    size_t ucs4_len = 0;
    unplain u{c.bytes, c.nbytes, ucs4, 0};
    if (st->inc_converter != nullptr) {
        int r = st->inc_converter(list->incs, c.inc);
        if (r > 0) {
            list->len = 4;
            return true;
        }
        if (r < 0) {
            fate->illegal = true;
            fate->policy = illegal_policy(st, u, false, list);
            return fate->policy != FATE_NONE;
        }
        (void)to_ucs4(st, ucs4, &ucs4_len, c.inc);
        u.ucs4_len = ucs4_len;
        fate->policy = non_identical_policy(st, u, list, may_stop);
        return fate->policy != FATE_NONE;
    }
    if (c.syllable != 0) {
        ucs4[0] = c.syllable;
        ucs4_len = 4;
    } else if (to_ucs4(st, ucs4, &ucs4_len, c.inc) <= 0) {
        fate->illegal = true;
        fate->policy = illegal_policy(st, u, false, list);
        return fate->policy != FATE_NONE;
    }
    int m = from_ucs4(st, list->incs, ucs4, ucs4_len);
    if (m > 0) {
        size_t len = static_cast<size_t>(m) & ~size_t{3};
        list->len = len > sizeof(list->incs) ? sizeof(list->incs) : len;
        fate->hangul_block = written_as_hangul(st, ucs4[0]);
        return true;
    }
    u.ucs4_len = ucs4_len;
    fate->policy = non_identical_policy(st, u, list, may_stop);
    return fate->policy != FATE_NONE;
}

// Counts a character (or an illegal sequence) whose output was written,
// its first byte at input offset `at`.
inline void count_character(conv_state *st, const read_char_result &c, const char_fate &f,
                            uint64_t at) {
    if (f.illegal) {
        count_one(st, f.policy, c.nbytes, at);
        return;
    }
    count_characters(st, 1, c.nbytes, at);
    if (f.policy != FATE_NONE)
        count_one(st, f.policy, c.nbytes, at);
    if (c.sequence != FATE_NONE)
        count_one(st, c.sequence, c.nbytes, at);
    if (f.hangul_block)
        count_one(st, ICV_COUNT_HANGUL_BLOCK, c.nbytes, at);
}

// The read stage of a step that composes (with the record's table, or
// jamo): the character, or held characters (comp.kind says).
inline void read_composing(conv_state *st, table_search how, const char *in, size_t left,
                           bool ended, held_view held, composed *comp, read_char_result *c) {
    if (composes(st)) {
        *comp = compose_read(st, how, held, in, left, ended);
        if (comp->sequence)
            c->sequence = ICV_COUNT_TABLE_COMPOSED;
    } else {
        c->syllable = jamo_read(st, held, in, left, ended, *comp);
        if (c->syllable != 0)
            c->sequence = ICV_COUNT_JAMO_COMPOSED;
    }
    c->inc = comp->inc;
    c->err = comp->err;
    c->n = comp->n;
    c->bytes = comp->own_bytes ? comp->bytes : reinterpret_cast<const unsigned char *>(in);
    c->nbytes = comp->nbytes;
    c->held_used = comp->held_used;
    for (size_t i = 0; i < comp->held_used; ++i)
        c->held_bytes += held.len(i);
}

enum class step_end { next, stop };

// One step at the input position, which is st->counts.offset in the
// input. `jamo`: the call composes jamo.
inline step_end step(conv_state *st, table_search how, bool jamo, char **inbuf,
                     size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const char *in = *inbuf;
    size_t left = *inbytesleft;
    checkpoint_from(st);
    if (st->num_pending_chars != 0 && !(st->flags & RESTORE_MASK)) {
        // Held hex characters go out before anything read after them, also
        // when the restore flags were switched off.
        if (!release_held_text(st, st->num_pending_chars, outbuf, outbytesleft))
            return step_end::stop;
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
    if (composes(st) || jamo || holds_jamo(st)) {
        read_composing(st, how, in, left, false, held_view{st, 0}, &comp, &c);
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
            note_stop(st, ICV_STOP_INCOMPLETE, *inbytesleft, 0);
            return step_end::stop;
        }
    } else {
        int r = read_one(st, in, left, &c.inc);
        c.err = st->errnum;
        c.n = r > 0 ? static_cast<size_t>(r) : 0;
        c.bytes = reinterpret_cast<const unsigned char *>(in);
        c.nbytes = c.n;
    }

    out_list list;
    char_fate fate;
    bool rest_illegal = false; // the text ends inside a character
    if (c.err != 0) {
        rest_illegal = c.err == EINVAL && text_ends(st);
        if (c.err != EILSEQ && !rest_illegal) {
            if (c.err == EINVAL)
                note_stop(st, ICV_STOP_INCOMPLETE, left, 0);
            return step_end::stop;
        }
        if (rest_illegal) {
            // All the bytes left are the illegal sequence.
            c.bytes = reinterpret_cast<const unsigned char *>(in);
            c.nbytes = left;
        }
        fate.illegal = true;
        fate.policy = illegal_policy(st, unplain{c.bytes, c.nbytes, nullptr, 0}, true, &list);
        if (fate.policy == FATE_NONE) {
            note_stop(st, rest_illegal ? ICV_STOP_INCOMPLETE : ICV_STOP_ILLEGAL, c.nbytes, 0);
            return step_end::stop;
        }
    } else if (c.inc == 0 && st->via_iconvstr) {
        // The string ends in front of its NUL, or the NUL is skipped.
        if (!(st->flags & ICV_IGNORE_NUL))
            return step_end::stop;
    } else if (c.inc == INC_NONE) {
        st->none_bytes += c.n;
        *inbuf += c.n;
        *inbytesleft -= c.n;
        return step_end::next;
    } else if (same_encoding(st)) {
        list.push(c.inc);
    } else if (!convert(st, c, &list, &fate)) {
        note_stop(st, fate.illegal ? ICV_STOP_ILLEGAL : ICV_STOP_NON_IDENTICAL,
                  c.nbytes - c.held_bytes, c.held_bytes);
        return step_end::stop;
    }

    if (!output_incs(st, list, outbuf, outbytesleft))
        return step_end::stop;

    count_character(st, c, fate, st->counts.offset - c.held_bytes);
    if (!fate.illegal && fate.policy != FATE_NONE)
        st->non_identical_count += c.nbytes;
    size_t n = c.n;
    if (rest_illegal) {
        ICV_ASSERT(text_ends(st));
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
    note_stop(st, ICV_STOP_NONE, 0, 0);
    table_search how;
    if (composes(st))
        how = table_search::for_record(st, from);
    const bool jamo = jamo_composes(st);
    const bulk_stage bulk = bulk_stage::for_call(st, from, to, how.known != nullptr, jamo);
    bulk_ahead ahead;
    // The offset of the input position, kept in the record at every step.
    const char *start = *inbuf;
    const uint64_t base = st->counts.offset;
    auto offset_of = [&](const char *p) { return base + static_cast<uint64_t>(p - start); };
    // With the end of the text said, held characters are settled even when
    // no input is left.
    while (*inbytesleft != 0 || (st->end_of_input && st->num_pending_incs != 0)) {
        // Characters held by composition come before the input.
        if (bulk.on() && st->num_pending_incs == 0) {
            const char *before = *inbuf;
            size_t chars = run_bulk(st, bulk, ahead, inbuf, inbytesleft, outbuf, outbytesleft);
            if (*inbuf != before) {
                st->num_saved_bytes = 0;
                count_characters(st, chars, static_cast<uint64_t>(*inbuf - before),
                                 offset_of(before));
            }
            if (*inbytesleft == 0)
                break;
        }
        st->counts.offset = offset_of(*inbuf);
        if (step(st, how, jamo, inbuf, inbytesleft, outbuf, outbytesleft) == step_end::stop)
            break;
    }
    st->counts.offset = offset_of(*inbuf);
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

// The flush's share of composition (the table's, or jamo): the held
// characters settled with the stream ended, converted and written as one
// list, all or nothing, and then counted. False on E2BIG, with them still
// held.
inline bool flush_held(conv_state *st, const icv_unit *from, char **outbuf,
                       size_t *outbytesleft) {
    struct piece {
        read_char_result c;
        char_fate fate;
    };
    piece pieces[MAX_HELD];
    size_t npieces = 0;
    out_list all;
    table_search how;
    if (composes(st))
        how = table_search::for_record(st, from);
    uint64_t held_bytes = 0;
    for (size_t i = 0; i < st->num_pending_incs; ++i)
        held_bytes += held_view{st, 0}.len(i);
    for (size_t first = 0; first < st->num_pending_incs;) {
        composed comp;
        piece &p = pieces[npieces++];
        read_composing(st, how, nullptr, 0, true, held_view{st, first}, &comp, &p.c);
        ICV_ASSERT(comp.kind == composed::character && comp.held_used > 0);
        out_list part;
        if (same_encoding(st)) {
            part.push(p.c.inc);
        } else {
            bool handled = convert(st, p.c, &part, &p.fate, false);
            // Held characters and composed codes always have a value.
            ICV_ASSERT(handled);
        }
        for (size_t i = 0; i < part.count(); ++i)
            all.push(part.incs[i]);
        first += comp.held_used;
    }
    if (!output_incs(st, all, outbuf, outbytesleft))
        return false;
    uint64_t at = st->counts.offset - held_bytes;
    for (size_t i = 0; i < npieces; ++i) {
        count_character(st, pieces[i].c, pieces[i].fate, at);
        at += pieces[i].c.nbytes;
    }
    st->num_pending_incs = 0;
    return true;
}

} // namespace icv_engine

#endif
