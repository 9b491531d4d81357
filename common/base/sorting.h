// Quicksort on element numbers with the caller's comparison and exchange.
//
// The first element of a range is its pivot; equal elements end in an order that
// follows from the exchanges below, so the sort is not stable. The smaller side of a
// partition is sorted by a recursive call and the larger side in the same call, so
// the recursion depth stays within the logarithm of the count. The state lives in
// the call: a comparison may itself sort.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

using ElementCompare = int (*)(const void* left, const void* right);
using IndexCompare = int (*)(int64_t i, int64_t j);
using IndexExchange = void (*)(int64_t i, int64_t j);

// Sorts count elements of element_size bytes in place; elements are exchanged byte by byte.
void qsortl(void* base, size_t count, size_t element_size, ElementCompare compare);
// The same algorithm on element numbers 0 to count - 1.
void _qsortl(size_t count, IndexCompare compare, IndexExchange exchange);

}  // namespace qx
