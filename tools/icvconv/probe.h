// A second conversion of the same pair and flags that replays a piece of
// input the main conversion has already converted, to learn what the
// library does not report per character: how many characters its
// non-identical bytes were, where the first one lies, and how long an
// illegal sequence is.
//
// The replay starts from a fresh state, given first what brings it past
// the stream's start (the byte-order mark that decided the order, a line
// feed); that is the main conversion's state only if the piece began where
// the main conversion kept nothing else that changes how it reads (a shift
// state, a sequence it holds). So a replay counts only if it checks out: it
// converts the piece without error, and its output is the main
// conversion's output of the piece, but for a shift or mark before the
// first character. A replay that does not check out is not used, and the
// report says bytes where it would say characters.
//
// It runs only for calls that reported what it looks for (calls of a few
// kilobytes), so the common case costs nothing; the conversion's own
// counts (report.h) will replace it.
#pragma once

#include "chars.h"

#include <icv/icv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace icvconv {

class Probe {
  public:
    Probe(std::string to, std::string from, unsigned flags)
        : to_(std::move(to)), from_(std::move(from)), flags_(flags) {}
    ~Probe();
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // Bytes that bring a fresh conversion to the reading state the main
    // one has after the stream's start (the byte-order mark that decided
    // the order), fed before every replay that does not start the stream.
    void set_prime(std::string bytes) { prime_ = std::move(bytes); }

    struct Replay {
        bool verified = false;
        bool chars_exact = false;   // every non-identical byte told apart
        uint64_t non_identical = 0; // bytes
        uint64_t chars = 0;         // non-identical characters
        size_t first_run_begin = 0; // the run that held the first one
        size_t first_run_end = 0;
    };

    // Replays the n bytes at p in runs of characters of one width (so that
    // each call's non-identical bytes are a whole number of characters),
    // checked against expect, the main conversion's output of them.
    // stream_start: p is the first byte of the stream.
    Replay replay(const unsigned char *p, size_t n, const CharShape &shape,
                  std::string_view expect, bool stream_start);

    // The offset from p of the first non-identical character, known to lie
    // in the run [begin, end) of a verified replay.
    std::optional<size_t> first_non_identical(const unsigned char *p, size_t begin,
                                              size_t end, bool stream_start);

    // The length of the illegal sequence at p + at, the main conversion
    // having converted the at bytes before it into expect and stopped
    // there; n bytes follow p in all. None if the replay does not check
    // out.
    std::optional<size_t> illegal_length(const unsigned char *p, size_t at, size_t n,
                                         std::string_view expect, bool stream_start);

  private:
    struct Run {
        bool clean = false;      // consumed everything, no error but a cut end
        uint64_t non_identical = 0;
    };
    bool open();
    bool reset(bool stream_start);
    // Converts n bytes at p in one go (output kept in out_ if keep).
    Run convert(const unsigned char *p, size_t n, bool keep);
    // Whether two outputs of the same input are the same but for what
    // writers in other states put before the first character.
    static bool same_after_start(std::string_view a, std::string_view b);

    std::string to_, from_;
    unsigned flags_;
    std::string prime_;
    icv_t cd_ = ICV_OPEN_FAILED;
    bool failed_ = false;
    std::string out_;                 // output of a replay, to check
    std::unique_ptr<char[]> buf_;     // one call's output
    size_t consumed_ = 0;             // by the last convert()
};

} // namespace icvconv
