// The command line of icvconv, parsed into what the conversion needs; kept
// apart from the program so that its mapping to behaviour flags is tested
// on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace icvconv {

inline constexpr std::size_t DEFAULT_BUFFER_SIZE = 64 * 1024;
inline constexpr std::uint64_t DEFAULT_PROGRESS_MIN = 64ull * 1024 * 1024;
// The input buffer's largest size; the output buffer is four times as
// large, and a larger request is more likely a typo than a need.
inline constexpr std::size_t MAX_BUFFER_SIZE = 256u * 1024 * 1024;

// Whether to show progress: on a terminal for large regular files, or as
// --progress and --no-progress say.
enum class Progress { automatic, on, off };

struct Options {
    std::string from; // -f; empty: the locale's code set; "auto": detected
    std::string to;   // -t, without a //TRANSLIT or //IGNORE suffix; empty:
                      // the locale's code set
    std::vector<std::string> files; // in order; empty means standard input
    std::string output;             // -o; empty means standard output
    std::string output_dir;         // --output-dir: one output per input
    unsigned flags = 0;             // behaviour flags for icv_open_attr
    bool compose = true;            // conjoining jamo composed (--no-compose:
                                    // not); ICV_COMPOSE_JAMO beside flags
    bool list = false;              // -l; the code set to list is list_name
    std::string list_name;          // -l NAME or --list=NAME; empty: all
    bool silent = false;            // -s, which also hides the progress
    Progress progress = Progress::automatic; // --progress, --no-progress
    bool count = false;             // --count
    bool bom = false;               // --bom
    bool detect = false;            // --detect: name each input's code set
    bool verbose = false;           // -v: how sure --detect is
    bool help = false;              // --help, -?
    bool usage = false;             // --usage
    bool version = false;           // --version, -V
    std::size_t buffer_size = DEFAULT_BUFFER_SIZE;     // hidden, for tests
    bool buffer_size_given = false; // so that messages name it only if given
    std::uint64_t progress_min = DEFAULT_PROGRESS_MIN; // hidden, for tests
};

// Parses argv (argv[0] is the program name). False on a usage error, with
// a message for the user in error.
bool parse_options(int argc, char **argv, Options &opt, std::string &error);

// The --help text, without the lists the library gives at run time.
const char *help_text();

// The --usage text: every option on a few lines.
const char *usage_text();

} // namespace icvconv
