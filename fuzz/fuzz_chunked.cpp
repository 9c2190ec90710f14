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
// Input: 4 bytes of behaviour flags (every bit but the extensions the model
// does not know, unknown ones too), 1 byte L, L schedule bytes, then the
// text. Per call the schedule gives an operation byte, then (when its bit
// 0x80 asks for a flag change) a change byte and, for a new flag set, two
// more, then the input piece size and the room.
// Operation bits: 0x08 calls _generic_iconv; low three bits 5: a reset
// without output first, 6: a flush first (with the room of the call).
#include <string>
#include <vector>

#include <icv/generic_iconv.h>

#include "../tests/support/stream.h"
#include "../tests/support/text.h"
#include "fuzz_support.h"
#include "model.h"

namespace {

#ifdef ICV_FUZZ_REVERSE
constexpr model::direction DIR = model::direction::euckr_to_ucs2le;
#else
constexpr model::direction DIR = model::direction::ucs2le_to_euckr;
#endif

using fuzz::CALL_FAILED;

constexpr uint32_t DISCARD = ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD;

size_t ample_room(size_t len) { return 16 * len + 64; }

size_t engine_iconv(void *cd, char **ip, size_t *il, char **op, size_t *ol) {
    return _generic_iconv(fuzz::state_of(cd), ip, il, op, ol);
}

// A call of the shared driver as the model puts it.
model::call_result as_model(const icv_test::call_result &r, void *cd) {
    model::call_result got;
    got.out = r.out;
    got.consumed = r.consumed;
    if (r.ret == CALL_FAILED) {
        got.err = r.err;
        got.count = fuzz::state_of(cd)->non_identical_count;
    } else {
        got.count = r.ret;
    }
    return got;
}

void expect_same(const model::call_result &got, const model::call_result &want,
                 bool flush) {
    if (got.out != want.out)
        fuzz::context() += " wrote " + icv_test::show(got.out) + ", the model " +
                           icv_test::show(want.out);
    FUZZ_CHECK(got.out == want.out);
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
uint32_t change_flags(void *cd, uint32_t cur, uint8_t how, fuzz::schedule &sch) {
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

// The run through the shared driver, in windows of input the schedule
// sizes, every call (and every flush) held to the model as it is made.
void check_against_model(uint32_t flags, const unsigned char *text, size_t n,
                         fuzz::schedule &sch) {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != fuzz::OPEN_FAILED);
    model::stream m(DIR, flags);
    std::string &ctx = fuzz::context();
    const std::string ctx0 = ctx;
    bool comparable = true; // flags fixed, no held text flushed in between
    uint8_t op = 0;         // the operation byte of the coming call
    bool use_engine = false;
    size_t calls = 0, flushes = 0, skip = 0;

    auto fn = [&use_engine](void *h, char **ip, size_t *il, char **out, size_t *ol) {
        return use_engine ? engine_iconv(h, ip, il, out, ol) : _icv_iconv(h, ip, il, out, ol);
    };
    icv_test::plan p;
    p.exact_input = true;
    // The schedule is read in its order: the operation byte and any flag
    // change with the size of the input, then the room.
    p.give = [&](size_t) -> size_t {
        op = sch.next();
        if (op & 0x80) {
            uint32_t f = change_flags(cd, m.flags(), sch.next(), sch);
            comparable = comparable && f == m.flags();
            m.set_flags(f);
        }
        return sch.empty() ? n : sch.next();
    };
    p.room = [&](size_t) -> size_t { return sch.empty() ? ample_room(n) : sch.next(); };
    // The final flush in pieces of room too, then with ample room.
    p.flush_room = [&](size_t) -> size_t {
        return sch.empty() || ++flushes > 9 ? ample_room(n) : sch.next();
    };
    p.before = [&](const icv_test::call_info &c, icv_test::outcome &so_far) {
        if (c.flush) {
            use_engine = sch.next() & 1;
            ctx = ctx0 + " flush " + std::to_string(flushes) + " room " +
                  std::to_string(c.room);
            return;
        }
        use_engine = op & 0x08;
        ctx = ctx0 + " call " + std::to_string(++calls) + " at " + std::to_string(c.at) +
              " in " + std::to_string(c.given) + " room " + std::to_string(c.room) +
              " flags " + fuzz::hex_number(m.flags()) +
              (use_engine ? " _generic_iconv" : " _icv_iconv");
        if ((op & 7) == 5) {
            // Reset without output: held characters stay.
            char *null_in = nullptr, *null_out = nullptr;
            size_t zero = 0;
            FUZZ_CHECK(((op & 16) ? fn(cd, nullptr, nullptr, nullptr, nullptr)
                                  : fn(cd, &null_in, &zero, &null_out, nullptr)) == 0);
            expect_held(cd, m);
        } else if ((op & 7) == 6) {
            model::call_result want = m.flush(c.room);
            icv_test::call_result got = icv_test::flush(cd, fn, c.room);
            if (!got.problem.empty())
                ctx += " after a flush first: " + got.problem;
            FUZZ_CHECK(got.problem.empty());
            expect_same(as_model(got, cd), want, true);
            comparable = comparable && want.out.empty();
            so_far.out += got.out;
            expect_held(cd, m);
        }
    };
    p.after = [&](const icv_test::call_info &c, const icv_test::outcome &) {
        if (!c.result.problem.empty())
            ctx += " " + c.result.problem;
        FUZZ_CHECK(c.result.problem.empty());
        model::call_result want =
            c.flush ? m.flush(c.room) : m.call(text + c.at, c.given, c.room);
        expect_same(as_model(c.result, cd), want, c.flush);
        expect_held(cd, m);
        skip = want.skip;
    };
    p.skip = [&](size_t) {
        FUZZ_CHECK(skip > 0);
        return skip;
    };

    icv_test::outcome got = icv_test::run(
        cd, fn, std::string_view(reinterpret_cast<const char *>(text), n), p);
    ctx = ctx0 + " run: " + got.problem;
    FUZZ_CHECK(got.problem.empty());
    expect_held(cd, m);
    ctx = ctx0;
    _icv_close(cd);

    if (comparable) {
        model::call_result whole = one_call(flags, text, n);
        if (got.out != whole.out)
            ctx += " wrote " + icv_test::show(got.out) + ", one call " +
                   icv_test::show(whole.out);
        FUZZ_CHECK(got.out == whole.out);
        FUZZ_CHECK(got.count == whole.count);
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
    uint32_t flags = p.u32() & ~fuzz::EXTENSION_FLAGS;
    fuzz::schedule sch{p.take(p.byte())};
    std::vector<uint8_t> text = p.take(p.n);
    fuzz::context() = "flags " + fuzz::hex_number(flags) + " text " +
                      icv_test::show(std::string(text.begin(), text.end()));
    check_against_model(flags, text.data(), text.size(), sch);
    return 0;
}
