#include "common/base/sorting.h"

#include <utility>

namespace qx {
namespace {

// Sorts the element numbers lo..hi (inclusive) with compare(i, j) and exchange(i, j).
template <typename Compare, typename Exchange>
void sort_range(int64_t lo, int64_t hi, const Compare& compare, const Exchange& exchange) {
    while (lo < hi) {
        int64_t i = lo + 1;
        int64_t j = hi;
        for (;;) {
            while (i <= hi && compare(i, lo) < 0) ++i;
            while (compare(j, lo) > 0) --j;  // stops at the pivot at the latest
            if (i >= j) break;
            exchange(i, j);
            ++i;
            --j;
        }
        // j is where the right scan stopped: the pivot's final place.
        if (j != lo) exchange(lo, j);
        if (j - lo < hi - j) {
            sort_range(lo, j - 1, compare, exchange);
            lo = j + 1;
        } else {
            sort_range(j + 1, hi, compare, exchange);
            hi = j - 1;
        }
    }
}

}  // namespace

void qsortl(void* base, size_t count, size_t element_size, ElementCompare compare) {
    auto* bytes = static_cast<unsigned char*>(base);
    auto at = [bytes, element_size](int64_t i) {
        return bytes + static_cast<size_t>(i) * element_size;
    };
    auto compare_at = [&](int64_t i, int64_t j) { return compare(at(i), at(j)); };
    auto exchange_at = [&](int64_t i, int64_t j) {
        unsigned char* a = at(i);
        unsigned char* b = at(j);
        for (size_t k = 0; k < element_size; ++k) std::swap(a[k], b[k]);
    };
    sort_range(0, static_cast<int64_t>(count) - 1, compare_at, exchange_at);
}

void _qsortl(size_t count, IndexCompare compare, IndexExchange exchange) {
    sort_range(0, static_cast<int64_t>(count) - 1, compare, exchange);
}

}  // namespace qx
