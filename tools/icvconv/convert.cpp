// The conversion loop of icvconv and what it tells along the way.
#include "convert.h"

#include "memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace icvconv {
namespace {

constexpr size_t FAILED = static_cast<size_t>(-1);

// Output room per input byte, so that most buffers convert in one call:
// EUC-KR to UCS-2 doubles ASCII, hex text takes six characters per byte.
constexpr size_t OUTPUT_RATIO = 4;
// How far the output buffer grows before a buffer's output is written in
// pieces: hex text into a 32-bit form takes 24 bytes per input byte.
constexpr size_t OUTPUT_CAP_RATIO = 32;
// The input of one call. Long enough that calls cost nothing beside the
// conversion, short enough that a replay of one (to tell what it reported
// in characters and where) costs little.
constexpr size_t CALL_SPAN = 4096;

// The bytes of an illegal or incomplete sequence, "FF" or "C7 D1".
std::string hex_bytes(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

const unsigned char *bytes(const char *p) {
    return reinterpret_cast<const unsigned char *>(p);
}

} // namespace

CallCounts counts_of_call(icv_t cd) {
    CallCounts c;
    c.non_identical = icv_nonidentical(cd);
    return c;
}

Buffer::Buffer(size_t n, const char *what, const char *option) : size_(n), what_(what) {
    Allocating a(what, n, option);
    data_ = std::make_unique_for_overwrite<char[]>(n);
}

void Buffer::grow() {
    Allocating a(what_, size_ * 2);
    auto bigger = std::make_unique_for_overwrite<char[]>(size_ * 2);
    std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    size_ *= 2;
}

void ProgressLine::start(const std::string &name, uint64_t size) {
    name_ = name;
    size_ = size;
    done_ = 0;
    active_ = true;
    begin_ = last_ = std::chrono::steady_clock::now();
}

void ProgressLine::advance(uint64_t n) {
    if (!active_) return;
    done_ += n;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(200)) {
        last_ = now;
        show(now);
    }
}

void ProgressLine::stop() {
    if (!active_) return;
    show(std::chrono::steady_clock::now());
    std::fputc('\n', stderr);
    active_ = false;
}

void ProgressLine::show(std::chrono::steady_clock::time_point now) {
    double seconds = std::chrono::duration<double>(now - begin_).count();
    double rate = seconds > 0 ? static_cast<double>(done_) / 1e6 / seconds : 0;
    if (size_ > 0) {
        unsigned percent =
            static_cast<unsigned>(std::min<uint64_t>(100, done_ * 100 / size_));
        std::fprintf(stderr, "\ricvconv: %s: %3u%% (%.1f MB/s)  ", name_.c_str(), percent,
                     rate);
    } else {
        std::fprintf(stderr, "\ricvconv: %s: %.1f MB (%.1f MB/s)  ", name_.c_str(),
                     static_cast<double>(done_) / 1e6, rate);
    }
    std::fflush(stderr);
}

Converter::Converter(icv_t cd, const std::string &from, const std::string &to,
                     const Options &opt, Sink sink)
    : cd_(cd), from_(from), to_(to), opt_(opt), sink_(std::move(sink)),
      in_(opt.buffer_size, "the input buffer",
          opt.buffer_size_given ? "--buffer-size" : nullptr),
      out_(opt.buffer_size * OUTPUT_RATIO, "the output buffer",
           opt.buffer_size_given ? "--buffer-size" : nullptr),
      out_cap_(opt.buffer_size * OUTPUT_CAP_RATIO), bom_due_(opt.bom),
      sources_(shape_of(from)), probe_(to, from, opt.flags), counter_(from) {
    if (opt.bom) {
        CharShape to_shape = shape_of(to);
        // A code set that writes its own mark (UTF-16) needs no other.
        if (to_shape.detect_bom)
            bom_due_ = false;
        else
            bom_ = std::string(byte_order_mark(to_shape));
    }
}

void Converter::report(const std::string &text) {
    progress_.stop();
    std::fprintf(stderr, "icvconv: %s\n", text.c_str());
}

Converter::Result Converter::feed(const std::string &name, int fd) {
    struct stat sb;
    bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    uint64_t size = regular ? static_cast<uint64_t>(sb.st_size) : 0;
    bool progress = false;
    switch (opt_.progress) {
    case icvconv::Progress::on:
        progress = true;
        break;
    case icvconv::Progress::off:
        break;
    case icvconv::Progress::automatic:
        progress = !opt_.silent && regular && size > opt_.progress_min && isatty(STDERR_FILENO);
        break;
    }
    if (progress) progress_.start(name, size);
    bool interactive = isatty(fd);
    Result result = Result::ok;
    // Bytes still held from earlier inputs come first.
    sources_.begin(name, fd, consumed_ + have_, have_);
    for (;;) {
        // Room for at least one more byte: a character longer than the
        // buffer must still get through.
        if (have_ == in_.size()) in_.grow();
        ssize_t n = fill(fd, interactive);
        if (n < 0) {
            report("cannot read '" + name + "': " + std::strerror(errno));
            result = Result::read_error;
            break;
        }
        if (n == 0) break;
        if (!started_) {
            started_ = true;
            sources_.first_bytes(bytes(in_.data()), static_cast<size_t>(n));
            // A replay that does not start the stream is first given the
            // mark that decided the byte order, if any, and a line feed, so
            // that it reads on as one past the start does (a byte-order
            // mark there is a character, not dropped).
            std::string prime;
            if (shape_of(from_).detect_bom) {
                size_t mark = 0;
                settle_order(shape_of(from_), bytes(in_.data()), static_cast<size_t>(n), mark);
                prime.assign(in_.data(), mark);
            }
            probe_.set_prime(prime + line_feed_bytes(line_feed_of(sources_.shape())));
        }
        have_ += static_cast<size_t>(n);
        progress_.advance(static_cast<uint64_t>(n));
        if (!convert_buffer()) {
            result = Result::stop;
            break;
        }
    }
    progress_.stop();
    return result;
}

ssize_t Converter::fill(int fd, bool interactive) {
    // Reads until the buffer is full or the input ends, so that characters
    // are cut only at buffer boundaries; from a terminal, one line at a
    // time as it is typed.
    size_t got = 0;
    while (have_ + got < in_.size()) {
        ssize_t n = read(fd, in_.data() + have_ + got, in_.size() - have_ - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return got > 0 ? static_cast<ssize_t>(got) : -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (interactive) break;
    }
    return static_cast<ssize_t>(got);
}

Position Converter::locate(uint64_t at) {
    return sources_.locate(at, consumed_, bytes(in_.data()), have_);
}

bool Converter::convert_buffer() {
    // Calls on spans of the buffer, so that what a call reports is placed
    // within a few kilobytes; a span ends where the next one begins, the
    // character it cuts going to the next.
    char *ip = in_.data();
    char *const end = in_.data() + have_;
    size_t out_len = 0;
    int error = 0;
    while (ip < end) {
        size_t span = std::min<size_t>(CALL_SPAN, static_cast<size_t>(end - ip));
        char *start = ip;
        size_t left = span;
        size_t out_start = out_len;
        char *op = out_.data() + out_len;
        size_t ol = out_.size() - out_len;
        size_t r = icv_iconv(cd_, &ip, &left, &op, &ol);
        int err = errno;
        out_len = static_cast<size_t>(op - out_.data());
        size_t used = static_cast<size_t>(ip - start);
        if (opt_.count) counter_.add(bytes(start), used);
        // Also a failed call has counted what it converted.
        CallCounts counts = counts_of_call(cd_);
        std::string_view output(out_.data() + out_start, out_len - out_start);
        if (counts.non_identical > 0)
            note_non_identical(bytes(start), used, counts.non_identical, output);
        if (r != FAILED) continue;
        if (err == E2BIG) {
            // The output is kept for the buffer's calls, up to a bound.
            if (out_len == 0 || out_.size() < out_cap_) {
                out_.grow();
            } else {
                if (!write_out(out_.data(), out_len)) return false;
                out_len = 0;
            }
            continue;
        }
        if (err == EINVAL) {
            if (ip + left == end) break; // the end of the buffer cut a character
            // A span shorter than a character (or than a sequence that
            // composes to one): the rest of the buffer in one call.
            if (used == 0) {
                left = static_cast<size_t>(end - ip);
                out_start = out_len;
                op = out_.data() + out_len;
                ol = out_.size() - out_len;
                start = ip;
                r = icv_iconv(cd_, &ip, &left, &op, &ol);
                err = errno;
                out_len = static_cast<size_t>(op - out_.data());
                used = static_cast<size_t>(ip - start);
                if (opt_.count) counter_.add(bytes(start), used);
                counts = counts_of_call(cd_);
                output = std::string_view(out_.data() + out_start, out_len - out_start);
                if (counts.non_identical > 0)
                    note_non_identical(bytes(start), used, counts.non_identical, output);
                if (r != FAILED || err == EINVAL) break;
                if (err == E2BIG) {
                    out_.grow();
                    continue;
                }
            } else {
                continue;
            }
        }
        error = err;
        if (err == EILSEQ)
            report_illegal(bytes(start), used, static_cast<size_t>(end - start), output);
        else
            report(sources_.name_at(offset_of(ip)) + ": cannot convert: " + std::strerror(err));
        break;
    }
    if (!write_out(out_.data(), out_len)) return false;
    if (error != 0) return false;
    size_t used = static_cast<size_t>(ip - in_.data());
    sources_.discard(consumed_, bytes(in_.data()), used);
    consumed_ += used;
    have_ = static_cast<size_t>(end - ip);
    std::memmove(in_.data(), ip, have_);
    return true;
}

uint64_t Converter::offset_of(const char *p) const {
    return consumed_ + static_cast<uint64_t>(p - in_.data());
}

void Converter::note_non_identical(const unsigned char *in, size_t n, uint64_t bytes_told,
                                   std::string_view output) {
    Tally &t = tallies_[static_cast<int>(Kind::non_identical)];
    t.bytes += bytes_told;
    // Characters and places matter only to the report.
    if (opt_.silent && !opt_.count) {
        t.untold += bytes_told;
        return;
    }
    uint64_t at = offset_of(reinterpret_cast<const char *>(in));
    bool stream_start = at == 0;
    Allocating what("a replay of the input to count its characters");
    Probe::Replay r = probe_.replay(in, n, sources_.shape(), output, stream_start);
    if (!r.verified || r.non_identical != bytes_told) {
        t.untold += bytes_told;
        return;
    }
    if (r.chars_exact)
        t.chars += r.chars;
    else
        t.untold += bytes_told;
    if (t.first) return;
    std::optional<size_t> first =
        probe_.first_non_identical(in, r.first_run_begin, r.first_run_end, stream_start);
    if (first) t.first = locate(at + *first);
}

void Converter::report_illegal(const unsigned char *in, size_t at, size_t n,
                               std::string_view output) {
    uint64_t call_start = offset_of(reinterpret_cast<const char *>(in));
    Position where = locate(call_start + at);
    Allocating what("a replay of the input to find the illegal bytes");
    std::optional<size_t> length =
        probe_.illegal_length(in, at, n, output, call_start == 0);
    // Shown whole when the replay told its length, else only its first
    // byte, which is certainly part of it.
    constexpr size_t SHOWN = 16;
    std::string shown = length ? hex_bytes(in + at, std::min(*length, SHOWN)) +
                                     (*length > SHOWN ? " ..." : "")
                               : "starting with " + hex_bytes(in + at, 1);
    report(format_position(where) + ": illegal input " + shown + " in " + from_);
}

bool Converter::finish() {
    if (have_ > 0) {
        Position p = locate(consumed_);
        report(format_position(p) + ": incomplete character or shift sequence at the end of "
                                    "the input: " +
               hex_bytes(bytes(in_.data()), std::min<size_t>(have_, 16)) +
               (have_ > 16 ? " ..." : ""));
        flush_state();
        return false;
    }
    bool ok = flush_state();
    if (ok && bom_due_) ok = write_out(nullptr, 0);
    return ok;
}

void Converter::flush_after_error() {
    flush_state();
}

bool Converter::flush_state() {
    // Writes what the conversion holds back and returns it to the initial
    // state.
    for (;;) {
        char *op = out_.data();
        size_t ol = out_.size();
        size_t r = icv_iconv(cd_, nullptr, nullptr, &op, &ol);
        int err = errno;
        if (!write_out(out_.data(), static_cast<size_t>(op - out_.data()))) return false;
        if (r != FAILED) return true;
        if (err != E2BIG) {
            report(std::string("cannot convert: ") + std::strerror(err));
            return false;
        }
        if (op == out_.data()) out_.grow();
    }
}

bool Converter::write_bom_if_due(const char *p, size_t n) {
    bom_due_ = false;
    // The text may begin with the mark itself.
    if (n >= bom_.size() && std::memcmp(p, bom_.data(), bom_.size()) == 0) return true;
    return write_out(bom_.data(), bom_.size());
}

bool Converter::write_out(const char *p, size_t n) {
    if (bom_due_ && (n > 0 || p == nullptr)) {
        if (!write_bom_if_due(p, n)) return false;
    }
    while (n > 0) {
        ssize_t w = write(sink_.fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // The reader went away (a pipe into "head"): nothing more is
        // wanted, and that is no error to report, only to end on.
        if (w < 0 && errno == EPIPE) {
            output_gone_ = write_failed_ = true;
            return false;
        }
        if (w < 0) {
            if (!write_failed_)
                report("cannot write to '" + sink_.name + "': " + std::strerror(errno));
            write_failed_ = true;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace icvconv
