// Fuzz target: UCS-2LE to EUC-KR (EUC-KR to UCS-2LE when built with
// ICV_FUZZ_REVERSE) in pieces of input and output room, every call held to
// an independent model (model.h: Debian's charmap and the rules as stated):
// the bytes written, the input consumed, errno and the non-identical count
// of each call, and the characters held between calls. The behaviour flags
// change between calls through _icv_iconvctl, calls alternate between the
// module's _icv_iconv and the engine's _generic_iconv on one record, and
// resets and flushes come in between. With the flags fixed and no flush in
// between, the whole run also writes and counts what one call does.
//
// Input: 4 bytes of behaviour flags (every bit, unknown ones too), 1 byte L,
// L schedule bytes, then the text. Per call the schedule gives an operation
// byte, then (when its bit 0x80 asks for a flag change) a change byte and,
// for a new flag set, two more, then the input piece size and the room.
// Operation bits: 0x08 calls _generic_iconv; low three bits 5: a reset
// without output first, 6: a flush first (with the room of the call).
#include <string>
#include <vector>

#include <icv/generic_iconv.h>

#include "fuzz_support.h"
#include "model.h"

namespace {

#ifdef ICV_FUZZ_REVERSE
constexpr model::direction DIR = model::direction::euckr_to_ucs2le;
#else
constexpr model::direction DIR = model::direction::ucs2le_to_euckr;
#endif

using fuzz::CALL_FAILED;
using fuzz::exact_buf;

constexpr uint32_t DISCARD = ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD;

size_t ample_room(size_t len) { return 16 * len + 64; }

// Sizes and choices, taken in turn (and over again) from fuzz input bytes.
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

using conv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);

size_t engine_iconv(void *cd, char **ip, size_t *il, char **op, size_t *ol) {
    return _generic_iconv(fuzz::state_of(cd), ip, il, op, ol);
}

constexpr unsigned char GUARD_BYTE = 0xA5;
constexpr size_t GUARD = 16;

// One call on an exactly sized copy of the piece, into `room` bytes and a
// guard, with the checks of the calling conventions; as the model puts it.
model::call_result engine_call(void *cd, conv_fn fn, const unsigned char *in,
                               size_t give, size_t room) {
    exact_buf piece(in, give);
    exact_buf out(room + GUARD);
    std::memset(out.data, GUARD_BYTE, room + GUARD);
    char *ip = piece.data, *op = out.data;
    size_t il = give, ol = room;
    errno = 12345;
    size_t r = fn(cd, in != nullptr ? &ip : nullptr, in != nullptr ? &il : nullptr,
                  &op, &ol);
    int e = errno;
    for (size_t i = room; i < room + GUARD; ++i)
        FUZZ_CHECK(static_cast<unsigned char>(out.data[i]) == GUARD_BYTE);
    FUZZ_CHECK(op >= out.data && op + ol == out.data + room);
    model::call_result got;
    got.out.assign(out.data, static_cast<size_t>(op - out.data));
    if (in != nullptr) {
        FUZZ_CHECK(ip >= piece.data && ip + il == piece.data + give);
        got.consumed = static_cast<size_t>(ip - piece.data);
    }
    if (r == CALL_FAILED) {
        FUZZ_CHECK(e == E2BIG || e == EINVAL || e == EILSEQ);
        got.err = e;
        got.count = fuzz::state_of(cd)->non_identical_count;
    } else {
        // A conversion call clears errno; a flush need not.
        FUZZ_CHECK(in == nullptr || e == 0);
        got.count = r;
    }
    return got;
}

void expect_same(const model::call_result &got, const model::call_result &want,
                 bool flush) {
    FUZZ_CHECK(fuzz::hex_of(got.out.data(), got.out.size()) ==
               fuzz::hex_of(want.out.data(), want.out.size()));
    FUZZ_CHECK(got.consumed == want.consumed);
    FUZZ_CHECK(got.err == want.err);
    if (!flush)
        FUZZ_CHECK(got.count == want.count);
}

void expect_held(void *cd, const model::stream &m) {
    const conv_state *st = fuzz::state_of(cd);
    FUZZ_CHECK(st->num_pending_chars == m.held().size());
    for (size_t i = 0; i < m.held().size(); ++i)
        FUZZ_CHECK(st->pending_chars[i] == m.held()[i]);
}

// The flags after a change byte (and, for a new set, two more bytes),
// applied through the control interface.
uint32_t change_flags(void *cd, uint32_t cur, uint8_t how, schedule &sch) {
    int v = (how >> 2) & 1;
    int request;
    uint32_t want;
    switch (how & 3) {
    case 0:
    case 1:
        request = ICV_CTL_SET_FLAGS;
        want = sch.next() | uint32_t{sch.next()} << 8;
        v = static_cast<int>(want);
        break;
    case 2:
        request = ICV_CTL_SET_DISCARD;
        want = v ? cur | DISCARD : cur & ~DISCARD;
        break;
    default:
        request = ICV_CTL_SET_TRANSLITERATE;
        want = v ? cur | ICV_TRANSLITERATE : cur & ~ICV_TRANSLITERATE;
        break;
    }
    FUZZ_CHECK(_icv_iconvctl(cd, request, &v) == 0);
    int got = -1;
    FUZZ_CHECK(_icv_iconvctl(cd, ICV_CTL_GET_FLAGS, &got) == 0);
    FUZZ_CHECK(static_cast<uint32_t>(got) == want);
    FUZZ_CHECK(_icv_iconvctl(cd, ICV_CTL_GET_DISCARD, &got) == 0);
    FUZZ_CHECK(got == ((want & DISCARD) ? 1 : 0));
    FUZZ_CHECK(_icv_iconvctl(cd, ICV_CTL_GET_TRANSLITERATE, &got) == 0);
    FUZZ_CHECK(got == ((want & ICV_TRANSLITERATE) ? 1 : 0));
    return want;
}

// The whole input in one call with ample room (skipping what stops it)
// and a flush, by the model.
model::call_result one_call(uint32_t flags, const unsigned char *text, size_t n) {
    model::stream m(DIR, flags);
    model::call_result all;
    size_t pos = 0;
    for (;;) {
        model::call_result r = m.call(text + pos, n - pos, ample_room(n));
        all.out += r.out;
        all.count += r.count;
        pos += r.consumed;
        if (r.err != EILSEQ)
            break;
        pos += r.skip;
    }
    all.consumed = pos;
    all.out += m.flush(ample_room(n)).out;
    return all;
}

void check_against_model(uint32_t flags, const unsigned char *text, size_t n,
                         schedule &sch) {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != fuzz::OPEN_FAILED);
    model::stream m(DIR, flags);
    std::string &ctx = fuzz::context();
    const std::string ctx0 = ctx;
    std::string total;
    size_t count = 0, pos = 0, min_in = 0, min_out = 0;
    bool comparable = true; // flags fixed, no held text flushed in between

    for (size_t calls = 1; pos < n; ++calls) {
        FUZZ_CHECK(calls < 100000); // progress is guaranteed: a livelock
        uint8_t op = sch.next();
        if (op & 0x80) {
            uint32_t f = change_flags(cd, m.flags(), sch.next(), sch);
            comparable = comparable && f == m.flags();
            m.set_flags(f);
        }
        size_t give = sch.empty() ? n - pos : std::max<size_t>(sch.next(), min_in);
        size_t room = sch.empty() ? ample_room(n - pos)
                                  : std::max<size_t>(sch.next(), min_out);
        give = std::min(give, n - pos);
        conv_fn fn = (op & 0x08) ? engine_iconv : _icv_iconv;
        uint32_t cur = m.flags();
        ctx = ctx0 + " call " + std::to_string(calls) + " at " + std::to_string(pos) +
              " in " + std::to_string(give) + " room " + std::to_string(room) +
              " flags 0x" + fuzz::hex_of(&cur, 4) +
              (fn == engine_iconv ? " _generic_iconv" : " _icv_iconv");

        if ((op & 7) == 5) {
            // Reset without output: held characters stay.
            char *null_in = nullptr, *null_out = nullptr;
            size_t zero = 0;
            FUZZ_CHECK(((op & 16) ? fn(cd, nullptr, nullptr, nullptr, nullptr)
                                  : fn(cd, &null_in, &zero, &null_out, nullptr)) == 0);
            expect_held(cd, m);
        } else if ((op & 7) == 6) {
            model::call_result want = m.flush(room);
            model::call_result got = engine_call(cd, fn, nullptr, 0, room);
            expect_same(got, want, true);
            comparable = comparable && want.out.empty();
            total += got.out;
            expect_held(cd, m);
        }

        model::call_result want = m.call(text + pos, give, room);
        model::call_result got = engine_call(cd, fn, text + pos, give, room);
        expect_same(got, want, false);
        expect_held(cd, m);
        total += got.out;
        count += got.count;
        pos += got.consumed;
        if (got.err == EILSEQ)
            pos += want.skip;
        else if (got.err == EINVAL && pos + (give - got.consumed) == n)
            break; // the text ends inside a character
        bool progress = got.consumed != 0 || !got.out.empty() || got.err == EILSEQ;
        min_in = progress ? 0 : (min_in ? 2 * min_in : 1);
        min_out = progress ? 0 : (min_out ? 2 * min_out : 1);
    }

    // The final flush, in pieces of room too.
    for (int tries = 0;; ++tries) {
        size_t room = sch.empty() || tries > 8 ? ample_room(n) : sch.next();
        ctx = ctx0 + " flush " + std::to_string(tries) + " room " + std::to_string(room);
        model::call_result want = m.flush(room);
        model::call_result got =
            engine_call(cd, (sch.next() & 1) ? engine_iconv : _icv_iconv, nullptr, 0, room);
        expect_same(got, want, true);
        total += got.out;
        if (got.err == 0)
            break;
    }
    expect_held(cd, m);
    ctx = ctx0;
    _icv_close(cd);

    if (comparable) {
        model::call_result whole = one_call(flags, text, n);
        FUZZ_CHECK(fuzz::hex_of(total.data(), total.size()) ==
                   fuzz::hex_of(whole.out.data(), whole.out.size()));
        FUZZ_CHECK(count == whole.count);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::keep_translit_loaded();
    (void)model::the_mapping();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::params p{data, size};
    uint32_t flags = p.u32();
    schedule sch{p.take(p.byte())};
    std::vector<uint8_t> text = p.take(p.n);
    fuzz::context() = "flags 0x" + fuzz::hex_of(&flags, 4) + " (LE) text " +
                      fuzz::hex_of(text.data(), text.size());
    check_against_model(flags, text.data(), text.size(), sch);
    return 0;
}
