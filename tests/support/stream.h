// The one streaming driver of the suites and fuzzers: feeds a conversion in
// pieces of input with rationed output room, as a streaming caller would,
// checks after every call what the iconv conventions promise, and flushes
// at the end. Comparing its outcome under different plans with the outcome
// of one call is how the tests hold "however the input and output are cut,
// the same bytes". A plan may also hand each call a window of its own, step
// over illegal input and go on, and let the caller act before each call and
// check after it (the fuzz targets hold every call to a model that way).
// The single guarded call it is built on serves tests that look at one call
// at a time. Free of any test framework, so that fuzzers use it too: what
// goes wrong is collected in `problem`.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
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

// Bytes behind the room of every call, which the call must leave alone.
constexpr size_t GUARD_LEN = 16;
constexpr char GUARD_BYTE = '\xA5';

// What one call did.
struct call_result {
    size_t ret = 0;
    int err = 0;          // errno after the call
    size_t consumed = 0;  // input bytes before the returned input pointer
    std::string out;      // bytes before the returned output pointer
    std::string problem;  // broken conventions; empty when the call behaved
};

namespace detail {

// More output room than any call that makes no progress can want: a run
// whose calls still fail for room beyond it is stuck.
constexpr size_t MOST_ROOM = size_t{1} << 24;

template <class Fn>
call_result guarded_call(void *cd, Fn &fn, const char *in, size_t len, size_t room,
                         bool exact_input) {
    const bool flush = in == nullptr;
    std::unique_ptr<char[]> copy;
    if (!flush && exact_input) {
        copy.reset(new char[len]); // non-null even when empty
        std::copy(in, in + len, copy.get());
        in = copy.get();
    }
    std::vector<char> buf(room + GUARD_LEN, GUARD_BYTE);
    char *ip = const_cast<char *>(in);
    size_t il = len;
    char *op = buf.data();
    size_t ol = room;
    errno = 12345; // a successful conversion call must clear it
    call_result r;
    r.ret = flush ? fn(cd, nullptr, nullptr, &op, &ol) : fn(cd, &ip, &il, &op, &ol);
    r.err = errno;
    if (op < buf.data() || static_cast<size_t>(op - buf.data()) + ol != room) {
        r.problem += "output pointer and room disagree; ";
        return r;
    }
    r.out.assign(buf.data(), op);
    for (size_t i = room; i < buf.size(); ++i)
        if (buf[i] != GUARD_BYTE) {
            r.problem += "written past the room; ";
            break;
        }
    if (flush) {
        if (r.ret == CALL_FAILED && r.err != E2BIG)
            r.problem += "flush fails with errno " + std::to_string(r.err) + "; ";
        if (r.ret == CALL_FAILED && !r.out.empty())
            r.problem += "a failed flush writes; ";
        return r;
    }
    if (ip < in || static_cast<size_t>(ip - in) + il != len) {
        r.problem += "input pointer and length disagree; ";
        return r;
    }
    r.consumed = static_cast<size_t>(ip - in);
    if (r.ret != CALL_FAILED) {
        if (r.err != 0)
            r.problem += "success leaves errno set; ";
        if (il != 0)
            r.problem += "success with input left; ";
    } else if (r.err == E2BIG) {
        if (il == 0)
            r.problem += "E2BIG with all input consumed; ";
    } else if (r.err != EINVAL && r.err != EILSEQ) {
        r.problem += "unexpected errno " + std::to_string(r.err) + "; ";
    }
    return r;
}

} // namespace detail

// One conversion call on `in` with `room` bytes of output and a guard
// behind them, checked as every call must behave: the pointers and counts
// move together, nothing is written past the room, a call that succeeds
// consumes all its input and clears errno, one that fails says E2BIG (with
// input left), EINVAL or EILSEQ. With `exact_input` the call reads an
// exactly sized heap copy of `in`, so that a read past it is a sanitizer
// report. `fn` is a conv_fn or any callable of that shape.
template <class Fn>
call_result call(void *cd, Fn &&fn, std::string_view in, size_t room,
                 bool exact_input = false) {
    return detail::guarded_call(cd, fn, in.data() != nullptr ? in.data() : "", in.size(),
                                room, exact_input);
}

// The flush call (no input) with `room` bytes of output, guarded and
// checked the same way; a flush may fail only with E2BIG, writing nothing.
template <class Fn>
call_result flush(void *cd, Fn &&fn, size_t room) {
    return detail::guarded_call(cd, fn, nullptr, 0, room, false);
}

// What a run produced as a whole.
struct outcome {
    std::string out;
    int err = 0;       // errno that ended the run (0: it ran through)
    size_t err_at = 0; // input offset at which it ended
    size_t count = 0;  // non-identical input bytes, summed over the calls
    // (input offset, output length) at each EILSEQ the plan stepped over
    std::vector<std::pair<size_t, size_t>> skipped;
    std::string problem; // broken conventions; empty when every call behaved

    bool operator==(const outcome &o) const {
        return out == o.out && err == o.err && err_at == o.err_at &&
               count == o.count && skipped == o.skipped && problem == o.problem;
    }
};

// One call of a run, as the plan's hooks see it.
struct call_info {
    bool flush;
    size_t at;    // input offset of the call's first byte (where the input stands, for a flush)
    size_t given; // input bytes handed in
    size_t room;
    const call_result &result; // after the call; not yet made, for `before`
};

// How a run cuts its input and rations its output.
struct plan {
    // Sizes of the input pieces in order; whatever is left after them comes
    // as one last piece. Bytes a call leaves unconsumed are handed in again,
    // joined with the next piece when the call needs more input.
    std::vector<size_t> pieces;
    // Output room of each call; called with a larger minimum while calls
    // fail with E2BIG before they convert anything.
    std::function<size_t(size_t min_room)> room = [](size_t) { return size_t{1} << 16; };
    // Output room of the flushes at the end; `room` when unset.
    std::function<size_t(size_t min_room)> flush_room{};
    // When set, replaces `pieces`: each call takes as many bytes from where
    // the last one stopped as this says (at least the minimum, at most what
    // is left; the minimum is 0 but grows while calls make no progress), so
    // a window may shrink or grow from one call to the next.
    std::function<size_t(size_t min_given)> give{};
    // After EILSEQ at input offset `at`: how many bytes to step over to go
    // on, as a caller skipping illegal input would; 0 (or none set) ends
    // the run there.
    std::function<size_t(size_t at)> skip{};
    // Called just before each call, the flushes included, once its input
    // and room are chosen: may use the handle (change its flags, reset it,
    // flush it) and add what that writes to the run's output.
    std::function<void(const call_info &, outcome &so_far)> before{};
    // Called after each call with what it did, for checks of the caller's
    // own; the run so far already holds the call's output.
    std::function<void(const call_info &, const outcome &so_far)> after{};
    // Each call reads an exactly sized heap copy of its input.
    bool exact_input = false;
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

// Random pieces and rooms, the same for the same trial: pieces of `unit` to
// `max_piece` bytes (in steps of `unit`) covering `total`, and each call 1
// to `max_room` bytes of room (more only where one character needs it).
inline plan random_plan(uint32_t trial, size_t total, size_t max_piece, size_t max_room,
                        size_t unit = 1) {
    auto rng = std::make_shared<std::mt19937>(trial);
    plan p;
    for (size_t sum = 0; sum < total;) {
        size_t piece = unit * (1 + (*rng)() % (max_piece / unit));
        p.pieces.push_back(piece);
        sum += piece;
    }
    p.room = [rng, max_room](size_t min_room) {
        return std::max<size_t>(1 + (*rng)() % max_room, min_room);
    };
    return p;
}

// Feeds `in` to the handle as the plan says. The run ends at EILSEQ (unless
// the plan steps over it), or at EINVAL when no input is left to join, and
// then flushes (with more room while the flush says E2BIG). `cd` is what
// `fn` takes: a module handle or a conv_state; the count of a failed call
// is read from the record, which `record` names (cd itself by default),
// and a successful call must return the count the record keeps. `fn` is a
// conv_fn or any callable of that shape.
template <class Fn>
outcome run(void *cd, Fn fn, std::string_view in, const plan &p = {},
            conv_state *record = nullptr) {
    outcome o;
    conv_state *st = record != nullptr ? record : static_cast<conv_state *>(cd);
    const bool windows = static_cast<bool>(p.give);
    const char *text = in.data() != nullptr ? in.data() : "";
    size_t pos = 0, avail = 0, piece = 0;
    auto next_piece = [&] {
        size_t size = piece < p.pieces.size() ? p.pieces[piece++] : in.size();
        avail = std::min(in.size(), avail + size);
    };
    auto note = [&](const call_result &r, size_t at) {
        if (!r.problem.empty())
            o.problem += "at byte " + std::to_string(at) + ": " + r.problem;
    };
    if (!windows)
        next_piece();
    size_t min_room = 1, min_given = 0;
    for (size_t calls = 0;; ++calls) {
        if (calls > 32 * in.size() + 1000) {
            o.problem += "no progress; ";
            return o;
        }
        size_t given;
        if (windows) {
            if (pos == in.size())
                break;
            given = std::min(std::max(p.give(min_given), min_given), in.size() - pos);
            avail = pos + given;
        } else {
            if (pos == avail) {
                if (avail == in.size())
                    break;
                next_piece();
                continue;
            }
            given = avail - pos;
        }
        size_t room = std::max(p.room(min_room), min_room);
        if (p.before) {
            call_result none;
            p.before(call_info{false, pos, given, room, none}, o);
        }
        call_result r = detail::guarded_call(cd, fn, text + pos, given, room, p.exact_input);
        o.out += r.out;
        note(r, pos);
        if (p.after)
            p.after(call_info{false, pos, given, room, r}, o);
        // While calls make no progress, the next gets more room if this one
        // had too little, else more input; both fall back after progress.
        pos += r.consumed;
        if (r.consumed != 0 || !r.out.empty()) {
            min_room = 1;
            min_given = 0;
        } else if (r.ret == CALL_FAILED && r.err == E2BIG) {
            if (room >= detail::MOST_ROOM) {
                o.problem += "no progress with any room; ";
                return o;
            }
            min_room = room * 2;
        } else {
            min_given = std::max<size_t>(1, given * 2);
        }
        if (r.ret != CALL_FAILED) {
            if (r.ret != st->non_identical_count)
                o.problem += "at byte " + std::to_string(pos) +
                             ": the count returned is not the record's; ";
            o.count += r.ret;
            continue;
        }
        // A failed call returns no count; the record keeps the count of
        // what the call did convert.
        o.count += st->non_identical_count;
        if (r.err == E2BIG)
            continue;
        if (r.err == EINVAL && avail < in.size()) {
            if (!windows)
                next_piece();
            continue;
        }
        size_t skip = r.err == EILSEQ && p.skip ? p.skip(pos) : 0;
        if (skip > 0) {
            o.skipped.emplace_back(pos, o.out.size());
            pos = std::min(pos + skip, avail);
            min_room = 1;
            min_given = 0;
            continue;
        }
        o.err = r.err;
        o.err_at = pos;
        break;
    }
    const auto &flush_room = p.flush_room ? p.flush_room : p.room;
    min_room = 1;
    for (int calls = 0; calls < 64; ++calls) {
        size_t room = std::max(flush_room(min_room), min_room);
        if (p.before) {
            call_result none;
            p.before(call_info{true, pos, 0, room, none}, o);
        }
        call_result r = detail::guarded_call(cd, fn, nullptr, 0, room, false);
        o.out += r.out;
        note(r, pos);
        if (p.after)
            p.after(call_info{true, pos, 0, room, r}, o);
        if (r.ret != CALL_FAILED)
            return o;
        if (room >= detail::MOST_ROOM)
            break;
        min_room = room * 2;
    }
    o.problem += "flush never succeeds; ";
    return o;
}

} // namespace icv_test
