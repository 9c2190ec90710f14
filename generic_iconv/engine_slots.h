/* How the loop reaches the two encodings of a record: through the slots of
 * their descriptors, the optional ones tested before each call, and the
 * process-code forms where the record asks for them. */
#ifndef ICV_ENGINE_SLOTS_H
#define ICV_ENGINE_SLOTS_H

#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>

namespace icv_engine {

inline int read_one(conv_state *st, const char *in, size_t left, uint32_t *inc) {
    return st->from_wchar ? st->from_enc->read_wchar(st, in, left, inc)
                          : st->from_enc->read_char(st, in, left, inc);
}

inline int write_one(conv_state *st, uint32_t inc, char *out, size_t left) {
    return st->to_wchar ? st->to_enc->output_wchar(st, inc, out, left)
                        : st->to_enc->output_char(st, inc, out, left);
}

// The from-encoding's inc to UCS-4, and UCS-4 to the to-encoding's inc.
inline int to_ucs4(conv_state *st, uint32_t *ucs4, size_t *len, uint32_t inc) {
    return st->from_enc->inc_to_ucs4(ucs4, len, inc);
}

inline int from_ucs4(conv_state *st, uint32_t *inc, const uint32_t *ucs4, size_t len) {
    return st->to_enc->ucs4_to_inc(inc, ucs4, len);
}

inline int hex_value(conv_state *st, uint32_t inc) { return st->from_enc->hex_to_int(inc); }

// The encodings' private-data checkpoints, where they have them.
inline void checkpoint_from(conv_state *st) {
    if (st->from_enc->save_udata)
        st->from_enc->save_udata(st->from_enc_udata);
}
inline void rollback_from(conv_state *st) {
    if (st->from_enc->restore_udata)
        st->from_enc->restore_udata(st->from_enc_udata);
}
inline void checkpoint_to(conv_state *st) {
    if (st->to_enc->save_udata)
        st->to_enc->save_udata(st->to_enc_udata);
}
inline void rollback_to(conv_state *st) {
    if (st->to_enc->restore_udata)
        st->to_enc->restore_udata(st->to_enc_udata);
}

inline bool same_encoding(const conv_state *st) { return st->from_enc == st->to_enc; }

} // namespace icv_engine

#endif
