// Throughput of the UCS-2LE to EUC-KR module, loaded from its .so, against
// the host's iconv(3) and ICU on the same inputs in the same run, and against
// the bare table search that bounds any converter built on these tables.
//
// Every input holds only characters that all three converters write, and to
// the same bytes, so that each converter does the same work; the program
// checks once per input that they all produce identical output and stops
// otherwise.
//
// Besides Google Benchmark's own flags: --write_inputs=DIR saves the inputs
// as DIR/NAME.ucs2le and exits, for profiling a converter on them alone.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// The floor calls the very search the module runs.
#include "EUC-KR.h"

namespace {

// 1 MiB of UCS-2LE per input.
constexpr size_t INPUT_UNITS = 512 * 1024;
// Chunk size of the streaming variant, in input bytes.
constexpr size_t CHUNK_BYTES = 4096;
// Text from the message catalogs counts as real only if there is enough of
// it not to be mostly repetition.
constexpr size_t MIN_REAL_UNITS = 64 * 1024;
constexpr const char *CATALOG_DIR = "/usr/share/locale/ko/LC_MESSAGES";

[[noreturn]] void die(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("icv_bench: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::exit(1);
}

std::string to_ucs2le(const std::u16string &text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// ---- the converters ---------------------------------------------------------

class converter {
  public:
    virtual ~converter() = default;
    // Converts all of in; the number of bytes written, or -1 when the
    // converter failed or wrote anything but an exact equivalent.
    virtual long convert(const char *in, size_t n, char *out, size_t room) = 0;
};

struct module_api {
    void *(*open)(const void *);
    size_t (*iconv)(void *, char **, size_t *, char **, size_t *);
    void (*close)(void *);
};

const module_api &module() {
    static const module_api api = [] {
        void *lib = dlopen(ICV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            die("cannot load %s: %s", ICV_MODULE_PATH, dlerror());
        module_api a{};
        a.open = reinterpret_cast<decltype(a.open)>(dlsym(lib, "_icv_open"));
        a.iconv = reinterpret_cast<decltype(a.iconv)>(dlsym(lib, "_icv_iconv"));
        a.close = reinterpret_cast<decltype(a.close)>(dlsym(lib, "_icv_close"));
        if (!a.open || !a.iconv || !a.close)
            die("%s lacks the _icv_ entry points", ICV_MODULE_PATH);
        return a;
    }();
    return api;
}

// Our module through its entry points, on the whole input in one call or
// fed in fixed-size input chunks into one output buffer.
class icv_converter : public converter {
  public:
    explicit icv_converter(size_t chunk) : chunk_(chunk) {
        cd_ = module().open(nullptr);
        if (cd_ == reinterpret_cast<void *>(-1))
            die("_icv_open failed");
    }
    ~icv_converter() override { module().close(cd_); }

    long convert(const char *in, size_t n, char *out, size_t room) override {
        char *ip = const_cast<char *>(in);
        char *op = out;
        size_t left = n;
        while (left != 0) {
            size_t take = chunk_ == 0 ? left : std::min(chunk_, left);
            size_t rest = left - take;
            // A non-zero count means a character was replaced.
            if (module().iconv(cd_, &ip, &take, &op, &room) != 0)
                return -1;
            left = rest + take;
        }
        return op - out;
    }

  private:
    size_t chunk_;
    void *cd_;
};

class host_iconv : public converter {
  public:
    host_iconv() {
        cd_ = iconv_open("EUC-KR", "UCS-2LE");
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            die("iconv_open(\"EUC-KR\", \"UCS-2LE\") failed");
    }
    ~host_iconv() override { iconv_close(cd_); }

    long convert(const char *in, size_t n, char *out, size_t room) override {
        (void)iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *ip = const_cast<char *>(in);
        char *op = out;
        size_t left = n;
        // glibc counts irreversible conversions in the result.
        if (iconv(cd_, &ip, &left, &op, &room) != 0 || left != 0)
            return -1;
        return op - out;
    }

  private:
    iconv_t cd_;
};

class icu_converter : public converter {
  public:
    icu_converter() : pivot_(4096) {
        UErrorCode err = U_ZERO_ERROR;
        from_ = ucnv_open("UTF-16LE", &err);
        to_ = ucnv_open("EUC-KR", &err);
        if (U_FAILURE(err))
            die("ucnv_open: %s", u_errorName(err));
        // Stop rather than substitute, so that a character without an exact
        // equivalent shows as a failure.
        ucnv_setFromUCallBack(to_, UCNV_FROM_U_CALLBACK_STOP, nullptr,
                              nullptr, nullptr, &err);
        ucnv_setToUCallBack(from_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr,
                            nullptr, &err);
        if (U_FAILURE(err))
            die("ucnv_set*CallBack: %s", u_errorName(err));
    }
    ~icu_converter() override {
        ucnv_close(from_);
        ucnv_close(to_);
    }

    long convert(const char *in, size_t n, char *out, size_t room) override {
        UErrorCode err = U_ZERO_ERROR;
        const char *src = in;
        char *dst = out;
        UChar *ps = pivot_.data(), *pt = pivot_.data();
        ucnv_convertEx(to_, from_, &dst, out + room, &src, in + n,
                       pivot_.data(), &ps, &pt, pivot_.data() + pivot_.size(),
                       true, true, &err);
        if (U_FAILURE(err) || src != in + n)
            return -1;
        return dst - out;
    }

  private:
    UConverter *from_ = nullptr, *to_ = nullptr;
    std::vector<UChar> pivot_;
};

// ---- which characters every converter writes alike ------------------------

class common_repertoire {
  public:
    common_repertoire() : state_(0x10000, unknown) {}

    bool accepts(uint32_t cp) {
        if (cp == 0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
            cp == 0xFEFF)
            return false; // not a plain UCS-2 character in every converter
        int8_t &s = state_[cp];
        if (s == unknown)
            s = judge(static_cast<char16_t>(cp));
        return s == yes;
    }

    size_t rejected() const {
        return static_cast<size_t>(std::count(state_.begin(), state_.end(), no));
    }

  private:
    static constexpr int8_t unknown = -1, no = 0, yes = 1;

    int8_t judge(char16_t c) {
        std::string in = to_ucs2le(std::u16string(1, c));
        char out[3][16];
        long len[3];
        converter *convs[3] = {&icv_, &iconv_, &icu_};
        for (int i = 0; i < 3; ++i) {
            len[i] = convs[i]->convert(in.data(), in.size(), out[i],
                                       sizeof(out[i]));
            if (len[i] <= 0)
                return no;
        }
        for (int i = 1; i < 3; ++i)
            if (len[i] != len[0] || std::memcmp(out[i], out[0],
                                                static_cast<size_t>(len[0])))
                return no;
        return yes;
    }

    std::vector<int8_t> state_;
    icv_converter icv_{0};
    host_iconv iconv_;
    icu_converter icu_;
};

// ---- inputs -------------------------------------------------------------------

// Deterministic generator for the synthetic inputs (splitmix64).
class rng {
  public:
    explicit rng(uint64_t start) : s_(start) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }

  private:
    uint64_t s_;
};

uint32_t read_u32(const std::string &d, size_t off, bool big) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data() + off);
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                  uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 |
                  uint32_t{p[1]} << 8 | p[0]);
}

// The strings of a GNU message catalog: the translations, or the original
// (English) messages. The header entry is skipped, and plural forms, which
// the format separates by NUL, count as separate strings.
std::vector<std::string> catalog_strings(const std::filesystem::path &path,
                                         bool translated) {
    std::ifstream f(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)),
                  std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    if (d.size() < 20)
        return out;
    uint32_t magic = read_u32(d, 0, false);
    bool big;
    if (magic == 0x950412DEu)
        big = false;
    else if (magic == 0xDE120495u)
        big = true;
    else
        return out;
    uint64_t n = read_u32(d, 8, big);
    uint64_t orig = read_u32(d, 12, big), trans = read_u32(d, 16, big);
    auto entry_ok = [&](uint64_t table, uint64_t i) {
        return table + 8 * i + 8 <= d.size();
    };
    for (uint64_t i = 0; i < n; ++i) {
        if (!entry_ok(orig, i) || !entry_ok(trans, i))
            break;
        if (read_u32(d, orig + 8 * i, big) == 0)
            continue; // the header
        uint64_t table = translated ? trans : orig;
        uint64_t len = read_u32(d, table + 8 * i, big);
        uint64_t off = read_u32(d, table + 8 * i + 4, big);
        if (off + len > d.size())
            continue;
        std::string s = d.substr(off, len);
        size_t start = 0;
        for (size_t k = 0; k <= s.size(); ++k)
            if (k == s.size() || s[k] == '\0') {
                if (k > start)
                    out.push_back(s.substr(start, k - start));
                start = k + 1;
            }
    }
    return out;
}

// Code points of UTF-8 text; malformed bytes are skipped.
std::vector<uint32_t> decode_utf8(const std::string &s) {
    std::vector<uint32_t> cps;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned b = p[i];
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3
                             : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > n) {
            ++i;
            continue;
        }
        uint32_t cp = len == 1 ? b : b & (0x7Fu >> len);
        bool ok = true;
        for (int k = 1; k < len && ok; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < least[len] || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            ++i;
            continue;
        }
        cps.push_back(cp);
        i += static_cast<size_t>(len);
    }
    return cps;
}

// Text from the installed catalogs, in file order, one message a line,
// keeping only characters of the common repertoire.
std::u16string catalog_text(common_repertoire &rep, bool translated,
                            bool ascii_only, size_t *files) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(CATALOG_DIR, ec))
        if (e.path().extension() == ".mo")
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    *files = paths.size();
    std::u16string text;
    for (const auto &p : paths) {
        for (const std::string &msg : catalog_strings(p, translated)) {
            for (uint32_t cp : decode_utf8(msg))
                if ((!ascii_only || cp < 0x80) && rep.accepts(cp))
                    text.push_back(static_cast<char16_t>(cp));
            text.push_back(u'\n');
            if (text.size() >= INPUT_UNITS)
                return text.substr(0, INPUT_UNITS);
        }
    }
    return text;
}

// Repeats text up to the input size.
std::u16string fill(const std::u16string &text) {
    std::u16string out;
    out.reserve(INPUT_UNITS);
    while (out.size() < INPUT_UNITS)
        out.append(text, 0, std::min(text.size(), INPUT_UNITS - out.size()));
    return out;
}

// The KS X 1001 characters of one kind that every converter writes alike.
std::vector<char16_t> ksx1001_chars(common_repertoire &rep,
                                    bool (*kind)(const table_entry &)) {
    std::vector<char16_t> chars;
    for (const table_entry &e : uni2euc_tbl)
        if (kind(e) && rep.accepts(e.key))
            chars.push_back(static_cast<char16_t>(e.key));
    return chars;
}

bool is_hangul_syllable(const table_entry &e) {
    return e.key >= 0xAC00 && e.key <= 0xD7A3 && (e.value >> 8) != 0xC9;
}

bool is_hanja(const table_entry &e) {
    return (e.value >> 8) >= 0xCA && (e.value >> 8) <= 0xFD;
}

std::u16string random_text(const std::vector<char16_t> &chars, uint64_t stream) {
    if (chars.empty())
        die("no character of this kind is written alike by every converter");
    rng r(stream);
    std::u16string text;
    for (size_t i = 0; i < INPUT_UNITS; ++i)
        text.push_back(chars[r.below(chars.size())]);
    return text;
}

// Stand-in for Korean prose: words of Hangul syllables, some of Hanja and
// some in ASCII letters and digits, with spaces, punctuation and lines.
std::u16string synthetic_korean(const std::vector<char16_t> &hangul,
                                const std::vector<char16_t> &hanja) {
    rng r(0x4B4F);
    static const char16_t ascii[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    static const char16_t punct[] = u".,?!():";
    std::u16string text;
    size_t words = 0;
    while (text.size() < INPUT_UNITS) {
        size_t kind = r.below(100);
        if (kind < 80) {
            for (size_t k = 1 + r.below(4); k > 0; --k)
                text.push_back(hangul[r.below(hangul.size())]);
        } else if (kind < 88 && !hanja.empty()) {
            for (size_t k = 1 + r.below(3); k > 0; --k)
                text.push_back(hanja[r.below(hanja.size())]);
        } else {
            for (size_t k = 2 + r.below(7); k > 0; --k)
                text.push_back(ascii[r.below(std::size(ascii) - 1)]);
        }
        if (r.below(10) == 0)
            text.push_back(punct[r.below(std::size(punct) - 1)]);
        text.push_back(++words % 12 == 0 ? u'\n' : u' ');
    }
    text.resize(INPUT_UNITS);
    return text;
}

std::u16string synthetic_ascii() {
    rng r(0x41534349);
    static const char16_t letters[] = u"etaoinshrdlucmfwypvbgkjqxz";
    std::u16string text;
    size_t words = 0;
    while (text.size() < INPUT_UNITS) {
        for (size_t k = 1 + r.below(9); k > 0; --k)
            text.push_back(letters[r.below(std::size(letters) - 1)]);
        text.push_back(++words % 10 == 0 ? u'\n' : u' ');
    }
    text.resize(INPUT_UNITS);
    return text;
}

struct input {
    std::string name;
    std::string source;   // where the text came from
    std::u16string units; // the characters, for the floor
    std::string bytes;    // UCS-2LE, what the converters read
    std::string expected; // EUC-KR, as every converter writes it
};

// ---- measurement helpers ------------------------------------------------------

enum class kind { floor, icv, icv_chunked, host, icu, count };
constexpr const char *KIND_NAMES[] = {"floor", "icv", "icv_4k", "iconv", "icu"};

// The search of ucs4_to_euckr_inc for every character, and nothing else.
uint32_t search_all(const std::u16string &units, size_t *found) {
    uint32_t sum = 0;
    size_t hits = 0;
    for (char16_t c : units) {
        uint32_t u = c, inc = 0;
        hits += ucs4_to_euckr_inc(&inc, &u, 4) > 0;
        sum += inc;
    }
    *found = hits;
    return sum;
}

struct runner {
    std::unique_ptr<converter> conv[static_cast<int>(kind::count)];
    runner() {
        conv[static_cast<int>(kind::icv)] = std::make_unique<icv_converter>(0);
        conv[static_cast<int>(kind::icv_chunked)] =
            std::make_unique<icv_converter>(CHUNK_BYTES);
        conv[static_cast<int>(kind::host)] = std::make_unique<host_iconv>();
        conv[static_cast<int>(kind::icu)] = std::make_unique<icu_converter>();
    }
    // One conversion of the whole input (or one pass of the floor).
    void run_once(kind k, const input &in, std::string &out) {
        if (k == kind::floor) {
            size_t found;
            benchmark::DoNotOptimize(search_all(in.units, &found));
            return;
        }
        long n = conv[static_cast<int>(k)]->convert(in.bytes.data(),
                                                    in.bytes.size(),
                                                    out.data(), out.size());
        if (n != static_cast<long>(in.expected.size()))
            die("%s failed on input %s", KIND_NAMES[static_cast<int>(k)],
                in.name.c_str());
    }
};

void verify(runner &r, input &in) {
    std::string out(in.bytes.size() + 16, '\0');
    for (kind k : {kind::icv, kind::icv_chunked, kind::host, kind::icu}) {
        long n = r.conv[static_cast<int>(k)]->convert(
            in.bytes.data(), in.bytes.size(), out.data(), out.size());
        const char *name = KIND_NAMES[static_cast<int>(k)];
        if (n < 0)
            die("%s failed to convert input %s", name, in.name.c_str());
        std::string got(out.data(), static_cast<size_t>(n));
        if (k == kind::icv) {
            in.expected = got;
            continue;
        }
        if (got != in.expected) {
            size_t at = 0;
            while (at < got.size() && at < in.expected.size() &&
                   got[at] == in.expected[at])
                ++at;
            die("input %s: %s and icv differ at output byte %zu (%zu vs %zu "
                "bytes)",
                in.name.c_str(), name, at, got.size(), in.expected.size());
        }
    }
    size_t found;
    (void)search_all(in.units, &found);
    if (found != in.units.size())
        die("input %s: the floor finds %zu of %zu characters", in.name.c_str(),
            found, in.units.size());
}

// CPU time of this thread, the clock Google Benchmark's rates use by
// default: on a shared virtual machine it leaves out the time another guest
// held the processor, which wall-clock time would charge to whatever ran.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds per conversion of each kind on one input: the median of a few
// rounds that take turns, so that a slow phase of the machine hits all kinds
// alike. Used for the ratio counters; the benchmarks proper measure again.
std::array<double, static_cast<int>(kind::count)> premeasure(runner &r,
                                                             const input &in) {
    constexpr int rounds = 5;
    constexpr double round_seconds = 0.03;
    std::array<std::vector<double>, static_cast<int>(kind::count)> samples;
    std::string out(in.bytes.size() + 16, '\0');
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < static_cast<int>(kind::count); ++k) {
            r.run_once(static_cast<kind>(k), in, out); // warm caches
            double t0 = thread_cpu_seconds();
            long iters = 0;
            double elapsed;
            do {
                r.run_once(static_cast<kind>(k), in, out);
                ++iters;
                elapsed = thread_cpu_seconds() - t0;
            } while (elapsed < round_seconds);
            samples[k].push_back(elapsed / static_cast<double>(iters));
        }
    }
    std::array<double, static_cast<int>(kind::count)> result{};
    for (int k = 0; k < static_cast<int>(kind::count); ++k) {
        std::sort(samples[k].begin(), samples[k].end());
        result[k] = samples[k][rounds / 2];
    }
    return result;
}

std::string cpu_model() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) {
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t start = line.find_first_not_of(' ', colon + 1);
                return start == std::string::npos ? "" : line.substr(start);
            }
        }
    return "unknown";
}

std::vector<std::unique_ptr<input>> build_inputs(common_repertoire &rep) {
    std::vector<std::unique_ptr<input>> inputs;
    auto add = [&](const char *name, std::string source, std::u16string text) {
        auto in = std::make_unique<input>();
        in->name = name;
        in->source = std::move(source);
        in->units = std::move(text);
        in->bytes = to_ucs2le(in->units);
        inputs.push_back(std::move(in));
    };

    std::vector<char16_t> hangul = ksx1001_chars(rep, is_hangul_syllable);
    std::vector<char16_t> hanja = ksx1001_chars(rep, is_hanja);

    size_t files = 0;
    std::u16string korean = catalog_text(rep, true, false, &files);
    if (korean.size() >= MIN_REAL_UNITS)
        add("korean",
            "message catalogs in " + std::string(CATALOG_DIR) + " (" +
                std::to_string(files) + " files, " +
                std::to_string(korean.size()) + " characters" +
                (korean.size() < INPUT_UNITS ? ", repeated)" : ")"),
            fill(korean));
    else
        add("korean", "synthetic stand-in (no Korean message catalogs found)",
            synthetic_korean(hangul, hanja));

    std::u16string english = catalog_text(rep, false, true, &files);
    if (english.size() >= MIN_REAL_UNITS)
        add("ascii", "original messages of the same catalogs, ASCII only",
            fill(english));
    else
        add("ascii", "synthetic ASCII words", synthetic_ascii());

    add("hangul",
        "random KS X 1001 Hangul syllables (" + std::to_string(hangul.size()) +
            " kinds)",
        random_text(hangul, 0x48414E47));
    add("hanja",
        "random KS X 1001 Hanja (" + std::to_string(hanja.size()) + " kinds)",
        random_text(hanja, 0x48414E4A));
    return inputs;
}

} // namespace

// Takes --write_inputs=DIR off the command line: the inputs are then saved
// there as NAME.ucs2le, for profiling a converter outside the benchmark.
std::string take_write_inputs(int *argc, char **argv) {
    static const char flag[] = "--write_inputs=";
    std::string dir;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], flag, sizeof(flag) - 1) == 0)
            dir = argv[i] + sizeof(flag) - 1;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return dir;
}

int main(int argc, char **argv) {
    std::string dump_dir = take_write_inputs(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    std::fprintf(stderr, "icv_bench: building inputs\n");
    common_repertoire rep;
    std::vector<std::unique_ptr<input>> inputs = build_inputs(rep);
    static runner r;
    if (!dump_dir.empty()) {
        for (const auto &in : inputs) {
            std::string path = dump_dir + "/" + in->name + ".ucs2le";
            std::ofstream f(path, std::ios::binary);
            f.write(in->bytes.data(), static_cast<std::streamsize>(in->bytes.size()));
            if (!f)
                die("cannot write %s", path.c_str());
        }
        return 0;
    }

    benchmark::AddCustomContext("cpu_model", cpu_model());
    benchmark::AddCustomContext("icv_module", ICV_MODULE_PATH);
    benchmark::AddCustomContext("characters_not_common",
                                std::to_string(rep.rejected()));

    // CPU seconds per pass of each kind on each input, as last measured:
    // first by the start-up measurement, then by each benchmark as it runs. The
    // ratio counters of our rows divide by the peers' latest figure, so
    // that they compare measurements close together in time.
    static std::vector<std::array<double, static_cast<int>(kind::count)>>
        latest(inputs.size());
    // Peers first, so that without interleaving our rows follow theirs.
    static const kind order[] = {kind::floor, kind::host, kind::icu, kind::icv,
                                 kind::icv_chunked};
    for (size_t i = 0; i < inputs.size(); ++i) {
        input &in = *inputs[i];
        verify(r, in);
        latest[i] = premeasure(r, in);
        benchmark::AddCustomContext("input_" + in.name,
                                    in.source + "; " +
                                        std::to_string(in.bytes.size()) +
                                        " bytes in, " +
                                        std::to_string(in.expected.size()) +
                                        " bytes out");
        for (kind k : order) {
            const input *ip = &in;
            std::string name = in.name + "/" + KIND_NAMES[static_cast<int>(k)];
            benchmark::RegisterBenchmark(
                name.c_str(), [ip, i, k](benchmark::State &state) {
                    std::string out(ip->bytes.size() + 16, '\0');
                    double t0 = thread_cpu_seconds();
                    for (auto _ : state) {
                        r.run_once(k, *ip, out);
                        benchmark::ClobberMemory();
                    }
                    double seconds = thread_cpu_seconds() - t0;
                    if (state.iterations() > 0)
                        latest[i][static_cast<int>(k)] =
                            seconds / static_cast<double>(state.iterations());

                    using C = benchmark::Counter;
                    auto units = static_cast<double>(ip->units.size());
                    state.SetBytesProcessed(
                        static_cast<int64_t>(state.iterations()) *
                        static_cast<int64_t>(ip->bytes.size()));
                    // rate of units*1e-9 per second, inverted: ns per char
                    state.counters["ns_per_char"] =
                        C(units * 1e-9, C::kIsIterationInvariantRate | C::kInvert);
                    if (k != kind::icv && k != kind::icv_chunked)
                        return;
                    const auto &peer = latest[i];
                    // the peer's seconds per pass times our passes per
                    // second: our throughput over the peer's
                    state.counters["vs_iconv"] =
                        C(peer[static_cast<int>(kind::host)],
                          C::kIsIterationInvariantRate);
                    state.counters["vs_icu"] =
                        C(peer[static_cast<int>(kind::icu)],
                          C::kIsIterationInvariantRate);
                    // our time over the floor's: 1 is the floor itself
                    state.counters["over_floor"] =
                        C(peer[static_cast<int>(kind::floor)],
                          C::kIsIterationInvariantRate | C::kInvert);
                });
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
