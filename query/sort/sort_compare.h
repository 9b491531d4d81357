// Key comparisons over CompareItems: the compare functions a key's TypeWord chooses,
// and the row comparisons that sorting, grouping, merging and joins share.
//
// 1. A row comparison walks `cItemCnt` items: the left row is read through
//    `cItemArrayL`, the right row through `cItemArrayR`. The caller sets the three
//    globals (set_compare_items) immediately before comparing; nothing compares in
//    between on this thread.
// 2. Null indicators decide first: a NULL sorts after a value in both directions, two
//    NULLs are equal on that key. Otherwise the item's compare function decides, with
//    the item's collating sequence current, and a descending item negates it.
// 3. compare_p and compare_pp set markFoundL / markFoundR to 1 for every NULL key they
//    see on the left / right; the caller clears them.
// 4. The one-key forms compare1_p_wm and compare1_pp_wm use item 0 only, with the same
//    NULL order.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/compare_item.h"

namespace qx {

extern int32_t cItemCnt;
extern const CompareItem* cItemArrayL;
extern const CompareItem* cItemArrayR;
extern int32_t markFoundL;
extern int32_t markFoundR;

// Sets the globals of the next comparison; a null right array takes the left one.
void set_compare_items(int32_t count, const CompareItem* left, const CompareItem* right = nullptr);

// Chooses item->compare by item->type (and item->sequence for the collating codes
// 1, 6 and 7); any other code or length gives -12457 and leaves compare null.
ResultCode setup_compare_function(CompareItem* item);

// Negative, zero or positive: the left row against the right row over the items.
int32_t compare_p(const uint8_t* left, const uint8_t* right);
// The same over pointers to row pointers (element comparisons of pointer arrays).
int compare_pp(const void* left, const void* right);
// One key (item 0), without marks.
int32_t compare1_p_wm(const uint8_t* left, const uint8_t* right);
int compare1_pp_wm(const void* left, const void* right);

// The compare functions under the current collating sequence (set by the comparison
// loop from the item): a CollationSequence for UNICODE, a 256-byte table for CHAR and
// VARCHAR. The mixed forms compare a CHAR with a VARCHAR (join keys).
int32_t unicode_collating_pcmp(const void* first, const void* second, uint32_t length);
int32_t char_collating_pcmp(const void* first, const void* second, uint32_t length);
int32_t varchar_collating_pcmp(const void* first, const void* second, uint32_t length);
int32_t chvch_collating_pcmp(const void* first, const void* second, uint32_t length);
int32_t vchch_collating_pcmp(const void* first, const void* second, uint32_t length);
// The sequence those functions read; the comparison loop sets it per item.
void set_current_compare_sequence(const void* sequence);

}  // namespace qx
