/*
 * Brings equal words of a batch together with a sort, then squeezes out the repeats in place. One
 * comparison serves both steps, so order and equality cannot disagree.
 */
#include "isam/words/word_sort.h"

#include <algorithm>

#include "values/value_comparison.h"

namespace qx {

int32_t compare_char_words(const CharWordRef& a, const CharWordRef& b, const uint8_t* table) {
    // Words are at most kMaxCharWord bytes: their lengths fit the 16-bit fields.
    const auto la = static_cast<uint16_t>(a.length);
    const auto lb = static_cast<uint16_t>(b.length);
    return table != nullptr ? seq_strnncmp(la, a.text, lb, b.text, table) : strnncmp(la, a.text, lb, b.text);
}

ResultCode sort_char_words(CharWordRef* words, int32_t* count, const uint8_t* table) {
    if (*count <= 1) return kOk;
    // Stability makes the word kept from each equal run the earliest one given.
    std::stable_sort(words, words + *count, [table](const CharWordRef& a, const CharWordRef& b) {
        return compare_char_words(a, b, table) < 0;
    });
    int32_t kept = 1;
    for (int32_t i = 1; i < *count; ++i) {
        // With a table that equates a and A, the sorted a, A, b becomes a, b and *count 2.
        if (compare_char_words(words[kept - 1], words[i], table) != 0) words[kept++] = words[i];
    }
    *count = kept;
    return kOk;
}

}  // namespace qx
