// One conversion stream over all inputs, through one handle: buffers in,
// whole calls on them, the output written, and the conversion's own report
// (<icv/counts.h>) for the end of the run.
//
// The tool walks no byte itself to count: a buffer is read, converted and
// written; progress counts the bytes read; the conversion counts the
// characters of each kind and gives the input offset of the first, which
// is located (sources.h) while the buffer still holds it. Only a message
// reads bytes: an error's place and the bytes at fault.
#pragma once

#include "chars.h"
#include "illegal_bytes.h"
#include "options.h"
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

    // The input is in the code set of the output already: cd converts it
    // (into another form) only to check it, and the input itself is
    // written, call by call, once the conversion has read it.
    void copy_input() { copy_ = true; }

    // Bytes already read off the next input's descriptor (to detect its
    // code set), which feed() takes before what the descriptor delivers.
    void prepend(std::string bytes) {
        pending_ = std::move(bytes);
        pending_at_ = 0;
    }

    // The end of all input, said to the conversion: a character cut off
    // there is illegal input for --illegal, an error without it.
    bool finish();

    // After an error: write out what the conversion still holds of the
    // input before the error.
    void flush_after_error();

    // What the conversion reports of the stream, and where the first of
    // each kind lies; false when the module does not report.
    bool counted() const { return counted_; }
    const struct icv_counts &counts() const { return counts_; }
    const Firsts &firsts() const { return firsts_; }
    uint64_t consumed() const { return consumed_; }
    // What another code set reads at the first illegal sequence, where the
    // conversion replaced or left it out and one reads it, for the report.
    IllegalHint illegal_hint() const;
    // The reader of the output went away (a closed pipe): nothing more is
    // to be said.
    bool output_gone() const { return output_gone_; }
    bool write_failed() const { return write_failed_; }

    // Messages start on a line of their own, after any progress line.
    void report(const std::string &text);

  private:
    ssize_t fill(int fd, bool interactive);
    bool convert_buffer();
    // The conversion's counts, and the place of the first of each kind
    // that has one now, while the buffer holds it.
    void note_counts();
    // What stopped the conversion with EILSEQ at p (the buffer ends at
    // end): illegal input, or a character without an equivalent.
    // described is what the library said of it (icv_last_error()).
    void report_stop(const char *p, const char *end, const std::string &described);
    // After such a stop (left bytes at p), lets go of what the conversion
    // holds of the character that stopped it.
    void let_go_of_stop(char *p, size_t left);
    // The stream offset of a byte of the input buffer.
    uint64_t offset_of(const char *p) const;
    bool flush_state();
    bool write_out(const char *p, size_t n);
    bool write_bom_if_due(const char *p, size_t n);
    Position locate(uint64_t at);
    // The place of stream offset at, which may be where the held
    // characters begin (noted by note_counts while the buffer held them).
    Position place_of(uint64_t at);

    icv_t cd_;
    std::string from_, to_;
    const Options &opt_;
    Sink sink_;
    Buffer in_, out_;
    size_t out_cap_;        // out_ grows to this to keep a buffer's output whole
    size_t have_ = 0;       // bytes in in_, from its start
    uint64_t consumed_ = 0; // stream bytes the library has consumed
    bool counted_ = true;   // the module reports its counts
    struct icv_counts counts_{};
    Firsts firsts_;
    // Where the characters the conversion holds begin: their counts come
    // when they are decided, when the buffer may no longer hold them.
    uint64_t held_at_ = UINT64_MAX;
    Position held_place_;
    IllegalBytes illegal_bytes_;
    bool bom_due_;
    std::string bom_; // the mark --bom writes
    bool output_gone_ = false;
    bool write_failed_ = false;
    bool started_ = false; // the stream's first bytes have been read
    bool copy_ = false;    // copy_input()
    std::string pending_;  // prepend()'s bytes, from pending_at_ on
    size_t pending_at_ = 0;
    Sources sources_;
    ProgressLine progress_;
};

} // namespace icvconv
