// The sentences of the end-of-run report.
#include "report.h"

#include <icv/flags.h>

namespace icvconv {
namespace {

// What became of characters without an equivalent; why, where that needs
// saying, goes to because.
std::string fate(unsigned flags, bool one, const TranslitStatus &translit, std::string &because) {
    std::string verb = one ? "was " : "were ";
    if (flags & ICV_NON_ID_DISCARD) return verb + "omitted";
    if (flags & ICV_NON_ID_REPLACE_HEX) return verb + "written as hex text NI--XX";
    if (flags & ICV_TRANSLITERATE) {
        switch (translit.state) {
        case TranslitStatus::loaded:
            return verb + "transliterated (or written as '?' where the "
                          "transliteration library had no replacement)";
        case TranslitStatus::missing:
            because = "the transliteration library is not installed (looked for at " +
                      translit.detail + ")";
            return verb + "written as '?'";
        case TranslitStatus::refused:
            because = "the transliteration library was not loaded: " + translit.detail;
            return verb + "written as '?'";
        case TranslitStatus::unknown:
            break;
        }
        return verb + "transliterated, or written as '?' where the transliteration "
                      "library had no replacement or could not be loaded";
    }
    return verb + "written as '?'";
}

} // namespace

std::string count_of(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string non_identical_line(const Tally &t, const std::string &to, unsigned flags,
                               const TranslitStatus &translit) {
    // In characters where they were told, in bytes where not.
    uint64_t n = t.untold == 0 ? t.chars : t.chars == 0 ? t.untold : t.chars + t.untold;
    std::string what =
        t.untold == 0 ? count_of(t.chars, "character", "characters")
        : t.chars == 0 ? count_of(t.untold, "input byte", "input bytes")
                       : count_of(t.chars, "character", "characters") + " and " +
                             count_of(t.untold, "input byte", "input bytes");
    std::string because;
    std::string line = what + " had no equivalent in " + to + " and " +
                       fate(flags, n == 1, translit, because);
    if (t.first) line += std::string(n == 1 ? " (at " : " (the first at ") +
                         format_place(*t.first) + ")";
    if (!because.empty()) line += "; " + because;
    return line;
}

} // namespace icvconv
