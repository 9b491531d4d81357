// The bitmap set of a full-text search (`WordResultSet`): one slot per cluster of 8096
// records of the table's data file, holding the cluster's candidate records as a
// single record or as a 1012-byte bitmap page in the virtual-memory page store. The
// search combines each word into it (build_bitmap_set) and checks it after each word
// (CheckResults); the index reading of query execution takes the records out.
//
// Combining one word item's records R of a cluster (a single record or its cluster
// bitmap) into the cluster's slot S:
//   "or"   S := S u R
//   "and"  S := S n R, all of R at once (never bit by bit, so a single record of the
//          word keeps only itself of the slot)
// and the slot is marked touched. CheckResults then empties, under "and", every slot
// the word did not touch, so that the set holds exactly the records holding every
// word so far.
//
// Invariants:
// 1. A slot holds a bitmap page, or a single record, or nothing; never both.
// 2. A record beyond the slots (the file grew since the set was made) is ignored.
// 3. Bitmap pages are dereferenced only for one access (page-store calls may swap).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/memory/page_store.h"
#include "isam/table/isam_table.h"
#include "values/type_word.h"

namespace qx {

inline constexpr int32_t kSetClusterRecords = 8096;
inline constexpr uint32_t kSetBitmapBytes = 1012;

struct WordResultSlot {
    VirtualMemoryHandle bitmap;  // 1012-byte bitmap of the cluster's records, 0 none
    int32_t single;              // the one candidate record, -1 none
    uint8_t touched;             // combined by the current word
    uint8_t whole;               // whole-cluster flag, for the readers; 0 here
};

struct WordResultSet {
    int32_t current_cluster;     // the readers' position
    int32_t current_bit;         // -1 none
    int32_t cluster_count;
    uint8_t complete;
    uint8_t combine_and;         // 1 "and", 0 "or"
    const uint8_t* text;         // the search literal's value, or none
    TypeWord text_type;
    WordResultSlot* slots;
};

// A set of (data-file end / G) / 8096 + 1 empty slots; -12596 without memory.
ResultCode new_bitmap_set(WordResultSet* set, const IsamTable* table, int combine_and);
// Frees the slots and their pages.
void free_bitmap_set(WordResultSet* set);

// Combines the records of one word item of the cluster: its bitmap (1016 bytes as the
// index stores it, the first 1012 the record bits), or the single record when the
// bitmap is null. Page-store failures come back as a code.
ResultCode build_bitmap_set(WordResultSet* set, int32_t cluster, const uint8_t* bitmap, int32_t record,
                            int combine_and);
// After a word: under "and" the untouched slots are emptied; the touched marks are
// cleared. 0 while a slot holds a candidate, else -12893.
ResultCode CheckResults(WordResultSet* set, int combine_and);

// Whether the set holds the record (for readers and tests).
bool bitmap_set_holds(const WordResultSet* set, int32_t record);

}  // namespace qx
