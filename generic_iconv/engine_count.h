/* The conversion's report of itself (<icv/counts.h>): each kind counted
 * with its input bytes and the input offset of its first, and why the
 * last call stopped. The offset runs from the open (or the last reset of
 * the counts) over every byte a call consumed; characters held across
 * calls are counted when they are decided, at the offset of their first
 * byte. */
#ifndef ICV_ENGINE_COUNT_H
#define ICV_ENGINE_COUNT_H

#include <cstddef>
#include <cstdint>

#include <icv/counts.h>
#include <icv/encoding.h>

namespace icv_engine {

// One more of a kind, `bytes` long, its first byte at input offset `at`.
inline void count_one(conv_state *st, int kind, uint64_t bytes, uint64_t at) {
    icv_count &c = st->counts.kind[kind];
    if (c.n == 0)
        c.first = at;
    ++c.n;
    c.bytes += bytes;
}

// n more characters converted, `bytes` long, the first at `at`: a run's
// count, added once, or a character's. They take the bytes that were none
// in front of them (a run takes its shifts in its characters' lengths).
inline void count_characters(conv_state *st, uint64_t n, uint64_t bytes, uint64_t at) {
    icv_count &c = st->counts.kind[ICV_COUNT_CHARACTERS];
    if (n == 0)
        return;
    if (c.n == 0)
        c.first = at - st->none_bytes;
    c.n += n;
    c.bytes += bytes + st->none_bytes;
    st->none_bytes = 0;
}

inline void note_stop(conv_state *st, int32_t why, size_t length, size_t held) {
    st->counts.stop = why;
    st->counts.stop_length = static_cast<uint32_t>(length);
    st->counts.stop_held = static_cast<uint32_t>(held);
}

} // namespace icv_engine

#endif
