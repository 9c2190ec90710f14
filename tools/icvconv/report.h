// The end-of-run report: one line per kind of character the conversion
// did not convert plainly, in characters where they can be told, with the
// place of the first one.
//
// Today the library tells one kind, per call: the input bytes it converted
// non-identically. The tool turns them into characters and finds the first
// one (convert.cpp). Counts of the other kinds (illegal sequences
// replaced, discarded or written as hex, characters transliterated,
// restored from hex text, read from U+3400-U+3D2D as the Unicode 1.1
// Hangul block) need the conversion's own counts: each is a Kind here, a
// field of CallCounts (convert.h) and a sentence in report.cpp.
#pragma once

#include "sources.h"

#include <cstdint>
#include <optional>
#include <string>

namespace icvconv {

enum class Kind {
    non_identical, // a character TO lacks, handled by --non-identical
};
inline constexpr int KINDS = 1;

struct Tally {
    uint64_t bytes = 0;  // input bytes, as the library counts them
    uint64_t chars = 0;  // characters, of the bytes that could be told
    uint64_t untold = 0; // bytes not told apart into characters
    std::optional<Position> first;
};

// What became of the transliteration library, for the sentence about
// characters that --non-identical=translit handled.
struct TranslitStatus {
    enum State { unknown, loaded, missing, refused } state = unknown;
    // The path looked at; for a refused one, followed by why.
    std::string detail;
};

// "1 character", "2 characters".
std::string count_of(uint64_t n, const char *one, const char *many);

// The report's line for non-identical characters (without "icvconv: "):
// "2 characters had no equivalent in EUC-KR and were written as '?'
// (the first at a.txt:3:14)".
std::string non_identical_line(const Tally &t, const std::string &to, unsigned flags,
                               const TranslitStatus &translit);

} // namespace icvconv
