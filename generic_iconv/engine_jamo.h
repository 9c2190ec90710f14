/* Conjoining jamo composed on the way to a code set that has none (every
 * Korean one), under ICV_COMPOSE_JAMO: a leading consonant L and a vowel
 * V, with or without a trailing consonant T, and a syllable without a
 * final (LV) followed by T, are read as the one syllable they compose to
 * (Unicode's arithmetic composition of Hangul syllables), which then
 * converts, or goes to the non-identical policy, as any syllable does.
 * Jamo that compose to nothing convert as they are.
 *
 * Composition takes the longest sequence: L V T, else L V; an L or an LV
 * syllable waits for what follows it. At the end of a call's input the
 * characters read so far are held in the record, as the composition table
 * holds its characters (`pending_incs`, their bytes in `saved_bytes`), and
 * the next call goes on as if they stood in front of its input; the flush,
 * or the end of the text, settles them. So the result does not depend on
 * where the input is cut.
 *
 * It is on where the from-encoding has conjoining jamo and the
 * to-encoding has none, as their own conversions from UCS-4 say, so that
 * the loop composes alike with and without the units' records; it is off
 * where a composition table composes the input, which holds characters in
 * the same fields (no unit that has such a table reads conjoining jamo). */
#ifndef ICV_ENGINE_JAMO_H
#define ICV_ENGINE_JAMO_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <icv/encoding.h>
#include <icv/flags.h>

#include "engine_compose.h"
#include "engine_output.h"
#include "icv_assert.h"

namespace icv_engine {

constexpr uint32_t JAMO_L_FIRST = 0x1100, JAMO_L_COUNT = 19;
constexpr uint32_t JAMO_V_FIRST = 0x1161, JAMO_V_COUNT = 21;
constexpr uint32_t JAMO_T_BASE = 0x11A7, JAMO_T_COUNT = 28; // T_BASE itself is no T
constexpr uint32_t SYLLABLE_FIRST = 0xAC00, SYLLABLE_COUNT = 11172;

constexpr bool jamo_l(uint32_t u) { return u - JAMO_L_FIRST < JAMO_L_COUNT; }
constexpr bool jamo_v(uint32_t u) { return u - JAMO_V_FIRST < JAMO_V_COUNT; }
constexpr bool jamo_t(uint32_t u) { return u - (JAMO_T_BASE + 1) < JAMO_T_COUNT - 1; }
constexpr bool syllable_lv(uint32_t u) {
    return u - SYLLABLE_FIRST < SYLLABLE_COUNT && (u - SYLLABLE_FIRST) % JAMO_T_COUNT == 0;
}
// What may begin a sequence, and what may stand right behind one in a run
// of the bulk stage: any conjoining jamo of the block.
constexpr bool jamo_start(uint32_t u) { return jamo_l(u) || syllable_lv(u); }
constexpr bool conjoining_jamo(uint32_t u) { return u - 0x1100 < 0x100; }

constexpr uint32_t compose_lv(uint32_t l, uint32_t v) {
    return SYLLABLE_FIRST + ((l - JAMO_L_FIRST) * JAMO_V_COUNT + (v - JAMO_V_FIRST)) * JAMO_T_COUNT;
}
constexpr uint32_t compose_lvt(uint32_t lv, uint32_t t) { return lv + (t - JAMO_T_BASE); }

static_assert(compose_lv(0x1112, 0x1161) == 0xD558);                   // 하
static_assert(compose_lvt(compose_lv(0x1112, 0x1161), 0x11AB) == 0xD55C); // 한
static_assert(compose_lvt(compose_lv(0x1112, 0x1175), 0x11C2) == 0xD7A3); // the last
static_assert(syllable_lv(0xAC00) && !syllable_lv(0xAC01) && !syllable_lv(0xD7A4));
static_assert(jamo_t(0x11A8) && jamo_t(0x11C2) && !jamo_t(0x11A7) && !jamo_t(0x11C3));

// Whether the call composes: the flag, no composition table, no direct
// converter, and jamo on the reading side only.
inline bool jamo_composes(conv_state *st) {
    if (!(st->flags & ICV_COMPOSE_JAMO) || st->inc_converter != nullptr ||
        st->from_enc == st->to_enc ||
        (st->compose_items != nullptr && st->compose_mode == ICV_COMPOSE_ON_INPUT))
        return false;
    const uint32_t l = JAMO_L_FIRST;
    uint32_t inc = 0;
    return st->from_enc->ucs4_to_inc(&inc, &l, 4) > 0 &&
           st->to_enc->ucs4_to_inc(&inc, &l, 4) <= 0;
}

// Held jamo: characters held while no composition table composes.
inline bool holds_jamo(const conv_state *st) {
    return st->num_pending_incs != 0 &&
           !(st->compose_items != nullptr && st->compose_mode == ICV_COMPOSE_ON_INPUT);
}

// The first n values of a block that a bulk run may write: none from a
// conjoining jamo on, nor an LV syllable right in front of one or last in
// the block, where a trailing consonant could follow.
inline size_t jamo_free_prefix(const uint32_t *ucs4, size_t n) {
    size_t k = 0;
    while (k < n && !conjoining_jamo(ucs4[k]))
        ++k;
    if (k > 0 && syllable_lv(ucs4[k - 1]))
        --k;
    return k;
}

// Reads a character at in/left with the held jamo in front of it into r,
// in the shape the composition table's read gives (engine_compose.h);
// `ended`: no input will follow. The result: the UCS-4 value of the
// syllable composed, to be converted in place of r.inc, or 0. The
// from-encoding's private data are left as after the characters the step
// takes: the caller took the checkpoint in front of them.
inline uint32_t jamo_read(conv_state *st, held_view held, const char *in, size_t left,
                          bool ended, composed &r) {
    r = composed{};
    const size_t h = held.count();
    const bool more_to_come = !ended && !st->via_iconvstr && !st->end_of_input;
    uint32_t incs[3], ucs4[3];
    size_t lens[3];
    size_t count = 0;
    const char *pos = in;
    size_t rest = left;
    bool read_ahead = false;
    enum { plain, alone, lv, lvt, used_up, cut } decision = plain;

    // The next character, held or read: false when there is none to take
    // part (decision set).
    auto next = [&]() -> bool {
        uint32_t inc = INC_NONE;
        size_t n;
        size_t ulen = 0;
        if (count < h) {
            inc = held.inc(count);
            n = held.len(count);
            // Held characters had a value when they were read.
            int has_value = to_ucs4(st, &ucs4[count], &ulen, inc);
            ICV_ASSERT(has_value > 0);
        } else if (rest == 0) {
            decision = more_to_come ? used_up : alone;
            return false;
        } else {
            int got = read_one(st, pos, rest, &inc);
            n = got > 0 ? static_cast<size_t>(got) : 0;
            if (count == 0) {
                // The first character read is the step's in any case.
                r.err = st->errnum;
                r.inc = inc;
                r.n = n;
                r.nbytes = n;
            } else {
                read_ahead = true;
            }
            if (st->errnum == EINVAL && count > 0 && more_to_come) {
                st->errnum = 0;
                decision = cut;
                return false;
            }
            bool takes_part = st->errnum == 0 && inc != INC_NONE && n != 0 &&
                              n <= HELD_MAX_BYTES &&
                              to_ucs4(st, &ucs4[count], &ulen, inc) > 0;
            if (!takes_part) {
                if (count > 0) {
                    st->errnum = 0;
                    decision = alone;
                }
                return false; // the first: the step reads it as usual
            }
            pos += n;
            rest -= n;
        }
        incs[count] = inc;
        lens[count] = n;
        ++count;
        return true;
    };

    if (!next())
        return 0; // not read, or no value: as the plain read
    uint32_t syllable = 0;
    if (!jamo_start(ucs4[0])) {
        // Held characters always begin a sequence.
        ICV_ASSERT(h == 0);
        return 0; // read as usual
    }
    decision = alone;
    if (next()) {
        decision = alone;
        if (jamo_l(ucs4[0]) && jamo_v(ucs4[1])) {
            syllable = compose_lv(ucs4[0], ucs4[1]);
            decision = lv;
            if (next()) {
                decision = lv;
                if (jamo_t(ucs4[2])) {
                    syllable = compose_lvt(syllable, ucs4[2]);
                    decision = lvt;
                }
            } else if (decision == alone) {
                decision = lv;
            }
        } else if (syllable_lv(ucs4[0]) && jamo_t(ucs4[1])) {
            syllable = compose_lvt(ucs4[0], ucs4[1]);
            decision = lvt;
        }
    }
    if (decision == used_up || decision == cut) {
        hold_read(st, in, incs, lens, h, count);
        r.kind = decision == used_up ? composed::held : composed::held_cut;
        r.n = static_cast<size_t>(pos - in);
        return 0;
    }
    // The characters taken: one alone, two for L V or LV T, three for L V T.
    size_t take = decision == alone ? 1
                  : decision == lvt  ? (jamo_l(ucs4[0]) ? 3 : 2)
                                     : 2;
    ICV_ASSERT(take <= count);
    if (take < count && read_ahead) {
        // Characters read behind the ones taken are read again by the next
        // steps; the private data go back to where the step began and the
        // characters taken from the input are read again.
        rollback_from(st);
        const char *p = in;
        size_t l = left;
        for (size_t i = h; i < take; ++i) {
            uint32_t again = INC_NONE;
            (void)read_one(st, p, l, &again);
            p += lens[i];
            l -= lens[i];
        }
    }
    r.kind = composed::character;
    r.err = 0;
    r.inc = incs[0];
    r.held_used = take < h ? take : h;
    take_bytes(&r, held, in, lens, take);
    return decision == alone ? 0 : syllable;
}

} // namespace icv_engine

#endif
