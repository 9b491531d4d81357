// Words of single-byte text for word indexes and their searches, in batches.
//
// A word is a run of letters and digits of the single-byte character set (ctype_sql):
// a word starting with a letter runs on through letters and digits; one starting with
// a digit is a number of at most five digits, where one punctuation character between
// two digits continues it and starts a new run of five (dates with hyphens and
// numbers with thousands separators stay one word). Words of one character are never
// delivered; a longer run than kMaxCharWord bytes is cut there and its rest skipped.
//
// Words are collected in batches of kWordBatch, sorted and freed of duplicates under
// the collating table (sort_char_words), freed of the stop words, and delivered in
// that order; the next batch follows when one is used up.
//
// HTML: while undecided (flag 0), each of the first kHtmlProbeWords words is tested;
// "<html>" or "<xml>" in any case, or a known entity "&name;", makes the text HTML:
// what was collected is dropped and the text is split again from the start of its
// HTML copy (html_text.h). Flag 1 from the caller translates before the first word.
//
// Invariants:
// 1. Word references point into the caller's text or the tokenizer's HTML copy; they
//    live until CloseCharWord or until the caller's text goes.
// 2. The HTML copy is never longer than the text.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr int32_t kWordBatch = 2000;
inline constexpr uint32_t kMaxCharWord = 546;
inline constexpr uint32_t kHtmlProbeWords = 100;

// A word as batches hold it: where its bytes are and how many.
struct CharWordRef {
    const uint8_t* text;
    uint32_t length;
};

struct WordTokenizer {
    const uint8_t* source;      // the caller's text
    uint32_t source_length;
    const uint8_t* text;        // what is split: the source or its HTML copy
    uint32_t length;
    uint32_t position;          // the next character to look at
    const uint8_t* table;       // collating table of sorting and comparing; null bytewise
    const uint8_t* word;        // the current word; length 0 when the text is used up
    uint32_t word_length;
    int html;                   // 0 undecided, 1 HTML
    bool detect_html;           // stop lists never test for HTML
    uint32_t words_tested;      // words tested for HTML so far
    uint8_t* html_copy;
    uint32_t html_length;
    WordTokenizer* stop_words;  // the stop-word list to apply, or none
    CharWordRef* batch;         // kWordBatch references
    int32_t batch_count;
    int32_t batch_next;
    // A stop-word list: its own text and the batch sorted again for the table it was
    // last applied under (the batch itself stays sorted bytewise).
    uint8_t* own_text;
    CharWordRef* resorted;
    int32_t resorted_count;
    const uint8_t* resorted_for;
    bool resorted_valid;
};

// Starts splitting the text and delivers the first word. 0, or -11001 without memory
// for the batch or the HTML copy.
ResultCode GetCharWord(uint32_t length, const uint8_t* text, const uint8_t* table, WordTokenizer* tokenizer,
                       WordTokenizer* stop_words, int html);
// The next word (length 0 when the text is used up); 0 or -11001.
ResultCode NextCharWord(WordTokenizer* tokenizer);
// Frees the batch, the HTML copy and a stop list's buffers; the HTML flag stays.
void CloseCharWord(WordTokenizer* tokenizer);

// A stop-word list made from the text: its first batch, sorted bytewise, without
// duplicates; no HTML, no stop words. The list takes the text (freed with the list).
// 0 or -11001.
ResultCode make_stop_list(uint8_t* text, uint32_t length, WordTokenizer* list);

}  // namespace qx
