// The sentences of the end-of-run report.
#include "report.h"

namespace icvconv {
namespace {

// What became of the characters or sequences of a kind, after "was " or
// "were ", and the kinds' subjects.
struct KindText {
    int kind;
    enum { non_identical, illegal, other } subject;
    // Null for the two replaced kinds, whose wording depends on the target code set and comes from
    // replacement() at run time, and for the rows marked other, which sentence() words by kind.
    const char *fate; // non-identical and illegal kinds
};

// The order of the rows is the order of the report's lines, and a kind without a row gets no line:
// ICV_COUNT_CHARACTERS has none, as only count_line() prints it.
const KindText KINDS[] = {
    {ICV_COUNT_NON_ID_REPLACED, KindText::non_identical, nullptr},
    {ICV_COUNT_NON_ID_DISCARDED, KindText::non_identical, "omitted"},
    {ICV_COUNT_NON_ID_HEX, KindText::non_identical, "written as hex text NI--XX"},
    {ICV_COUNT_NON_ID_TRANSLITERATED, KindText::non_identical, "transliterated"},
    {ICV_COUNT_NON_ID_NCR, KindText::non_identical, "written as character references &#N;"},
    {ICV_COUNT_NON_ID_ESCAPED, KindText::non_identical,
     "written as escapes \\xHH, \\uXXXX or \\UXXXXXXXX"},
    {ICV_COUNT_ILLEGAL_REPLACED, KindText::illegal, nullptr},
    {ICV_COUNT_ILLEGAL_DISCARDED, KindText::illegal, "omitted"},
    {ICV_COUNT_ILLEGAL_HEX, KindText::illegal, "written as hex text IL--XX"},
    {ICV_COUNT_ILLEGAL_NCR, KindText::illegal, "written as &#65533;"},
    {ICV_COUNT_ILLEGAL_ESCAPED, KindText::illegal, "written as escapes \\xHH"},
    {ICV_COUNT_HEX_RESTORED, KindText::other, nullptr},
    {ICV_COUNT_TABLE_COMPOSED, KindText::other, nullptr},
    {ICV_COUNT_JAMO_COMPOSED, KindText::other, nullptr},
    {ICV_COUNT_HANGUL_BLOCK, KindText::other, nullptr},
};

std::string replacement(const ReportNames &names) {
    return names.to_writes_fffd ? "U+FFFD" : "'?'";
}

// The sentence of a kind with n of them, without the place.
std::string sentence(const KindText &k, const icv_count &c, const ReportNames &names,
                     const TranslitStatus &translit, std::string &because) {
    const bool one = c.n == 1;
    const std::string verb = one ? " was " : " were ";
    switch (k.subject) {
    case KindText::non_identical: {
        std::string fate = k.fate != nullptr ? k.fate : "written as " + replacement(names);
        // Only a plain replacement is explained by the state of the transliteration library. A
        // missing or refused library goes into because, which report_lines() puts after the place;
        // a loaded one extends the fate, before the place; unknown adds nothing.
        if (k.kind == ICV_COUNT_NON_ID_REPLACED) {
            if (translit.state == TranslitStatus::missing)
                because = "the transliteration library is not installed (looked for at " +
                          translit.detail + ")";
            else if (translit.state == TranslitStatus::refused)
                because = "the transliteration library was not loaded: " + translit.detail;
            else if (translit.state == TranslitStatus::loaded)
                fate += " (the transliteration library had no replacement)";
        }
        return count_of(c.n, "character", "characters") + " had" +
               " no equivalent in " + names.to + " and" + verb + fate;
    }
    // Illegal input is a matter of the source code set, hence names.from. With n 1 and bytes 2,
    // discarded from EUC-KR: "1 illegal sequence (2 bytes) in EUC-KR was omitted".
    case KindText::illegal:
        return count_of(c.n, "illegal sequence", "illegal sequences") + " (" +
               count_of(c.bytes, "byte", "bytes") + ") in " + names.from + verb +
               (k.fate != nullptr ? k.fate : "written as " + replacement(names));
    case KindText::other:
        break;
    }
    switch (k.kind) {
    case ICV_COUNT_HEX_RESTORED:
        return count_of(c.n, "byte", "bytes") + verb + "restored from hex text";
    case ICV_COUNT_TABLE_COMPOSED:
        return count_of(c.n, "8-byte Hangul form", "8-byte Hangul forms") + verb +
               "read as one syllable each";
    case ICV_COUNT_JAMO_COMPOSED:
        return count_of(c.n, "sequence", "sequences") + " of conjoining jamo" + verb +
               "written as one syllable each";
    // Stands for ICV_COUNT_HANGUL_BLOCK, the one row marked other without a case; a new row of
    // that sort needs its own case or it gets this sentence.
    default:
        return count_of(c.n, "character", "characters") +
               " of U+3400-U+3D2D (CJK Extension A in today's Unicode)" + verb +
               "read as the Hangul syllables of the Unicode 1.1 block";
    }
}

} // namespace

// Zero takes the plural, which count_line() needs for "0 characters".
std::string count_of(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::vector<std::string> report_lines(const struct icv_counts &c, const Firsts &firsts,
                                      const ReportNames &names,
                                      const TranslitStatus &translit,
                                      const IllegalHint &hint) {
    std::vector<std::string> lines;
    for (const KindText &k : KINDS) {
        const icv_count &n = c.kind[k.kind];
        // This drops the hint of that kind as well, since a hint is added only after its kind's
        // line.
        if (n.n == 0) continue;
        std::string because;
        std::string line = sentence(k, n, names, translit, because);
        if (firsts[k.kind])
            line += std::string(n.n == 1 ? " (at " : " (the first at ") +
                    format_place(*firsts[k.kind]) + ")";
        if (!because.empty()) line += "; " + because;
        lines.push_back(line);
        // The default kind of -1 equals no row, as the rows' kinds are array indexes.
        if (k.kind == hint.kind) lines.push_back(hint.message);
    }
    return lines;
}

std::string count_line(const struct icv_counts &c) {
    uint64_t nonid = 0, nonid_bytes = 0, illegal = 0, illegal_bytes = 0;
    // Both loops take the constants between their bounds to be of one subject without a gap; a
    // kind added outside them would be missing from the totals. Two replaced characters of 6 bytes
    // and one omitted of 3 give 3 characters (9 bytes).
    for (int k = ICV_COUNT_NON_ID_REPLACED; k <= ICV_COUNT_NON_ID_ESCAPED; ++k) {
        nonid += c.kind[k].n;
        nonid_bytes += c.kind[k].bytes;
    }
    for (int k = ICV_COUNT_ILLEGAL_REPLACED; k <= ICV_COUNT_ILLEGAL_ESCAPED; ++k) {
        illegal += c.kind[k].n;
        illegal_bytes += c.kind[k].bytes;
    }
    const icv_count &all = c.kind[ICV_COUNT_CHARACTERS];
    std::string line = count_of(all.n, "character", "characters") + " (" +
                       count_of(all.bytes, "byte", "bytes") + ") converted, " +
                       count_of(nonid, "character", "characters") + " (" +
                       count_of(nonid_bytes, "byte", "bytes") + ") non-identical";
    // Non-identical characters are named even at zero, illegal sequences only where there were
    // some.
    if (illegal > 0)
        line += ", " + count_of(illegal, "illegal sequence", "illegal sequences") + " (" +
                count_of(illegal_bytes, "byte", "bytes") + ")";
    return line;
}

// Replaced, hex and escaped kinds do not count, as they leave text in the output.
bool omitted_any(const struct icv_counts &c) {
    return c.kind[ICV_COUNT_NON_ID_DISCARDED].n > 0 || c.kind[ICV_COUNT_ILLEGAL_DISCARDED].n > 0;
}

} // namespace icvconv
