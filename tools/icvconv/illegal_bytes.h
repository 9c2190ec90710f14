// The bytes around the first illegal sequence of a stream, kept from the
// input buffers as they go by, so that the end-of-run report can say what
// another code set makes of them (icv_describe_illegal) when the
// conversion replaced or left out the illegal input instead of stopping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace icvconv {

class IllegalBytes {
  public:
    static constexpr uint64_t NONE = UINT64_MAX;

    // The input buffer holds the stream from `start` on, n bytes, and the
    // conversion's counts have just been taken: `first` is the offset of
    // the first illegal sequence counted (NONE while there is none), and
    // `undecided` the offset from which the conversion holds input it has
    // not decided on yet (an illegal sequence counted later begins there
    // or after it). Keeps what the description may read: while there is
    // no first, the few bytes before `undecided` and all after it in the
    // buffer; once there is, the bytes around it. No more than that: a
    // conversion is never held up, nor its buffer copied.
    void see(uint64_t start, const unsigned char *p, size_t n, uint64_t undecided,
             uint64_t first);

    // The stream offset of the first illegal sequence, or NONE.
    uint64_t first() const { return first_; }

    // The bytes kept around the first illegal sequence, and its index in
    // them; false where they were not had (a buffer that let them go before
    // they could be kept): a pipe cannot be read again, and the report then
    // gives no hint rather than one from other bytes.
    bool around_first(std::string_view &bytes, size_t &at) const;

  private:
    uint64_t first_ = NONE;
    uint64_t from_ = 0;  // the stream offset of kept_'s first byte
    std::string kept_;
    std::string spare_;
    bool complete_ = false; // all that the description reads is kept
};

} // namespace icvconv
