// icvconv: converts files or standard input from one code set to another
// with the host library, streaming through fixed-size buffers whatever the
// input size.
#include "options.h"

#include <icv/icv.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int EXIT_CONVERTED = 0;
constexpr int EXIT_TROUBLE = 1;
constexpr int EXIT_USAGE = 2;

constexpr size_t FAILED = static_cast<size_t>(-1);

// Output room per input byte, so that most buffers convert in one call:
// EUC-KR to UCS-2 doubles ASCII, hex text takes six characters per byte.
constexpr size_t OUTPUT_RATIO = 4;

void say(const std::string &text) {
    std::fprintf(stderr, "icvconv: %s\n", text.c_str());
}

std::string quoted(const std::string &name) {
    return "'" + name + "'";
}

std::string display_name(const std::string &file) {
    return file == "-" ? std::string("standard input") : file;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) {
                   return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32)
                                                 : c;
               };
               return up(x) == up(y);
           });
}

bool istarts(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           iequals(s.substr(0, prefix.size()), prefix);
}

// Counts the characters of consumed input for --count, for the code sets
// whose character boundaries show in their bytes. The library consumes
// whole characters only, so each piece handed in ends on a boundary.
class CharCounter {
  public:
    explicit CharCounter(const std::string &codeset) {
        if (istarts(codeset, "UCS-2") || istarts(codeset, "UTF-16"))
            width_ = 2;
        else if (istarts(codeset, "UCS-4") || istarts(codeset, "UTF-32"))
            width_ = 4;
        else if (iequals(codeset, "EUC-KR") || iequals(codeset, "EUCKR"))
            euc_ = true;
    }

    bool known() const { return width_ != 0 || euc_; }

    void add(const char *p, size_t n) {
        if (width_ != 0) {
            chars_ += n / width_;
            return;
        }
        if (!euc_) return;
        // One byte below 0x80, else a lead byte and its trail byte.
        for (size_t i = 0; i < n; ++i) {
            ++chars_;
            if (static_cast<unsigned char>(p[i]) >= 0x80) ++i;
        }
    }

    uint64_t chars() const { return chars_; }

  private:
    unsigned width_ = 0;
    bool euc_ = false;
    uint64_t chars_ = 0;
};

// Progress on a terminal for large regular files: percentage and rate.
class Progress {
  public:
    void start(const std::string &name, uint64_t size) {
        name_ = display_name(name);
        size_ = size;
        done_ = 0;
        active_ = true;
        begin_ = last_ = std::chrono::steady_clock::now();
    }

    void advance(uint64_t n) {
        if (!active_) return;
        done_ += n;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ >= std::chrono::milliseconds(200)) {
            last_ = now;
            show(now);
        }
    }

    // Ends the progress line, so that what follows starts on a new line.
    void stop() {
        if (!active_) return;
        show(std::chrono::steady_clock::now());
        std::fputc('\n', stderr);
        active_ = false;
    }

  private:
    void show(std::chrono::steady_clock::time_point now) {
        double seconds = std::chrono::duration<double>(now - begin_).count();
        double rate =
            seconds > 0 ? static_cast<double>(done_) / 1e6 / seconds : 0;
        unsigned percent = size_ ? static_cast<unsigned>(std::min<uint64_t>(
                                       100, done_ * 100 / size_))
                                 : 100;
        std::fprintf(stderr, "\ricvconv: %s: %3u%% (%.1f MB/s)  ",
                     name_.c_str(), percent, rate);
        std::fflush(stderr);
    }

    std::string name_;
    uint64_t size_ = 0, done_ = 0;
    bool active_ = false;
    std::chrono::steady_clock::time_point begin_, last_;
};

// One conversion stream over all inputs, through one handle.
class Converter {
  public:
    Converter(icv_t cd, const icvconv::Options &opt, int out_fd,
              std::string out_name)
        : cd_(cd), opt_(opt), out_fd_(out_fd), out_name_(std::move(out_name)),
          in_(opt.buffer_size), out_(opt.buffer_size * OUTPUT_RATIO),
          counter_(opt.from) {}

    enum class Result { ok, read_error, stop };

    // Converts everything that fd delivers. A character that the end of
    // the input cuts stays held for the next input or for finish().
    Result feed(const std::string &name, int fd) {
        struct stat sb;
        bool progress = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) &&
                        static_cast<uint64_t>(sb.st_size) > opt_.progress_min &&
                        isatty(STDERR_FILENO);
        if (progress) progress_.start(name, static_cast<uint64_t>(sb.st_size));
        bool interactive = isatty(fd);
        Result result = Result::ok;
        bool registered = false;
        for (;;) {
            // Room for at least one more byte: a character longer than
            // the buffer must still get through.
            if (have_ == in_.size()) in_.resize(in_.size() * 2);
            ssize_t n = fill(fd, interactive);
            if (n < 0) {
                report("cannot read " + quoted(display_name(name)) + ": " +
                       std::strerror(errno));
                result = Result::read_error;
                break;
            }
            if (n == 0) break;
            if (!registered) {
                // Bytes still held from earlier inputs come first.
                sources_.push_back({consumed_ + have_, name});
                registered = true;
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

    // The end of all input: what is still held is an incomplete character.
    bool finish() {
        if (have_ > 0) {
            report(source_at(consumed_) +
                   ": incomplete character or shift sequence at end of buffer");
            flush_state();
            return false;
        }
        return flush_state();
    }

    // After an error: write out what the conversion still holds of the
    // input before the error.
    void flush_after_error() { flush_state(); }

    uint64_t non_identical() const { return non_identical_; }
    uint64_t consumed() const { return consumed_; }
    const CharCounter &counter() const { return counter_; }
    bool write_failed() const { return write_failed_; }

  private:
    // Messages start on a line of their own, after any progress line.
    void report(const std::string &text) {
        progress_.stop();
        say(text);
    }

    struct Source {
        uint64_t start; // stream offset of the source's first byte
        std::string name;
    };

    // Reads until the buffer is full or the input ends, so that characters
    // are cut only at buffer boundaries; from a terminal, one line at a time
    // as it is typed.
    ssize_t fill(int fd, bool interactive) {
        size_t got = 0;
        while (have_ + got < in_.size()) {
            ssize_t n =
                read(fd, in_.data() + have_ + got, in_.size() - have_ - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return got > 0 ? static_cast<ssize_t>(got) : -1;
            if (n == 0) break;
            got += static_cast<size_t>(n);
            if (interactive) break;
        }
        return static_cast<ssize_t>(got);
    }

    // The name and byte offset within its source of a stream offset.
    std::string where(uint64_t offset, uint64_t &position) const {
        auto it = std::upper_bound(
            sources_.begin(), sources_.end(), offset,
            [](uint64_t off, const Source &s) { return off < s.start; });
        if (it == sources_.begin()) {
            position = offset;
            return display_name("-");
        }
        --it;
        position = offset - it->start;
        return display_name(it->name);
    }

    std::string source_at(uint64_t offset) const {
        uint64_t position;
        return where(offset, position);
    }

    // Converts what the input buffer holds; a character cut by the end of
    // the buffer moves to its front.
    bool convert_buffer() {
        char *ip = in_.data();
        size_t il = have_;
        while (il > 0) {
            char *op = out_.data();
            size_t ol = out_.size();
            char *before = ip;
            size_t r = icv_iconv(cd_, &ip, &il, &op, &ol);
            int err = errno;
            account(before, ip);
            if (!write_out(static_cast<size_t>(op - out_.data()))) return false;
            // Also a failed call has counted what it converted.
            non_identical_ += icv_nonidentical(cd_);
            if (r != FAILED) continue;
            if (err == E2BIG) {
                // Not even one character fitted: make room for it.
                if (op == out_.data()) out_.resize(out_.size() * 2);
                continue;
            }
            if (err == EINVAL) break;
            uint64_t position;
            std::string name = where(consumed_, position);
            if (err == EILSEQ)
                report(name +
                       ": cannot convert: illegal input sequence at position " +
                       std::to_string(position));
            else
                report(name + ": cannot convert: " + std::strerror(err));
            return false;
        }
        std::memmove(in_.data(), ip, il);
        have_ = il;
        return true;
    }

    // Writes what the conversion holds back and returns it to the initial
    // state.
    bool flush_state() {
        for (;;) {
            char *op = out_.data();
            size_t ol = out_.size();
            size_t r = icv_iconv(cd_, nullptr, nullptr, &op, &ol);
            int err = errno;
            if (!write_out(static_cast<size_t>(op - out_.data()))) return false;
            if (r != FAILED) return true;
            if (err != E2BIG) {
                report(std::string("cannot convert: ") + std::strerror(err));
                return false;
            }
            if (op == out_.data()) out_.resize(out_.size() * 2);
        }
    }

    void account(const char *before, const char *after) {
        size_t n = static_cast<size_t>(after - before);
        consumed_ += n;
        counter_.add(before, n);
    }

    bool write_out(size_t n) {
        const char *p = out_.data();
        while (n > 0) {
            ssize_t w = write(out_fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                if (!write_failed_) {
                    report("cannot write to " + quoted(out_name_) + ": " +
                           std::strerror(errno));
                }
                write_failed_ = true;
                return false;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    icv_t cd_;
    const icvconv::Options &opt_;
    int out_fd_;
    std::string out_name_;
    std::vector<char> in_, out_;
    size_t have_ = 0;       // bytes in in_, from its start
    uint64_t consumed_ = 0; // stream bytes the library has consumed
    uint64_t non_identical_ = 0;
    bool write_failed_ = false;
    std::vector<Source> sources_;
    CharCounter counter_;
    Progress progress_;
};

struct PairPrinter {
    static void print(const char *from, const char *to, void *) {
        std::printf("%s -> %s\n", from, to);
    }
};

// Refuses an output file that is also an input: opening it would truncate
// the input before it is read.
bool output_is_input(const icvconv::Options &opt) {
    struct stat out;
    if (stat(opt.output.c_str(), &out) != 0) return false;
    for (const std::string &f : opt.files) {
        struct stat in;
        if (f != "-" && stat(f.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino) {
            say("input file " + quoted(f) + " is also the output file");
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    icvconv::Options opt;
    std::string error;
    if (!icvconv::parse_options(argc, argv, opt, error)) {
        say(error);
        std::fprintf(stderr, "Try 'icvconv --help' for more information.\n");
        return EXIT_USAGE;
    }
    if (opt.help) {
        std::fputs(icvconv::help_text(), stdout);
        return EXIT_CONVERTED;
    }
    if (opt.version) {
        std::printf("icvconv %s\n", ICVCONV_VERSION);
        return EXIT_CONVERTED;
    }
    if (opt.list) {
        if (icv_list(PairPrinter::print, nullptr) < 0) {
            say(std::string("cannot list the conversions: ") +
                std::strerror(errno));
            return EXIT_TROUBLE;
        }
        return EXIT_CONVERTED;
    }

    icv_t cd = icv_open_attr(opt.to.c_str(), opt.from.c_str(),
                             static_cast<int>(opt.flags));
    if (cd == ICV_OPEN_FAILED) {
        if (errno == EINVAL)
            say("conversion from " + opt.from + " to " + opt.to +
                " is not supported");
        else
            say("cannot open the conversion from " + opt.from + " to " +
                opt.to + ": " + std::strerror(errno));
        return EXIT_TROUBLE;
    }

    int out_fd = STDOUT_FILENO;
    std::string out_name = "standard output";
    if (!opt.output.empty()) {
        if (output_is_input(opt)) {
            icv_close(cd);
            return EXIT_TROUBLE;
        }
        out_fd = open(opt.output.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out_fd < 0) {
            say("cannot open output file " + quoted(opt.output) + ": " +
                std::strerror(errno));
            icv_close(cd);
            return EXIT_TROUBLE;
        }
        out_name = opt.output;
    }

    int status = EXIT_CONVERTED;
    Converter conv(cd, opt, out_fd, out_name);
    std::vector<std::string> files = opt.files;
    if (files.empty()) files.emplace_back("-");
    bool stopped = false;
    for (const std::string &file : files) {
        int fd = STDIN_FILENO;
        if (file != "-") {
            fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                say("cannot open input file " + quoted(file) + ": " +
                    std::strerror(errno));
                status = EXIT_TROUBLE;
                continue;
            }
        }
        Converter::Result r = conv.feed(file, fd);
        if (fd != STDIN_FILENO) close(fd);
        if (r == Converter::Result::read_error) status = EXIT_TROUBLE;
        if (r == Converter::Result::stop) {
            stopped = true;
            break;
        }
    }
    if (stopped) {
        status = EXIT_TROUBLE;
        if (!conv.write_failed()) conv.flush_after_error();
    } else if (!conv.finish()) {
        status = EXIT_TROUBLE;
    }

    if ((opt.flags & ICV_NON_ID_DISCARD) && conv.non_identical() > 0) {
        status = EXIT_TROUBLE;
        if (!opt.silent)
            say("warning: " + std::to_string(conv.non_identical()) +
                " input bytes had no equivalent in " + opt.to +
                " and were omitted");
    }
    if (opt.count) {
        std::string converted =
            conv.counter().known()
                ? std::to_string(conv.counter().chars()) + " characters (" +
                      std::to_string(conv.consumed()) + " bytes) converted"
                : std::to_string(conv.consumed()) + " input bytes converted";
        say(converted + ", " + std::to_string(conv.non_identical()) +
            " input bytes non-identical");
    }
    icv_close(cd);
    if (out_fd != STDOUT_FILENO && close(out_fd) != 0) {
        say("cannot write to " + quoted(out_name) + ": " +
            std::strerror(errno));
        status = EXIT_TROUBLE;
    }
    return status;
}
