/* Composition on input: a table ties short sequences of from-encoding
 * characters to single codes, which then convert like any character.
 *
 * A sequence may be cut by the end of a call's input. Its characters are
 * then consumed and held in the record (`pending_incs`, with each one's
 * length and bytes in `saved_bytes`, slot i at byte 8 i: the length, then
 * up to seven bytes), and the next call goes on as if they stood in front
 * of its input. Matching always runs over that joined stream, so a text
 * composes, converts and counts the same however it is cut:
 *   - from the first character, read while the first table entry (in
 *     table order) that is at least as long and begins with what was read
 *     is longer than what was read;
 *   - an entry exactly as long as what was read composes it, unless its
 *     code has no value (then nothing is composed);
 *   - no entry, or a read that yields no character: the first character
 *     converts alone, and the next step starts matching at the one after;
 *   - the input used up while an entry still goes on: the characters are
 *     held; the input ending inside a character there: the characters
 *     before it are held and the call stops with EINVAL at the cut one,
 *     which the caller hands in again with the rest of it;
 *   - a character without a value (or longer than a slot) takes no part in
 *     a sequence: it ends the search as a read error does, so that no held
 *     character can end a later call with an error the caller could not
 *     skip.
 * At the flush the held characters go through the same matching with the
 * stream ended, and through the ordinary conversion and policies. */
#ifndef ICV_ENGINE_COMPOSE_H
#define ICV_ENGINE_COMPOSE_H

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <icv/encoding.h>

#include "engine_output.h"
#include "icv_assert.h"
#include "unit.h"

namespace icv_engine {

constexpr size_t MAX_COMPOSE_LEN = 4;
constexpr size_t MAX_HELD = MAX_COMPOSE_LEN - 1;
constexpr size_t HELD_SLOT = 8;
constexpr size_t HELD_MAX_BYTES = HELD_SLOT - 1;
static_assert(MAX_HELD * HELD_SLOT <= sizeof(conv_state::saved_bytes));

// Index of the first entry at least buf_len long that begins with buf, or
// -1.
inline long compose_match(const uint32_t *buf, size_t buf_len,
                          const compose_item *comp, size_t comp_len) {
    ICV_ASSERT(buf_len && comp_len && buf);
    for (size_t i = 0; i < comp_len; ++i) {
        if (comp[i].length < buf_len)
            continue;
        bool same = true;
        for (size_t k = 0; k < buf_len && same; ++k)
            same = comp[i].sequence[k] == buf[k];
        if (same)
            return static_cast<long>(i);
    }
    return -1;
}

// Whether the table can be searched by halving: every entry of one length,
// and the entries in strictly ascending order of their sequences. Then the
// first entry in table order that begins with a prefix is the first in
// sorted order, and a search finds it among thousands of entries, where a
// scan would read them all for every character. Checked once per call on
// the record's table as it is then.
inline bool halvable(const compose_item *t, size_t n) {
    if (n < 2)
        return false;
    const uint64_t len = t[0].length;
    if (len == 0 || len > 4)
        return false;
    for (size_t i = 1; i < n; ++i) {
        if (t[i].length != len)
            return false;
        const uint32_t *a = t[i - 1].sequence, *b = t[i].sequence;
        size_t k = 0;
        while (k < len && a[k] == b[k])
            ++k;
        if (k == len || a[k] > b[k])
            return false;
    }
    return true;
}

// compose_match over a table that halvable() accepts.
inline long compose_match_halving(const uint32_t *buf, size_t buf_len,
                                  const compose_item *comp, size_t comp_len) {
    ICV_ASSERT(buf_len && comp_len && buf);
    if (buf_len > comp[0].length)
        return -1;
    // The first entry whose first buf_len values are not below buf.
    size_t lo = 0, hi = comp_len;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        size_t k = 0;
        while (k < buf_len && comp[mid].sequence[k] == buf[k])
            ++k;
        if (k < buf_len && comp[mid].sequence[k] < buf[k])
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == comp_len)
        return -1;
    for (size_t k = 0; k < buf_len; ++k)
        if (comp[lo].sequence[k] != buf[k])
            return -1;
    return static_cast<long>(lo);
}

// The tables the units install are read-only data, the same on every
// record that has one: whether one can be halved is settled at the first
// call that searches it, where a caller's own table, which may change
// between calls, is checked at each (the 11,172 entries of the 8-byte
// Hangul form take some 20 microseconds). A unit's table is noted when a
// record opens with it; a few such tables are remembered, the first ones
// noted, and any other is checked as a caller's.
struct unit_table {
    std::atomic<const compose_item *> items{nullptr};
    std::atomic<size_t> count{0};
    std::atomic<int> halving{-1}; // not settled yet
};
constexpr size_t NOTED_TABLES = 4;
inline unit_table noted_tables[NOTED_TABLES];

// Until its count is stored, calls check a table as any other.
inline void note_unit_table(const compose_item *items, size_t count) {
    for (unit_table &u : noted_tables) {
        const compose_item *seen = nullptr;
        if (u.items.compare_exchange_strong(seen, items)) {
            u.count.store(count, std::memory_order_release);
            return;
        }
        if (seen == items)
            return;
    }
}

// How a call matches the record's table: with the from-unit's own match
// when the record composes with that unit's table (its arithmetic gives
// the index a search in table order gives), else by halving where the
// table allows it, else entry by entry.
struct table_search {
    long (*known)(const uint32_t *buf, size_t count) = nullptr;
    bool halving = false; // the table passed halvable() at the call's start

    static table_search for_record(const conv_state *st, const icv_unit *from) {
        table_search t;
        if (from != nullptr && from->compose_match != nullptr &&
            st->compose_items == from->compose_items &&
            st->num_compose_items == from->num_compose_items) {
            t.known = from->compose_match;
            return t;
        }
        for (unit_table &u : noted_tables) {
            const compose_item *items = u.items.load(std::memory_order_acquire);
            if (items == nullptr)
                break;
            size_t count = u.count.load(std::memory_order_acquire);
            if (st->compose_items != items || st->num_compose_items > count)
                continue;
            int h = u.halving.load(std::memory_order_relaxed);
            if (h < 0) {
                h = halvable(items, count);
                u.halving.store(h, std::memory_order_relaxed);
            }
            // Any two or more leading entries of a halvable table are one.
            t.halving = h == 1 && st->num_compose_items >= 2;
            return t;
        }
        t.halving = halvable(st->compose_items, st->num_compose_items);
        return t;
    }
};

// compose_match over the record's table, as the call's search says.
inline long match_table(const conv_state *st, table_search how, const uint32_t *buf,
                        size_t count) {
    if (how.known != nullptr)
        return how.known(buf, count);
    if (how.halving)
        return compose_match_halving(buf, count, st->compose_items,
                                     st->num_compose_items);
    return compose_match(buf, count, st->compose_items, st->num_compose_items);
}

// The characters held from earlier calls, from index `first` on.
struct held_view {
    const conv_state *st;
    size_t first;

    size_t count() const { return st->num_pending_incs - first; }
    uint32_t inc(size_t i) const { return st->pending_incs[first + i]; }
    size_t len(size_t i) const {
        return st->saved_bytes[HELD_SLOT * (first + i)];
    }
    const unsigned char *bytes(size_t i) const {
        return &st->saved_bytes[HELD_SLOT * (first + i) + 1];
    }
};

// Drops the first k held characters.
inline void drop_held(conv_state *st, size_t k) {
    size_t left = st->num_pending_incs - k;
    std::memmove(st->pending_incs, st->pending_incs + k, left * 4);
    std::memmove(st->saved_bytes, st->saved_bytes + HELD_SLOT * k,
                 left * HELD_SLOT);
    st->num_pending_incs = left;
}

// What the read stage of a composing step yields.
struct composed {
    enum kind_t {
        character, // a character (composed or not) for the step to convert
        held,      // the input used up inside a sequence: all of it held
        held_cut,  // a character cut by the end of the input inside a
                   // sequence: what came before it held, EINVAL at it
    } kind = character;
    uint32_t inc = INC_NONE; // the character, or the composed code
    int err = 0;             // the reader's errnum for a character of the input
    size_t n = 0;            // input bytes the step consumes
    size_t held_used = 0;    // held characters it takes, dropped once written
    bool sequence = false;   // a sequence composed into one code
    // Its bytes, for hex text and the count: the first nbytes of the input
    // at the step's position, or, when held characters take part, a copy.
    bool own_bytes = false;
    unsigned char bytes[64];
    size_t nbytes = 0;
};

// Holds buf[h..count), read from the input at in with their lengths, after
// the h characters held already.
inline void hold_read(conv_state *st, const char *in, const uint32_t *buf,
                      const size_t *lens, size_t h, size_t count) {
    const char *p = in;
    for (size_t i = h; i < count; ++i) {
        unsigned char *slot = &st->saved_bytes[HELD_SLOT * i];
        slot[0] = static_cast<unsigned char>(lens[i]);
        std::memcpy(slot + 1, p, lens[i]);
        st->pending_incs[i] = buf[i];
        p += lens[i];
    }
    st->num_pending_incs = count;
}

// The step takes the first `take` characters, the held ones first and then
// the input's at in (their lengths in lens): the input bytes it consumes,
// and a copy of all their bytes.
inline void take_bytes(composed *r, held_view held, const char *in, const size_t *lens,
                       size_t take) {
    const size_t h = held.count();
    r->own_bytes = true;
    r->n = 0;
    r->nbytes = 0;
    const char *p = in;
    for (size_t i = 0; i < take; ++i) {
        const unsigned char *src;
        if (i < h) {
            src = held.bytes(i);
        } else {
            src = reinterpret_cast<const unsigned char *>(p);
            p += lens[i];
            r->n += lens[i];
        }
        ICV_ASSERT(r->nbytes + lens[i] <= sizeof r->bytes);
        std::memcpy(r->bytes + r->nbytes, src, lens[i]);
        r->nbytes += lens[i];
    }
}

// Reads a character through the table at in/left, with the held characters
// in front of it; `ended`: no input will follow (the flush, or a one-shot
// string). The from-encoding's private data are left as after the
// character: the caller took the checkpoint in front of it.
//
// A character without a value, or longer than a slot, takes no part in a
// sequence: it ends the search as a read error would. So every character
// that is held has a value, and none can end a later call with an error
// the caller could not skip.
inline composed compose_read(conv_state *st, table_search how, held_view held,
                      const char *in, size_t left, bool ended) {
    composed r;
    const size_t h = held.count();
    uint32_t buf[MAX_COMPOSE_LEN];
    size_t lens[MAX_COMPOSE_LEN];
    size_t count = 0;
    const char *pos = in;
    size_t rest = left;
    int first_err = 0;
    size_t first_n = 0;
    uint32_t first_inc = INC_NONE;
    bool read_ahead = false; // input read past the first character
    enum { none, alone, compose, used_up, cut } decision = none;
    size_t composed_len = 0;
    uint32_t code = 0;
    const bool more_to_come = !ended && !st->via_iconvstr && !st->end_of_input;

    while (decision == none) {
        uint32_t inc;
        size_t n;
        if (count < h) {
            inc = held.inc(count);
            n = held.len(count);
        } else if (rest == 0) {
            decision = used_up;
            break;
        } else {
            inc = INC_NONE;
            int got = read_one(st, pos, rest, &inc);
            n = got > 0 ? static_cast<size_t>(got) : 0;
            if (count == 0) {
                first_err = st->errnum;
                first_n = n;
                first_inc = inc;
            } else {
                read_ahead = true;
            }
            if (st->errnum == EINVAL && count > 0 && more_to_come) {
                st->errnum = 0;
                decision = cut;
                break;
            }
            bool takes_part = st->errnum == 0 && inc != INC_NONE && n != 0 &&
                              n <= HELD_MAX_BYTES && convertible(st, inc);
            if (!takes_part) {
                if (count == 0)
                    break; // the plain read's result: handled as usual
                st->errnum = 0;
                decision = alone;
                break;
            }
            pos += n;
            rest -= n;
        }
        buf[count] = inc;
        lens[count] = n;
        ++count;
        long m = match_table(st, how, buf, count);
        if (m < 0) {
            decision = alone;
        } else if (st->compose_items[m].length == count) {
            code = st->compose_items[m].code;
            if (convertible(st, code)) {
                decision = compose;
                composed_len = count;
            } else {
                decision = alone;
            }
        } else if (count == MAX_COMPOSE_LEN) {
            decision = alone;
        }
    }

    if (decision == none) {
        // The first character of the input could not be read, yields
        // nothing or has no value: the step handles it as the plain read
        // would.
        r.err = first_err;
        r.inc = first_inc;
        r.n = first_n;
        r.nbytes = first_n;
        return r;
    }
    if (decision == used_up && !more_to_come)
        decision = alone; // the text ends: no entry can go on
    if (decision == used_up || decision == cut) {
        // Hold what was read; the held characters keep their bytes. A cut
        // character is read again with the rest of it by the next call.
        hold_read(st, in, buf, lens, h, count);
        r.kind = decision == used_up ? composed::held : composed::held_cut;
        r.n = static_cast<size_t>(pos - in);
        return r;
    }

    size_t take = decision == compose ? composed_len : 1;
    if (decision == alone && read_ahead) {
        // Characters read after the first one are read again by the next
        // steps; undo what reading them did to the private data.
        rollback_from(st);
        if (h == 0) {
            uint32_t again = INC_NONE;
            (void)read_one(st, in, left, &again);
        }
    }
    r.inc = decision == compose ? code : buf[0];
    r.sequence = decision == compose;
    r.held_used = take < h ? take : h;
    if (h == 0) {
        for (size_t i = 0; i < take; ++i)
            r.n += lens[i];
        r.nbytes = r.n;
        return r;
    }
    take_bytes(&r, held, in, lens, take);
    return r;
}

} // namespace icv_engine

#endif
