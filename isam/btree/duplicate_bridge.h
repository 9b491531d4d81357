// The B-trees' door to the duplicate lists and word clusters, which the row layer
// fills (register_duplicate_lists). A key held for several records keeps one item
// whose reference is negative; these operations add, remove and step through the
// records behind it. Until they are registered each answers -12457 and changes nothing.
//
// Stepping: position.dup_slot is -1 outside a list; the step operations enter the list
// when it is -1 (forwards at its first record, backwards at its last), keep their
// place in dup_slot and dup_ordinal, and leave it (dup_slot -1) with *found 0 when
// they pass its end or start.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"

namespace qx {

struct DuplicateListServices {
    // Adds the record to the item's list, starting it when the item held one record;
    // writes the node (its block given) when the item changed.
    ResultCode (*ITdnew)(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item,
                         TypeWord key_type, int32_t record) = nullptr;
    // Removes the record from the item's list; a list left with one record dissolves.
    ResultCode (*ITddel)(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item,
                         TypeWord key_type, int32_t record) = nullptr;
    ResultCode (*ITdnext)(IsamTable* table, int32_t head_block, int32_t* record, int* found) = nullptr;
    ResultCode (*ITdprev)(IsamTable* table, int32_t head_block, int32_t* record, int* found) = nullptr;
    ResultCode (*ITClnew)(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item,
                          TypeWord key_type, int32_t record) = nullptr;
    ResultCode (*ITCldel)(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item,
                          TypeWord key_type, int32_t record) = nullptr;
    ResultCode (*ITClnext)(IsamTable* table, const uint8_t* item, int32_t* record, int* found) = nullptr;
    ResultCode (*ITClprev)(IsamTable* table, const uint8_t* item, int32_t* record, int* found) = nullptr;
};

void register_duplicate_lists(const DuplicateListServices& services);
void unregister_duplicate_lists();

ResultCode ITdnew(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                  int32_t record);
ResultCode ITddel(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                  int32_t record);
ResultCode ITdnext(IsamTable* table, int32_t head_block, int32_t* record, int* found);
ResultCode ITdprev(IsamTable* table, int32_t head_block, int32_t* record, int* found);
ResultCode ITClnew(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                   int32_t record);
ResultCode ITCldel(IsamTable* table, int32_t node_block, uint8_t* node, uint8_t* item, TypeWord key_type,
                   int32_t record);
ResultCode ITClnext(IsamTable* table, const uint8_t* item, int32_t* record, int* found);
ResultCode ITClprev(IsamTable* table, const uint8_t* item, int32_t* record, int* found);

}  // namespace qx
