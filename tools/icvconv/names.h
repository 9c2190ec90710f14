// The code sets the library knows and the installed modules convert, with
// their names, for -l, --help and the messages about a name nobody knows:
// the names nearest to a mistyped one.
#pragma once

#include <string>
#include <vector>

namespace icvconv {

struct CodeSet {
    std::string name;                 // canonical
    std::vector<std::string> aliases; // in the library's order
};

struct Pair {
    std::string from, to;
};

// The pairs the installed modules convert, as the library lists them;
// false (errno set) when it cannot list them.
bool installed_pairs(std::vector<Pair> &pairs);

// The code sets the library knows, in its order, each with its aliases,
// then those that only module files name (in the order of the pairs).
std::vector<CodeSet> code_sets_of(const std::vector<Pair> &pairs);

// The names that a failed open's message (icv_last_error) says no one
// knows: its leading items "unknown code set 'NAME'".
std::vector<std::string> unknown_names(const std::string &last_error);

// "EUC-KR (EUCKR, EUC_KR, CSEUCKR)".
std::string with_aliases(const CodeSet &set);

// Whether name (any case) is one of the code sets or their aliases, or a
// name the library resolves.
bool is_known(const std::string &name, const std::vector<CodeSet> &sets);

// The canonical names nearest to a name nobody knows, closest first and
// equally close ones by name (at most three): same letters and digits up to case and punctuation, a few
// letters apart, or the name cut short.
std::vector<std::string> nearest_names(const std::string &name,
                                       const std::vector<CodeSet> &sets);

// Letters and digits of a name, upper case: "utf_8" and "UTF-8" are UTF8.
std::string name_key(const std::string &name);

// The edit distance of two strings (insertions, deletions, substitutions
// and swaps of neighbours).
size_t edit_distance(const std::string &a, const std::string &b);

} // namespace icvconv
