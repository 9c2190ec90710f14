// Command-line parsing of icvconv: options in the style people know from
// iconv(1), plus one long option per behaviour flag of the library.
#include "options.h"

#include <icv/flags.h>

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace icvconv {
namespace {

// Values start at 256, above the range of unsigned char, so a long option without a letter cannot
// be mistaken for a short one in the switch of parse_options. Long options that have a letter
// return that letter and share its case.
enum LongOnly {
    OPT_ILLEGAL = 256,
    OPT_NON_IDENTICAL,
    OPT_RESTORE_HEX,
    OPT_COUNT,
    OPT_HELP,
    OPT_BUFFER_SIZE,
    OPT_PROGRESS_MIN,
    OPT_PROGRESS,
    OPT_NO_PROGRESS,
    OPT_BOM,
    OPT_OUTPUT_DIR,
    OPT_USAGE,
    OPT_NO_COMPOSE,
    OPT_DETECT,
};

// With a null flag pointer getopt_long returns the last field, which parse_options switches on; an
// entry added here without a case there is reported as unrecognized. optional_argument takes a
// value only when it is attached, as in --list=NAME. The all-zero entry ends the table.
const option LONG_OPTIONS[] = {
    {"from-code", required_argument, nullptr, 'f'},
    {"to-code", required_argument, nullptr, 't'},
    {"list", optional_argument, nullptr, 'l'},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, OPT_OUTPUT_DIR},
    {"bom", no_argument, nullptr, OPT_BOM},
    {"detect", no_argument, nullptr, OPT_DETECT},
    {"verbose", no_argument, nullptr, 'v'},
    {"silent", no_argument, nullptr, 's'},
    {"illegal", required_argument, nullptr, OPT_ILLEGAL},
    {"non-identical", required_argument, nullptr, OPT_NON_IDENTICAL},
    {"restore-hex", required_argument, nullptr, OPT_RESTORE_HEX},
    {"count", no_argument, nullptr, OPT_COUNT},
    {"no-compose", no_argument, nullptr, OPT_NO_COMPOSE},
    {"help", no_argument, nullptr, OPT_HELP},
    {"usage", no_argument, nullptr, OPT_USAGE},
    {"version", no_argument, nullptr, 'V'},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    // Not in --help: let tests force tiny buffers and show progress for
    // small files.
    {"buffer-size", required_argument, nullptr, OPT_BUFFER_SIZE},
    {"progress-min", required_argument, nullptr, OPT_PROGRESS_MIN},
    {nullptr, 0, nullptr, 0},
};

// The bits that say what happens to illegal input. Choosing an action on the command line clears
// the whole mask first, so that two actions do not stay set together; the bit of a new action
// belongs here as well.
constexpr unsigned ILLEGAL_MASK = ICV_ILLEGAL_DISCARD | ICV_REPLACE_INVALID |
                                  ICV_ILLEGAL_REPLACE_HEX | ICV_ILLEGAL_REPLACE_NCR |
                                  ICV_ILLEGAL_REPLACE_ESCAPE;
// Stopping is a bit in this group but no bit in the illegal one, because the defaults differ:
// illegal input stops the conversion, while a character without an equivalent is replaced.
constexpr unsigned NON_ID_MASK = ICV_NON_ID_DISCARD | ICV_NON_ID_REPLACE_HEX |
                                 ICV_TRANSLITERATE | ICV_NON_ID_REPLACE_NCR |
                                 ICV_NON_ID_REPLACE_ESCAPE | ICV_NON_ID_STOP;
constexpr unsigned RESTORE_MASK =
    ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX;

// An argument word and the bits it stands for; 0 means the default of its group, reached by
// clearing the mask.
struct Choice {
    std::string_view name;
    unsigned flags;
};

const Choice ILLEGAL_CHOICES[] = {
    {"stop", 0},
    {"discard", ICV_ILLEGAL_DISCARD},
    {"replace", ICV_REPLACE_INVALID},
    {"hex", ICV_ILLEGAL_REPLACE_HEX},
    {"ncr", ICV_ILLEGAL_REPLACE_NCR},
    {"escape", ICV_ILLEGAL_REPLACE_ESCAPE},
};
const Choice NON_ID_CHOICES[] = {
    {"replace", 0},
    {"discard", ICV_NON_ID_DISCARD},
    {"hex", ICV_NON_ID_REPLACE_HEX},
    {"translit", ICV_TRANSLITERATE},
    {"ncr", ICV_NON_ID_REPLACE_NCR},
    {"escape", ICV_NON_ID_REPLACE_ESCAPE},
    {"stop", ICV_NON_ID_STOP},
};
// No entry is 0: restoring is off unless asked for. A later --restore-hex replaces an earlier one,
// so illegal followed by non-identical leaves only the latter, and both needs its own word.
const Choice RESTORE_CHOICES[] = {
    {"illegal", ICV_ILLEGAL_RESTORE_HEX},
    {"non-identical", ICV_NON_ID_RESTORE_HEX},
    {"both", ICV_ILLEGAL_RESTORE_HEX | ICV_NON_ID_RESTORE_HEX},
};

// Each option decides one group of flags; a later option of the same group
// overrides an earlier one ("-c --illegal=hex" discards only non-identical
// characters).
template <std::size_t N>
bool choose(const Choice (&choices)[N], const char *option, const char *arg,
            unsigned mask, unsigned &flags, std::string &error) {
    // Words match exactly, case included. On success just the bits under mask change; on failure
    // flags stays as it was, and error lists the valid words from the same table, so a new choice
    // appears there by itself.
    for (const Choice &c : choices) {
        if (c.name == arg) {
            flags = (flags & ~mask) | c.flags;
            return true;
        }
    }
    error = std::string("invalid argument '") + arg + "' for --" + option +
            "; valid arguments:";
    for (const Choice &c : choices) {
        error += ' ';
        error += c.name;
    }
    return false;
}

// Parses a decimal number from 1 to max into value, which is left alone on failure. The final cast
// does not check the range of T, so max has to fit it.
template <class T>
bool parse_size(const char *option, const char *arg, T &value,
                std::string &error, unsigned long long max = 1ull << 40) {
    char *end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an older error
    // would otherwise be blamed on this number.
    errno = 0;
    unsigned long long v = std::strtoull(arg, &end, 10);
    // end == arg means that there were no digits, and a nonzero *end is trailing text, as in 64K.
    // A leading minus is tested separately because strtoull accepts it and wraps: -1 would become
    // the largest unsigned long long.
    if (errno != 0 || end == arg || *end != '\0' || arg[0] == '-' || v == 0) {
        error = std::string("invalid size '") + arg + "' for --" + option;
        return false;
    }
    // Buffers are allocated: a limit keeps a typo from asking for terabytes.
    if (v > max) {
        error = std::string("size '") + arg + "' for --" + option +
                " is too large (at most " + std::to_string(max) + ")";
        return false;
    }
    value = static_cast<T>(v);
    return true;
}

// "-t EUC-KR//TRANSLIT" and "//IGNORE" (also combined, "//TRANSLIT//IGNORE"
// or "//TRANSLIT,IGNORE") are the suffixes people know; they act like
// --non-identical=translit and -c placed before the other options. An
// unknown suffix stays in the name, which then matches no module.
unsigned take_suffixes(std::string &to) {
    // In EUC-KR//TRANSLIT//IGNORE at is 6; the first word sets the transliteration bit, the second
    // both discard bits, and the check after the loop drops the non-identical one. That leaves
    // EUC-KR with ICV_TRANSLITERATE and ICV_ILLEGAL_DISCARD. IGNORE before TRANSLIT ends the same
    // way.
    std::size_t at = to.find("//");
    if (at == std::string::npos) return 0;
    unsigned flags = 0;
    // This is a view into to, so the string must stay unchanged until the loop is done; the resize
    // therefore comes last.
    std::string_view rest = std::string_view(to).substr(at);
    while (!rest.empty()) {
        while (!rest.empty() && (rest[0] == '/' || rest[0] == ','))
            rest.remove_prefix(1);
        std::size_t len = rest.find_first_of("/,");
        std::string_view word = rest.substr(0, len);
        // Only separators were left: a bare EUC-KR// loses its slashes and asks for no flags.
        if (word.empty()) break;
        // The length is compared first, because strncasecmp over 8 characters alone would also
        // accept TRANSLITX, and the view has no null at the end of the word.
        if (word.size() == 8 && strncasecmp(word.data(), "TRANSLIT", 8) == 0)
            flags = (flags & ~NON_ID_MASK) | ICV_TRANSLITERATE;
        else if (word.size() == 6 && strncasecmp(word.data(), "IGNORE", 6) == 0)
            flags |= ICV_ILLEGAL_DISCARD | ICV_NON_ID_DISCARD;
        else
            return 0;
        rest.remove_prefix(word.size());
    }
    // -c with //TRANSLIT: the discard bit would win in the engine, so
    // transliteration and discarding are not both kept.
    if ((flags & ICV_TRANSLITERATE) && (flags & ICV_NON_ID_DISCARD))
        flags &= ~ICV_NON_ID_DISCARD;
    to.resize(at);
    return flags;
}

} // namespace

// Works in three steps: the getopt loop stores plain values and queues flag groups, then the
// suffix of -t and the queue build opt.flags, then the combinations are checked. On false, error
// holds the message and opt may be half filled. getopt keeps its state in globals, so two threads
// must not parse at once.
bool parse_options(int argc, char **argv, Options &opt, std::string &error) {
    opt = Options{};
    // Options of each group in command-line order, applied at the end on
    // top of what a //suffix asked for.
    struct Pending {
        // flags lies within mask, so applying an entry replaces its own group and leaves the
        // others alone.
        unsigned mask, flags;
    };
    std::vector<Pending> groups;
    optind = 0; // full reinitialisation, so that parsing may run again
    opterr = 0;
    for (;;) {
        // The leading ':' makes a missing argument ':' rather than '?'.
        // getopt leaves optopt alone for a valid option, so that "-?" is
        // told from an unknown one by optopt staying 0.
        optopt = 0;
        int c = getopt_long(argc, argv, ":f:t:lo:csvV?", LONG_OPTIONS, nullptr);
        if (c == -1) break;
        // An unknown long option also comes back as '?' with optopt 0; the look at the word keeps
        // --foo from being read as a request for help.
        if (c == '?' && optopt == 0 &&
            std::string_view(argv[optind - 1]).substr(0, 2) != "--")
            c = OPT_HELP;
        // Starts at 0 for each option, so that choose leaves in it nothing but the bits of this
        // one choice.
        unsigned flags = 0;
        switch (c) {
        case 'f':
            opt.from = optarg;
            break;
        case 't':
            opt.to = optarg;
            break;
        // The short option string has l without a colon, so -l takes no argument itself: a NAME
        // after it lands among the files and is picked up after the loop.
        case 'l':
            opt.list = true;
            if (optarg != nullptr) opt.list_name = optarg;
            break;
        case 'o':
            opt.output = optarg;
            break;
        case OPT_OUTPUT_DIR:
            opt.output_dir = optarg;
            break;
        case OPT_BOM:
            opt.bom = true;
            break;
        case OPT_DETECT:
            opt.detect = true;
            break;
        case 'v':
            opt.verbose = true;
            break;
        case 'c':
            // Order matters here: an --illegal=hex given before -c is cleared by this entry, and
            // both kinds of character are then discarded.
            groups.push_back({ILLEGAL_MASK, ICV_ILLEGAL_DISCARD});
            groups.push_back({NON_ID_MASK, ICV_NON_ID_DISCARD});
            break;
        case 's':
            opt.silent = true;
            break;
        case OPT_ILLEGAL:
            if (!choose(ILLEGAL_CHOICES, "illegal", optarg, ILLEGAL_MASK, flags,
                        error))
                return false;
            groups.push_back({ILLEGAL_MASK, flags});
            break;
        case OPT_NON_IDENTICAL:
            if (!choose(NON_ID_CHOICES, "non-identical", optarg, NON_ID_MASK,
                        flags, error))
                return false;
            groups.push_back({NON_ID_MASK, flags});
            break;
        case OPT_RESTORE_HEX:
            if (!choose(RESTORE_CHOICES, "restore-hex", optarg, RESTORE_MASK,
                        flags, error))
                return false;
            groups.push_back({RESTORE_MASK, flags});
            break;
        case OPT_COUNT:
            opt.count = true;
            break;
        case OPT_NO_COMPOSE:
            opt.compose = false;
            break;
        case OPT_HELP:
            opt.help = true;
            break;
        case OPT_USAGE:
            opt.usage = true;
            break;
        case 'V':
            opt.version = true;
            break;
        case OPT_BUFFER_SIZE:
            // MAX_BUFFER_SIZE replaces the default limit of parse_size; a rejected size ends the
            // parse with the message already in error.
            if (!parse_size("buffer-size", optarg, opt.buffer_size, error,
                            MAX_BUFFER_SIZE))
                return false;
            opt.buffer_size_given = true;
            break;
        case OPT_PROGRESS:
            // Both progress options write the same field, so the last one given wins.
            opt.progress = Progress::on;
            break;
        case OPT_NO_PROGRESS:
            opt.progress = Progress::off;
            break;
        case OPT_PROGRESS_MIN:
            // No maximum is passed, so 1099511627776 (1 << 40) is the largest value accepted, and
            // 0 is refused.
            if (!parse_size("progress-min", optarg, opt.progress_min, error))
                return false;
            break;
        case ':':
        default: {
            // getopt has just stepped past the offending word.
            std::string_view word = argv[optind - 1];
            bool is_long = word.substr(0, 2) == "--";
            // A long option is quoted whole from argv, with any =value attached. For a short one
            // optopt holds the letter, which matters in a cluster such as -cx, where the word
            // alone would not tell which letter failed.
            if (c == ':')
                error = is_long
                            ? "option '" + std::string(word) +
                                  "' requires an argument"
                            : std::string("option requires an argument -- '") +
                                  static_cast<char>(optopt) + "'";
            else
                error = is_long
                            ? "unrecognized option '" + std::string(word) + "'"
                            : std::string("invalid option -- '") +
                                  static_cast<char>(optopt) + "'";
            return false;
        }
        }
    }
    // By default getopt_long moves the operands behind the options, so everything from optind on
    // is a file, including words after a bare --.
    for (int i = optind; i < argc; ++i)
        opt.files.emplace_back(argv[i]);

    // Done after the loop, so that only the last -t counts: the suffix of an earlier one is gone
    // with its name.
    opt.flags = take_suffixes(opt.to);
    // Queued options go on top wherever they stood. With -t EUC-KR//IGNORE --illegal=hex the
    // suffix gives both discard bits, then the entry swaps the illegal one for hex and the
    // non-identical one stays. With -c -t EUC-KR//TRANSLIT the entries of -c clear the
    // transliteration bit, and the character is discarded.
    for (const Pending &p : groups)
        opt.flags = (opt.flags & ~p.mask) | p.flags;

    // These come before the checks below, so --help succeeds even beside options that contradict
    // each other, as long as each one parsed by itself.
    if (opt.help || opt.usage || opt.version) return true;
    // Tested before --detect, so -l together with --detect lists, and the rules further down are
    // not applied.
    if (opt.list) {
        // "-l NAME", as people type it, names the code set like --list=NAME.
        if (opt.list_name.empty() && opt.files.size() == 1) {
            opt.list_name = opt.files[0];
            opt.files.clear();
        }
        // Files are left over after -l A B, and after --list=A B, where the name was already
        // given; the message quotes the last of them.
        if (!opt.files.empty()) {
            error = "-l takes at most one code set, not '" + opt.files.back() + "'";
            return false;
        }
        return true;
    }
    if (opt.detect) {
        // It converts nothing, so what a conversion needs is a mistake.
        const char *conversion = !opt.from.empty()         ? "-f"
                                 : !opt.to.empty()         ? "-t"
                                 : !opt.output.empty()     ? "-o"
                                 : !opt.output_dir.empty() ? "--output-dir"
                                                           : nullptr;
        // conversion is the first offender in the fixed order -f, -t, -o, --output-dir, whatever
        // order they were typed in.
        if (conversion != nullptr) {
            error = std::string("--detect names the code set of each FILE and converts "
                                "nothing: it does not go with ") +
                    conversion;
            return false;
        }
        return true;
    }
    if (!opt.output_dir.empty()) {
        if (!opt.output.empty()) {
            error = "-o and --output-dir cannot be given together";
            return false;
        }
        // Standard input has no file name to give its output.
        if (opt.files.empty()) {
            error = "--output-dir needs input files; standard input has no name "
                    "to give its output";
            return false;
        }
        // The whole list is searched, since a "-" may stand between real files.
        for (const std::string &f : opt.files)
            if (f == "-") {
                error = "--output-dir cannot convert standard input ('-'): it "
                        "has no name to give its output";
                return false;
            }
    }
    return true;
}

// The text is static, so the caller must not free it. In a raw string, quotes and backslashes such
// as \xHH stand as typed, and a closing parenthesis followed directly by a double quote would end
// it. It contains a percent sign (FROM%TO.so), so it has to be printed as data and not as a printf
// format. Actions and suffixes are repeated here by hand and must be kept in step with the choice
// tables and take_suffixes.
const char *help_text() {
    return R"(Usage: icvconv [-f FROM] [-t TO] [OPTION...] [FILE...]
       icvconv --detect [-v] [FILE...]
       icvconv -l [NAME]
Convert text from code set FROM to code set TO.

Input is read from each FILE in turn, or from standard input when no FILE
is given or a FILE is "-". All files are converted as one continuous stream,
with one conversion: a character may begin at the end of one file and end
at the start of the next, and whatever state the conversion keeps carries
over from file to file (with --output-dir, each file on its own).

  -f, --from-code=FROM     code set of the input (default: the locale's);
                           "auto" detects it from the first 64 KiB, and so
                           does a locale whose code set is no code set of
                           the list (the C locale's ASCII)
  -t, --to-code=TO         code set of the output (default: the locale's);
                           a suffix //TRANSLIT or //IGNORE acts as
                           --non-identical=translit or -c
      --detect             print the code set of each FILE ("FILE: NAME", or
                           ASCII), detected from its first 64 KiB, and
                           convert nothing
  -v, --verbose            with --detect, also how sure that is and the
                           code set that came next
  -l, --list[=NAME]        list the available conversions, or only those
                           from and to the code set NAME ("-l NAME"), and
                           exit
  -o, --output=FILE        write to FILE instead of standard output; FILE
                           is replaced once the conversion has succeeded
      --output-dir=DIR     convert each FILE on its own into DIR/FILE's
                           name (never over an input)
      --bom                begin the output with a byte-order mark (UTF-8,
                           UTF-16, UTF-32, UCS-2 output), unless the code
                           set or the text writes one already
  -c                       omit characters that cannot be converted (both
                           illegal input and characters without an
                           equivalent); the same as --illegal=discard
                           --non-identical=discard
  -s, --silent             do not print warnings nor the progress (errors
                           are still printed)
      --illegal=ACTION     what to do with illegal input (a byte sequence
                           that is not a character of FROM):
                             stop     stop with an error (the default)
                             discard  omit it
                             replace  write "?" in its place (U+FFFD in
                                      UTF-8, UTF-16 and UTF-32)
                             hex      write its bytes as "IL--XX" text
                             ncr      write "&#65533;" in its place
                             escape   write its bytes as "\xHH" escapes
      --non-identical=ACTION
                           what to do with a character that TO lacks:
                             replace  write "?" in its place (the default;
                                      U+FFFD in UTF-8, UTF-16 and UTF-32)
                             discard  omit it
                             hex      write its bytes as "NI--XX" text
                             translit write a similar character or text,
                                      when the transliteration library is
                                      installed, else "?"
                             ncr      write a character reference "&#N;"
                             escape   write "\xHH", "\uXXXX" or
                                      "\UXXXXXXXX" (JOHAB, whose 0x5C is the
                                      WON SIGN, gets "?")
                             stop     stop with an error
      --restore-hex=WHICH  turn hex text in the input back into raw bytes:
                           illegal ("IL--XX"), non-identical ("NI--XX") or
                           both
      --no-compose         leave conjoining jamo (decomposed Hangul, as
                           macOS writes file names) as they are; by default
                           a leading consonant, a vowel and a trailing
                           consonant are written to a code set without
                           them as the syllable they spell
      --count              print on standard error how many characters (and
                           bytes) were converted and how many of them had
                           no identical equivalent
      --progress           show the progress on standard error, whatever
                           the input and wherever standard error goes
      --no-progress        never show the progress (by default it is shown
                           on a terminal for regular files over 64 MiB)
  -?, --help               show this help and exit
      --usage              show a short usage message and exit
  -V, --version            show the version and exit

A later option overrides an earlier one for the same kind of character, so
"-c --illegal=hex" omits only characters without an equivalent.

A character without an equivalent in TO is not an error, but unless -s is
given a line at the end says how many there were, what became of them and
where the first one was (FILE:LINE:COLUMN); so does a line for illegal
input that was replaced or omitted, jamo composed, 8-byte Hangul forms
read as one syllable, hex text restored, and U+3400-U+3D2D read as the
Unicode 1.1 Hangul block. A character cut off by the end of the input is
illegal input, to which --illegal applies. An error names the file, line,
column and byte offset, and the bytes at fault.

Exit status:
  0  all input was converted (a "?" or hex text written for a character
     without an equivalent is not an error);
  1  input was illegal or incomplete, a file could not be read or written,
     the conversion is not supported, characters without an equivalent
     stopped the conversion (--non-identical=stop), or input was omitted
     (-c, --illegal=discard or --non-identical=discard);
  2  the command line was wrong.

A conversion module is the file FROM%TO.so. It is looked for in the absolute
directories of the environment variable ICV_MODULE_PATH (separated by ':'),
then in the directory "icv" beside the icv library, then in the directory
chosen when the library was built; a file that someone other than root or
you could have written, or that is not a complete shared object, is skipped.
)";
}

// A second list kept by hand: an option or action added to the tables has to be added here as well
// as in help_text, except for the two test options, which both texts leave out.
const char *usage_text() {
    return R"(Usage: icvconv [-csvV?] [-f FROM] [-t TO] [-o FILE] [--from-code=FROM]
            [--to-code=TO] [--output=FILE] [--output-dir=DIR] [--bom]
            [--illegal=stop|discard|replace|hex|ncr|escape]
            [--non-identical=replace|discard|hex|translit|ncr|escape|stop]
            [--restore-hex=illegal|non-identical|both] [--no-compose] [--count]
            [--progress] [--no-progress] [--silent] [FILE...]
       icvconv --detect [-v] [--verbose] [FILE...]
       icvconv -l [NAME] | --help | --usage | --version
)";
}

} // namespace icvconv
