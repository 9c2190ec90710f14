/* The loop's bulk stage: at the top of the loop, runs of plain characters
 * go through the two units' bulk converters, a run per call of them, and
 * whatever they leave takes a step. ASCII first, where one side's ASCII
 * characters are its own bytes and the other side converts them in one
 * pass; then the general run, the from-unit's decode_run into UCS-4 and
 * the to-unit's encode_run into bytes, a block at a time. */
#ifndef ICV_ENGINE_BULK_H
#define ICV_ENGINE_BULK_H

#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>
#include <icv/flags.h>

#include "unit.h"

namespace icv_engine {

// What the stage can run for a pair of records, settled once per call.
struct bulk_stage {
    const icv_unit *from = nullptr, *to = nullptr;
    bool narrow = false;  // the from-unit's ASCII into bytes the writer takes as such
    bool widen = false;   // bytes the reader takes as ASCII into the to-unit's
    bool general = false; // decode_run and encode_run
    bool jamo = false;    // runs stop where conjoining jamo could compose
    // What the reader decodes depends on the bytes alone (it reads no
    // shifts and nothing composes), so characters decoded past a step are
    // those it would decode again from the same place, and are kept.
    bool keep_ahead = false;

    bool on() const { return narrow || widen || general; }

    // The stage for a record converting between the two units' descriptors
    // in their byte forms: off (nothing) where the record needs more than
    // plain conversion, or composes with a table other than the from-unit's;
    // `jamo`: the call composes jamo.
    static bulk_stage for_call(const conv_state *st, const icv_unit *from,
                               const icv_unit *to, bool known_table, bool jamo) {
        bulk_stage b;
        if (from == nullptr || to == nullptr || st->from_enc == st->to_enc)
            return b;
        // Hex restore, held hex text, a direct converter and the one-shot
        // string rules are the steps'; so is composing with another table.
        // Held jamo are the steps' too, but only until they are settled:
        // the loop runs no stage while anything is held.
        bool composing = st->compose_items != nullptr;
        if ((st->flags & (ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX)) != 0 ||
            st->num_pending_chars != 0 || st->inc_converter != nullptr ||
            st->via_iconvstr != 0 || (composing && !known_table))
            return b;
        b.from = from;
        b.to = to;
        b.narrow = to->ascii_bytes && from->narrow_ascii != nullptr;
        b.widen = !b.narrow && from->ascii_bytes && to->widen_ascii != nullptr;
        b.general = from->decode_run != nullptr && to->encode_run != nullptr;
        b.jamo = jamo;
        b.keep_ahead = b.general && !from->runs_read_shifts && !jamo && !composing;
        return b;
    }
};

// Characters the general run decoded beyond the one that needed a step,
// kept for the stage's next run in the same call: where every few
// characters need a step (a policy's replacement), a block is decoded once
// and not again after each of them. Lives on the call's stack.
struct bulk_ahead {
    static constexpr size_t BLOCK = 255; // characters per round of the run
    uint32_t ucs4[BLOCK];
    uint8_t len[BLOCK];
    const unsigned char *at = nullptr; // input position of ucs4[first]
    size_t first = 0, n = 0;
    // Characters handed to the encoder at once: fewer after a step, so that
    // what it looks up past the next step is little, more again as runs
    // get through.
    size_t span = BLOCK;
};

// Converts as much of the input as the stage can, stopping in front of
// the first character that needs a step; the caller's pointers and counts
// move past what it converted. The number of characters converted.
size_t run_bulk(conv_state *st, const bulk_stage &b, bulk_ahead &ahead, char **inbuf,
                size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

} // namespace icv_engine

#endif
