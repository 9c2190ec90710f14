/* Runs one conversion through a module's entry points twice: once as the
 * reference (the whole input in one call with room to spare, then a flush;
 * also through the engine's own entry points, which must agree) and once
 * cut into pieces of input and output room taken from a schedule,
 * with resets and flushes slipped in between, checking after every call
 * what the iconv conventions promise (pointers at a clean cut, nothing
 * written past the room, counts, errno). A streaming converter must give
 * the same bytes however its input and output are cut. */
#ifndef ICV_FUZZ_CHUNK_DRIVER_H
#define ICV_FUZZ_CHUNK_DRIVER_H

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <icv/generic_iconv.h>

#include "fuzz_support.h"

namespace fuzz {

// The module linked into the target converts from `from` to `to`; the
// descriptors serve only the models. The driver serves UCS-2LE input, whose
// every illegal sequence is two bytes, which a caller skips to go on (the
// chunked targets hold both directions to model.h instead).
struct direction {
    const encoding_desc *from;
    const encoding_desc *to;
};
constexpr size_t ILLEGAL_LEN = 2;

// Room that no conversion of len input bytes can exceed: hex text is 12
// bytes for each 2-byte character, a transliteration 16 at most.
inline size_t ample_room(size_t len) { return 16 * len + 64; }

// Where a run stopped and what it wrote. An unhandled illegal character
// stops a call with EILSEQ; the caller then skips it and calls again, so a
// run is a series of such stops ended by success or by EINVAL at a
// character cut off by the end of the input.
struct run_result {
    std::string out;
    // (input offset, output length) at each EILSEQ stop
    std::vector<std::pair<size_t, size_t>> eilseq;
    bool einval = false; // the input ends inside a character at `end`
    size_t end = 0;
    // Summed non-identical counts; a failed call returns none, so its
    // share is the model's count of the characters it consumed.
    size_t count = 0;
};

constexpr unsigned char GUARD_BYTE = 0xA5;
constexpr size_t GUARD = 16;

// A call's output area: the room given, then a guard that must never be
// written; the whole block is exactly sized for AddressSanitizer.
struct out_area {
    exact_buf buf;
    size_t room;

    explicit out_area(size_t r) : buf(r + GUARD), room(r) {
        std::memset(buf.data, GUARD_BYTE, r + GUARD);
    }
    bool guard_intact() const {
        for (size_t i = room; i < room + GUARD; ++i)
            if (static_cast<unsigned char>(buf.data[i]) != GUARD_BYTE)
                return false;
        return true;
    }
};

struct call_outcome {
    size_t result;
    int err;
    size_t consumed;
    size_t written;
};

// The module's conversion call, or the engine's through its descriptors.
using iconv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);

inline size_t engine_iconv(void *cd, char **ip, size_t *il, char **op,
                           size_t *ol) {
    return _generic_iconv(state_of(cd), ip, il, op, ol);
}

// One conversion call on the piece [pos, pos+give) of the text, copied to
// an exactly sized block, with the checks every call must pass; what it
// writes is appended to out.
inline call_outcome checked_call(const direction &d, void *cd, const char *text,
                                 size_t pos, size_t give, out_area &area,
                                 std::string &out, iconv_fn conv = _icv_iconv) {
    exact_buf in(text + pos, give);
    char *ip = in.data;
    size_t il = give;
    char *op = area.buf.data;
    size_t ol = area.room;
    errno = 12345;
    size_t r = conv(cd, &ip, &il, &op, &ol);
    int e = errno;
    FUZZ_CHECK(ip >= in.data && ip <= in.data + give && ip + il == in.data + give);
    FUZZ_CHECK(op >= area.buf.data && op <= area.buf.data + area.room &&
               op + ol == area.buf.data + area.room);
    FUZZ_CHECK(area.guard_intact());
    call_outcome c{r, e, static_cast<size_t>(ip - in.data),
                   static_cast<size_t>(op - area.buf.data)};
    out.append(area.buf.data, c.written);
    if (r != CALL_FAILED) {
        FUZZ_CHECK(e == 0);
        FUZZ_CHECK(il == 0); // outside a one-shot string: all or an error
        FUZZ_CHECK(r == model_non_identical(d.from, d.to, text + pos, c.consumed));
    } else if (e == E2BIG) {
        FUZZ_CHECK(il > 0);
    } else if (e == EINVAL) {
        // only a character cut off by the end of the piece
        FUZZ_CHECK(il == 1);
    } else {
        FUZZ_CHECK(e == EILSEQ);
        FUZZ_CHECK(il >= ILLEGAL_LEN);
    }
    return c;
}

// Flushes with room to spare; pending characters come out, nothing fails.
inline void checked_flush(void *cd, size_t room, std::string &out,
                          iconv_fn conv = _icv_iconv) {
    out_area area(room);
    char *op = area.buf.data;
    size_t ol = room;
    FUZZ_CHECK(conv(cd, nullptr, nullptr, &op, &ol) == 0);
    FUZZ_CHECK(area.guard_intact());
    out.append(area.buf.data, static_cast<size_t>(op - area.buf.data));
    FUZZ_CHECK(state_of(cd)->num_pending_chars == 0);
}

// A record of the module's pair driven through the engine's entry points,
// which reach the encodings through the descriptors; a module may run its
// own build of the same engine, which must behave identically.
inline void *engine_open(const direction &d, uint32_t flags) {
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    FUZZ_CHECK(st != nullptr);
    st->from_enc = d.from;
    st->to_enc = d.to;
    st->flags = flags;
    FUZZ_CHECK(_generic_iconv_open(st) == 1);
    return st;
}

inline void engine_close(void *cd) {
    _generic_iconv_close(state_of(cd));
    std::free(cd);
}

// The reference: each call gets the whole rest of the input and ample
// room; then one flush. Through the module, or through the engine.
inline run_result reference(const direction &d, uint32_t flags,
                            const char *text, size_t n,
                            bool via_engine = false) {
    iconv_fn conv = via_engine ? engine_iconv : _icv_iconv;
    void *cd = via_engine ? engine_open(d, flags)
                          : _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != OPEN_FAILED);
    run_result res;
    size_t pos = 0;
    for (;;) {
        out_area area(ample_room(n - pos));
        call_outcome c =
            checked_call(d, cd, text, pos, n - pos, area, res.out, conv);
        pos += c.consumed;
        if (c.result != CALL_FAILED) {
            res.count += c.result;
            break;
        }
        res.count += model_non_identical(d.from, d.to, text + pos - c.consumed,
                                         c.consumed);
        FUZZ_CHECK(c.err != E2BIG);
        if (c.err == EINVAL) {
            FUZZ_CHECK(pos + 1 == n);
            res.einval = true;
            break;
        }
        res.eilseq.emplace_back(pos, res.out.size());
        pos += ILLEGAL_LEN;
    }
    res.end = pos;
    checked_flush(cd, ample_room(n), res.out, conv);
    if (via_engine)
        engine_close(cd);
    else
        _icv_close(cd);
    return res;
}

// Sizes of pieces, taken in turn (and over again) from fuzz input bytes.
struct schedule {
    std::vector<uint8_t> bytes;
    size_t at = 0;

    bool empty() const { return bytes.empty(); }
    uint8_t next() {
        if (bytes.empty())
            return 0;
        uint8_t b = bytes[at];
        at = (at + 1) % bytes.size();
        return b;
    }
};

// Which input offsets a call consumed and under which flags.
struct call_record {
    size_t from, to;
    uint32_t flags;
};

struct chunk_options {
    // Compare the output after a call with the reference of the input
    // consumed so far (flags fixed only). It costs a conversion of the
    // prefix, so only calls whose operation byte has bit 0x40 do it.
    bool check_cuts = true;
    // When set, chooses the flags of each call from a schedule byte; they
    // are applied through the control interface before the call.
    std::function<uint32_t(uint8_t)> flags_for_call;
};

struct chunked_result : run_result {
    std::vector<call_record> calls;
};

// The chunked run. Before each call a schedule byte may ask for a reset
// without output buffer (which must leave held characters in place) or,
// when nothing is held, a full flush (which must then write nothing);
// neither may change what the run writes. A call that makes no progress
// doubles the least sizes of the following pieces, so every run ends.
inline chunked_result chunked(const direction &d, uint32_t flags,
                              const char *text, size_t n, schedule &sch,
                              const chunk_options &opt) {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != OPEN_FAILED);
    conv_state *st = state_of(cd);
    chunked_result res;
    size_t pos = 0, min_in = 0, min_out = 0, calls = 0;
    uint32_t cur = flags;
    std::string &ctx = context();
    const std::string ctx0 = ctx;

    for (bool text_done = n == 0; !text_done;) {
        FUZZ_CHECK(++calls < 100000); // progress is guaranteed: a livelock
        uint8_t op = sch.next();
        size_t give = sch.empty() ? n - pos : std::max<size_t>(sch.next(), min_in);
        size_t room = sch.empty() ? ample_room(n - pos)
                                  : std::max<size_t>(sch.next(), min_out);
        give = std::min(give, n - pos);
        ctx = ctx0 + " call " + std::to_string(calls) + " at " +
              std::to_string(pos) + " in " + std::to_string(give) + " room " +
              std::to_string(room);

        if (opt.flags_for_call) {
            uint32_t want = opt.flags_for_call(op);
            if (want != cur) {
                int v = static_cast<int>(want);
                FUZZ_CHECK(_icv_iconvctl(cd, ICV_CTL_SET_FLAGS, &v) == 0);
                cur = want;
            }
            int got = -1;
            FUZZ_CHECK(_icv_iconvctl(cd, ICV_CTL_GET_FLAGS, &got) == 0);
            FUZZ_CHECK(static_cast<uint32_t>(got) == cur);
        }
        if ((op & 7) == 5) {
            // Reset without output: both call forms, both null forms.
            char *null_in = nullptr;
            size_t zero = 0;
            char *null_out = nullptr;
            size_t held = st->num_pending_chars;
            size_t r = (op & 8) ? _icv_iconv(cd, nullptr, nullptr, nullptr, nullptr)
                                : _icv_iconv(cd, &null_in, &zero,
                                             (op & 16) ? &null_out : nullptr,
                                             nullptr);
            FUZZ_CHECK(r == 0);
            FUZZ_CHECK(st->num_pending_chars == held);
        } else if ((op & 7) == 6 && st->num_pending_chars == 0) {
            out_area area(room);
            char *op2 = area.buf.data;
            size_t ol = room;
            FUZZ_CHECK(_icv_iconv(cd, nullptr, nullptr, &op2, &ol) == 0);
            FUZZ_CHECK(op2 == area.buf.data && ol == room && area.guard_intact());
        }

        out_area area(room);
        size_t before = pos;
        call_outcome c = checked_call(d, cd, text, pos, give, area, res.out);
        pos += c.consumed;
        res.calls.push_back({before, pos, cur});
        FUZZ_CHECK(st->num_pending_chars <= 5);
        if (c.result != CALL_FAILED)
            res.count += c.result;
        else
            res.count += model_non_identical(d.from, d.to, text + before, c.consumed);

        if (opt.check_cuts && (op & 0x40)) {
            // Everything before the input position is written, except held
            // hex-restore characters, which are the tail of what was
            // consumed: one call on that much input plus a flush writes
            // exactly this output followed by their text.
            run_result pre = reference(d, flags, text, pos);
            FUZZ_CHECK(!pre.einval && pre.end == pos);
            FUZZ_CHECK(pre.out == res.out + held_text(d.from, d.to,
                                                      st->pending_chars,
                                                      st->num_pending_chars));
        }

        if (c.result != CALL_FAILED) {
            text_done = pos == n;
        } else if (c.err == EINVAL && pos + 1 == n) {
            res.einval = true;
            text_done = true;
        } else if (c.err == EILSEQ) {
            res.eilseq.emplace_back(pos, res.out.size());
            pos += ILLEGAL_LEN;
            text_done = pos == n;
        }
        if (c.consumed == 0 && c.written == 0 && c.err != EILSEQ) {
            min_in = min_in ? 2 * min_in : 1;
            min_out = min_out ? 2 * min_out : 1;
        } else {
            min_in = min_out = 0;
        }
    }
    res.end = pos;

    // The final flush, in pieces of room too: a flush that does not fit
    // writes nothing and may be repeated.
    for (size_t tries = 0;; ++tries) {
        FUZZ_CHECK(tries < 64);
        uint8_t op = sch.next();
        size_t room = std::max<size_t>(sch.next(), min_out);
        if (sch.empty() || tries > 8)
            room = ample_room(n);
        ctx = ctx0 + " flush " + std::to_string(tries) + " room " +
              std::to_string(room);
        out_area area(room);
        char *op2 = area.buf.data;
        size_t ol = room;
        char *null_in = nullptr;
        size_t zero = 0;
        errno = 0;
        size_t r = (op & 1) ? _icv_iconv(cd, nullptr, nullptr, &op2, &ol)
                            : _icv_iconv(cd, &null_in, &zero, &op2, &ol);
        FUZZ_CHECK(area.guard_intact());
        size_t written = static_cast<size_t>(op2 - area.buf.data);
        FUZZ_CHECK(written + ol == room);
        if (r == 0) {
            res.out.append(area.buf.data, written);
            FUZZ_CHECK(st->num_pending_chars == 0);
            break;
        }
        FUZZ_CHECK(r == CALL_FAILED && errno == E2BIG && written == 0);
        min_out = min_out ? 2 * min_out : 1;
    }
    ctx = ctx0;
    _icv_close(cd);
    return res;
}

// The whole property for fixed flags: the chunked run writes the same
// bytes, stops at the same places and counts the same as the reference,
// and the engine's generic build agrees with the module's.
inline void check_chunked_equals_reference(const direction &d, uint32_t flags,
                                           const char *text, size_t n,
                                           schedule &sch, bool check_cuts) {
    run_result ref = reference(d, flags, text, n);
    run_result generic = reference(d, flags, text, n, true);
    FUZZ_CHECK(generic.out == ref.out && generic.eilseq == ref.eilseq &&
               generic.einval == ref.einval && generic.end == ref.end &&
               generic.count == ref.count);
    chunk_options opt;
    opt.check_cuts = check_cuts;
    chunked_result got = chunked(d, flags, text, n, sch, opt);
    FUZZ_CHECK(got.out == ref.out);
    FUZZ_CHECK(got.eilseq == ref.eilseq);
    FUZZ_CHECK(got.einval == ref.einval);
    FUZZ_CHECK(got.end == ref.end);
    FUZZ_CHECK(got.count == ref.count);
}

} // namespace fuzz

#endif
