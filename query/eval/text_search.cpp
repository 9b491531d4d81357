// Text search of the string built-ins.
#include "query/eval/text_search.h"

#include <cstring>

#include "values/value_comparison.h"

namespace qx {

bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t n, const uint8_t* table) {
    return table != nullptr ? collating_comp(n, a, n, b, table) == 0 : std::memcmp(a, b, n) == 0;
}

// Here n counts characters, not bytes. Overlapping matches count separately: "aa" occurs in "aaa"
// at 0 and 1.
int64_t find_string(const uint8_t* text, uint32_t count, uint32_t width, const uint8_t* sought,
                    uint32_t n, int64_t k, const uint8_t* table) {
    if (k == 0) return -1;
    int64_t total = 0;
    if (k < 0) {
        for_each_match(text, count, width, sought, n, table, [&](uint32_t) { return ++total, true; });
        // With 3 matches, k = -1 becomes 3, the last one, while k = -4 becomes 0 and finds
        // nothing.
        k = total + k + 1;
        if (k <= 0) return -1;
    }
    int64_t seen = 0;
    int64_t at = -1;
    // Answering false ends the scan at the k-th match.
    for_each_match(text, count, width, sought, n, table, [&](uint32_t i) {
        if (++seen < k) return true;
        at = i;
        return false;
    });
    return at;
}

}  // namespace qx
