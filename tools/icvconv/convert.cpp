// The conversion loop of icvconv and what it tells along the way.
#include "convert.h"

#include "memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace icvconv {
namespace {

constexpr size_t FAILED = static_cast<size_t>(-1);

// Output room per input byte, so that most buffers convert in one call:
// EUC-KR to UCS-2 doubles ASCII, hex text takes six characters per byte.
constexpr size_t OUTPUT_RATIO = 4;
// How far the output buffer grows before a buffer's output is written in
// pieces: hex text into a 32-bit form takes 24 bytes per input byte.
constexpr size_t OUTPUT_CAP_RATIO = 32;
// The most bytes of an illegal sequence a message shows.
constexpr size_t SHOWN = 16;
// What the library's description of illegal input says before the code set
// the text looks like.
constexpr std::string_view LOOKS_LIKE = ": the text looks like ";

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

// The library's description of illegal input that another code set reads
// as the message gives it, with the option that reads the text in that
// code set: "...: the text looks like CP949 (-f CP949)"; empty for any
// other description.
std::string with_option(const std::string &described) {
    size_t hint = described.rfind(LOOKS_LIKE);
    if (described.rfind("illegal input ", 0) != 0 || hint == std::string::npos) return "";
    return described + " (-f " + described.substr(hint + LOOKS_LIKE.size()) + ")";
}

} // namespace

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
      sources_(shape_of(from)) {
    // The counts and their offsets are of this stream: the handle may have
    // converted others before (--output-dir).
    int unused = 0;
    counted_ = icv_ctl(cd_, ICV_CTL_RESET_COUNTS, &unused) == 0;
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
    if (pending_at_ < pending_.size()) {
        got = std::min(in_.size() - have_, pending_.size() - pending_at_);
        std::memcpy(in_.data() + have_, pending_.data() + pending_at_, got);
        pending_at_ += got;
        // Held no longer than it is needed.
        if (pending_at_ == pending_.size()) std::string().swap(pending_);
        return static_cast<ssize_t>(got);
    }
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

Position Converter::place_of(uint64_t at) {
    return at == held_at_ ? held_place_ : locate(at);
}

bool Converter::convert_buffer() {
    char *ip = in_.data();
    char *const end = in_.data() + have_;
    size_t out_len = 0;
    int error = 0;
    while (ip < end) {
        char *const start = ip;
        const size_t out_start = out_len;
        size_t left = static_cast<size_t>(end - ip);
        char *op = out_.data() + out_len;
        size_t ol = out_.size() - out_len;
        size_t r = icv_iconv(cd_, &ip, &left, &op, &ol);
        int err = errno;
        out_len = static_cast<size_t>(op - out_.data());
        // What was read is written as it is; the conversion's output, only
        // to check it, is dropped.
        if (copy_) {
            if (!write_out(start, static_cast<size_t>(ip - start))) return false;
            out_len = out_start;
        }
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
        if (err == EINVAL) break; // the end of the buffer cut a character
        error = err;
        std::string described = err == EILSEQ ? icv_last_error() : "";
        note_counts();
        if (err == EILSEQ)
            report_stop(ip, end, described);
        else
            report(sources_.name_at(offset_of(ip)) + ": cannot convert: " + std::strerror(err));
        break;
    }
    if (error == 0) note_counts();
    if (!write_out(out_.data(), out_len)) return false;
    if (error == EILSEQ) let_go_of_stop(ip, static_cast<size_t>(end - ip));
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

void Converter::note_counts() {
    if (!counted_) return;
    if (icv_counts(cd_, &counts_) != 0) {
        counted_ = false;
        return;
    }
    // Places matter only to the report.
    if (!opt_.silent) {
        for (int k = ICV_COUNT_CHARACTERS + 1; k < ICV_COUNT_KINDS; ++k)
            if (counts_.kind[k].n > 0 && !firsts_[k])
                firsts_[k] = place_of(counts_.kind[k].first);
        // So are the bytes at the first illegal sequence, for what another
        // code set reads there: kept while the buffer holds them.
        uint64_t first = IllegalBytes::NONE;
        for (int k = ICV_COUNT_ILLEGAL_REPLACED; k <= ICV_COUNT_ILLEGAL_ESCAPED; ++k)
            if (counts_.kind[k].n > 0) first = std::min(first, counts_.kind[k].first);
        illegal_bytes_.see(consumed_, bytes(in_.data()), have_, counts_.offset - counts_.held,
                           first);
    }
    // What is held now is counted later, perhaps when the buffer no longer
    // holds it: a file is read again to locate it, a pipe's place is noted
    // now (a stop's message may need it too).
    uint64_t held_at = counts_.offset - counts_.held;
    if (counts_.held > 0 && held_at != held_at_ && !sources_.locates_later(held_at)) {
        held_at_ = held_at;
        held_place_ = locate(held_at);
    }
}

IllegalHint Converter::illegal_hint() const {
    IllegalHint hint;
    std::string_view kept;
    size_t at = 0;
    if (!counted_ || !illegal_bytes_.around_first(kept, at)) return hint;
    int kind = ICV_COUNT_ILLEGAL_REPLACED;
    while (kind <= ICV_COUNT_ILLEGAL_ESCAPED &&
           (counts_.kind[kind].n == 0 || counts_.kind[kind].first != illegal_bytes_.first()))
        ++kind;
    if (kind > ICV_COUNT_ILLEGAL_ESCAPED || !firsts_[kind]) return hint;
    char described[1024];
    if (icv_describe_illegal(from_.c_str(), kept.data(), kept.size(), at, described,
                             sizeof described) != 1)
        return hint;
    std::string hinted = with_option(described);
    if (hinted.empty()) return hint;
    hint.kind = kind;
    hint.message = format_position(*firsts_[kind]) + ": " + hinted;
    return hint;
}

void Converter::report_stop(const char *p, const char *end, const std::string &described) {
    // The conversion says what it stopped at and how long that is; a
    // character of which it held a part from the buffer before begins
    // that many bytes earlier.
    size_t length = counted_ ? counts_.stop_length : 1;
    size_t held = counted_ ? counts_.stop_held : 0;
    size_t in_buffer = std::min<size_t>(length, static_cast<size_t>(end - p));
    std::string shown = hex_bytes(bytes(p), std::min(in_buffer, SHOWN)) +
                        (in_buffer > SHOWN ? " ..." : "");
    Position where = place_of(offset_of(p) - held);
    if (counted_ && counts_.stop == ICV_STOP_NON_IDENTICAL)
        report(format_position(where) + ": the character " + (held > 0 ? "ending in " : "") +
               shown + " in " + from_ + " has no equivalent in " + to_);
    else if (std::string hinted = with_option(described); !hinted.empty())
        // Where another code set reads the text, the library names it and
        // the character there: the message is that, and the option that
        // reads it.
        report(format_position(where) + ": " + hinted);
    else
        report(format_position(where) + ": illegal input " + shown + " in " + from_);
}

void Converter::let_go_of_stop(char *p, size_t left) {
    // A character without an equivalent that was composed with characters
    // held from the buffer before: the conversion keeps those for a call
    // repeated with another policy, and the flush that ends the output
    // would write them. The character is taken again, as the text's last,
    // under the omit policy, so that nothing of it is written.
    if (!counted_ || counts_.stop != ICV_STOP_NON_IDENTICAL || counts_.stop_held == 0) return;
    int flags = 0;
    if (icv_ctl(cd_, ICV_CTL_GET_FLAGS, &flags) != 0) return;
    flags = static_cast<int>((static_cast<unsigned>(flags) & ~ICV_NON_ID_STOP) | ICV_NON_ID_DISCARD);
    if (icv_ctl(cd_, ICV_CTL_SET_FLAGS, &flags) != 0) return;
    char *ip = p;
    size_t n = std::min<size_t>(counts_.stop_length, left);
    char *op = out_.data();
    size_t ol = out_.size();
    (void)icv_iconv_end(cd_, &ip, &n, &op, &ol);
    (void)write_out(out_.data(), static_cast<size_t>(op - out_.data()));
}

bool Converter::finish() {
    // The end of the text is said: a character the end cuts off goes to
    // the illegal-input policy, and what the conversion holds for what
    // could follow is settled.
    char *ip = in_.data();
    size_t left = have_;
    int err = 0;
    for (;;) {
        char *op = out_.data();
        size_t ol = out_.size();
        char *start = ip;
        size_t r = icv_iconv_end(cd_, &ip, &left, &op, &ol);
        err = r == FAILED ? errno : 0;
        if (copy_ ? !write_out(start, static_cast<size_t>(ip - start))
                  : !write_out(out_.data(), static_cast<size_t>(op - out_.data())))
            return false;
        if (err != E2BIG) break;
        if (op == out_.data()) out_.grow();
    }
    note_counts();
    if (err != 0) {
        if (err == EINVAL) {
            Position p = locate(offset_of(ip));
            report(format_position(p) +
                   ": incomplete character or shift sequence at the end of the input: " +
                   hex_bytes(bytes(ip), std::min(left, SHOWN)) + (left > SHOWN ? " ..." : ""));
        } else if (err == EILSEQ) {
            report_stop(ip, ip + left, icv_last_error());
            let_go_of_stop(ip, left);
        } else {
            report(std::string("cannot convert: ") + std::strerror(err));
        }
        flush_state();
        return false;
    }
    consumed_ += have_;
    have_ = 0;
    if (bom_due_) return write_out(nullptr, 0);
    return true;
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
        if (!copy_ && !write_out(out_.data(), static_cast<size_t>(op - out_.data())))
            return false;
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
