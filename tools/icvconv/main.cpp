// icvconv: converts files or standard input from one code set to another
// with the host library, streaming through fixed-size buffers whatever the
// input size.
#include "convert.h"
#include "detect.h"
#include "memory.h"
#include "names.h"
#include "options.h"
#include "output.h"
#include "report.h"

#include <icv/icv.h>

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using icvconv::Options;

constexpr int EXIT_CONVERTED = 0;
constexpr int EXIT_TROUBLE = 1;
constexpr int EXIT_USAGE = 2;

void say(const std::string &text) {
    std::fprintf(stderr, "icvconv: %s\n", text.c_str());
}

std::string quoted(const std::string &name) {
    return "'" + name + "'";
}

std::string display_name(const std::string &file) {
    return file == "-" ? std::string("standard input") : file;
}

// A standard descriptor that the caller closed ("2>&-") would otherwise be
// given to the first file opened, and messages meant for standard error
// would land in the output file.
void reopen_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

// An interrupted run leaves no temporary file behind.
void on_signal(int sig) {
    icvconv::Output::remove_temporary();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The name the library resolves a code-set name to (its canonical name, or
// the name itself where the library knows no other).
std::string canonical(const std::string &name) {
    const char *c = icv_canonical_name(name.c_str());
    return c != nullptr ? c : name;
}

// Whether a code set writes U+FFFD where a replacement is due: the
// Unicode forms that carry every character (UCS-2 writes '?').
bool writes_fffd(const std::string &to) {
    icvconv::CharShape s = icvconv::shape_of(to);
    return s.shape == icvconv::Shape::utf8 || s.shape == icvconv::Shape::utf16 ||
           (s.shape == icvconv::Shape::fixed && s.width == 4);
}

// What the conversion did with the transliteration library, as the
// library tells it.
icvconv::TranslitStatus translit_status(icv_t cd) {
    icvconv::TranslitStatus s;
    const char *detail = nullptr;
    switch (icv_translit_status(cd, &detail)) {
    case ICV_TRANSLIT_AVAILABLE:
        s.state = icvconv::TranslitStatus::loaded;
        break;
    case ICV_TRANSLIT_MISSING:
        s.state = icvconv::TranslitStatus::missing;
        break;
    case ICV_TRANSLIT_REFUSED:
        s.state = icvconv::TranslitStatus::refused;
        break;
    default:
        break;
    }
    // The path looked at, and after it why the file there was refused.
    if (detail != nullptr) s.detail = detail;
    return s;
}

void print_module_dirs(FILE *to) {
    std::fprintf(to, "\nModule directories searched, in order:\n");
    int n = icv_module_dirs(
        [](const char *dir, const char *source, void *ctx) {
            const char *why = std::strcmp(source, "ICV_MODULE_PATH") == 0 ? "from ICV_MODULE_PATH"
                              : std::strcmp(source, "library") == 0     ? "beside the icv library"
                                                                        : "chosen at build time";
            std::fprintf(static_cast<FILE *>(ctx), "  %s  (%s)\n", dir, why);
        },
        to);
    if (n <= 0) std::fprintf(to, "  (none)\n");
}

std::string module_dirs_text() {
    std::string dirs;
    icv_module_dirs(
        [](const char *dir, const char *, void *ctx) {
            auto &d = *static_cast<std::string *>(ctx);
            d += (d.empty() ? "" : ", ") + std::string(dir);
        },
        &dirs);
    return dirs.empty() ? "(no directory)" : dirs;
}

int print_help() {
    std::fputs(icvconv::help_text(), stdout);
    std::vector<icvconv::Pair> pairs;
    icvconv::installed_pairs(pairs);
    std::printf("\nCode sets, with their other names:\n");
    for (const icvconv::CodeSet &set : icvconv::code_sets_of(pairs))
        std::printf("  %s\n", icvconv::with_aliases(set).c_str());
    if (pairs.empty()) std::printf("  (no conversion modules found)\n");
    print_module_dirs(stdout);
    return EXIT_CONVERTED;
}

// "did you mean EUC-KR?", "did you mean UTF-16, UTF-16LE or UTF-16BE?"
std::string suggestion(const std::string &name, const std::vector<icvconv::CodeSet> &sets) {
    std::vector<std::string> near = icvconv::nearest_names(name, sets);
    if (near.empty()) return "; 'icvconv -l' lists the code sets";
    std::string s = "; did you mean ";
    for (size_t i = 0; i < near.size(); ++i)
        s += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + near[i];
    return s + "?";
}

std::string unknown_code_set(const std::string &name,
                             const std::vector<icvconv::CodeSet> &sets) {
    return "unknown code set " + quoted(name) + suggestion(name, sets);
}

int list_conversions(const Options &opt) {
    std::vector<icvconv::Pair> pairs;
    if (!icvconv::installed_pairs(pairs)) {
        say(std::string("cannot list the conversions: ") + std::strerror(errno));
        return EXIT_TROUBLE;
    }
    std::vector<icvconv::CodeSet> sets = icvconv::code_sets_of(pairs);
    std::string only;
    if (!opt.list_name.empty()) {
        if (!icvconv::is_known(opt.list_name, sets)) {
            say(unknown_code_set(opt.list_name, sets));
            return EXIT_TROUBLE;
        }
        only = canonical(opt.list_name);
    }
    auto named = [&sets](const std::string &name) {
        for (const icvconv::CodeSet &s : sets)
            if (s.name == name) return icvconv::with_aliases(s);
        return name;
    };
    size_t shown = 0;
    for (const icvconv::Pair &p : pairs) {
        if (!only.empty() && strcasecmp(p.from.c_str(), only.c_str()) != 0 &&
            strcasecmp(p.to.c_str(), only.c_str()) != 0)
            continue;
        std::printf("%s -> %s\n", named(p.from).c_str(), named(p.to).c_str());
        ++shown;
    }
    if (shown == 0) {
        // An empty list is a broken installation, not an answer.
        say((only.empty() ? std::string("no conversion modules found")
                          : "no conversion from or to " + only + " is installed") +
            " in " + module_dirs_text());
        return EXIT_TROUBLE;
    }
    return EXIT_CONVERTED;
}

bool valid_name(const std::string &name) {
    return icv_aliases(name.c_str(), [](const char *, void *) {}, nullptr) >= 0 ||
           errno != EINVAL;
}

// The code sets of a run: as given, or the locale's.
struct CodeSets {
    std::string from, to;           // as given or taken from the locale
    bool from_locale = false, to_locale = false;
};

// "UTF-8 (the locale's code set, as no -f was given)"
std::string described(const std::string &name, bool from_locale, const char *option) {
    return from_locale ? name + " (the locale's code set, as no " + option + " was given)"
                       : name;
}

// The conversion's behaviour flags: the options', with jamo composed
// unless --no-compose.
unsigned flags_of(const Options &opt) {
    return opt.flags | (opt.compose ? ICV_COMPOSE_JAMO : 0u);
}

icv_t open_conversion(const CodeSets &cs, unsigned flags) {
    icv_t cd = icv_open_attr(cs.to.c_str(), cs.from.c_str(), static_cast<int>(flags));
    if (cd != ICV_OPEN_FAILED) return cd;
    int err = errno;
    std::string why = icv_last_error();
    std::string from = described(cs.from, cs.from_locale, "-f");
    std::string to = described(cs.to, cs.to_locale, "-t");
    if (err != EINVAL) {
        say("cannot open the conversion from " + from + " to " + to + ": " +
            (why.empty() ? std::strerror(err) : why));
        return cd;
    }
    std::vector<icvconv::Pair> pairs;
    icvconv::installed_pairs(pairs);
    std::vector<icvconv::CodeSet> sets = icvconv::code_sets_of(pairs);
    bool invalid = !valid_name(cs.from) || !valid_name(cs.to);
    // Names that neither the library nor any module file knows: most likely
    // mistyped, and what was searched does not matter then.
    std::vector<std::string> unknown = icvconv::unknown_names(why);
    if (!unknown.empty()) {
        for (const std::string &name : unknown) {
            bool from_locale = cs.from_locale && name == cs.from;
            bool to_locale = cs.to_locale && name == cs.to;
            if (!from_locale && !to_locale) {
                say(unknown_code_set(name, sets));
                continue;
            }
            // The locale's code set was not asked for by name: say where it
            // came from and what to do instead.
            const char *option = from_locale ? "-f" : "-t";
            say("unknown code set " + quoted(name) + ", the locale's (no " + option +
                " was given): give the code set with " + option +
                ", or use a locale whose code set 'icvconv -l' lists, such as LC_ALL=C.UTF-8");
        }
        return cd;
    }
    if (!invalid && canonical(cs.from) == canonical(cs.to)) {
        say("conversion from " + from + " to " + to +
            " is not supported: the two are the same code set");
        return cd;
    }
    std::string hint = invalid ? "" : " ('icvconv -l " + canonical(cs.from) +
                                          "' lists what it converts to)";
    say("conversion from " + from + " to " + to + " is not supported" +
        (why.empty() ? "" : ": " + why) + hint);
    return cd;
}

// Whether a file open for output is one of the inputs (device and inode):
// reading it would read what the conversion wrote. Only regular files can
// be both.
bool output_is_input(const struct stat &out, const std::vector<std::string> &files) {
    if (!S_ISREG(out.st_mode)) return false;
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

// Converts files as one stream into output (a path, or empty for
// standard output). prefix goes before the report's lines. The first file
// may have been looked at to detect its code set: its descriptor and the
// bytes read off it are la's.
int convert_stream(icv_t cd, const CodeSets &cs, const Options &opt,
                   const std::vector<std::string> &files, const std::string &output,
                   const std::string &prefix, icvconv::Lookahead *la = nullptr,
                   const std::string &checked_as = "") {
    icvconv::Output out;
    std::string error;
    if (!out.prepare(output, error)) {
        say(error);
        return EXIT_TROUBLE;
    }
    struct stat out_sb;
    if (out.identity(out_sb) && output_is_input(out_sb, files)) return EXIT_TROUBLE;

    std::string from = canonical(cs.from), to = canonical(cs.to);
    icvconv::Converter conv(cd, from, to, opt, {});
    if (!checked_as.empty()) conv.copy_input();
    int status = EXIT_CONVERTED;
    bool failed = false; // some input is not in the output
    bool stopped = false;
    for (const std::string &file : files) {
        int fd = STDIN_FILENO;
        bool looked_at = la != nullptr && &file == &files.front();
        if (looked_at) {
            fd = la->fd;
            if (la->consumed) conv.prepend(std::move(la->bytes));
        } else if (file != "-") {
            fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                say("cannot open input file " + quoted(file) + ": " + std::strerror(errno));
                failed = true;
                continue;
            }
        }
        if (!out.is_open()) {
            if (!out.open(error)) {
                say(error);
                if (fd != STDIN_FILENO && !looked_at) close(fd);
                return EXIT_TROUBLE;
            }
            conv.attach({out.fd(), out.name()});
        }
        icvconv::Converter::Result r = conv.feed(display_name(file), fd);
        if (fd != STDIN_FILENO && !looked_at) close(fd);
        if (r == icvconv::Converter::Result::read_error) failed = true;
        if (r == icvconv::Converter::Result::stop) {
            stopped = true;
            break;
        }
    }
    if (stopped) {
        failed = true;
        if (!conv.write_failed()) conv.flush_after_error();
    } else if (out.is_open() && !conv.finish()) {
        failed = true;
    }
    if (failed) status = EXIT_TROUBLE;

    if (!conv.output_gone()) {
        const struct icv_counts &k = conv.counts();
        // Input left out is an error, as with iconv(1) -c.
        if (conv.counted() && icvconv::omitted_any(k)) status = EXIT_TROUBLE;
        if (!opt.silent && conv.counted()) {
            icvconv::ReportNames names{from, to, writes_fffd(to)};
            icvconv::TranslitStatus translit =
                (opt.flags & ICV_TRANSLITERATE) ? translit_status(cd) : icvconv::TranslitStatus{};
            for (const std::string &line :
                 icvconv::report_lines(k, conv.firsts(), names, translit, conv.illegal_hint()))
                say(prefix + line);
        }
        if (opt.count)
            say(prefix + (conv.counted()
                              ? icvconv::count_line(k)
                              : icvconv::count_of(conv.consumed(), "input byte", "input bytes") +
                                    " converted"));
    } else {
        status = EXIT_TROUBLE;
    }
    if (!out.commit(!failed, error)) {
        say(error);
        status = EXIT_TROUBLE;
    } else if (out.kept_old() && !conv.output_gone()) {
        say(quoted(out.name()) + " is left as it was, since the conversion failed");
    }
    return status;
}

// -f auto, or -f left out where the locale's code set is none of the
// list's (the C locale's ASCII): the input decides.
bool from_detected(const Options &opt, const char *locale_set) {
    if (strcasecmp(opt.from.c_str(), "auto") == 0) return true;
    return opt.from.empty() && icv_canonical_name(locale_set) == nullptr;
}

// Detects the code set of the stream that begins with file, for cs.from;
// says which unless -s. False with the message said.
bool detect_from(const std::string &file, const Options &opt, icvconv::Lookahead &la,
                 CodeSets &cs) {
    std::string error;
    icvconv::Detected det;
    if (!icvconv::look_ahead(file, la, error) || !icvconv::detect(la, det, error)) {
        say(error);
        return false;
    }
    cs.from = det.d.name;
    cs.from_locale = false;
    if (!opt.silent)
        say(display_name(file) + ": detected " + icvconv::detected_name(det) +
            (det.result == ICV_DETECTED_ASCII ? ", read as " + cs.from : std::string()));
    return true;
}

// The conversion for a run whose input code set was detected. Detected to
// be the code set of the output, the text needs no conversion: it is
// checked by a conversion into another form (checked_as), and copied.
icv_t open_detected(const CodeSets &cs, const Options &opt, std::string &checked_as) {
    checked_as.clear();
    if (canonical(cs.from) != canonical(cs.to)) return open_conversion(cs, flags_of(opt));
    constexpr unsigned CHANGES_INPUT = ICV_ILLEGAL_DISCARD | ICV_REPLACE_INVALID |
                                       ICV_ILLEGAL_REPLACE_HEX | ICV_ILLEGAL_REPLACE_NCR |
                                       ICV_ILLEGAL_REPLACE_ESCAPE | ICV_ILLEGAL_RESTORE_HEX |
                                       ICV_NON_ID_RESTORE_HEX;
    if (opt.flags & CHANGES_INPUT) {
        say("the input is in " + canonical(cs.to) +
            " already, and is copied as it is: -c, --illegal and --restore-hex cannot "
            "change it; give -f to convert it");
        return ICV_OPEN_FAILED;
    }
    checked_as = canonical(cs.from) == "UTF-32BE" ? "UTF-32LE" : "UTF-32BE";
    CodeSets check = cs;
    check.to = checked_as;
    check.to_locale = false;
    return open_conversion(check, flags_of(opt));
}

// --detect: "FILE: NAME" for each input, from its first 64 KiB.
int detect_files(const Options &opt) {
    std::vector<std::string> files = opt.files;
    if (files.empty()) files.emplace_back("-");
    int status = EXIT_CONVERTED;
    for (const std::string &file : files) {
        icvconv::Lookahead la;
        icvconv::Detected det;
        std::string error;
        if (!icvconv::look_ahead(file, la, error) || !icvconv::detect(la, det, error)) {
            say(error);
            status = EXIT_TROUBLE;
            continue;
        }
        std::string line = display_name(file) + ": " + icvconv::detected_name(det);
        if (opt.verbose) line += " (" + icvconv::detected_details(det) + ")";
        std::printf("%s\n", line.c_str());
    }
    if (std::fflush(stdout) != 0 && errno != EPIPE) {
        say(std::string("cannot write to standard output: ") + std::strerror(errno));
        status = EXIT_TROUBLE;
    }
    return status;
}

std::string base_name(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// --output-dir: each input on its own into DIR/its name; with detected
// code sets (auto), each with the one detected in it, and cd unused.
int convert_each(icv_t cd, const CodeSets &cs, const Options &opt, bool detected) {
    struct stat dir_sb;
    int err = stat(opt.output_dir.c_str(), &dir_sb) != 0 ? errno
              : S_ISDIR(dir_sb.st_mode)                 ? 0
                                                        : ENOTDIR;
    if (err != 0) {
        say("output directory " + quoted(opt.output_dir) + ": " + std::strerror(err));
        return EXIT_TROUBLE;
    }
    int status = EXIT_CONVERTED;
    std::vector<std::string> outputs;
    for (const std::string &file : opt.files) {
        std::string out = opt.output_dir + "/" + base_name(file);
        bool twice = false;
        for (const std::string &o : outputs) twice = twice || o == out;
        if (twice) {
            say("cannot convert " + quoted(file) + " into " + quoted(out) +
                ": an earlier input of that name was converted into it");
            status = EXIT_TROUBLE;
            continue;
        }
        outputs.push_back(out);
        struct stat out_sb;
        if (stat(out.c_str(), &out_sb) == 0 && output_is_input(out_sb, opt.files)) {
            status = EXIT_TROUBLE;
            continue;
        }
        std::string prefix = opt.silent ? "" : file + ": ";
        if (!detected) {
            status = std::max(status, convert_stream(cd, cs, opt, {file}, out, prefix));
            continue;
        }
        icvconv::Lookahead la;
        CodeSets own = cs;
        std::string checked_as;
        icv_t own_cd = ICV_OPEN_FAILED;
        if (!detect_from(file, opt, la, own) ||
            (own_cd = open_detected(own, opt, checked_as)) == ICV_OPEN_FAILED) {
            status = EXIT_TROUBLE;
            continue;
        }
        status = std::max(status,
                          convert_stream(own_cd, own, opt, {file}, out, prefix, &la, checked_as));
        icv_close(own_cd);
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    reopen_closed_standard_descriptors();
    icvconv::install_out_of_memory_handler();
    icvconv::at_out_of_memory(icvconv::Output::remove_temporary);
    // A closed pipe is seen as EPIPE from write, which ends the program
    // quietly, rather than as a signal that kills it.
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, on_signal);
    Options opt;
    std::string error;
    if (!icvconv::parse_options(argc, argv, opt, error)) {
        say(error);
        std::fprintf(stderr, "Try 'icvconv --help' or 'icvconv --usage' for more information.\n");
        return EXIT_USAGE;
    }
    if (opt.help) return print_help();
    if (opt.usage) {
        std::fputs(icvconv::usage_text(), stdout);
        return EXIT_CONVERTED;
    }
    if (opt.version) {
        std::printf("icvconv %s\n", ICVCONV_VERSION);
        return EXIT_CONVERTED;
    }
    if (opt.list) return list_conversions(opt);
    if (opt.detect) return detect_files(opt);

    CodeSets cs;
    cs.from = opt.from;
    cs.to = opt.to;
    // The locale gives a code set left out; only its character type is
    // read, and only then (loading it is a good part of the start-up).
    const char *locale_set = "";
    if (cs.from.empty() || cs.to.empty()) {
        std::setlocale(LC_CTYPE, "");
        locale_set = nl_langinfo(CODESET);
    }
    if (cs.from.empty()) {
        cs.from = locale_set;
        cs.from_locale = true;
    }
    if (cs.to.empty()) {
        cs.to = locale_set;
        cs.to_locale = true;
    }
    bool detected = from_detected(opt, locale_set);
    std::vector<std::string> files = opt.files;
    if (files.empty()) files.emplace_back("-");
    auto bom_refused = [&] {
        if (!opt.bom || !icvconv::byte_order_mark(icvconv::shape_of(canonical(cs.to))).empty())
            return false;
        say("--bom: " + canonical(cs.to) + " is no Unicode form and has no byte-order mark");
        return true;
    };
    // Detected for each file on its own with --output-dir, which opens each
    // one's conversion.
    if (detected && !opt.output_dir.empty())
        return bom_refused() ? EXIT_USAGE : convert_each(ICV_OPEN_FAILED, cs, opt, true);
    icvconv::Lookahead la;
    std::string checked_as;
    icv_t cd = ICV_OPEN_FAILED;
    if (detected) {
        if (!detect_from(files.front(), opt, la, cs)) return EXIT_TROUBLE;
        cd = open_detected(cs, opt, checked_as);
    } else {
        cd = open_conversion(cs, flags_of(opt));
    }
    if (cd == ICV_OPEN_FAILED) return EXIT_TROUBLE;
    if (bom_refused()) {
        icv_close(cd);
        return EXIT_USAGE;
    }
    int status;
    if (!opt.output_dir.empty())
        status = convert_each(cd, cs, opt, false);
    else
        status = convert_stream(cd, cs, opt, files, opt.output, "", detected ? &la : nullptr,
                                checked_as);
    icv_close(cd);
    return status;
}
