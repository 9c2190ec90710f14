// The bulk stage of the loop (engine_bulk.h): which runs a pair of records
// can take, and the runs themselves, through the records' converters.
#include "engine_bulk.h"

#include <cstdint>


#include "engine_jamo.h"
#include "engine_slots.h"
#include "icv_assert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace icv_engine {
namespace {

// Characters decoded and encoded per round of the general run: enough for
// the encoders to fill their search batches across a round.
constexpr size_t BLOCK = bulk_ahead::BLOCK;
// The fewest characters a round past a step hands to the encoder: its
// vector searches take 16 at a time.
constexpr size_t SPAN_LEAST = 16;

// ASCII taken in pieces where the bytes that are characters of their own
// are looked for first, so that the second pass reads them from the
// first-level cache.
constexpr size_t ASCII_PIECE = 4096;

// Copies n bytes 16 at a time: a library copy of a few kilobytes may take
// a path that is slow where the output is not aligned as the input.
void copy_bytes(const unsigned char *from, size_t n, char *to) {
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
size_t sum_lengths(const uint8_t *len, size_t k) {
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

bool ascii_now(const icv_unit *u, const conv_state *st, bool writing) {
    return u->ascii_now == nullptr || u->ascii_now(st, writing);
}

// A leading run of ASCII characters narrowed into the bytes the writer
// takes as themselves. Where it has bytes that are not, those are found on
// the input when the reader's ASCII characters are single bytes (they are
// the bytes written), or the run goes through a buffer of its own first;
// so that nothing is written behind the bytes reported.
size_t narrow_kept(conv_state *st, const icv_unit *from, const icv_unit *to,
                   const unsigned char *in, size_t left, char *out, size_t room) {
    if (to->ascii_keep == nullptr)
        return from->narrow_ascii(st, in, left, out, room);
    size_t done = 0;
    if (from->ascii_width == 1) {
        for (;;) {
            size_t want = room - done < ASCII_PIECE ? room - done : ASCII_PIECE;
            if (left - done < want)
                want = left - done;
            size_t kept = to->ascii_keep(in + done, want);
            size_t k = from->narrow_ascii(st, in + done, kept, out + done, kept);
            done += k;
            if (k < ASCII_PIECE)
                return done;
        }
    }
    const size_t width = from->ascii_width;
    for (;;) {
        unsigned char buf[ASCII_PIECE];
        size_t want = room - done < ASCII_PIECE ? room - done : ASCII_PIECE;
        size_t k = from->narrow_ascii(st, in + done * width, left - done * width,
                                      reinterpret_cast<char *>(buf), want);
        size_t kept = to->ascii_keep(buf, k);
        copy_bytes(buf, kept, out + done);
        done += kept;
        if (kept < ASCII_PIECE)
            return done;
    }
}

// A leading run of ASCII bytes widened into characters, at most n: the
// bytes that are characters of their own found a piece at a time where the
// reader has others.
size_t widen_kept(conv_state *st, const icv_unit *from, const icv_unit *to,
                  const unsigned char *in, size_t n, char *out, size_t room,
                  size_t *written) {
    if (from->ascii_keep == nullptr)
        return to->widen_ascii(st, in, n, out, room, written);
    size_t done = 0;
    *written = 0;
    for (;;) {
        size_t want = n - done < ASCII_PIECE ? n - done : ASCII_PIECE;
        size_t kept = from->ascii_keep(in + done, want);
        size_t w = 0;
        size_t k = to->widen_ascii(st, in + done, kept, out + *written, room - *written, &w);
        done += k;
        *written += w;
        if (k < ASCII_PIECE)
            return done;
    }
}

} // namespace

size_t run_bulk(conv_state *st, const bulk_stage &b, bulk_ahead &ahead, char **inbuf,
                size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const icv_unit *from = b.from, *to = b.to;
    const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
    size_t left = *inbytesleft;
    char *out = *outbuf;
    size_t room = *outbytesleft;
    size_t chars = 0;
    for (;;) {
        // Characters decoded ahead of a step go first, ASCII among them.
        const bool resume = b.keep_ahead && ahead.at == in && ahead.first < ahead.n;
        if (!resume && b.narrow) {
            if (ascii_now(to, st, true)) {
                size_t k = narrow_kept(st, from, to, in, left, out, room);
                chars += k;
                in += k * from->ascii_width;
                left -= k * from->ascii_width;
                out += k;
                room -= k;
            }
        } else if (!resume && b.widen) {
            if (ascii_now(from, st, false)) {
                size_t n = left < room / to->ascii_width ? left : room / to->ascii_width;
                size_t written = 0;
                size_t k = widen_kept(st, from, to, in, n, out, room, &written);
                chars += k;
                in += k;
                left -= k;
                out += written;
                room -= written;
            }
        }
        if (!b.general || left == 0)
            break; // an ASCII run stops in front of anything but ASCII
        uint32_t *ucs4;
        uint8_t *len;
        size_t n;
        if (resume) {
            ucs4 = ahead.ucs4 + ahead.first;
            len = ahead.len + ahead.first;
            n = ahead.n - ahead.first;
        } else {
            if (from->runs_read_shifts) {
                // A unit whose runs read shifts goes back to its checkpoint.
                ICV_ASSERT(from->desc->save_udata != nullptr &&
                           from->desc->restore_udata != nullptr);
                checkpoint_from(st);
            }
            ucs4 = ahead.ucs4;
            len = ahead.len;
            n = from->decode_run(st, in, left, ucs4, len, BLOCK);
            ahead.n = n;
        }
        ahead.at = nullptr;
        const size_t decoded = n;
        if (b.jamo)
            n = jamo_free_prefix(ucs4, n);
        if (n == 0)
            break;
        // Past a step, the run is tried on a part of what was decoded.
        size_t take = b.keep_ahead && n > ahead.span ? ahead.span : n;
        size_t written = 0;
        size_t k = to->encode_run(st, ucs4, take, out, room, &written);
        size_t used = sum_lengths(len, k);
        if (from->runs_read_shifts && k < decoded) {
            // Back to where the run began, and the characters taken read
            // again: the state where they end.
            rollback_from(st);
            size_t again = from->decode_run(st, in, used, ucs4, len, k);
            ICV_ASSERT(again == k);
        }
        in += used;
        left -= used;
        out += written;
        room -= written;
        chars += k;
        if (k < take) {
            if (b.keep_ahead && k + 1 < n) {
                // The step takes ucs4[k]'s bytes; the run goes on behind it.
                ahead.first = static_cast<size_t>(ucs4 - ahead.ucs4) + k + 1;
                ahead.at = in + len[k];
                ahead.span = 2 * (k + 1) < SPAN_LEAST ? SPAN_LEAST : 2 * (k + 1);
            }
            break; // in front of a character that needs a step
        }
        if (take < n) {
            // The rest of the block is the next round's.
            ahead.first = static_cast<size_t>(ucs4 - ahead.ucs4) + k;
            ahead.at = in;
            ahead.span = 2 * ahead.span < BLOCK ? 2 * ahead.span : BLOCK;
            continue;
        }
        ahead.span = BLOCK;
        // A jamo, or a syllable a jamo follows, needs a step; an LV
        // syllable last in the block waits for the next round.
        if (n < decoded && !(n + 1 == decoded && syllable_lv(ucs4[n])))
            break;
    }
    *inbuf = reinterpret_cast<char *>(const_cast<unsigned char *>(in));
    *inbytesleft = left;
    *outbuf = out;
    *outbytesleft = room;
    return chars;
}

} // namespace icv_engine
