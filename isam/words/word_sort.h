// Sorting a batch of word references by their text, dropping duplicates: under a
// 256-byte collating table (seq_strnncmp), else bytewise (strnncmp).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/words/char_words.h"

namespace qx {

// Three-way comparison of two words under the table (null: bytewise).
int32_t compare_char_words(const CharWordRef& a, const CharWordRef& b, const uint8_t* table);
// Sorts the *count references and keeps the first of each run of equal words; *count
// becomes the number kept. 0.
ResultCode sort_char_words(CharWordRef* words, int32_t* count, const uint8_t* table);

}  // namespace qx
