/* The slots of a module's own pair: two encoding units known at compile
 * time, so that the loop calls their functions directly and skips what
 * they lack. Each unit describes itself in a struct of static functions
 * beside its descriptor (encodings/units.h):
 *
 *   desc()                            its exported descriptor
 *   read, write, to_ucs4, from_ucs4,  the descriptor's slots (checkpoint
 *   hex_to_int, checkpoint, rollback  and rollback take the private data,
 *                                     and are called only when
 *   has_checkpoint                    is true)
 *
 * and may bring a bulk converter for runs of plain characters, which the
 * loop calls at its top ("convert as much as you can; stop in front of
 * anything that needs a step"):
 *
 *   decode_run(st, in, left, ucs4[], len[], max)
 *       reads up to max characters that convert plainly into their UCS-4
 *       values and byte lengths; the count. It stops in front of anything
 *       its reader would not return as one plain character (an error, a cut
 *       character, a mark to drop) and never changes the private data in a
 *       way a re-read of those characters would not, unless
 *   runs_read_shifts                   is true: its runs may then read a
 *       shift (as part of the length of the character after it) and what
 *       follows in the state it sets, leaving the private data as reading
 *       the characters returned leaves it. Where the stage takes fewer of
 *       them, it goes back to the unit's checkpoint, taken in front of the
 *       run (each step takes its own first), and reads just those again.
 *   encode_run(st, ucs4[], n, out, room, &written)
 *       writes the first of n UCS-4 values that have an equivalent and fit,
 *       exactly as its writer would write their incs; the count.
 *   ascii_bytes                        true when ASCII characters are their
 *                                      own single bytes (in the states
 *                                      ascii_now allows, where it has one)
 *   ascii_now(st, writing)             optional: whether they are in the
 *                                      reader's (writer's) present state
 *   ascii_keep(bytes, n)               optional: how many of the n bytes
 *                                      lead as ASCII characters of their
 *                                      own, before anything else or a byte
 *                                      that is not (a shift, a byte that
 *                                      means something else here)
 *   narrow_ascii(st, in, left, out, room)
 *       converts a leading run of ASCII characters into their bytes; the
 *       count of characters, each ascii_width bytes of input.
 *   widen_ascii(st, in, left, out, room, &written)
 *       writes a leading run of ASCII bytes as characters, ascii_width
 *       bytes each; the count.
 *
 * The Unicode units take no run before the first character of a stream
 * has had its step: that step settles the byte order, drops a mark and
 * writes one, so that their runs never touch the private data.
 *
 * A bulk converter must give what the steps would give for the same
 * characters; the tests hold each module instance to `_generic_iconv`,
 * which has no bulk path. The only thing one unit learns of the other is
 * what passes through these calls. */
#ifndef ICV_UNIT_PAIR_H
#define ICV_UNIT_PAIR_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <icv/encoding.h>
#include <icv/generic_iconv.h>

#include "engine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace icv_engine {

template <class U>
constexpr bool has_decode_run =
    requires(conv_state *st, const unsigned char *in, uint32_t *u, uint8_t *l) {
        U::decode_run(st, in, size_t{}, u, l, size_t{});
    };
template <class U>
constexpr bool has_encode_run =
    requires(conv_state *st, const uint32_t *u, char *out, size_t *w) {
        U::encode_run(st, u, size_t{}, out, size_t{}, w);
    };
template <class U>
constexpr bool has_narrow_ascii =
    requires(conv_state *st, const unsigned char *in, char *out) {
        U::narrow_ascii(st, in, size_t{}, out, size_t{});
    };
template <class U>
constexpr bool has_widen_ascii =
    requires(conv_state *st, const unsigned char *in, char *out, size_t *w) {
        U::widen_ascii(st, in, size_t{}, out, size_t{}, w);
    };
template <class U> constexpr bool runs_read_shifts() {
    if constexpr (requires { U::runs_read_shifts; })
        return U::runs_read_shifts;
    else
        return false;
}
template <class U> constexpr bool ascii_bytes_of() {
    if constexpr (requires { U::ascii_bytes; })
        return U::ascii_bytes;
    else
        return false;
}
// Whether the unit's ASCII characters are their bytes in its present state.
template <class U> bool ascii_now(conv_state *st, bool writing) {
    if constexpr (requires { U::ascii_now(st, writing); })
        return U::ascii_now(st, writing);
    else
        return true;
}
// How many of the n ASCII bytes at b are characters of their own.
template <class U> size_t ascii_keep(const unsigned char *b, size_t n) {
    if constexpr (requires { U::ascii_keep(b, n); })
        return U::ascii_keep(b, n);
    else
        return n;
}

template <class U>
constexpr bool has_compose_table = requires(const uint32_t *buf) {
    U::compose_items();
    U::compose_count();
    U::compose_match(buf, size_t{});
};

// Copies n bytes 16 at a time: a library copy of a few kilobytes may take
// a path that is slow where the output is not aligned as the input.
inline void copy_bytes(const unsigned char *from, size_t n, char *to) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
#endif
    for (; i < n; ++i)
        to[i] = static_cast<char>(from[i]);
}

// The bytes of the first k characters of a run.
inline size_t sum_lengths(const uint8_t *len, size_t k) {
    size_t used = 0, i = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= k; i += 16)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(len + i)),
                                                _mm_setzero_si128()));
    used = static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; i < k; ++i)
        used += len[i];
    return used;
}

template <class From, class To> struct unit_pair {
    static int read(conv_state *st, const char *in, size_t left,
                    uint32_t *inc) {
        return From::read(st, in, left, inc);
    }
    static int write(conv_state *st, uint32_t inc, char *out, size_t left) {
        return To::write(st, inc, out, left);
    }
    static int inc_to_ucs4(conv_state *, uint32_t *ucs4, size_t *len,
                           uint32_t inc) {
        return From::to_ucs4(ucs4, len, inc);
    }
    static int ucs4_to_inc(conv_state *, uint32_t *inc, const uint32_t *ucs4,
                           size_t len) {
        return To::from_ucs4(inc, ucs4, len);
    }
    static int hex_to_int(conv_state *, uint32_t inc) {
        return From::hex_to_int(inc);
    }
    static void checkpoint_from(conv_state *st) {
        if constexpr (From::has_checkpoint)
            From::checkpoint(st->from_enc_udata);
    }
    static void rollback_from(conv_state *st) {
        if constexpr (From::has_checkpoint)
            From::rollback(st->from_enc_udata);
    }
    static void checkpoint_to(conv_state *st) {
        if constexpr (To::has_checkpoint)
            To::checkpoint(st->to_enc_udata);
    }
    static void rollback_to(conv_state *st) {
        if constexpr (To::has_checkpoint)
            To::rollback(st->to_enc_udata);
    }
    static bool same_encoding(conv_state *) {
        return std::is_same_v<From, To>;
    }

    // The from-unit's own composition table, when the record composes with
    // it: matched by the unit's arithmetic instead of a scan of the table.
    static bool known_compose(const conv_state *st) {
        if constexpr (has_compose_table<From>)
            return st->compose_items == From::compose_items() &&
                   st->compose_mode == ICV_COMPOSE_ON_INPUT;
        else
            return false;
    }
    static long match_known_table(const conv_state *, const uint32_t *buf,
                                  size_t count)
        requires has_compose_table<From>
    {
        return From::compose_match(buf, count);
    }

    static constexpr bool ascii_runs =
        (ascii_bytes_of<To>() && has_narrow_ascii<From>) ||
        (ascii_bytes_of<From>() && has_widen_ascii<To>);
    static constexpr bool general_runs =
        has_decode_run<From> && has_encode_run<To>;

    // Characters decoded and encoded per round of the general stage: enough
    // for the encoders to fill their search batches across a round.
    static constexpr size_t BLOCK = 255;

    // ASCII taken in pieces where the bytes that are characters of their
    // own are looked for first, so that the second pass reads them from
    // the first-level cache.
    static constexpr size_t ASCII_PIECE = 4096;

    // A leading run of ASCII characters narrowed into the bytes the writer
    // takes as themselves. Where it has bytes that are not, those are found
    // on the input when its ASCII characters are single bytes (they are the
    // bytes written), or the run goes through a buffer of its own first; so
    // that nothing is written behind the bytes reported.
    static size_t narrow_kept(conv_state *st, const unsigned char *in, size_t left,
                              char *out, size_t room) {
        if constexpr (!requires(const unsigned char *b) { To::ascii_keep(b, size_t{}); }) {
            return From::narrow_ascii(st, in, left, out, room);
        } else if constexpr (From::ascii_width == 1) {
            size_t done = 0;
            for (;;) {
                size_t want = room - done < ASCII_PIECE ? room - done : ASCII_PIECE;
                if (left - done < want)
                    want = left - done;
                size_t kept = To::ascii_keep(in + done, want);
                size_t k = From::narrow_ascii(st, in + done, kept, out + done, kept);
                done += k;
                if (k < ASCII_PIECE)
                    return done;
            }
        } else {
            constexpr size_t CHUNK = ASCII_PIECE;
            size_t done = 0;
            for (;;) {
                unsigned char buf[CHUNK];
                size_t want = room - done < CHUNK ? room - done : CHUNK;
                size_t k = From::narrow_ascii(st, in + done * From::ascii_width,
                                              left - done * From::ascii_width,
                                              reinterpret_cast<char *>(buf), want);
                size_t kept = To::ascii_keep(buf, k);
                copy_bytes(buf, kept, out + done);
                done += kept;
                if (kept < CHUNK)
                    return done;
            }
        }
    }

    // A leading run of ASCII bytes widened into characters, at most n: the
    // bytes that are characters of their own found a piece at a time where
    // the reader has others.
    static size_t widen_kept(conv_state *st, const unsigned char *in, size_t n, char *out,
                             size_t room, size_t *written) {
        if constexpr (!requires(const unsigned char *b) { From::ascii_keep(b, size_t{}); }) {
            return To::widen_ascii(st, in, n, out, room, written);
        } else {
            size_t done = 0;
            *written = 0;
            for (;;) {
                size_t want = n - done < ASCII_PIECE ? n - done : ASCII_PIECE;
                size_t kept = From::ascii_keep(in + done, want);
                size_t w = 0;
                size_t k = To::widen_ascii(st, in + done, kept, out + *written, room - *written, &w);
                done += k;
                *written += w;
                if (k < ASCII_PIECE)
                    return done;
            }
        }
    }

    static void bulk(conv_state *st, char **inbuf, size_t *inbytesleft,
                     char **outbuf, size_t *outbytesleft)
        requires(ascii_runs || general_runs)
    {
        const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
        size_t left = *inbytesleft;
        char *out = *outbuf;
        size_t room = *outbytesleft;
        for (;;) {
            if constexpr (ascii_bytes_of<To>() && has_narrow_ascii<From>) {
                if (ascii_now<To>(st, true)) {
                    size_t k = narrow_kept(st, in, left, out, room);
                    in += k * From::ascii_width;
                    left -= k * From::ascii_width;
                    out += k;
                    room -= k;
                }
            } else if constexpr (ascii_bytes_of<From>() && has_widen_ascii<To>) {
                if (ascii_now<From>(st, false)) {
                    size_t n = left < room / To::ascii_width ? left
                                                              : room / To::ascii_width;
                    size_t written = 0;
                    size_t k = widen_kept(st, in, n, out, room, &written);
                    in += k;
                    left -= k;
                    out += written;
                    room -= written;
                }
            }
            if constexpr (!general_runs) {
                break; // the run stopped in front of anything but ASCII
            } else {
                if (left == 0)
                    break;
                uint32_t ucs4[BLOCK];
                uint8_t len[BLOCK];
                constexpr bool shifts = runs_read_shifts<From>();
                static_assert(!shifts || From::has_checkpoint);
                if constexpr (shifts)
                    checkpoint_from(st);
                size_t n = From::decode_run(st, in, left, ucs4, len, BLOCK);
                if (n == 0)
                    break;
                size_t written = 0;
                size_t k = To::encode_run(st, ucs4, n, out, room, &written);
                size_t used = sum_lengths(len, k);
                if constexpr (shifts) {
                    if (k < n) {
                        // Back to where the run began, and the characters
                        // taken read again: the state where they end.
                        rollback_from(st);
                        size_t again = From::decode_run(st, in, used, ucs4, len, k);
                        ICV_ASSERT(again == k);
                    }
                }
                in += used;
                left -= used;
                out += written;
                room -= written;
                if (k < n)
                    break; // in front of a character that needs a step
            }
        }
        *inbuf = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
        *inbytesleft = left;
        *outbuf = out;
        *outbytesleft = room;
    }
};

// The conversion call of a module for its own pair: the compile-time
// instance for records of the pair in their byte forms, the engine's
// general entry for anything else and for the flush.
template <class From, class To>
size_t pair_iconv(conv_state *st, char **inbuf, size_t *inbytesleft,
                  char **outbuf, size_t *outbytesleft) {
    if (st != nullptr && inbuf != nullptr && *inbuf != nullptr &&
        st->from_enc == From::desc() && st->to_enc == To::desc() &&
        !st->from_wchar && !st->to_wchar)
        return convert_call<unit_pair<From, To>>(st, inbuf, inbytesleft,
                                                 outbuf, outbytesleft);
    return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

// What a module's open adds to the record of its pair: the from-unit's
// composition table, where it has one.
template <class From> void install_unit_tables(conv_state *st) {
    if constexpr (has_compose_table<From>) {
        st->compose_mode = ICV_COMPOSE_ON_INPUT;
        st->compose_items = From::compose_items();
        st->num_compose_items = From::compose_count();
        note_unit_table(st->compose_items, st->num_compose_items);
    }
}

} // namespace icv_engine

#endif
