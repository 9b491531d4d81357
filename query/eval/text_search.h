// Searching texts for the string built-ins: byte equality, or equality under a
// 256-byte collating table.
#pragma once

#include <cstdint>

namespace qx {

bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t n, const uint8_t* table);

// Calls `found(position)` for each position (from 0, in increasing order) where the
// n sought bytes match a span of `width`-byte characters in the text, until it
// answers false.
template <class F>
void for_each_match(const uint8_t* text, uint32_t count, uint32_t width, const uint8_t* sought,
                    uint32_t n, const uint8_t* table, F&& found) {
    if (n == 0 || n > count) return;
    for (uint32_t i = 0; i + n <= count; ++i)
        if (same_bytes(text + static_cast<uint64_t>(i) * width, sought, n * width, table) &&
            !found(i))
            return;
}

// The 0-based character position of the k-th match (k < 0: the |k|-th from the end),
// -1 for none or for k = 0.
int64_t find_string(const uint8_t* text, uint32_t count, uint32_t width, const uint8_t* sought,
                    uint32_t n, int64_t k, const uint8_t* table);

}  // namespace qx
