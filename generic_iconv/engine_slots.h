/* How the loop reaches the two encodings of a record: the slots. The loop
 * is a template over a slots type, so that one loop serves every record
 * through the descriptors (`dynamic_slots`) and a module's own pair with
 * both encodings known at compile time (`unit_pair`, in unit_pair.h), where
 * every call inlines and absent slots cost nothing.
 *
 * A slots type S provides, all static:
 *   read(st, in, left, &inc)          the from-encoding's reader (process
 *                                     code form when st->from_wchar)
 *   write(st, inc, out, room)         the to-encoding's writer
 *   inc_to_ucs4(st, ucs4, &len, inc)  from-encoding inc to UCS-4
 *   ucs4_to_inc(st, &inc, ucs4, len)  UCS-4 to a to-encoding inc
 *   hex_to_int(st, inc)               from-encoding hex digit value
 *   checkpoint_from(st), rollback_from(st), checkpoint_to(st),
 *   rollback_to(st)                   the encodings' private-data
 *                                     checkpoints, where they have them
 *   same_encoding(st)                 whether both sides are one descriptor
 *   known_compose(st)                 whether the record's composition
 *                                     table is one the slots know, so that
 *                                     the lean instance may compose with it
 * and may provide
 *   bulk(st, &in, &left, &out, &room) converts a run of plain characters
 *                                     several at a time (see unit_pair.h)
 *   match_known_table(st, buf, n)     compose_match over a known table
 */
#ifndef ICV_ENGINE_SLOTS_H
#define ICV_ENGINE_SLOTS_H

#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>

namespace icv_engine {

struct dynamic_slots {
    static int read(conv_state *st, const char *in, size_t left,
                    uint32_t *inc) {
        return st->from_wchar ? st->from_enc->read_wchar(st, in, left, inc)
                              : st->from_enc->read_char(st, in, left, inc);
    }
    static int write(conv_state *st, uint32_t inc, char *out, size_t left) {
        return st->to_wchar ? st->to_enc->output_wchar(st, inc, out, left)
                            : st->to_enc->output_char(st, inc, out, left);
    }
    static int inc_to_ucs4(conv_state *st, uint32_t *ucs4, size_t *len,
                           uint32_t inc) {
        return st->from_enc->inc_to_ucs4(ucs4, len, inc);
    }
    static int ucs4_to_inc(conv_state *st, uint32_t *inc, const uint32_t *ucs4,
                           size_t len) {
        return st->to_enc->ucs4_to_inc(inc, ucs4, len);
    }
    static int hex_to_int(conv_state *st, uint32_t inc) {
        return st->from_enc->hex_to_int(inc);
    }
    static void checkpoint_from(conv_state *st) {
        if (st->from_enc->save_udata)
            st->from_enc->save_udata(st->from_enc_udata);
    }
    static void rollback_from(conv_state *st) {
        if (st->from_enc->restore_udata)
            st->from_enc->restore_udata(st->from_enc_udata);
    }
    static void checkpoint_to(conv_state *st) {
        if (st->to_enc->save_udata)
            st->to_enc->save_udata(st->to_enc_udata);
    }
    static void rollback_to(conv_state *st) {
        if (st->to_enc->restore_udata)
            st->to_enc->restore_udata(st->to_enc_udata);
    }
    static bool same_encoding(conv_state *st) {
        return st->from_enc == st->to_enc;
    }
    static bool known_compose(const conv_state *) { return false; }
};

} // namespace icv_engine

#endif
