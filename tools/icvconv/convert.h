// One conversion stream over all inputs, through one handle: buffers in,
// whole calls on them, the output written, and what the library reports
// per call gathered for the end-of-run report.
//
// On the default path the tool walks no byte itself: a buffer is read,
// converted in calls of a few kilobytes each and written; progress counts
// the bytes read. Work per character happens only where something is to be
// told: a call that reported non-identical characters is replayed
// (probe.h) to count them and find the first; an error is located
// (sources.h) and its bytes looked at; --count walks the input to count
// its characters.
#pragma once

#include "chars.h"
#include "options.h"
#include "probe.h"
#include "report.h"
#include "sources.h"

#include <icv/icv.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace icvconv {

// What one call of the conversion reports. When the library gives more
// counts (characters, illegal sequences replaced or discarded, characters
// transliterated or restored), they come here and into the Tally of their
// Kind.
struct CallCounts {
    uint64_t non_identical = 0; // input bytes
};

CallCounts counts_of_call(icv_t cd);

// A byte buffer left uninitialised, so that a large --buffer-size costs
// only the pages a conversion touches.
class Buffer {
  public:
    Buffer(size_t n, const char *what, const char *option);
    char *data() { return data_.get(); }
    const char *data() const { return data_.get(); }
    size_t size() const { return size_; }
    // Twice as large, keeping the content.
    void grow();

  private:
    std::unique_ptr<char[]> data_;
    size_t size_;
    const char *what_;
};

// Progress on standard error: percentage (when the size is known) and rate.
class ProgressLine {
  public:
    void start(const std::string &name, uint64_t size);
    void advance(uint64_t n);
    // Ends the progress line, so that what follows starts on a new line.
    void stop();

  private:
    void show(std::chrono::steady_clock::time_point now);

    std::string name_;
    uint64_t size_ = 0, done_ = 0;
    bool active_ = false;
    std::chrono::steady_clock::time_point begin_, last_;
};

// Where the output goes, as the converter writes it.
struct Sink {
    int fd = -1;
    std::string name; // for messages
};

class Converter {
  public:
    // from and to are the names for messages (canonical where the library
    // knows them); cd is open on them with opt.flags.
    Converter(icv_t cd, const std::string &from, const std::string &to,
              const Options &opt, Sink sink);

    enum class Result { ok, read_error, stop };

    // Where the output goes from now on; it is opened only once an input
    // has been.
    void attach(Sink sink) { sink_ = std::move(sink); }

    // Converts everything that fd delivers. A character that the end of
    // the input cuts stays held for the next input or for finish().
    Result feed(const std::string &name, int fd);

    // The end of all input: what is still held is an incomplete character.
    bool finish();

    // After an error: write out what the conversion still holds of the
    // input before the error.
    void flush_after_error();

    const Tally &tally(Kind k) const { return tallies_[static_cast<int>(k)]; }
    uint64_t consumed() const { return consumed_; }
    const CharCounter &counter() const { return counter_; }
    // The reader of the output went away (a closed pipe): nothing more is
    // to be said.
    bool output_gone() const { return output_gone_; }
    bool write_failed() const { return write_failed_; }

    // Messages start on a line of their own, after any progress line.
    void report(const std::string &text);

  private:
    ssize_t fill(int fd, bool interactive);
    bool convert_buffer();
    // The n bytes at in, which one call converted into output, held
    // bytes_told non-identical bytes.
    void note_non_identical(const unsigned char *in, size_t n, uint64_t bytes_told,
                            std::string_view output);
    // Illegal input at in + at, where a call that began at in stopped after
    // writing output; n bytes from in are in the buffer.
    void report_illegal(const unsigned char *in, size_t at, size_t n,
                        std::string_view output);
    // The stream offset of a byte of the input buffer.
    uint64_t offset_of(const char *p) const;
    bool flush_state();
    bool write_out(const char *p, size_t n);
    bool write_bom_if_due(const char *p, size_t n);
    Position locate(uint64_t at);

    icv_t cd_;
    std::string from_, to_;
    const Options &opt_;
    Sink sink_;
    Buffer in_, out_;
    size_t out_cap_;        // out_ grows to this to keep a buffer's output whole
    size_t have_ = 0;       // bytes in in_, from its start
    uint64_t consumed_ = 0; // stream bytes the library has consumed
    Tally tallies_[KINDS];
    bool bom_due_;
    std::string bom_; // the mark --bom writes
    bool output_gone_ = false;
    bool write_failed_ = false;
    bool started_ = false; // the stream's first bytes have been read
    Sources sources_;
    Probe probe_;
    CharCounter counter_; // --count only
    ProgressLine progress_;
};

} // namespace icvconv
