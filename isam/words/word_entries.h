// The entries of a word index (index flag 2 in a file of format version above 35): one
// word item {record, right child -1, cluster reference -1, item size, word} per word
// of a row's key, inserted with the B-tree entry points; a word already held in the
// record's cluster joins its cluster (isam/lists). The row operations' IndNew and
// IndDel dispatch here with the index's key buffer:
//   codes 1, 22   the UTF-16 value, Unicode words under the index's collation
//   codes 6, 23   the value's bytes (without trailing blanks), single-byte words
//   codes 7, 24   the text after the u16 length
//   codes 20, 26  the blob the value refers to, read in pieces of at most 32768 bytes
// Single-byte words use the index's collating table (the value component's for the
// nullable codes), the current collation's stop words and an HTML flag that starts
// undecided for each row. A NULL value (null mark set) has one empty word item.
// A word longer than the index's key data size (ITdatasize) is cut to it, alike in
// insertion, removal and search.
//
// Invariants:
// 1. Removal mirrors insertion: the same key splits into the same words, blob pieces
//    end at the same places and carry the same HTML flag.
// 2. A blob piece that does not reach the blob's end is cut back to its last white
//    space within its final kMaxCharWord bytes, so no word straddles two pieces; a
//    piece without such white space is indexed whole.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"
#include "values/blob_reference.h"

namespace qx {

inline constexpr uint32_t kBlobWordPiece = 32768;

// The entries of the key buffer's words for the record (IndNew and IndDel of the row
// operations, for word indexes).
ResultCode IndNewWords(IsamTable* table, int index, const uint8_t* key, int32_t record);
ResultCode IndDelWords(IsamTable* table, int index, const uint8_t* key, int32_t record);

// By kind of text; *html carries the HTML flag in and out.
ResultCode IndNewCharWords(IsamTable* table, int index, const uint8_t* text, uint32_t length, int32_t record,
                           int* html);
ResultCode IndDelCharWords(IsamTable* table, int index, const uint8_t* text, uint32_t length, int32_t record,
                           int* html);
ResultCode IndNewUnicodeWords(IsamTable* table, int index, const uint8_t* text, uint32_t bytes, int32_t record);
ResultCode IndDelUnicodeWords(IsamTable* table, int index, const uint8_t* text, uint32_t bytes, int32_t record);
ResultCode IndNewCharFileWords(IsamTable* table, int index, const BlobReference* reference, int32_t record);
ResultCode IndDelCharFileWords(IsamTable* table, int index, const BlobReference* reference, int32_t record);

// The word item for the record: word cut to the index's key data size; its size.
void make_word_item(const IsamTable* table, int index, const uint8_t* word, uint32_t bytes, int32_t record,
                    uint8_t* item, uint32_t* size);

}  // namespace qx
