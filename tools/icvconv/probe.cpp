// Replays of converted input on a second conversion, checked against the
// main conversion's output.
#include "probe.h"

#include "memory.h"

#include <icv/flags.h>

#include <cerrno>

namespace icvconv {
namespace {

constexpr size_t FAILED = static_cast<size_t>(-1);

constexpr unsigned ILLEGAL_POLICY =
    ICV_ILLEGAL_DISCARD | ICV_REPLACE_INVALID | ICV_ILLEGAL_REPLACE_HEX;

// How far the start of a replay's output may differ from the main
// conversion's: a writer in another shift state writes a shift before the
// first character (or does not where the other does); a fresh one writes
// its byte-order mark or designation. From the first character on, both
// writers are in one state.
constexpr size_t MAX_WRITER_PREFIX = 8;

// Room for the longest output of one character: 128 codes of 4 bytes.
constexpr size_t CALL_ROOM = 16 * 1024;

} // namespace

Probe::~Probe() {
    if (cd_ != ICV_OPEN_FAILED) icv_close(cd_);
}

bool Probe::open() {
    if (cd_ != ICV_OPEN_FAILED) return true;
    if (failed_) return false;
    cd_ = icv_open_attr(to_.c_str(), from_.c_str(), static_cast<int>(flags_));
    failed_ = cd_ == ICV_OPEN_FAILED;
    return !failed_;
}

bool Probe::same_after_start(std::string_view a, std::string_view b) {
    if (a.size() < b.size()) std::swap(a, b);
    return a.size() - b.size() <= MAX_WRITER_PREFIX && a.substr(a.size() - b.size()) == b;
}

bool Probe::reset(bool stream_start) {
    if (!open()) return false;
    char buf[256];
    for (;;) {
        char *op = buf;
        size_t ol = sizeof buf;
        if (icv_iconv(cd_, nullptr, nullptr, &op, &ol) != FAILED) break;
        if (errno != E2BIG || op == buf) return false;
    }
    if (!stream_start && !prime_.empty()) {
        Run r = convert(reinterpret_cast<const unsigned char *>(prime_.data()), prime_.size(),
                        false);
        if (!r.clean) return false;
    }
    return true;
}

Probe::Run Probe::convert(const unsigned char *p, size_t n, bool keep) {
    Run run;
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(p));
    size_t il = n;
    if (!buf_) {
        Allocating what("a buffer to replay the input", CALL_ROOM);
        buf_ = std::make_unique_for_overwrite<char[]>(CALL_ROOM);
    }
    char *buf = buf_.get();
    for (;;) {
        char *op = buf;
        size_t ol = CALL_ROOM;
        size_t r = icv_iconv(cd_, &ip, &il, &op, &ol);
        int err = errno;
        run.non_identical += icv_nonidentical(cd_);
        if (keep) out_.append(buf, static_cast<size_t>(op - buf));
        if (r != FAILED) {
            run.clean = il == 0;
            break;
        }
        if (err == E2BIG && op != buf) continue;
        // A character cut by the end of the bytes given: clean if it is
        // the caller's cut.
        run.clean = err == EINVAL;
        break;
    }
    consumed_ = n - il;
    return run;
}

Probe::Replay Probe::replay(const unsigned char *p, size_t n, const CharShape &shape,
                            std::string_view expect, bool stream_start) {
    Replay result;
    out_.clear();
    if (!reset(stream_start)) return result;
    CharCounter counter(shape);
    result.chars_exact = true;
    bool seen = false;
    size_t i = 0;
    while (i < n) {
        unsigned width = 0;
        size_t take = counter.run(p + i, n - i, width);
        Run r = convert(p + i, take, true);
        if (!r.clean) return result;
        size_t used = consumed_;
        if (used == 0) {
            // The run ended inside a character the library reads otherwise
            // (a sequence that composes to one): the rest in one call.
            r = convert(p + i, n - i, true);
            if (!r.clean || consumed_ != n - i) return result;
            width = 0;
            take = used = n - i;
        }
        if (r.non_identical > 0) {
            result.non_identical += r.non_identical;
            if (width == 0 || r.non_identical % width != 0)
                result.chars_exact = false;
            else
                result.chars += r.non_identical / width;
            if (!seen) {
                seen = true;
                result.first_run_begin = i;
                result.first_run_end = i + take;
            }
        }
        i += used;
    }
    result.verified = same_after_start(out_, expect);
    return result;
}

std::optional<size_t> Probe::first_non_identical(const unsigned char *p, size_t begin,
                                                 size_t end, bool stream_start) {
    // The shortest prefix with a non-identical character ends with the
    // first one, whose bytes are then all the prefix's non-identical bytes.
    size_t lo = begin, hi = end;
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        if (!reset(stream_start)) return std::nullopt;
        Run r = convert(p, mid, false);
        if (!r.clean) return std::nullopt;
        (r.non_identical > 0 ? hi : lo) = mid;
    }
    if (!reset(stream_start)) return std::nullopt;
    Run r = convert(p, hi, false);
    if (!r.clean || consumed_ != hi || r.non_identical == 0 || r.non_identical > hi)
        return std::nullopt;
    return hi - r.non_identical;
}

std::optional<size_t> Probe::illegal_length(const unsigned char *p, size_t at, size_t n,
                                            std::string_view expect, bool stream_start) {
    out_.clear();
    if (!reset(stream_start)) return std::nullopt;
    Run before = convert(p, at, true);
    if (!before.clean || consumed_ != at || !same_after_start(out_, expect)) return std::nullopt;
    // The replay must meet the same illegal input where the main
    // conversion did.
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(p + at));
    size_t il = n - at;
    char buf[256];
    char *op = buf;
    size_t ol = sizeof buf;
    if (icv_iconv(cd_, &ip, &il, &op, &ol) != FAILED || errno != EILSEQ || il != n - at)
        return std::nullopt;
    // Replaced, the sequence is one character of output ("?"): with room
    // for that and no more, the call consumes the sequence alone (and any
    // input after it that writes nothing).
    int replace = static_cast<int>((flags_ & ~ILLEGAL_POLICY) | ICV_REPLACE_INVALID);
    int original = static_cast<int>(flags_);
    if (icv_ctl(cd_, ICV_CTL_SET_FLAGS, &replace) != 0) return std::nullopt;
    std::optional<size_t> length;
    for (size_t room = 1; room <= sizeof buf && !length; ++room) {
        ip = const_cast<char *>(reinterpret_cast<const char *>(p + at));
        il = n - at;
        op = buf;
        ol = room;
        size_t r = icv_iconv(cd_, &ip, &il, &op, &ol);
        int err = errno;
        if (il < n - at)
            length = n - at - il;
        else if (r != FAILED || err != E2BIG)
            break;
    }
    icv_ctl(cd_, ICV_CTL_SET_FLAGS, &original);
    return length;
}

} // namespace icvconv
