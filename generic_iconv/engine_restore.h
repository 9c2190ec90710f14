/* Hex restore on input: while a restore flag is set, hex text that the
 * policies wrote ("IL--" or "NI--" and two hex digits per byte) is turned
 * back into the bytes it names, written straight to the output. The start
 * of such a sequence cut by the end of a call's input is consumed and held
 * in `pending_chars`; held characters that turn out not to begin a sequence
 * are released as text one at a time and matching resumes with the rest,
 * exactly as one call over the joined input would. */
#ifndef ICV_ENGINE_RESTORE_H
#define ICV_ENGINE_RESTORE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>
#include <icv/flags.h>

#include "engine_count.h"
#include "engine_output.h"
#include "engine_policies.h"
#include "icv_assert.h"

namespace icv_engine {

constexpr uint32_t RESTORE_MASK = ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX;

// Converts held characters as ordinary text and writes them, all or
// nothing.
inline bool output_held_text(conv_state *st, const uint32_t *held, size_t count,
                      char **outbuf, size_t *outbytesleft) {
    out_list list;
    for (size_t i = 0; i < count; ++i) {
        if (same_encoding(st))
            list.push(held[i]);
        else
            incs_to_incs(st, held[i], &list);
    }
    return output_incs(st, list, outbuf, outbytesleft);
}

// Input bytes of the first k held hex characters.
inline size_t held_text_bytes(const conv_state *st, size_t k) {
    size_t bytes = 0;
    for (size_t i = 0; i < k; ++i)
        bytes += st->pending_char_len[i];
    return bytes;
}

// Writes the first k held hex characters as text, counts them as
// characters and lets them go; false on E2BIG, with all of them still
// held. They are the last input bytes consumed, in front of the offset.
inline bool release_held_text(conv_state *st, size_t k, char **outbuf,
                              size_t *outbytesleft) {
    if (!output_held_text(st, st->pending_chars, k, outbuf, outbytesleft))
        return false;
    uint64_t at = st->counts.offset - held_text_bytes(st, st->num_pending_chars);
    for (size_t i = 0; i < k; ++i) {
        count_characters(st, 1, st->pending_char_len[i], at);
        at += st->pending_char_len[i];
    }
    size_t left = st->num_pending_chars - k;
    for (size_t i = 0; i < left; ++i) {
        st->pending_chars[i] = st->pending_chars[k + i];
        st->pending_char_len[i] = st->pending_char_len[k + i];
    }
    st->num_pending_chars = left;
    return true;
}

// Whether entry idx of a candidate sequence fits the prefix chosen by its
// first entry, or is a hex digit in the two digit places.
inline bool hex_entry_ok(conv_state *st, const uint32_t *seq, size_t idx) {
    const encoding_desc *from = st->from_enc;
    const uint32_t *prefix = nullptr;
    if ((st->flags & ICV_NON_ID_RESTORE_HEX) && seq[0] == from->non_id_prefix[0])
        prefix = from->non_id_prefix;
    if ((st->flags & ICV_ILLEGAL_RESTORE_HEX) && seq[0] == from->illegal_prefix[0])
        prefix = from->illegal_prefix;
    if (prefix == nullptr)
        return false;
    if (idx < 4)
        return seq[idx] == prefix[idx];
    return hex_value(st, seq[idx]) != -1;
}

enum class restore_end {
    plain_read, // no sequence here: read the character as usual
    done,       // a byte restored and written
    end_call,   // input used up inside a sequence, or E2BIG / EINVAL in errnum
};

inline restore_end hex_restore(conv_state *st, char **inbuf, size_t *inbytesleft,
                        char **outbuf, size_t *outbytesleft) {
    for (;;) {
        uint32_t seq[HEX_GROUP_LEN];
        uint8_t lens[HEX_GROUP_LEN];
        size_t count = st->num_pending_chars;
        for (size_t i = 0; i < count; ++i) {
            seq[i] = st->pending_chars[i];
            lens[i] = st->pending_char_len[i];
        }
        bool match = true;
        for (size_t i = 0; i < count && match; ++i)
            match = hex_entry_ok(st, seq, i);

        const char *pos = *inbuf;
        size_t left = *inbytesleft;
        bool cut_off = false;
        while (match && count < HEX_GROUP_LEN && left > 0) {
            uint32_t inc = INC_NONE;
            int n = read_one(st, pos, left, &inc);
            if (st->errnum == EINVAL && !st->via_iconvstr && !st->end_of_input &&
                count > 0) {
                cut_off = true;
                break;
            }
            if (st->errnum != 0 || n <= 0) {
                match = false;
                break;
            }
            seq[count] = inc;
            lens[count] = static_cast<uint8_t>(n);
            if (!hex_entry_ok(st, seq, count)) {
                match = false;
                break;
            }
            ++count;
            pos += n;
            left -= static_cast<size_t>(n);
        }

        if (match && count == HEX_GROUP_LEN) {
            if (*outbytesleft == 0) {
                rollback_from(st);
                st->errnum = E2BIG;
                return restore_end::end_call;
            }
            int i0 = hex_value(st, seq[4]);
            int i1 = hex_value(st, seq[5]);
            ICV_ASSERT(i0 != -1 && i1 != -1);
            **outbuf = static_cast<char>(i0 * 16 + i1);
            ++*outbuf;
            --*outbytesleft;
            size_t held = held_text_bytes(st, st->num_pending_chars);
            count_one(st, ICV_COUNT_HEX_RESTORED,
                      held + static_cast<size_t>(pos - *inbuf), st->counts.offset - held);
            *inbuf = const_cast<char *>(pos);
            *inbytesleft = left;
            st->num_pending_chars = 0;
            return restore_end::done;
        }
        if (match || cut_off) {
            // The input ends inside a possible sequence: hold what was
            // gathered. A character cut by the end of the buffer stops the
            // call with EINVAL at that character, so that the next call can
            // still complete the sequence; the checkpoint moves behind the
            // held characters, so that stopping does not undo them.
            ICV_ASSERT(cut_off || left == 0);
            for (size_t i = 0; i < count; ++i) {
                st->pending_chars[i] = seq[i];
                st->pending_char_len[i] = lens[i];
            }
            st->num_pending_chars = count;
            *inbuf = const_cast<char *>(pos);
            *inbytesleft = left;
            if (cut_off)
                checkpoint_from(st); // errnum stays EINVAL
            return restore_end::end_call;
        }

        // Mismatch.
        rollback_from(st);
        st->errnum = 0;
        if (st->num_pending_chars == 0)
            return restore_end::plain_read;
        if (!release_held_text(st, 1, outbuf, outbytesleft))
            return restore_end::end_call; // errnum is E2BIG
    }
}

} // namespace icv_engine

#endif
