// Names of code sets, from the library, and the nearest ones to a name.
#include "names.h"

#include <icv/icv.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace icvconv {

// The lambda captures nothing, so it can convert to a plain function pointer; the vector travels
// through ctx instead, and both names are copied into the Pair.
bool installed_pairs(std::vector<Pair> &pairs) {
    pairs.clear();
    int n = icv_list(
        [](const char *from, const char *to, void *ctx) {
            static_cast<std::vector<Pair> *>(ctx)->push_back({from, to});
        },
        &pairs);
    return n >= 0;
}

std::vector<CodeSet> code_sets_of(const std::vector<Pair> &pairs) {
    std::vector<CodeSet> sets;
    icv_codesets(
        [](const char *name, const char *const *aliases, void *ctx) {
            CodeSet s;
            s.name = name;
            for (const char *const *a = aliases; *a != nullptr; ++a)
                s.aliases.emplace_back(*a);
            static_cast<std::vector<CodeSet> *>(ctx)->push_back(std::move(s));
        },
        &sets);
    // Compares canonical names exactly, case included, and not aliases; a name that occurs in many
    // pairs is added once, at its first appearance.
    auto add = [&sets](const std::string &name) {
        for (const CodeSet &s : sets)
            if (s.name == name) return;
        sets.push_back({name, {}});
    };
    for (const Pair &p : pairs) {
        add(p.from);
        add(p.to);
    }
    return sets;
}

std::vector<std::string> unknown_names(const std::string &last_error) {
    static const std::string item = "unknown code set '";
    std::vector<std::string> names;
    size_t at = 0;
    // With "unknown code set 'A'; unknown code set 'B'" the first pass takes A at offset 18, finds
    // its closing quote at 19 and resumes at 22. Other text or a missing quote ends the scan with
    // the names found so far.
    while (last_error.compare(at, item.size(), item) == 0) {
        size_t end = last_error.find("'", at + item.size());
        if (end == std::string::npos) break;
        names.push_back(last_error.substr(at + item.size(), end - at - item.size()));
        at = end + 1;
        if (last_error.compare(at, 2, "; ") != 0) break;
        at += 2;
    }
    return names;
}

std::string with_aliases(const CodeSet &set) {
    std::string s = set.name;
    for (size_t i = 0; i < set.aliases.size(); ++i)
        s += (i == 0 ? " (" : ", ") + set.aliases[i];
    return set.aliases.empty() ? s : s + ")";
}

bool is_known(const std::string &name, const std::vector<CodeSet> &sets) {
    if (icv_canonical_name(name.c_str()) != nullptr) return true;
    for (const CodeSet &s : sets) {
        if (strcasecmp(s.name.c_str(), name.c_str()) == 0) return true;
        for (const std::string &a : s.aliases)
            if (strcasecmp(a.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

std::string name_key(const std::string &name) {
    std::string key;
    // The type is unsigned char because isalnum and toupper are undefined for negative values,
    // which plain char may give for bytes above 0x7F.
    for (unsigned char c : name)
        if (std::isalnum(c)) key += static_cast<char>(std::toupper(c));
    return key;
}

size_t edit_distance(const std::string &a, const std::string &b) {
    // Three rows of the optimal-string-alignment table.
    std::vector<size_t> before(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            // A swap of neighbours is one step from two rows up: UFT8 to UTF8 costs 1, not 2. The
            // test i > 1 also keeps before from being read until it holds a real row.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                cur[j] = std::min(cur[j], before[j - 2] + 1);
        }
        // Rotates the rows so that prev is the one just filled, which is why the result is read
        // from prev; cur keeps stale values that the next pass overwrites from column 0.
        before.swap(prev);
        prev.swap(cur);
    }
    return prev[b.size()];
}

std::vector<std::string> nearest_names(const std::string &name,
                                       const std::vector<CodeSet> &sets) {
    std::string key = name_key(name);
    // A third of the name may be wrong, and at least one letter.
    size_t limit = std::max<size_t>(1, key.size() / 3);
    struct Candidate {
        size_t distance;
        std::string name;
    };
    std::vector<Candidate> found;
    // A name cut short ("UCS-2" for UCS-2LE) is one step away.
    auto distance = [&key](const std::string &candidate) {
        std::string c = name_key(candidate);
        // UCS2 against UCS2LE has a plain distance of 2, while the limit for four characters is 1,
        // so without this rule the name would be missed. Very short keys are left out because they
        // begin too many names.
        if (key.size() >= 3 && c.size() > key.size() && c.compare(0, key.size(), key) == 0)
            return size_t(1);
        return edit_distance(key, c);
    };
    for (size_t i = 0; i < sets.size(); ++i) {
        // A set is scored by its closest name or alias but reported under its canonical name,
        // however many of its aliases match.
        size_t best = distance(sets[i].name);
        for (const std::string &a : sets[i].aliases)
            best = std::min(best, distance(a));
        if (best <= limit) found.push_back({best, sets[i].name});
    }
    std::sort(found.begin(), found.end(), [](const Candidate &x, const Candidate &y) {
        return x.distance != y.distance ? x.distance < y.distance : x.name < y.name;
    });
    std::vector<std::string> names;
    for (const Candidate &c : found)
        if (names.size() < 3) names.push_back(c.name);
    return names;
}

} // namespace icvconv
