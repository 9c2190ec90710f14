// icvconv: converts files or standard input from one code set to another
// with the host library, streaming through fixed-size buffers whatever the
// input size.
#include "chars.h"
#include "options.h"

#include <icv/icv.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The name the library resolves a code-set name to (its canonical name, or
// the name itself where the library knows no other).
std::string canonical(const std::string &name) {
    const char *c = icv_canonical_name(name.c_str());
    return c != nullptr ? c : name;
}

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

// "1 character", "2 characters".
std::string count_of(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Progress on standard error: percentage (when the size is known) and rate.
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
        if (size_ > 0) {
            unsigned percent = static_cast<unsigned>(
                std::min<uint64_t>(100, done_ * 100 / size_));
            std::fprintf(stderr, "\ricvconv: %s: %3u%% (%.1f MB/s)  ",
                         name_.c_str(), percent, rate);
        } else {
            std::fprintf(stderr, "\ricvconv: %s: %.1f MB (%.1f MB/s)  ",
                         name_.c_str(), static_cast<double>(done_) / 1e6, rate);
        }
        std::fflush(stderr);
    }

    std::string name_;
    uint64_t size_ = 0, done_ = 0;
    bool active_ = false;
    std::chrono::steady_clock::time_point begin_, last_;
};

// A byte buffer left uninitialised, so that a large --buffer-size costs
// only the pages a conversion touches.
class Buffer {
  public:
    explicit Buffer(size_t n) : data_(std::make_unique_for_overwrite<char[]>(n)), size_(n) {}
    char *data() { return data_.get(); }
    size_t size() const { return size_; }
    // Twice as large, keeping the content.
    void grow() {
        auto bigger = std::make_unique_for_overwrite<char[]>(size_ * 2);
        std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        size_ *= 2;
    }

  private:
    std::unique_ptr<char[]> data_;
    size_t size_;
};

// One conversion stream over all inputs, through one handle.
class Converter {
  public:
    Converter(icv_t cd, const icvconv::Options &opt, int out_fd,
              std::string out_name)
        : cd_(cd), opt_(opt), out_fd_(out_fd), out_name_(std::move(out_name)),
          in_(opt.buffer_size), out_(opt.buffer_size * OUTPUT_RATIO),
          counter_(canonical(opt.from)) {}

    enum class Result { ok, read_error, stop };

    // Converts everything that fd delivers. A character that the end of
    // the input cuts stays held for the next input or for finish().
    Result feed(const std::string &name, int fd) {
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
            progress = !opt_.silent && regular && size > opt_.progress_min &&
                       isatty(STDERR_FILENO);
            break;
        }
        if (progress) progress_.start(name, size);
        bool interactive = isatty(fd);
        Result result = Result::ok;
        bool registered = false;
        for (;;) {
            // Room for at least one more byte: a character longer than
            // the buffer must still get through.
            if (have_ == in_.size()) in_.grow();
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
    // The non-identical characters, when the bytes told them exactly.
    bool non_identical_chars_known() const {
        return counter_.known() && counts_exact_;
    }
    uint64_t non_identical_chars() const { return non_identical_chars_; }
    uint64_t consumed() const { return consumed_; }
    const icvconv::CharCounter &counter() const { return counter_; }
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
    // the buffer moves to its front. Each call takes a run of characters of
    // one width, so that its non-identical bytes tell how many characters
    // they were.
    bool convert_buffer() {
        char *ip = in_.data();
        size_t il = have_;
        while (il > 0) {
            char *op = out_.data();
            size_t ol = out_.size();
            char *before = ip;
            unsigned width = 0;
            size_t take = counter_.run(reinterpret_cast<const unsigned char *>(ip),
                                       il, width);
            if (retry_whole_) {
                // The run ended inside a character the library reads
                // otherwise: let it have the rest of the buffer.
                take = il;
                retry_whole_ = false;
                counts_exact_ = false;
            }
            size_t left = take;
            size_t r = icv_iconv(cd_, &ip, &left, &op, &ol);
            int err = errno;
            il -= take - left;
            account(before, ip);
            if (!write_out(static_cast<size_t>(op - out_.data()))) return false;
            // Also a failed call has counted what it converted.
            add_non_identical(icv_nonidentical(cd_), width);
            if (r != FAILED) continue;
            if (err == E2BIG) {
                // Not even one character fitted: make room for it.
                if (op == out_.data()) out_.grow();
                continue;
            }
            if (err == EINVAL) {
                if (left == il) break; // the end of the buffer cut a character
                if (ip == before) retry_whole_ = true;
                continue;
            }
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

    // The non-identical bytes of a call on characters of one width.
    void add_non_identical(size_t bytes, unsigned width) {
        non_identical_ += bytes;
        if (bytes == 0) return;
        if (width == 0 || bytes % width != 0)
            counts_exact_ = false;
        else
            non_identical_chars_ += bytes / width;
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
            if (op == out_.data()) out_.grow();
        }
    }

    void account(const char *before, const char *after) {
        size_t n = static_cast<size_t>(after - before);
        consumed_ += n;
        counter_.add(reinterpret_cast<const unsigned char *>(before), n);
    }

    bool write_out(size_t n) {
        const char *p = out_.data();
        while (n > 0) {
            ssize_t w = write(out_fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            // The reader went away (a pipe into "head"): nothing more is
            // wanted, and that is no error to report, only to end on.
            if (w < 0 && errno == EPIPE) {
                write_failed_ = true;
                return false;
            }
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
    Buffer in_, out_;
    size_t have_ = 0;       // bytes in in_, from its start
    uint64_t consumed_ = 0; // stream bytes the library has consumed
    uint64_t non_identical_ = 0;
    uint64_t non_identical_chars_ = 0;
    bool counts_exact_ = true;
    bool retry_whole_ = false;
    bool write_failed_ = false;
    std::vector<Source> sources_;
    icvconv::CharCounter counter_;
    Progress progress_;
};

// A code set as -l shows it: its name, and its aliases in parentheses.
std::string with_aliases(const char *name) {
    std::string s = name, aliases;
    icv_aliases(
        name,
        [](const char *alias, void *ctx) {
            auto &a = *static_cast<std::string *>(ctx);
            a += (a.empty() ? "" : ", ") + std::string(alias);
        },
        &aliases);
    return aliases.empty() ? s : s + " (" + aliases + ")";
}

struct PairPrinter {
    static void print(const char *from, const char *to, void *) {
        std::printf("%s -> %s\n", with_aliases(from).c_str(), with_aliases(to).c_str());
    }
};

// Whether a file open for output is one of the inputs (device and inode):
// reading it would read what the conversion wrote, and with -o opening it
// would truncate it before it is read. Only regular files can be both.
bool output_is_input(const struct stat &out, const icvconv::Options &opt) {
    if (!S_ISREG(out.st_mode)) return false;
    std::vector<std::string> files = opt.files;
    if (files.empty()) files.emplace_back("-");
    for (const std::string &f : files) {
        struct stat in;
        bool ok = f == "-" ? fstat(STDIN_FILENO, &in) == 0 : stat(f.c_str(), &in) == 0;
        if (ok && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            say("input file " + quoted(display_name(f)) + " is also the output file");
            return true;
        }
    }
    return false;
}

// What became of characters without an equivalent, for the warning.
std::string fate(unsigned flags, bool one) {
    std::string verb = one ? "was " : "were ";
    if (flags & ICV_NON_ID_DISCARD) return verb + "omitted";
    if (flags & ICV_NON_ID_REPLACE_HEX) return verb + "written as hex text (NI--XX)";
    if (flags & ICV_TRANSLITERATE)
        return verb + "transliterated (or written as '?' where the "
                      "transliteration library had no replacement)";
    return verb + "written as '?'";
}

void print_module_dirs() {
    std::printf("\nModule directories searched, in order:\n");
    int n = icv_module_dirs(
        [](const char *dir, const char *source, void *) {
            const char *why = std::strcmp(source, "ICV_MODULE_PATH") == 0
                                  ? "from ICV_MODULE_PATH"
                              : std::strcmp(source, "library") == 0
                                  ? "beside the icv library"
                                  : "chosen at build time";
            std::printf("  %s  (%s)\n", dir, why);
        },
        nullptr);
    if (n <= 0) std::printf("  (none)\n");
}

} // namespace

int main(int argc, char **argv) {
    // A closed pipe is seen as EPIPE from write, which ends the program
    // quietly, rather than as a signal that kills it.
    signal(SIGPIPE, SIG_IGN);
    icvconv::Options opt;
    std::string error;
    if (!icvconv::parse_options(argc, argv, opt, error)) {
        say(error);
        std::fprintf(stderr, "Try 'icvconv --help' for more information.\n");
        return EXIT_USAGE;
    }
    if (opt.help) {
        std::fputs(icvconv::help_text(), stdout);
        print_module_dirs();
        return EXIT_CONVERTED;
    }
    if (opt.version) {
        std::printf("icvconv %s\n", ICVCONV_VERSION);
        return EXIT_CONVERTED;
    }
    if (opt.list) {
        int pairs = icv_list(PairPrinter::print, nullptr);
        if (pairs < 0) {
            say(std::string("cannot list the conversions: ") +
                std::strerror(errno));
            return EXIT_TROUBLE;
        }
        if (pairs == 0) {
            // An empty list is a broken installation, not an answer.
            std::string dirs;
            icv_module_dirs(
                [](const char *dir, const char *, void *ctx) {
                    auto &d = *static_cast<std::string *>(ctx);
                    d += (d.empty() ? "" : ", ") + std::string(dir);
                },
                &dirs);
            say("no conversion modules found in " + (dirs.empty() ? "(no directory)" : dirs));
            return EXIT_TROUBLE;
        }
        return EXIT_CONVERTED;
    }

    icv_t cd = icv_open_attr(opt.to.c_str(), opt.from.c_str(),
                             static_cast<int>(opt.flags));
    if (cd == ICV_OPEN_FAILED) {
        int err = errno;
        std::string why = icv_last_error();
        if (err == EINVAL)
            say("conversion from " + opt.from + " to " + opt.to +
                " is not supported" + (why.empty() ? "" : ": " + why));
        else
            say("cannot open the conversion from " + opt.from + " to " +
                opt.to + ": " + (why.empty() ? std::strerror(err) : why));
        return EXIT_TROUBLE;
    }

    int out_fd = STDOUT_FILENO;
    std::string out_name = "standard output";
    struct stat out_sb;
    if (opt.output.empty()) {
        if (fstat(STDOUT_FILENO, &out_sb) == 0 && output_is_input(out_sb, opt)) {
            icv_close(cd);
            return EXIT_TROUBLE;
        }
    } else {
        if (stat(opt.output.c_str(), &out_sb) == 0 && output_is_input(out_sb, opt)) {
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
    // The buffers are the only large allocation; --buffer-size is bounded,
    // but memory may still be short.
    std::optional<Converter> converter;
    try {
        converter.emplace(cd, opt, out_fd, out_name);
    } catch (const std::bad_alloc &) {
        say("cannot allocate the buffers for --buffer-size=" +
            std::to_string(opt.buffer_size));
        icv_close(cd);
        return EXIT_TROUBLE;
    }
    Converter &conv = *converter;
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

    // Characters without an equivalent: counted in characters where the
    // input's shape tells them, else in bytes.
    uint64_t nonid = conv.non_identical();
    bool in_chars = conv.non_identical_chars_known();
    uint64_t nonid_units = in_chars ? conv.non_identical_chars() : nonid;
    std::string nonid_text =
        in_chars ? count_of(nonid_units, "character", "characters")
                 : count_of(nonid_units, "input byte", "input bytes");
    if (nonid > 0) {
        if (opt.flags & ICV_NON_ID_DISCARD) status = EXIT_TROUBLE;
        if (!opt.silent)
            say(nonid_text + " had no equivalent in " + opt.to + " and " +
                fate(opt.flags, nonid_units == 1));
    }
    if (opt.count) {
        std::string converted =
            conv.counter().known()
                ? count_of(conv.counter().chars(), "character", "characters") +
                      " (" + count_of(conv.consumed(), "byte", "bytes") +
                      ") converted"
                : count_of(conv.consumed(), "input byte", "input bytes") +
                      " converted";
        std::string nonid_part =
            conv.non_identical_chars_known()
                ? nonid_text + " (" + count_of(nonid, "byte", "bytes") + ")"
                : nonid_text;
        say(converted + ", " + nonid_part + " non-identical");
    }
    icv_close(cd);
    if (out_fd != STDOUT_FILENO && close(out_fd) != 0) {
        say("cannot write to " + quoted(out_name) + ": " +
            std::strerror(errno));
        status = EXIT_TROUBLE;
    }
    return status;
}
