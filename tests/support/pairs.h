// The conversion pairs the build makes modules for, as CMake passes them
// (ICV_TEST_MODULE_PAIRS, "FROM%TO,FROM%TO,..."), for tests that check what
// a listing or a search finds.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#ifndef ICV_TEST_MODULE_PAIRS
#error "the build must define ICV_TEST_MODULE_PAIRS"
#endif

namespace icv_test {

using pair_list = std::vector<std::pair<std::string, std::string>>;

// The pairs, sorted by from and to names.
inline pair_list module_pairs() {
    pair_list pairs;
    std::string all = ICV_TEST_MODULE_PAIRS;
    for (size_t pos = 0; pos <= all.size();) {
        size_t end = all.find(',', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string pair = all.substr(pos, end - pos);
        size_t pct = pair.find('%');
        if (pct != std::string::npos)
            pairs.emplace_back(pair.substr(0, pct), pair.substr(pct + 1));
        pos = end + 1;
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

} // namespace icv_test
