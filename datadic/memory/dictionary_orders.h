// The two orders of a MemoryDictionary and the lookups through them.
//
// 1. The ID order holds every object, sorted by kind bits, then id; the name order
//    holds every named object, sorted by owner name, then object name, both through
//    objname_diff (case ignored, a prefix first). Neither holds a key twice.
// 2. Both arrays have the same capacity; they grow together by 100 entries.
// 3. A failed insertion leaves both arrays and the count as they were.
// 4. Each lookup keeps its last hit in the record (offsets 48 and 52); a removal clears
//    both.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {

// The dictionary that lookups and removals without a dictionary argument use; the
// connection that resolves a database sets it.
extern MemoryDictionary* activ_dic;

// Object head fields. A missing name reads as "".
inline uint32_t obj_word(const MemoryDictionary* d, DicAddress object) {
    return dic_field32(d, object, dic::kObjWord);
}
const char* obj_owner(const MemoryDictionary* d, DicAddress object);
const char* obj_name(const MemoryDictionary* d, DicAddress object);
// The text at a name address ("" for 0).
const char* dic_text(const MemoryDictionary* d, DicAddress address);

// Copies a name of at most 31 characters into the bump area; its address, or 0 when
// the block cannot grow.
DicAddress dic_store_name(MemoryDictionary* dictionary, const char* name);
// Copies both names and links them at object offsets 4 and 12. 0 or
// kDictionaryBlockNoMemory (then neither is linked).
ResultCode store_names(MemoryDictionary* dictionary, DicAddress object, const char* owner,
                       const char* name);

// Enters the object into the ID order and, when it has a name, into the name order.
// 1, or 0 with *code: kDictionaryNoMemory (arrays could not grow or the count would
// pass 65535) or kDictionaryLoadFailed (a duplicate), both arrays unchanged.
int dd_store_ptr(MemoryDictionary* dictionary, DicAddress object, ResultCode* code);
// Single insertions with room in the array: 1, or 0 on a duplicate (nothing changed).
// The count is raised by dd_store_ptr, not here.
int insert_obj_by_ID(MemoryDictionary* dictionary, DicAddress object);
int insert_obj_by_name(MemoryDictionary* dictionary, DicAddress object);

// Removes the object of (kind, id) from both orders of activ_dic: 0 or
// kUnknownDatabaseObject. Its bytes stay in the block.
ResultCode remove_object_ptr(uint32_t kind, uint32_t id);
ResultCode remove_object_from(MemoryDictionary* dictionary, uint32_t kind, uint32_t id);
// Remove the default (kind 8) or rule (kind 16) object whose kind part is at
// `kind_part`; nothing when there is none.
void remove_dependent_default(MemoryDictionary* dictionary, DicAddress kind_part);
void remove_dependent_rule(MemoryDictionary* dictionary, DicAddress kind_part);

// The object head, or 0.
DicAddress find_obj_by_ID(MemoryDictionary* dictionary, uint32_t kind, uint32_t id);
DicAddress find_obj_by_name(MemoryDictionary* dictionary, const char* owner, const char* name);
// Binary search of a by-name column array (`array` holds `count` column addresses).
DicAddress find_column_name(const MemoryDictionary* dictionary, DicAddress array,
                            uint32_t count, const char* name);

// Sorts object addresses by (owner, name), column addresses by name.
void sort_obj_by_name(const MemoryDictionary* dictionary, DicAddress* array, uint32_t count);
void sort_cols_by_name(MemoryDictionary* dictionary, DicAddress array, uint32_t count);
// Sorts every table's by-name column array. 0, or kDictionaryLoadFailed with
// kSysColumnsError high when a table has an empty slot.
Result32 sort_columns(MemoryDictionary* dictionary);

}  // namespace qx
