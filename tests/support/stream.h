// The one streaming driver of the suites and fuzzers: feeds a conversion in
// pieces of input with rationed output room, as a streaming caller would,
// checks after every call what the iconv conventions promise, and flushes
// at the end. Comparing its outcome under different plans with the outcome
// of one call is how the tests hold "however the input and output are cut,
// the same bytes". Free of any test framework, so that fuzzers use it too:
// what goes wrong is collected in `problem`.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <icv/encoding.h>
#include <icv/generic_iconv.h>
#include <icv/module.h>

namespace icv_test {

constexpr size_t CALL_FAILED = static_cast<size_t>(-1);

// A conversion call in the shape of _icv_iconv and _generic_iconv.
using conv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);

inline size_t via_module(void *cd, char **in, size_t *il, char **out, size_t *ol) {
    return _icv_iconv(cd, in, il, out, ol);
}

inline size_t via_engine(void *st, char **in, size_t *il, char **out, size_t *ol) {
    return _generic_iconv(static_cast<conv_state *>(st), in, il, out, ol);
}

// What a run produced as a whole.
struct outcome {
    std::string out;
    int err = 0;       // errno that ended the run (0: it ran through)
    size_t err_at = 0; // input offset at which it ended
    size_t count = 0;  // non-identical input bytes, summed over the calls
    std::string problem; // broken conventions; empty when every call behaved

    bool operator==(const outcome &o) const {
        return out == o.out && err == o.err && err_at == o.err_at &&
               count == o.count && problem == o.problem;
    }
};

// How a run cuts its input and rations its output.
struct plan {
    // Sizes of the input pieces in order; whatever is left after them comes
    // as one last piece.
    std::vector<size_t> pieces;
    // Output room of each call; called again with a larger minimum when a
    // call could make no progress at all.
    std::function<size_t(size_t min_room)> room = [](size_t) { return size_t{1} << 16; };
};

// Pieces of `size` bytes each, covering `total`.
inline std::vector<size_t> equal_pieces(size_t total, size_t size) {
    std::vector<size_t> v;
    for (size_t done = 0; done < total; done += size)
        v.push_back(size);
    return v;
}

// A plan that gives every call exactly `room` bytes (more only where one
// character needs it).
inline plan room_of(size_t room, std::vector<size_t> pieces = {}) {
    plan p;
    p.pieces = std::move(pieces);
    p.room = [room](size_t min_room) { return std::max(room, min_room); };
    return p;
}

namespace detail {

constexpr size_t GUARD = 16;
constexpr char GUARD_BYTE = '\xA5';

// One call with `room` bytes of output and a guard behind them; appends
// what it wrote.
template <class Fn>
size_t one_call(void *cd, Fn &fn, char **ip, size_t *il, size_t room,
                outcome &o, int *err) {
    std::vector<char> buf(room + GUARD, GUARD_BYTE);
    char *op = buf.data();
    size_t ol = room;
    errno = 12345; // a successful call must clear it
    size_t r = fn(cd, ip, il, &op, &ol);
    *err = errno;
    if (static_cast<size_t>(op - buf.data()) + ol != room)
        o.problem += "output pointer and room disagree; ";
    for (size_t i = room; i < buf.size(); ++i)
        if (buf[i] != GUARD_BYTE) {
            o.problem += "written past the room; ";
            break;
        }
    o.out.append(buf.data(), op);
    return r;
}

} // namespace detail

// Feeds `in` to the handle as the plan says: bytes a call leaves unconsumed
// (a character cut at a piece boundary, E2BIG) are handed in again, joined
// with the next piece. The run ends at EILSEQ, or at EINVAL when no input
// is left to join, and then flushes (with more room while the flush says
// E2BIG). `cd` is what `fn` takes: a module handle or a conv_state; the
// count of a failed call is read from the record, which `record` names
// (cd itself by default). `fn` is a conv_fn or any callable of that shape.
template <class Fn>
outcome run(void *cd, Fn fn, std::string_view in, const plan &p = {},
            conv_state *record = nullptr) {
    outcome o;
    conv_state *st = record != nullptr ? record : static_cast<conv_state *>(cd);
    size_t pos = 0, avail = 0, piece = 0;
    auto next_piece = [&] {
        size_t size = piece < p.pieces.size() ? p.pieces[piece++] : in.size();
        avail = std::min(in.size(), avail + size);
    };
    next_piece();
    size_t min_room = 1;
    for (size_t calls = 0;; ++calls) {
        if (calls > 8 * in.size() + 1000) {
            o.problem += "no progress; ";
            return o;
        }
        if (pos == avail) {
            if (avail == in.size())
                break;
            next_piece();
            continue;
        }
        size_t room = std::max(p.room(min_room), min_room);
        char *ip = const_cast<char *>(in.data()) + pos;
        size_t il = avail - pos;
        size_t before = o.out.size();
        int err = 0;
        size_t r = detail::one_call(cd, fn, &ip, &il, room, o, &err);
        size_t npos = static_cast<size_t>(ip - in.data());
        if (npos + il != avail || npos < pos)
            o.problem += "input pointer and length disagree; ";
        bool progress = npos != pos || o.out.size() != before;
        pos = npos;
        min_room = progress ? 1 : room * 2;
        if (r != CALL_FAILED) {
            if (err != 0)
                o.problem += "success leaves errno set; ";
            if (pos != avail)
                o.problem += "success with input left; ";
            o.count += r;
            continue;
        }
        // A failed call returns no count; the record keeps the count of
        // what the call did convert.
        o.count += st->non_identical_count;
        if (err == E2BIG) {
            if (il == 0)
                o.problem += "E2BIG with all input consumed; ";
            continue;
        }
        if (err == EINVAL && avail < in.size()) {
            next_piece();
            continue;
        }
        if (err != EINVAL && err != EILSEQ)
            o.problem += "unexpected errno " + std::to_string(err) + "; ";
        o.err = err;
        o.err_at = pos;
        break;
    }
    size_t room = std::max<size_t>(p.room(1), 1);
    for (int calls = 0; calls < 64; ++calls) {
        int err = 0;
        size_t before = o.out.size();
        size_t r = detail::one_call(cd, fn, nullptr, nullptr, room, o, &err);
        if (r != CALL_FAILED)
            return o;
        if (err != E2BIG)
            o.problem += "flush fails with errno " + std::to_string(err) + "; ";
        if (o.out.size() != before)
            o.problem += "a failed flush writes; ";
        room *= 2;
    }
    o.problem += "flush never succeeds; ";
    return o;
}

} // namespace icv_test
