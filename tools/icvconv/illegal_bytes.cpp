// The bytes around the first illegal sequence, from buffer to buffer.
#include "illegal_bytes.h"

#include <icv/icv.h>

#include <algorithm>

namespace icvconv {

void IllegalBytes::see(uint64_t start, const unsigned char *p, size_t n, uint64_t undecided,
                       uint64_t first) {
    if (complete_) return;
    if (first_ == NONE) first_ = first;
    const uint64_t end = start + n;
    uint64_t want_from, want_to;
    if (first_ != NONE) {
        want_from = first_ - std::min<uint64_t>(first_, ICV_DESCRIBE_BEFORE);
        want_to = first_ + ICV_DESCRIBE_AFTER;
    } else {
        uint64_t u = std::min(undecided, end);
        want_from = u - std::min<uint64_t>(u, ICV_DESCRIBE_BEFORE);
        want_to = end;
    }
    // What is kept and the buffer are one run of the stream: a buffer
    // begins no later than the one before ended, since it holds what the
    // conversion left of it.
    const uint64_t kept_end = from_ + kept_.size();
    const bool joined = !kept_.empty() && kept_end >= start && from_ <= end;
    const uint64_t have_from = joined ? std::min(from_, start) : start;
    const uint64_t have_to = joined ? std::max(kept_end, end) : end;
    const uint64_t from = std::max(want_from, have_from);
    const uint64_t to = std::min(want_to, have_to);
    // Built in the spare string and swapped, so that once both have grown
    // to what is kept, a buffer costs no allocation.
    std::string &next = spare_;
    next.clear();
    if (from < to) {
        // Before the buffer, from what is kept; then from the buffer, or
        // from what is kept beyond it.
        if (from < start)
            next.append(kept_, static_cast<size_t>(from - from_),
                        static_cast<size_t>(std::min(to, start) - from));
        uint64_t b = std::max(from, start);
        uint64_t b_to = std::min(to, end);
        if (b < b_to)
            next.append(reinterpret_cast<const char *>(p + (b - start)),
                        static_cast<size_t>(b_to - b));
        if (b_to < to)
            next.append(kept_, static_cast<size_t>(b_to - from_), static_cast<size_t>(to - b_to));
    }
    kept_.swap(next);
    from_ = from;
    // Once the first is known, nothing more is kept when all is, or when
    // its bytes were let go of before they could be.
    complete_ = first_ != NONE && (from_ > first_ || from_ + kept_.size() >= want_to);
}

bool IllegalBytes::around_first(std::string_view &bytes, size_t &at) const {
    if (first_ == NONE || first_ < from_ || first_ >= from_ + kept_.size()) return false;
    bytes = kept_;
    at = static_cast<size_t>(first_ - from_);
    return true;
}

} // namespace icvconv
