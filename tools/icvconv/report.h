// The end-of-run report: one line per kind of character the conversion
// did not convert plainly (or read as more than it looked), in characters,
// with the place of the first one; and the --count line. The counts are
// the conversion's own (<icv/counts.h>), the places the tool's (sources.h).
#pragma once

#include "sources.h"

#include <icv/counts.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace icvconv {

// Where the first of each kind of <icv/counts.h> lies, once located.
using Firsts = std::array<std::optional<Position>, ICV_COUNT_KINDS>;

// What became of the transliteration library, for the sentence about
// characters that --non-identical=translit handled.
struct TranslitStatus {
    enum State { unknown, loaded, missing, refused } state = unknown;
    // The path looked at; for a refused one, followed by why.
    std::string detail;
};

// The code sets of the run, for the sentences: names, and whether TO
// writes U+FFFD where a replacement is due (the Unicode forms but UCS-2).
struct ReportNames {
    std::string from, to;
    bool to_writes_fffd = false;
};

// What another code set reads at the first illegal sequence, as the
// message a stop there would have given ("a.txt:3:14 (byte 812): illegal
// input 81 41 in EUC-KR; it is 갂 in CP949: the text looks like CP949 (-f
// CP949)"), for the line after that of its kind; kind -1 where there is
// none.
struct IllegalHint {
    int kind = -1;
    std::string message;
};

// "1 character", "2 characters".
std::string count_of(uint64_t n, const char *one, const char *many);

// The report's lines (without "icvconv: "), in the order of the kinds:
// "2 characters had no equivalent in EUC-KR and were written as '?' (the
// first at a.txt:3:14)". translit: where --non-identical=translit was
// asked for, what became of the library; hint follows its kind's line.
std::vector<std::string> report_lines(const struct icv_counts &c, const Firsts &firsts,
                                      const ReportNames &names,
                                      const TranslitStatus &translit,
                                      const IllegalHint &hint = {});

// "514 characters (1220 bytes) converted, 2 characters (6 bytes)
// non-identical", and the illegal sequences where there were any.
std::string count_line(const struct icv_counts &c);

// Input was left out: characters without an equivalent or illegal input
// omitted.
bool omitted_any(const struct icv_counts &c);

} // namespace icvconv
