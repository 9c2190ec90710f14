/* The conversion engine, written once as a template over the way it reaches
 * the two encodings. `dynamic_slots` goes through the descriptors of the
 * record and serves every pair; a module may instantiate the same code with
 * slots known at compile time so that the compiler can inline them. Both
 * instantiations must behave identically: the tests run the same cases
 * through each. */
#ifndef ICV_ENGINE_H
#define ICV_ENGINE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <icv/encoding.h>
#include <icv/flags.h>

#include "icv_assert.h"

namespace icv_engine {

// "Consumed, nothing to output", and the first composite code.
constexpr uint32_t INC_NONE = ICV_INC_NONE;
constexpr uint32_t COMPOSITE_MIN = ICV_INC_COMPOSITE_MIN;

// One step writes at most this many incs, all or nothing (512 bytes).
constexpr size_t MAX_OUT_INCS = 128;
// A UCS-4 form of one character: the encodings here store one value.
constexpr size_t MAX_UCS4 = 8;
// Transliteration output area: 8 UCS-4 values.
constexpr size_t TRANSLIT_AREA = 8;
// Each byte rendered as hex text takes six incs ("IL--" and two digits).
constexpr size_t HEX_INCS_PER_BYTE = 6;

constexpr uint32_t RESTORE_MASK = ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX;

constexpr uint32_t ENGINE_ILLEGAL_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};
constexpr uint32_t ENGINE_NON_ID_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The output list of one step. Lengths are carried in bytes, as the slots
// report them.
struct out_list {
    uint32_t incs[MAX_OUT_INCS];
    size_t len; // bytes, a multiple of 4
};

// Reaches the encodings through the record's descriptors.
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
    static void save_from(conv_state *st) {
        if (st->from_enc->save_udata)
            st->from_enc->save_udata(st->from_enc_udata);
    }
    static void restore_from(conv_state *st) {
        if (st->from_enc->restore_udata)
            st->from_enc->restore_udata(st->from_enc_udata);
    }
    static void save_to(conv_state *st) {
        if (st->to_enc->save_udata)
            st->to_enc->save_udata(st->to_enc_udata);
    }
    static void restore_to(conv_state *st) {
        if (st->to_enc->restore_udata)
            st->to_enc->restore_udata(st->to_enc_udata);
    }
    static bool same_encoding(conv_state *st) {
        return st->from_enc == st->to_enc;
    }
};

template <class S> struct engine {
    // ---- output ---------------------------------------------------------

    // Writes one inc, expanding a composite code through the table when the
    // record asks for expansion. False when a writer refused (errnum says
    // why); the caller rolls the whole list back.
    static bool output_one(conv_state *st, uint32_t inc, char **outbuf,
                           size_t *outbytesleft) {
        if (inc >= COMPOSITE_MIN && st->compose_items != nullptr &&
            st->compose_mode == ICV_EXPAND_ON_OUTPUT) {
            const compose_item *item = nullptr;
            for (size_t i = 0; i < st->num_compose_items; ++i)
                if (st->compose_items[i].code == inc) {
                    item = &st->compose_items[i];
                    break;
                }
            if (item == nullptr)
                return true; // unknown composite codes are dropped
            ICV_ASSERT(item->length <= 4);
            for (uint64_t k = 0; k < item->length; ++k)
                if (!write_raw(st, item->sequence[k], outbuf, outbytesleft))
                    return false;
            return true;
        }
        return write_raw(st, inc, outbuf, outbytesleft);
    }

    static bool write_raw(conv_state *st, uint32_t inc, char **outbuf,
                          size_t *outbytesleft) {
        int n = S::write(st, inc, *outbuf, *outbytesleft);
        if (n <= 0) {
            // A writer that fails without saying why would otherwise let
            // the step consume its character with nothing written.
            if (st->errnum == 0)
                st->errnum = E2BIG;
            return false;
        }
        *outbuf += n;
        *outbytesleft -= static_cast<size_t>(n);
        return true;
    }

    // Writes a list all or nothing; on failure the output position and the
    // to-encoding's private data are as they were before the list.
    static bool output_incs(conv_state *st, const uint32_t *incs, size_t len,
                            char **outbuf, size_t *outbytesleft) {
        S::save_to(st);
        char *out0 = *outbuf;
        size_t room0 = *outbytesleft;
        for (size_t i = 0; i < len / 4; ++i) {
            if (!output_one(st, incs[i], outbuf, outbytesleft)) {
                *outbuf = out0;
                *outbytesleft = room0;
                S::restore_to(st);
                return false;
            }
        }
        return true;
    }

    // Appends the to-encoding incs of a from-encoding inc that was accepted
    // when it was read; a failure here is a broken invariant.
    static void incs_to_incs(conv_state *st, uint32_t inc, out_list *list) {
        int ret_len;
        if (st->inc_converter != nullptr) {
            ICV_ASSERT(list->len / 4 < MAX_OUT_INCS);
            ret_len = st->inc_converter(&list->incs[list->len / 4], inc);
            ICV_ASSERT(ret_len > 0);
            list->len += 4;
            return;
        }
        uint32_t ucs4[4];
        size_t ucs4_len = 0;
        ret_len = S::inc_to_ucs4(st, ucs4, &ucs4_len, inc);
        ICV_ASSERT(ret_len > 0);
        ICV_ASSERT(list->len / 4 < MAX_OUT_INCS);
        ret_len = S::ucs4_to_inc(st, &list->incs[list->len / 4], ucs4, ucs4_len);
        ICV_ASSERT(ret_len > 0);
        list->len += static_cast<size_t>(ret_len) & ~size_t{3};
    }

    // Converts held characters as ordinary text and writes them, all or
    // nothing.
    static bool output_held(conv_state *st, const uint32_t *held, size_t count,
                            char **outbuf, size_t *outbytesleft) {
        out_list list;
        list.len = 0;
        for (size_t i = 0; i < count; ++i) {
            if (S::same_encoding(st)) {
                list.incs[list.len / 4] = held[i];
                list.len += 4;
            } else {
                incs_to_incs(st, held[i], &list);
            }
        }
        return output_incs(st, list.incs, list.len, outbuf, outbytesleft);
    }

    // ---- policies ---------------------------------------------------------

    static uint32_t one_inc(conv_state *st, uint32_t ucs4) {
        uint32_t inc = 0;
        int len = S::ucs4_to_inc(st, &inc, &ucs4, 4);
        ICV_ASSERT(len == sizeof(unsigned));
        return inc;
    }

    static void replace_with_hex_string(conv_state *st, const uint32_t *prefix,
                                        const unsigned char *bytes,
                                        size_t nbytes, out_list *list) {
        uint32_t pre[4];
        for (int i = 0; i < 4; ++i)
            pre[i] = one_inc(st, prefix[i]);
        if (st->num_saved_bytes != 0) {
            bytes = st->saved_bytes;
            nbytes = st->num_saved_bytes;
        }
        // More than 21 bytes would not fit the list; no reader reports that.
        ICV_ASSERT(nbytes * HEX_INCS_PER_BYTE <= MAX_OUT_INCS);
        size_t k = 0;
        for (size_t b = 0; b < nbytes; ++b) {
            for (int i = 0; i < 4; ++i)
                list->incs[k++] = pre[i];
            list->incs[k++] = one_inc(
                st, static_cast<unsigned char>(HEX_DIGITS[bytes[b] >> 4]));
            list->incs[k++] = one_inc(
                st, static_cast<unsigned char>(HEX_DIGITS[bytes[b] & 0xF]));
        }
        list->len = k * 4;
    }

    // True when handled: errnum is 0 and the list holds the replacement.
    static bool illegal_policy(conv_state *st, const char *in, size_t n,
                               bool from_read, out_list *list) {
        uint32_t flags = st->flags;
        if (flags & ICV_ILLEGAL_DISCARD) {
            st->errnum = 0;
            list->len = 0;
            return true;
        }
        if (flags & ICV_REPLACE_INVALID) {
            const encoding_desc *to = st->to_enc;
            size_t count = to->non_id_chars_len / 4;
            ICV_ASSERT(count <= MAX_OUT_INCS);
            for (size_t k = 0; k < count; ++k) {
                uint32_t v = to->non_id_chars[k];
                // The value doubles as the inc if the slot stores nothing.
                list->incs[k] = v;
                (void)S::ucs4_to_inc(st, &list->incs[k], &v, 4);
            }
            list->len = count * 4;
            st->errnum = 0;
            return true;
        }
        if (flags & ICV_ILLEGAL_REPLACE_HEX) {
            replace_with_hex_string(st, ENGINE_ILLEGAL_PREFIX,
                                    reinterpret_cast<const unsigned char *>(in),
                                    n, list);
            st->errnum = 0;
            return true;
        }
        if (!from_read)
            st->errnum = EILSEQ;
        return false;
    }

    static void default_replacement(conv_state *st, out_list *list) {
        const encoding_desc *to = st->to_enc;
        size_t count = to->non_id_chars_len / 4;
        ICV_ASSERT(count <= MAX_OUT_INCS);
        for (size_t k = 0; k < count; ++k)
            list->incs[k] = to->non_id_chars[k];
        list->len = count * 4;
    }

    static bool try_transliterate(conv_state *st, const uint32_t *ucs4,
                                  size_t ucs4_len, out_list *list) {
        uint32_t area[TRANSLIT_AREA];
        // Preset to an impossible length, so that a library that reports
        // success without storing one falls back to the replacement.
        size_t out_len = static_cast<size_t>(-1);
        if (st->transliterate(area, &out_len, ucs4, ucs4_len) == 0)
            return false;
        // The library is outside code: a length that is not whole values
        // within the area would make us read past it.
        if (out_len % 4 != 0 || out_len > sizeof(area))
            return false;
        size_t pos = 0, remaining = out_len, k = 0;
        while (remaining > 0) {
            int r = S::ucs4_to_inc(st, &list->incs[k], &area[pos / 4], remaining);
            if (r <= 0)
                return false;
            size_t used = static_cast<size_t>(r);
            pos += used & ~size_t{3};
            remaining = used >= remaining ? 0 : remaining - used;
            ++k;
        }
        list->len = k * 4;
        return true;
    }

    static void non_identical_policy(conv_state *st, const char *in, size_t n,
                                     const uint32_t *ucs4, size_t ucs4_len,
                                     out_list *list) {
        uint32_t flags = st->flags;
        if (flags & ICV_NON_ID_DISCARD) {
            list->len = 0;
            return;
        }
        if (flags & ICV_NON_ID_REPLACE_HEX) {
            replace_with_hex_string(st, ENGINE_NON_ID_PREFIX,
                                    reinterpret_cast<const unsigned char *>(in),
                                    n, list);
            return;
        }
        if ((flags & ICV_TRANSLITERATE) && st->transliterate != nullptr &&
            ucs4_len != 0 && try_transliterate(st, ucs4, ucs4_len, list))
            return;
        default_replacement(st, list);
    }

    // ---- hex restore --------------------------------------------------------

    enum class pre_step { plain_read, done, end_call };

    // Whether entry idx of a candidate sequence fits the prefix chosen by
    // its first entry, or is a hex digit in positions 4 and 5.
    static bool hex_entry_ok(conv_state *st, const uint32_t *seq, size_t idx) {
        const encoding_desc *from = st->from_enc;
        const uint32_t *prefix = nullptr;
        if ((st->flags & ICV_NON_ID_RESTORE_HEX) &&
            seq[0] == from->non_id_prefix[0])
            prefix = from->non_id_prefix;
        if ((st->flags & ICV_ILLEGAL_RESTORE_HEX) &&
            seq[0] == from->illegal_prefix[0])
            prefix = from->illegal_prefix;
        if (prefix == nullptr)
            return false;
        if (idx < 4)
            return seq[idx] == prefix[idx];
        return S::hex_to_int(st, seq[idx]) != -1;
    }

    // Drops the first held character after writing it as text; false on
    // E2BIG, with nothing changed.
    static bool release_first_pending(conv_state *st, char **outbuf,
                                      size_t *outbytesleft) {
        if (!output_held(st, st->pending_chars, 1, outbuf, outbytesleft))
            return false;
        drop_first(st->pending_chars, &st->num_pending_chars);
        return true;
    }

    static void drop_first(uint32_t *held, size_t *count) {
        for (size_t i = 1; i < *count; ++i)
            held[i - 1] = held[i];
        --*count;
    }

    // Looks for "IL--xx" / "NI--xx" at the input position, continuing a
    // sequence held from an earlier call. The result never depends on where
    // the caller cut the input: held characters that turn out not to begin
    // a sequence are released one at a time, and matching resumes with the
    // rest, exactly as one call over the joined input would.
    static pre_step hex_restore(conv_state *st, char **inbuf,
                                size_t *inbytesleft, char **outbuf,
                                size_t *outbytesleft) {
        for (;;) {
            uint32_t seq[6];
            size_t count = st->num_pending_chars;
            for (size_t i = 0; i < count; ++i)
                seq[i] = st->pending_chars[i];
            bool match = true;
            for (size_t i = 0; i < count && match; ++i)
                match = hex_entry_ok(st, seq, i);

            const char *pos = *inbuf;
            size_t left = *inbytesleft;
            bool cut_off = false;
            while (match && count < 6 && left > 0) {
                uint32_t inc = INC_NONE;
                int n = S::read(st, pos, left, &inc);
                if (st->errnum == EINVAL && !st->via_iconvstr && count > 0) {
                    cut_off = true;
                    break;
                }
                if (st->errnum != 0 || n <= 0) {
                    match = false;
                    break;
                }
                seq[count] = inc;
                if (!hex_entry_ok(st, seq, count)) {
                    match = false;
                    break;
                }
                ++count;
                pos += n;
                left -= static_cast<size_t>(n);
            }

            if (match && count == 6) {
                if (*outbytesleft == 0) {
                    // Released text filled the output before the byte.
                    S::restore_from(st);
                    st->errnum = E2BIG;
                    return pre_step::end_call;
                }
                int i0 = S::hex_to_int(st, seq[4]);
                int i1 = S::hex_to_int(st, seq[5]);
                ICV_ASSERT(i0 != -1 && i1 != -1);
                **outbuf = static_cast<char>(i0 * 16 + i1);
                ++*outbuf;
                --*outbytesleft;
                *inbuf = const_cast<char *>(pos);
                *inbytesleft = left;
                st->num_pending_chars = 0;
                return pre_step::done;
            }
            if (match || cut_off) {
                // The input ends inside a possible sequence: hold what was
                // gathered. A character cut by the end of the buffer stops
                // the call with EINVAL at that character, so that the next
                // call can still complete the sequence.
                ICV_ASSERT(cut_off || left == 0);
                for (size_t i = 0; i < count; ++i)
                    st->pending_chars[i] = seq[i];
                st->num_pending_chars = count;
                *inbuf = const_cast<char *>(pos);
                *inbytesleft = left;
                return pre_step::end_call;
            }

            // Mismatch.
            S::restore_from(st);
            st->errnum = 0;
            if (st->num_pending_chars == 0)
                return pre_step::plain_read;
            if (!release_first_pending(st, outbuf, outbytesleft))
                return pre_step::end_call; // errnum is E2BIG
        }
    }

    // ---- composition ----------------------------------------------------------

    // Index of the first entry at least count long that begins with buf.
    static long compose_match(const uint32_t *buf, size_t buf_len,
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

    // What the read stage of a step yields. Changes to the held characters
    // wait until the step has written its output: a step that fails with
    // E2BIG must leave them exactly as they were.
    enum class held_change { none, drop_first, clear };
    struct read_result {
        int n;              // input bytes the step consumes
        uint32_t inc;       // the character (or composed code)
        held_change change; // applied to pending_incs once output is written
        bool held;          // input used up inside a sequence: held, no output
    };

    // Reads a character, composing sequences through the table. Characters
    // held from an earlier call take part as if they stood in this call's
    // input, so that no character is lost, swallowed or repeated, and the
    // result does not depend on where the caller cut the input.
    static read_result compose_read(conv_state *st, const char *in,
                                    size_t left) {
        size_t k = st->num_pending_incs;
        uint32_t buf[4];
        for (size_t i = 0; i < k; ++i)
            buf[i] = st->pending_incs[i];
        size_t count = k;

        read_result first{0, INC_NONE, held_change::none, false};
        const char *pos = in;
        size_t rest = left;
        int first_errnum = 0;
        while (count < 4 && rest > 0) {
            uint32_t inc = INC_NONE;
            int n = S::read(st, pos, rest, &inc);
            if (count == 0) {
                // The plain read's result, errors included, for the step
                // that ends up converting this character alone.
                first.n = n;
                first.inc = inc;
                first_errnum = st->errnum;
            }
            if (st->errnum == EINVAL && !st->via_iconvstr && count > 0) {
                // The buffer ends inside a character while a longer entry
                // still matches: hold the sequence and stop at the cut-off
                // character, so that the rest of it can still complete it.
                hold(st, buf, count);
                return {static_cast<int>(pos - in), INC_NONE,
                        held_change::none, true};
            }
            if (st->errnum != 0 || inc == INC_NONE || n <= 0) {
                st->errnum = 0;
                break; // no decision: convert the first character alone
            }
            buf[count++] = inc;
            long m = compose_match(buf, count, st->compose_items,
                                   st->num_compose_items);
            if (m < 0)
                break;
            pos += n;
            rest -= static_cast<size_t>(n);
            const compose_item &item = st->compose_items[m];
            if (item.length == count)
                return {static_cast<int>(pos - in), item.code,
                        held_change::clear, false};
            if (rest == 0) {
                // A longer entry still matches and the input is used up.
                S::save_from(st);
                hold(st, buf, count);
                return {static_cast<int>(left), INC_NONE, held_change::none,
                        true};
            }
        }
        if (k > 0) {
            // Convert the first held character alone; the rest are matched
            // again by the following steps.
            return {0, st->pending_incs[0], held_change::drop_first, false};
        }
        st->errnum = first_errnum;
        return first;
    }

    static void hold(conv_state *st, const uint32_t *buf, size_t count) {
        for (size_t i = 0; i < count; ++i)
            st->pending_incs[i] = buf[i];
        st->num_pending_incs = count;
    }

    static void apply_held_change(conv_state *st, held_change change) {
        if (change == held_change::clear) {
            st->num_pending_incs = 0;
        } else if (change == held_change::drop_first) {
            drop_first(st->pending_incs, &st->num_pending_incs);
        }
    }

    // ---- the loop -----------------------------------------------------------

    enum class step_end { next, stop };

    static step_end step(conv_state *st, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft) {
        const char *in = *inbuf;
        size_t left = *inbytesleft;
        S::save_from(st);

        if (st->num_pending_chars != 0 && !(st->flags & RESTORE_MASK)) {
            // Held hex characters go out before anything read after them,
            // also when the restore flags were switched off in between.
            if (!output_held(st, st->pending_chars, st->num_pending_chars,
                             outbuf, outbytesleft))
                return step_end::stop;
            st->num_pending_chars = 0;
        }
        if (st->flags & RESTORE_MASK) {
            switch (hex_restore(st, inbuf, inbytesleft, outbuf, outbytesleft)) {
            case pre_step::done:
                return step_end::next;
            case pre_step::end_call:
                return step_end::stop;
            case pre_step::plain_read:
                break;
            }
        }

        read_result r;
        if (st->compose_items != nullptr && st->compose_mode == ICV_COMPOSE_ON_INPUT) {
            r = compose_read(st, in, left);
            if (r.held) {
                *inbuf += r.n;
                *inbytesleft -= static_cast<size_t>(r.n);
                return st->errnum != 0 ? step_end::stop : step_end::next;
            }
        } else {
            r.inc = INC_NONE;
            r.n = S::read(st, in, left, &r.inc);
            r.change = held_change::none;
            r.held = false;
        }
        size_t n = r.n > 0 ? static_cast<size_t>(r.n) : 0;

        out_list list;
        list.len = 0;
        bool einval_illegal = false;
        if (st->errnum != 0) {
            if (st->errnum == EILSEQ ||
                (st->errnum == EINVAL && st->via_iconvstr)) {
                einval_illegal = st->errnum == EINVAL;
                if (!illegal_policy(st, in, n, true, &list))
                    return step_end::stop;
            } else {
                return step_end::stop;
            }
        } else if (r.inc == 0) {
            if (st->via_iconvstr) {
                if (!(st->flags & ICV_IGNORE_NUL))
                    return step_end::stop; // the string ends before its NUL
            } else {
                list.incs[0] = 0;
                list.len = 4;
            }
        } else if (r.inc == INC_NONE) {
            *inbuf += n;
            *inbytesleft -= n;
            return step_end::next;
        } else if (S::same_encoding(st)) {
            list.incs[0] = r.inc;
            list.len = 4;
        } else if (!convert(st, in, n, r.inc, &list)) {
            return step_end::stop;
        }

        if (!output_incs(st, list.incs, list.len, outbuf, outbytesleft))
            return step_end::stop;

        if (einval_illegal) {
            ICV_ASSERT(st->via_iconvstr);
            n = *inbytesleft;
        }
        st->num_saved_bytes = 0;
        apply_held_change(st, r.change);
        *inbuf += n;
        *inbytesleft -= n;
        return step_end::next;
    }

    // Converts one character to to-encoding incs, handing it to a policy
    // when it has no plain equivalent. False when the call must stop.
    static bool convert(conv_state *st, const char *in, size_t n, uint32_t inc,
                        out_list *list) {
        uint32_t ucs4[MAX_UCS4];
        size_t ucs4_len = 0;
        if (st->inc_converter != nullptr) {
            int r = st->inc_converter(list->incs, inc);
            if (r > 0) {
                list->len = 4;
                return true;
            }
            if (r < 0)
                return illegal_policy(st, in, n, false, list);
            (void)S::inc_to_ucs4(st, ucs4, &ucs4_len, inc);
        } else {
            if (S::inc_to_ucs4(st, ucs4, &ucs4_len, inc) <= 0)
                return illegal_policy(st, in, n, false, list);
            int m = S::ucs4_to_inc(st, list->incs, ucs4, ucs4_len);
            if (m > 0) {
                size_t len = static_cast<size_t>(m) & ~size_t{3};
                list->len = len > sizeof(list->incs) ? sizeof(list->incs) : len;
                return true;
            }
        }
        st->non_identical_count += n;
        non_identical_policy(st, in, n, ucs4, ucs4_len, list);
        return true;
    }

    // ---- fast path: runs of plain characters ----------------------------------
    //
    // The loop of steps for the common case, with what cannot arise in it
    // taken out: converts characters while each one reads without error,
    // converts to exactly one inc and fits the output. The first character
    // that needs anything more is left unconsumed, with errnum 0 and the
    // encodings' private data as its step will find them, for step() to
    // read again and handle. Per character it does what step() does, in the
    // same order and with the same slot calls, so the caller's pointers,
    // the private data and num_saved_bytes end exactly as after the same
    // steps.
    //
    // Only for slots whose `reread_safe` is true (reading a character again
    // from the step's checkpoint gives the same result; dynamic_slots cannot
    // promise that for unknown encodings), and only while the record asks
    // for none of the per-step extras: hex restore, held characters,
    // composition, an inc converter, one-shot string rules, or identical
    // encodings. Slots may add `bulk_plain`, which converts a prefix of such
    // characters several at a time under the same promise.
    static void plain_run(conv_state *st, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft) {
        if constexpr (requires { requires S::reread_safe; }) {
            if ((st->flags & RESTORE_MASK) || st->num_pending_chars != 0 ||
                st->compose_items != nullptr || st->inc_converter != nullptr ||
                st->via_iconvstr || S::same_encoding(st))
                return;
            const char *in = *inbuf;
            size_t left = *inbytesleft;
            char *out = *outbuf;
            size_t room = *outbytesleft;
            uint32_t incs[MAX_OUT_INCS]; // as convert() hands ucs4_to_inc
            while (left != 0 && room > 0) {
                if constexpr (requires { S::bulk_plain; }) {
                    if (S::bulk_plain(st, &in, &left, &out, &room) &&
                        (left == 0 || room == 0))
                        break;
                }
                S::save_from(st);
                uint32_t inc = INC_NONE;
                int r = S::read(st, in, left, &inc);
                if (st->errnum != 0) {
                    st->errnum = 0;
                    S::restore_from(st);
                    break;
                }
                size_t n = r > 0 ? static_cast<size_t>(r) : 0;
                if (inc == INC_NONE) {
                    in += n;
                    left -= n;
                    continue;
                }
                uint32_t out_inc = 0;
                if (inc != 0) {
                    uint32_t ucs4[MAX_UCS4];
                    size_t ucs4_len = 0;
                    if (S::inc_to_ucs4(st, ucs4, &ucs4_len, inc) <= 0 ||
                        (S::ucs4_to_inc(st, incs, ucs4, ucs4_len) &
                         ~3) != 4) {
                        S::restore_from(st);
                        break;
                    }
                    out_inc = incs[0];
                }
                S::save_to(st);
                int w = S::write(st, out_inc, out, room);
                if (w <= 0) {
                    S::restore_to(st);
                    st->errnum = 0;
                    S::restore_from(st);
                    break;
                }
                out += w;
                room -= static_cast<size_t>(w);
                in += n;
                left -= n;
            }
            // Every consumed character but a dropped one wrote something.
            if (out != *outbuf)
                st->num_saved_bytes = 0;
            *inbuf = const_cast<char *>(in);
            *inbytesleft = left;
            *outbuf = out;
            *outbytesleft = room;
        }
    }

    static size_t convert_call(conv_state *st, char **inbuf,
                               size_t *inbytesleft, char **outbuf,
                               size_t *outbytesleft) {
        st->non_identical_count = 0;
        st->errnum = 0;
        errno = 0;
        if (*inbytesleft != 0 && *outbytesleft != 0) {
            while (*inbytesleft != 0 && *outbytesleft > 0) {
                plain_run(st, inbuf, inbytesleft, outbuf, outbytesleft);
                if (*inbytesleft == 0 || *outbytesleft == 0)
                    break;
                if (step(st, inbuf, inbytesleft, outbuf, outbytesleft) ==
                    step_end::stop)
                    break;
            }
        }
        if (st->errnum != 0) {
            S::restore_from(st);
            errno = st->errnum;
            return static_cast<size_t>(-1);
        }
        if (*inbytesleft != 0 && *outbytesleft == 0) {
            st->errnum = E2BIG;
            errno = E2BIG;
            return static_cast<size_t>(-1);
        }
        // A transliteration library may have touched errno on the way.
        errno = 0;
        return st->non_identical_count;
    }
};

} // namespace icv_engine

#endif
