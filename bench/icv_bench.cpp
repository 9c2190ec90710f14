// Throughput of the conversion modules, each loaded from its .so, against the
// host's iconv(3) and ICU on the same inputs in the same run: every Korean
// code set with every Unicode form of the row list below, in both
// directions, on real Korean text, ASCII, Hangul and Hanja; the same text
// converted in calls of a few characters (the cost of a call); the cost of
// opening and closing a conversion; and, for the historical row, the bare
// table search that bounds any converter built on these tables.
//
// Every input of a row holds only characters that all of the row's
// converters write, and to the same bytes, in both directions, so that each
// converter does the same work; the program checks once per input and
// direction that they all produce identical output and stops otherwise.
// Python's codecs, timed by bench/icv_python.py in a process of their own,
// take part in that choice when their answers are given (--python_table).
//
// Besides Google Benchmark's own flags:
//   --input_chars=N      characters per input (default 524288)
//   --python_table=FILE  what Python's codecs write for each character, as
//                        written by `icv_python.py table`
//   --write_inputs=DIR   save every input and its expected output, with a
//                        manifest, for icv_python.py or a profiler, and exit
//   --check_only         build and check the inputs, then exit
//   --open_only          measure only open and close, with nothing else open

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <iconv.h>
#include <icv/icv.h>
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
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The floor calls the very search the EUC-KR unit runs.
#include "EUC-KR.h"

#include "../tests/support/unicode.h"

namespace {

constexpr size_t DEFAULT_INPUT_CHARS = 512 * 1024;
// Text from the message catalogs counts as real only if there is enough of
// it not to be mostly repetition.
constexpr size_t MIN_REAL_CHARS = 64 * 1024;
constexpr const char *CATALOG_DIR = "/usr/share/locale/ko/LC_MESSAGES";
// Characters per call in the call-size benchmarks.
constexpr size_t CALL_SIZES[] = {16, 64, 256, 4096};

size_t input_chars = DEFAULT_INPUT_CHARS;

[[noreturn]] void die(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("icv_bench: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::exit(1);
}

// ---- code sets and rows -------------------------------------------------------

enum class form_kind { utf8, utf16le };

// A Unicode form: its name for the modules and the host's iconv, for ICU and
// for Python, and how the program writes characters in it.
struct form_info {
    const char *name, *icu, *python;
    form_kind kind;
};

// UCS-2LE differs from UTF-16LE only outside the BMP, where no input goes.
const form_info FORMS[] = {
    {"UTF-8", "UTF-8", "utf-8", form_kind::utf8},
    {"UTF-16LE", "UTF-16LE", "utf-16-le", form_kind::utf16le},
    {"UCS-2LE", "UTF-16LE", "utf-16-le", form_kind::utf16le},
};

// A Korean code set; ICU has no JOHAB converter.
struct codeset_info {
    const char *name, *icu, *python;
    bool stateful; // its bytes say nothing of a character without what came before
};

const codeset_info CODESETS[] = {
    {"EUC-KR", "EUC-KR", "euc_kr", false},
    {"CP949", "windows-949", "cp949", false},
    {"ISO-2022-KR", "ISO-2022-KR", "iso2022_kr", true},
    {"JOHAB", nullptr, "johab", false},
};

// The rows measured: each in both directions. UTF-8 and UTF-16LE are the
// common cases; UCS-2LE with EUC-KR is where the modules began. One line per
// row added.
const std::pair<const char *, const char *> ROWS[] = {
    {"UTF-8", "EUC-KR"},    {"UTF-8", "CP949"},
    {"UTF-8", "ISO-2022-KR"}, {"UTF-8", "JOHAB"},
    {"UTF-16LE", "EUC-KR"}, {"UTF-16LE", "CP949"},
    {"UTF-16LE", "ISO-2022-KR"}, {"UTF-16LE", "JOHAB"},
    {"UCS-2LE", "EUC-KR"},
};

// The pairs measured in calls of every size of CALL_SIZES, on Korean text;
// the others in calls of the first.
const char *const CALL_PAIRS[] = {"UTF-8%EUC-KR", "EUC-KR%UTF-8"};

// The pairs whose open and close are measured.
const char *const OPEN_PAIRS[] = {"UCS-2LE%EUC-KR", "UTF-8%EUC-KR",
                                  "UTF-8%CP949", "UTF-8%ISO-2022-KR",
                                  "UTF-8%JOHAB"};

const form_info &form_named(const char *name) {
    for (const form_info &f : FORMS)
        if (std::strcmp(f.name, name) == 0)
            return f;
    die("no Unicode form %s", name);
}

const codeset_info &codeset_named(const char *name) {
    for (const codeset_info &c : CODESETS)
        if (std::strcmp(c.name, name) == 0)
            return c;
    die("no code set %s", name);
}

// The text builders of the test suites, so that the benchmarks feed the
// modules what the tests do.
void append_form(std::string &out, form_kind kind, char32_t cp) {
    if (kind == form_kind::utf16le)
        icv_test::put_utf16(out, cp, true);
    else
        icv_test::put_utf8(out, cp);
}

std::string in_form(form_kind kind, const std::u32string &text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char32_t cp : text)
        append_form(out, kind, cp);
    return out;
}

// The designation every ISO-2022-KR text starts with. Python's codec writes
// it before the first shifted character rather than at the start, so that a
// text without one has none; the comparisons with Python leave it out.
constexpr char ISO2022KR_HEADER[] = "\x1b$)C";

std::string without_header(std::string s) {
    if (s.rfind(ISO2022KR_HEADER, 0) == 0)
        s.erase(0, sizeof(ISO2022KR_HEADER) - 1);
    return s;
}

// ---- the converters -----------------------------------------------------------

// All converters take the input in calls that end at the given offsets,
// which fall between characters, and then flush: the number of bytes
// written, or -1 when the converter failed, left input unread or wrote
// anything but an exact equivalent.
class converter {
  public:
    // Writes the ISO-2022-KR designation only at the first conversion after
    // it was opened, which a reset does not bring back: its outputs are
    // compared without the designation.
    bool designates_once = false;
    // Converts only whole inputs, in one call: not measured in calls.
    bool whole_only = false;

    virtual ~converter() = default;
    virtual long convert(const char *in, const size_t *ends, size_t calls,
                         char *out, size_t room) = 0;
    long convert(const std::string &in, char *out, size_t room) {
        size_t end = in.size();
        return convert(in.data(), &end, 1, out, room);
    }
};

struct module_api {
    std::string path;
    void *(*open)(const void *);
    size_t (*iconv)(void *, char **, size_t *, char **, size_t *);
    void (*close)(void *);
};

// Each module loaded once, by its pair name ("UTF-8%EUC-KR").
const module_api &module(const std::string &pair) {
    static std::map<std::string, module_api> loaded;
    auto it = loaded.find(pair);
    if (it != loaded.end())
        return it->second;
    module_api a{};
    a.path = std::string(ICV_BENCH_MODULE_DIR) + "/" + pair + ".so";
    void *lib = dlopen(a.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        die("cannot load %s: %s", a.path.c_str(), dlerror());
    a.open = reinterpret_cast<decltype(a.open)>(dlsym(lib, "_icv_open"));
    a.iconv = reinterpret_cast<decltype(a.iconv)>(dlsym(lib, "_icv_iconv"));
    a.close = reinterpret_cast<decltype(a.close)>(dlsym(lib, "_icv_close"));
    if (!a.open || !a.iconv || !a.close)
        die("%s lacks the _icv_ entry points", a.path.c_str());
    return loaded.emplace(pair, a).first->second;
}

// Our module through its entry points.
class icv_converter : public converter {
  public:
    explicit icv_converter(const std::string &pair) : api_(module(pair)) {
        cd_ = api_.open(nullptr);
        if (cd_ == reinterpret_cast<void *>(-1))
            die("_icv_open of %s failed", api_.path.c_str());
    }
    ~icv_converter() override { api_.close(cd_); }

    long convert(const char *in, const size_t *ends, size_t calls, char *out,
                 size_t room) override {
        // Back to the initial state, as the host's converter below, in case
        // the last conversion failed half-way.
        (void)api_.iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *ip = const_cast<char *>(in);
        char *op = out;
        for (size_t c = 0; c < calls; ++c) {
            size_t take = ends[c] - static_cast<size_t>(ip - in);
            // A non-zero count means a character was replaced.
            if (api_.iconv(cd_, &ip, &take, &op, &room) != 0 || take != 0)
                return -1;
        }
        if (api_.iconv(cd_, nullptr, nullptr, &op, &room) != 0)
            return -1;
        return op - out;
    }

  private:
    module_api api_; // a copy: the loaded table may go first at exit
    void *cd_;
};

class host_iconv : public converter {
  public:
    host_iconv(const char *from, const char *to) {
        cd_ = iconv_open(to, from);
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            die("iconv_open(\"%s\", \"%s\") failed", to, from);
    }
    ~host_iconv() override { iconv_close(cd_); }

    long convert(const char *in, const size_t *ends, size_t calls, char *out,
                 size_t room) override {
        (void)iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *ip = const_cast<char *>(in);
        char *op = out;
        for (size_t c = 0; c < calls; ++c) {
            size_t take = ends[c] - static_cast<size_t>(ip - in);
            // The host counts irreversible conversions in the result.
            if (iconv(cd_, &ip, &take, &op, &room) != 0 || take != 0)
                return -1;
        }
        if (iconv(cd_, nullptr, nullptr, &op, &room) != 0)
            return -1;
        return op - out;
    }

  private:
    iconv_t cd_;
};

class icu_converter : public converter {
  public:
    icu_converter(const char *from, const char *to) : pivot_(4096) {
        UErrorCode err = U_ZERO_ERROR;
        from_ = ucnv_open(from, &err);
        to_ = ucnv_open(to, &err);
        if (U_FAILURE(err))
            die("ucnv_open(%s, %s): %s", from, to, u_errorName(err));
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

    long convert(const char *in, const size_t *ends, size_t calls, char *out,
                 size_t room) override {
        UErrorCode err = U_ZERO_ERROR;
        const char *src = in;
        char *dst = out;
        UChar *pivot = pivot_.data();
        UChar *ps = pivot, *pt = pivot;
        for (size_t c = 0; c < calls; ++c) {
            ucnv_convertEx(to_, from_, &dst, out + room, &src, in + ends[c],
                           pivot, &ps, &pt, pivot + pivot_.size(), c == 0,
                           c + 1 == calls, &err);
            if (U_FAILURE(err) || src != in + ends[c])
                return -1;
        }
        return dst - out;
    }

  private:
    UConverter *from_ = nullptr, *to_ = nullptr;
    std::vector<UChar> pivot_;
};

// ICU's own API between UTF-16 (UChar, little-endian here, so the bytes of
// UTF-16LE as they are) and a code set: ucnv_fromUChars and ucnv_toUChars,
// one call for the whole input, as a program holding UTF-16 text calls them.
class icu_direct : public converter {
  public:
    icu_direct(const char *codeset, bool encode) : encode_(encode) {
        whole_only = true;
        UErrorCode err = U_ZERO_ERROR;
        cnv_ = ucnv_open(codeset, &err);
        if (U_FAILURE(err))
            die("ucnv_open(%s): %s", codeset, u_errorName(err));
        ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                              &err);
        ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        if (U_FAILURE(err))
            die("ucnv_set*CallBack: %s", u_errorName(err));
    }
    ~icu_direct() override { ucnv_close(cnv_); }

    long convert(const char *in, const size_t *ends, size_t calls, char *out,
                 size_t room) override {
        if (calls != 1)
            return -1;
        UErrorCode err = U_ZERO_ERROR;
        int32_t n;
        if (encode_) {
            n = ucnv_fromUChars(cnv_, out, static_cast<int32_t>(room),
                                reinterpret_cast<const UChar *>(in),
                                static_cast<int32_t>(ends[0] / 2), &err);
        } else {
            n = ucnv_toUChars(cnv_, reinterpret_cast<UChar *>(out),
                              static_cast<int32_t>(room / 2), in,
                              static_cast<int32_t>(ends[0]), &err);
            n *= 2;
        }
        if (U_FAILURE(err))
            return -1;
        return n;
    }

  private:
    UConverter *cnv_ = nullptr;
    bool encode_;
};

// ---- what Python's codecs write ------------------------------------------------

// For each code set, Python's bytes for each BMP character (empty: none),
// without the ISO-2022-KR designation.
std::map<std::string, std::vector<std::string>> python_table;

void load_python_table(const std::string &path) {
    std::ifstream f(path);
    if (!f)
        die("cannot read %s", path.c_str());
    std::string line;
    size_t lines = 0;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string python, cp_hex, hex;
        if (!(fields >> python >> cp_hex >> hex) || hex.size() % 2 != 0)
            die("%s: malformed line %zu", path.c_str(), lines + 1);
        unsigned long cp = std::stoul(cp_hex, nullptr, 16);
        if (cp > 0xFFFF)
            die("%s: code point out of range on line %zu", path.c_str(),
                lines + 1);
        std::string bytes;
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(
                static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        auto &table = python_table[python];
        table.resize(0x10000);
        table[cp] = bytes;
        ++lines;
    }
    if (lines == 0)
        die("%s holds no characters", path.c_str());
}

// ---- one row: a code set with a Unicode form, both directions ------------------

struct row {
    const form_info &form;
    const codeset_info &cs;
    std::string enc_pair, dec_pair; // "UTF-8%EUC-KR", "EUC-KR%UTF-8"
    // icv first: the others are checked against it.
    std::vector<std::unique_ptr<converter>> enc, dec;
    std::vector<int8_t> verdict = std::vector<int8_t>(0x10000, -1);

    row(const form_info &f, const codeset_info &c)
        : form(f), cs(c), enc_pair(std::string(f.name) + "%" + c.name),
          dec_pair(std::string(c.name) + "%" + f.name) {
        enc.push_back(std::make_unique<icv_converter>(enc_pair));
        enc.push_back(std::make_unique<host_iconv>(f.name, c.name));
        dec.push_back(std::make_unique<icv_converter>(dec_pair));
        dec.push_back(std::make_unique<host_iconv>(c.name, f.name));
        if (c.icu) {
            enc.push_back(std::make_unique<icu_converter>(f.icu, c.icu));
            enc.back()->designates_once = c.stateful;
            dec.push_back(std::make_unique<icu_converter>(c.icu, f.icu));
            if (f.kind == form_kind::utf16le) {
                enc.push_back(std::make_unique<icu_direct>(c.icu, true));
                dec.push_back(std::make_unique<icu_direct>(c.icu, false));
            }
        }
    }

    // Whether every converter of the row writes cp alike, both ways.
    bool accepts(char32_t cp) {
        if (cp == 0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
            cp == 0xFEFF)
            return false; // not a plain BMP character in every converter
        int8_t &v = verdict[cp];
        if (v < 0)
            v = judge(cp);
        return v == 1;
    }

    size_t rejected() const {
        return static_cast<size_t>(std::count(verdict.begin(), verdict.end(), 0));
    }

  private:
    int8_t judge(char32_t cp) {
        std::string in;
        append_form(in, form.kind, cp);
        char buf[64];
        std::string coded;
        for (size_t i = 0; i < enc.size(); ++i) {
            long n = enc[i]->convert(in, buf, sizeof(buf));
            if (n <= 0)
                return 0;
            std::string got(buf, static_cast<size_t>(n));
            if (i == 0)
                coded = got;
            else if (enc[i]->designates_once
                         ? without_header(got) != without_header(coded)
                         : got != coded)
                return 0;
        }
        if (!python_table.empty()) {
            auto it = python_table.find(cs.python);
            if (it == python_table.end())
                die("the Python table has no %s", cs.python);
            if (it->second[cp].empty() ||
                it->second[cp] != (cs.stateful ? without_header(coded) : coded))
                return 0;
        }
        for (auto &d : dec) {
            long n = d->convert(coded, buf, sizeof(buf));
            if (n < 0 || std::string(buf, static_cast<size_t>(n)) != in)
                return 0;
        }
        return 1;
    }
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
std::u32string decode_utf8(const std::string &s) {
    std::u32string cps;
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

// The messages of the installed catalogs, in file order: the translations
// or the originals; read once for all rows.
const std::vector<std::u32string> &catalog_messages(bool translated,
                                                    size_t *files) {
    static std::vector<std::u32string> cache[2];
    static size_t file_count = 0;
    std::vector<std::u32string> &msgs = cache[translated];
    if (msgs.empty()) {
        std::vector<std::filesystem::path> paths;
        std::error_code ec;
        for (const auto &e :
             std::filesystem::directory_iterator(CATALOG_DIR, ec))
            if (e.path().extension() == ".mo")
                paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        file_count = paths.size();
        size_t total = 0;
        for (const auto &p : paths)
            for (const std::string &m : catalog_strings(p, translated)) {
                msgs.push_back(decode_utf8(m));
                total += msgs.back().size();
                // Far more than any input takes, even after filtering.
                if (total > 8 * DEFAULT_INPUT_CHARS)
                    goto done;
            }
    }
done:
    *files = file_count;
    return msgs;
}

// One message a line, keeping only the characters the row accepts.
std::u32string catalog_text(row &r, bool translated, bool ascii_only,
                            size_t *files) {
    std::u32string text;
    for (const std::u32string &msg : catalog_messages(translated, files)) {
        for (char32_t cp : msg)
            if ((!ascii_only || cp < 0x80) && r.accepts(cp))
                text.push_back(cp);
        text.push_back(U'\n');
        if (text.size() >= input_chars)
            return text.substr(0, input_chars);
    }
    return text;
}

// Repeats text up to the input size.
std::u32string fill(const std::u32string &text) {
    std::u32string out;
    out.reserve(input_chars);
    while (out.size() < input_chars)
        out.append(text, 0, std::min(text.size(), input_chars - out.size()));
    return out;
}

// The characters of the code points [first, last] the row accepts.
std::u32string accepted_in(row &r,
                           std::initializer_list<std::pair<char32_t, char32_t>>
                               ranges) {
    std::u32string chars;
    for (auto [first, last] : ranges)
        for (char32_t cp = first; cp <= last; ++cp)
            if (r.accepts(cp))
                chars.push_back(cp);
    return chars;
}

std::u32string random_text(const std::u32string &chars, uint64_t stream) {
    rng g(stream);
    std::u32string text;
    text.reserve(input_chars);
    for (size_t i = 0; i < input_chars; ++i)
        text.push_back(chars[g.below(chars.size())]);
    return text;
}

// Stand-in for Korean prose: words of Hangul syllables, some of Hanja and
// some in ASCII letters and digits, with spaces, punctuation and lines.
std::u32string synthetic_korean(const std::u32string &hangul,
                                const std::u32string &hanja) {
    rng g(0x4B4F);
    static const char32_t ascii[] = U"abcdefghijklmnopqrstuvwxyz0123456789";
    static const char32_t punct[] = U".,?!():";
    std::u32string text;
    size_t words = 0;
    while (text.size() < input_chars) {
        size_t kind = g.below(100);
        if (kind < 80) {
            for (size_t k = 1 + g.below(4); k > 0; --k)
                text.push_back(hangul[g.below(hangul.size())]);
        } else if (kind < 88 && !hanja.empty()) {
            for (size_t k = 1 + g.below(3); k > 0; --k)
                text.push_back(hanja[g.below(hanja.size())]);
        } else {
            for (size_t k = 2 + g.below(7); k > 0; --k)
                text.push_back(ascii[g.below(std::size(ascii) - 1)]);
        }
        if (g.below(10) == 0)
            text.push_back(punct[g.below(std::size(punct) - 1)]);
        text.push_back(++words % 12 == 0 ? U'\n' : U' ');
    }
    text.resize(input_chars);
    return text;
}

// News-like text, made from the catalogs' Korean text: its Hangul in
// order, a Hanja word of two or three (from a fixed sequence over the row's
// Hanja) at a word's end while fewer than 5% of the characters are Hanja,
// and of each run of ASCII between words only a space (a line break where
// the run breaks the line, after its punctuation), while ASCII stays under
// 15%; elsewhere the words run together. About 80% Hangul, 5% Hanja.
std::u32string news_text(const std::u32string &korean, const std::u32string &hanja) {
    rng g(0x4E455753);
    std::u32string text;
    text.reserve(input_chars);
    size_t hanja_n = 0, ascii_n = 0;
    for (size_t i = 0; text.size() < input_chars;) {
        if (i == korean.size())
            i = 0;
        char32_t c = korean[i++];
        if (c >= 0x80) {
            text.push_back(c);
            continue;
        }
        bool line = c == U'\n';
        char32_t punct = c == U'.' || c == U',' || c == U'?' || c == U'!' ? c : 0;
        for (; i < korean.size() && korean[i] < 0x80; ++i) {
            line |= korean[i] == U'\n';
            if (punct == 0 && (korean[i] == U'.' || korean[i] == U',' || korean[i] == U'?'))
                punct = korean[i];
        }
        if (!hanja.empty() && hanja_n * 20 < text.size())
            for (size_t k = 2 + g.below(2); k > 0; --k, ++hanja_n)
                text.push_back(hanja[g.below(hanja.size())]);
        for (char32_t a : {punct, line ? U'\n' : U' '})
            if (a != 0 && (ascii_n + 1) * 100 < 15 * (text.size() + 1)) {
                text.push_back(a);
                ++ascii_n;
            }
    }
    text.resize(input_chars);
    return text;
}

// The share of the characters that `is` takes, in percent, as the inputs'
// descriptions give it.
template <class Is> std::string share(const std::u32string &t, Is is) {
    size_t n = static_cast<size_t>(std::count_if(t.begin(), t.end(), is));
    return std::to_string((200 * n + t.size()) / (2 * t.size())) + "%";
}

std::u32string synthetic_ascii() {
    rng g(0x41534349);
    static const char32_t letters[] = U"etaoinshrdlucmfwypvbgkjqxz";
    std::u32string text;
    size_t words = 0;
    while (text.size() < input_chars) {
        for (size_t k = 1 + g.below(9); k > 0; --k)
            text.push_back(letters[g.below(std::size(letters) - 1)]);
        text.push_back(++words % 10 == 0 ? U'\n' : U' ');
    }
    text.resize(input_chars);
    return text;
}

// One input of a row in one direction.
struct pair_input {
    row *r;
    bool encode; // Unicode form to code set
    std::string pair, name, source;
    std::u32string chars;
    std::string in, expected;
    // One call for the whole input, or calls of a number of characters.
    std::vector<size_t> ends;
    size_t call_chars = 0;
};

// Offsets of the ends of calls of n characters; the code sets read by calls
// are those whose characters' sizes do not depend on what came before.
std::vector<size_t> call_ends(const pair_input &p, size_t n) {
    if (!p.encode && p.r->cs.stateful)
        die("%s: calls of a few characters need a stateless code set",
            p.pair.c_str());
    std::vector<size_t> ends;
    size_t at = 0;
    std::string one;
    for (size_t i = 0; i < p.chars.size(); ++i) {
        char32_t cp = p.chars[i];
        if (p.encode) {
            one.clear();
            append_form(one, p.r->form.kind, cp);
            at += one.size();
        } else {
            at += cp < 0x80 ? 1 : 2;
        }
        if ((i + 1) % n == 0 || i + 1 == p.chars.size())
            ends.push_back(at);
    }
    if (at != p.in.size())
        die("%s: the characters' sizes add up to %zu, not %zu bytes",
            p.pair.c_str(), at, p.in.size());
    return ends;
}

std::string first_difference(const std::string &a, const std::string &b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return "differ at output byte " + std::to_string(at) + " (" +
           std::to_string(a.size()) + " vs " + std::to_string(b.size()) +
           " bytes)";
}

// Runs every converter of the direction on the input and stops the program
// unless all write exactly the expected bytes.
void verify(const pair_input &p) {
    auto &convs = p.encode ? p.r->enc : p.r->dec;
    static const char *const names[] = {"icv", "host iconv", "ICU", "ICU's UTF-16 API"};
    std::string out(p.in.size() * 2 + 64, '\0');
    for (size_t i = 0; i < convs.size(); ++i) {
        if (convs[i]->whole_only && p.ends.size() != 1)
            continue;
        long n = convs[i]->convert(p.in.data(), p.ends.data(), p.ends.size(),
                                   out.data(), out.size());
        if (n < 0)
            die("%s, input %s: %s failed", p.pair.c_str(), p.name.c_str(),
                names[i]);
        std::string got(out.data(), static_cast<size_t>(n));
        if (convs[i]->designates_once ? without_header(got) !=
                                            without_header(p.expected)
                                      : got != p.expected)
            die("%s, input %s: %s and the expected output %s", p.pair.c_str(),
                p.name.c_str(), names[i],
                first_difference(got, p.expected).c_str());
    }
}

// The four inputs of a row, in both directions: the text in the Unicode
// form, and what every converter writes for it in the code set.
void build_row_inputs(row &r, std::vector<std::unique_ptr<pair_input>> &all) {
    std::u32string hangul = accepted_in(r, {{0xAC00, 0xD7A3}});
    std::u32string hanja =
        accepted_in(r, {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}});
    if (hangul.empty())
        die("%s: no Hangul syllable is written alike by every converter",
            r.enc_pair.c_str());

    std::vector<std::pair<std::string, std::pair<std::string, std::u32string>>>
        texts;
    size_t files = 0;
    size_t enough = std::min(MIN_REAL_CHARS, input_chars);
    std::u32string korean = catalog_text(r, true, false, &files);
    if (korean.size() >= enough)
        texts.push_back(
            {"korean",
             {"message catalogs in " + std::string(CATALOG_DIR) + " (" +
                  std::to_string(files) + " files, " +
                  std::to_string(korean.size()) + " characters" +
                  (korean.size() < input_chars ? ", repeated)" : ")"),
              fill(korean)}});
    else
        texts.push_back(
            {"korean",
             {"synthetic stand-in (no Korean message catalogs found)",
              synthetic_korean(hangul, hanja)}});
    {
        const std::u32string &base = texts.back().second.second;
        std::u32string news = news_text(base, hanja);
        auto hangul_of = [](char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; };
        auto hanja_of = [](char32_t c) {
            return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
        };
        std::string mix = share(news, hangul_of) + " Hangul, " + share(news, hanja_of) +
                          " Hanja, " + share(news, [](char32_t c) { return c < 0x80; }) +
                          " ASCII";
        texts.push_back({"news", {"news-like text from the same text (" + mix + ")", news}});
    }
    std::u32string english = catalog_text(r, false, true, &files);
    if (english.size() >= enough)
        texts.push_back({"ascii",
                         {"original messages of the same catalogs, ASCII only",
                          fill(english)}});
    else
        texts.push_back({"ascii", {"synthetic ASCII words", synthetic_ascii()}});
    texts.push_back({"hangul",
                     {"random Hangul syllables (" +
                          std::to_string(hangul.size()) + " kinds)",
                      random_text(hangul, 0x48414E47)}});
    if (!hanja.empty())
        texts.push_back({"hanja",
                         {"random Hanja (" + std::to_string(hanja.size()) +
                              " kinds)",
                          random_text(hanja, 0x48414E4A)}});

    for (auto &[name, t] : texts) {
        auto enc = std::make_unique<pair_input>();
        enc->r = &r;
        enc->encode = true;
        enc->pair = r.enc_pair;
        enc->name = name;
        enc->source = t.first;
        enc->chars = std::move(t.second);
        enc->in = in_form(r.form.kind, enc->chars);
        enc->ends = {enc->in.size()};
        // icv's output is the reference; verify holds the others to it.
        std::string out(enc->in.size() * 2 + 64, '\0');
        long n = r.enc[0]->convert(enc->in, out.data(), out.size());
        if (n < 0)
            die("%s, input %s: icv failed", r.enc_pair.c_str(), name.c_str());
        enc->expected.assign(out.data(), static_cast<size_t>(n));

        auto dec = std::make_unique<pair_input>(*enc);
        dec->encode = false;
        dec->pair = r.dec_pair;
        std::swap(dec->in, dec->expected);
        dec->ends = {dec->in.size()};
        all.push_back(std::move(enc));
        all.push_back(std::move(dec));
    }
}

// ---- measurement helpers --------------------------------------------------------

// The search of ucs4_to_euckr_inc for every character, and nothing else.
uint32_t search_all(const std::u32string &chars, size_t *found) {
    uint32_t sum = 0;
    size_t hits = 0;
    for (char32_t c : chars) {
        uint32_t u = c, inc = 0;
        hits += ucs4_to_euckr_inc(&inc, &u, 4) > 0;
        sum += inc;
    }
    *found = hits;
    return sum;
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

// Takes --NAME=VALUE (or --NAME alone, as "1") off the command line.
std::string take_flag(int *argc, char **argv, const char *name) {
    std::string flag = std::string("--") + name;
    std::string value;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], (flag + "=").c_str(), flag.size() + 1) == 0)
            value = argv[i] + flag.size() + 1;
        else if (flag == argv[i])
            value = "1";
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return value;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        die("cannot write %s", path.c_str());
}

// Every input and its expected output as DIR/PAIR.INPUT.{in,out}, the call
// ends as DIR/PAIR.INPUT.ends (one offset a line), and DIR/manifest.tsv:
// name, Python's codecs to read and write, the files, characters.
void write_inputs(const std::string &dir,
                  const std::vector<std::unique_ptr<pair_input>> &all) {
    std::filesystem::create_directories(dir);
    std::string manifest;
    for (const auto &p : all) {
        const char *from = p->encode ? p->r->form.python : p->r->cs.python;
        const char *to = p->encode ? p->r->cs.python : p->r->form.python;
        std::string base = p->pair + "." + p->name;
        write_file(dir + "/" + base + ".in", p->in);
        write_file(dir + "/" + base + ".out", p->expected);
        std::string ends_file = "-";
        if (p->ends.size() > 1) {
            ends_file = base + ".ends";
            std::string text;
            for (size_t e : p->ends)
                text += std::to_string(e) + "\n";
            write_file(dir + "/" + ends_file, text);
        }
        manifest += p->pair + "/" + p->name + "\t" + from + "\t" + to + "\t" +
                    base + ".in\t" + base + ".out\t" + ends_file + "\t" +
                    std::to_string(p->chars.size()) + "\n";
    }
    write_file(dir + "/manifest.tsv", manifest);
}

// CPU time of this thread, the clock Google Benchmark's rates use by
// default: on a shared virtual machine it leaves out the time another guest
// held the processor, which wall-clock time would charge to whatever ran.
using C = benchmark::Counter;

void set_rate_counters(benchmark::State &state, const pair_input &p) {
    auto chars = static_cast<double>(p.chars.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(p.in.size()));
    // a rate of chars*1e-9 per second, inverted: ns per character
    state.counters["ns_per_char"] =
        C(chars * 1e-9, C::kIsIterationInvariantRate | C::kInvert);
}

void register_conversion(const pair_input &p, converter *conv,
                         const char *kind) {
    std::string name = p.pair + "/" + p.name + "/" + kind;
    benchmark::RegisterBenchmark(
        name.c_str(), [&p, conv, kind](benchmark::State &state) {
            std::string out(p.in.size() * 2 + 64, '\0');
            auto whole = static_cast<long>(p.expected.size());
            long undesignated =
                conv->designates_once
                    ? static_cast<long>(without_header(p.expected).size())
                    : whole;
            for (auto _ : state) {
                long n = conv->convert(p.in.data(), p.ends.data(),
                                       p.ends.size(), out.data(), out.size());
                if (n != whole && n != undesignated)
                    die("%s failed on %s, input %s", kind, p.pair.c_str(),
                        p.name.c_str());
                benchmark::ClobberMemory();
            }
            set_rate_counters(state, p);
        });
}

void register_floor(const pair_input &p) {
    std::string name = p.pair + "/" + p.name + "/floor";
    benchmark::RegisterBenchmark(name.c_str(), [&p](benchmark::State &state) {
        for (auto _ : state) {
            size_t found;
            benchmark::DoNotOptimize(search_all(p.chars, &found));
        }
        set_rate_counters(state, p);
    });
}

// The cost of a conversion's life without any text: open and close, under
// the name PREFIX/PAIR/CONVERTER.
void register_open_close(const std::string &prefix, const std::string &pair) {
    size_t cut = pair.find('%');
    std::string from = pair.substr(0, cut), to = pair.substr(cut + 1);
    auto us = [](benchmark::State &state) {
        state.counters["us_per_open"] =
            C(1e-6, C::kIsIterationInvariantRate | C::kInvert);
    };
    const module_api &api = module(pair);
    benchmark::RegisterBenchmark(
        (prefix + "/" + pair + "/icv").c_str(),
        [&api, us](benchmark::State &state) {
            for (auto _ : state) {
                void *cd = api.open(nullptr);
                if (cd == reinterpret_cast<void *>(-1))
                    die("_icv_open of %s failed", api.path.c_str());
                benchmark::DoNotOptimize(cd);
                api.close(cd);
            }
            us(state);
        });
    // The same through the host library, by code-set name, as programs
    // open conversions; the module is loaded by the first open.
    benchmark::RegisterBenchmark(
        (prefix + "/" + pair + "/icv_by_name").c_str(),
        [from, to, us](benchmark::State &state) {
            for (auto _ : state) {
                icv_t cd = icv_open(to.c_str(), from.c_str());
                if (cd == ICV_OPEN_FAILED)
                    die("icv_open(%s, %s) failed: %s", to.c_str(), from.c_str(),
                        icv_last_error());
                benchmark::DoNotOptimize(cd);
                icv_close(cd);
            }
            us(state);
        });
    benchmark::RegisterBenchmark(
        (prefix + "/" + pair + "/iconv").c_str(),
        [from, to, us](benchmark::State &state) {
            for (auto _ : state) {
                iconv_t cd = iconv_open(to.c_str(), from.c_str());
                if (cd == reinterpret_cast<iconv_t>(-1))
                    die("iconv_open(%s, %s) failed", to.c_str(), from.c_str());
                benchmark::DoNotOptimize(cd);
                iconv_close(cd);
            }
            us(state);
        });
    // An ICU converter is one-sided: converting from UTF-16, which is what
    // ICU's users hold, takes one converter of the code set.
    const char *icu = codeset_named(to.c_str()).icu;
    if (icu == nullptr)
        return;
    benchmark::RegisterBenchmark(
        (prefix + "/" + pair + "/icu").c_str(),
        [icu, us](benchmark::State &state) {
            for (auto _ : state) {
                UErrorCode err = U_ZERO_ERROR;
                UConverter *cnv = ucnv_open(icu, &err);
                if (U_FAILURE(err))
                    die("ucnv_open(%s): %s", icu, u_errorName(err));
                benchmark::DoNotOptimize(cnv);
                ucnv_close(cnv);
            }
            us(state);
        });
}

} // namespace

int main(int argc, char **argv) {
    std::string dump_dir = take_flag(&argc, argv, "write_inputs");
    std::string table = take_flag(&argc, argv, "python_table");
    std::string chars = take_flag(&argc, argv, "input_chars");
    bool check_only = !take_flag(&argc, argv, "check_only").empty();
    bool open_only = !take_flag(&argc, argv, "open_only").empty();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!chars.empty()) {
        input_chars = std::strtoul(chars.c_str(), nullptr, 10);
        if (input_chars < *std::max_element(std::begin(CALL_SIZES),
                                            std::end(CALL_SIZES)))
            die("--input_chars must be at least the largest call size");
    }
    if (!table.empty())
        load_python_table(table);
    benchmark::AddCustomContext("cpu_model", cpu_model());
    // Opening costs more where the modules find the transliteration library.
    benchmark::AddCustomContext(
        "translit_library",
        std::string(ICV_BENCH_TRANSLIT_PATH) +
            (std::filesystem::exists(ICV_BENCH_TRANSLIT_PATH) ? " (present)"
                                                              : " (absent)"));
    if (open_only) {
        // Nothing else open: each open finds nothing loaded that a handle
        // keeps, as in a program that converts one text at a time.
        for (const char *pair : OPEN_PAIRS)
            register_open_close("open_close", pair);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }

    std::fprintf(stderr, "icv_bench: building and checking the inputs\n");
    static std::vector<std::unique_ptr<row>> rows;
    static std::vector<std::unique_ptr<pair_input>> inputs;
    for (const auto &[f, c] : ROWS) {
        rows.push_back(std::make_unique<row>(form_named(f), codeset_named(c)));
        build_row_inputs(*rows.back(), inputs);
    }
    // Korean text in calls of a few characters: every pair in calls of 16
    // but those of ISO-2022-KR (whose characters' sizes depend on the shifts
    // before them, and whose designation ICU writes in calls only after the
    // first shifted character), the pairs of CALL_PAIRS in calls of each size.
    size_t whole = inputs.size();
    for (const char *pair : CALL_PAIRS) {
        bool found = false;
        for (size_t i = 0; i < whole; ++i)
            found |= inputs[i]->pair == pair && inputs[i]->name == "korean";
        if (!found)
            die("%s, a pair measured in calls, is in no row", pair);
    }
    for (size_t i = 0; i < whole; ++i) {
        const pair_input &korean = *inputs[i];
        if (korean.name != "korean" || korean.r->cs.stateful)
            continue;
        bool all_sizes = std::any_of(std::begin(CALL_PAIRS), std::end(CALL_PAIRS),
                                     [&](const char *c) { return korean.pair == c; });
        for (size_t n : CALL_SIZES) {
            if (n != CALL_SIZES[0] && !all_sizes)
                continue;
            auto p = std::make_unique<pair_input>(korean);
            p->name = "calls_" + std::to_string(n);
            p->call_chars = n;
            p->ends = call_ends(*p, n);
            inputs.push_back(std::move(p));
        }
    }
    for (const auto &p : inputs)
        verify(*p);
    for (const auto &p : inputs)
        if (p->pair == "UCS-2LE%EUC-KR" && p->call_chars == 0) {
            size_t found;
            (void)search_all(p->chars, &found);
            if (found != p->chars.size())
                die("input %s: the floor finds %zu of %zu characters",
                    p->name.c_str(), found, p->chars.size());
        }
    std::fprintf(stderr, "icv_bench: %zu inputs of %zu rows agree\n",
                 inputs.size(), rows.size());
    if (!dump_dir.empty()) {
        write_inputs(dump_dir, inputs);
        return 0;
    }
    if (check_only)
        return 0;

    benchmark::AddCustomContext("icv_modules", ICV_BENCH_MODULE_DIR);
    benchmark::AddCustomContext("input_chars", std::to_string(input_chars));
    benchmark::AddCustomContext("python_table", table.empty() ? "none" : table);
    for (const auto &r : rows)
        benchmark::AddCustomContext("characters_not_common_" + r->enc_pair,
                                    std::to_string(r->rejected()));
    for (const auto &p : inputs) {
        benchmark::AddCustomContext("input_" + p->pair + "/" + p->name,
                                    p->source + "; " +
                                        std::to_string(p->in.size()) +
                                        " bytes in, " +
                                        std::to_string(p->expected.size()) +
                                        " bytes out");
        auto &convs = p->encode ? p->r->enc : p->r->dec;
        static const char *const kinds[] = {"icv", "iconv", "icu", "icu_direct"};
        for (size_t i = 0; i < convs.size(); ++i)
            if (!convs[i]->whole_only || p->ends.size() == 1)
                register_conversion(*p, convs[i].get(), kinds[i]);
        if (p->pair == "UCS-2LE%EUC-KR" && p->call_chars == 0)
            register_floor(*p);
    }
    // Here the rows' converters stay open: what an open costs beside other
    // handles of the same module (--open_only measures it alone).
    for (const char *pair : OPEN_PAIRS)
        register_open_close("open_close_beside", pair);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
