// Words of Unicode (UTF-16) text for word indexes, under the index's collation:
// separators are the characters whose collation element is marked variable
// (ignorable as punctuation), digits those the collation's character data lists;
// numbers follow the single-byte rule (at most five digits, a single-byte
// punctuation character between two digits continues the number and starts a new
// run); a word runs on through every other character. Words of one unit are never
// delivered, a longer run than kMaxUnicodeWord units is cut there and its rest
// skipped. No batches, no duplicate removal, no stop words, no HTML; a zero unit
// ends the text. Lengths are kept in units.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct CollationSequence;
struct UniCollation;

inline constexpr uint32_t kMaxUnicodeWord = 243;

struct UnicodeWordTokenizer {
    const uint8_t* text;     // the caller's units, in host order, possibly unaligned
    uint32_t units;          // units of the text
    uint32_t position;       // the next unit to look at
    UniCollation* collation;
    const uint8_t* word;     // the current word's first unit
    uint32_t word_length;    // units; 0 when the text is used up
    uint32_t count;          // words delivered
};

// Starts on `bytes` bytes of text and delivers the first word: 0, or -12659 when the
// sequence is not open.
ResultCode GetUnicodeWord(uint32_t bytes, const void* text, CollationSequence* sequence,
                          UnicodeWordTokenizer* tokenizer);
ResultCode NextUnicodeWord(UnicodeWordTokenizer* tokenizer);

}  // namespace qx
