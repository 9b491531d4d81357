// The patches of the memory dictionary, one per statement kind, as dd_update_memory
// calls them. Each reads its whole body before changing anything (a bad body is
// kQueryStructureBad with nothing changed) and returns 0 or a code, with a secondary
// code in the high half where one is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"
#include "datadic/memory/patch/statement_body.h"

namespace qx {

struct PatchInput {
    MemoryDictionary* dictionary;   // the database's, resolved on the connection
    StatementBody body;
    const uint8_t* answer;          // additions: the new id at 24
    size_t answer_length;
    bool data_server;               // the data server's own connection
};

// Answer fields of an addition.
inline constexpr size_t kAnswerNewId = 24;     // u32
inline constexpr size_t kAnswerBaseName = 28;  // CREATE TABLE: the files' base name
inline constexpr size_t kBaseNameLength = 8;

Result32 dd_mem_add_table(PatchInput* in);
Result32 dd_mem_alter_table(PatchInput* in);
Result32 dd_mem_drop_table(PatchInput* in);
Result32 dd_mem_add_domain(PatchInput* in);
Result32 dd_mem_drop_domain(PatchInput* in);
Result32 dd_mem_add_default(PatchInput* in);
Result32 dd_mem_drop_default(PatchInput* in);
Result32 dd_mem_add_key(PatchInput* in);
Result32 dd_mem_drop_key(PatchInput* in);
Result32 dd_mem_add_index(PatchInput* in);
Result32 dd_mem_drop_index(PatchInput* in);
Result32 dd_mem_add_rule(PatchInput* in);
Result32 dd_mem_drop_rule(PatchInput* in);
Result32 dd_mem_add_view(PatchInput* in);
Result32 dd_mem_drop_view(PatchInput* in);
Result32 dd_mem_add_variable(PatchInput* in);
Result32 dd_mem_drop_variable(PatchInput* in);
Result32 dd_mem_rename_object(PatchInput* in);

// Shared steps of the patches (patch_steps.cpp).

// The name (body 4), owner name (36) and creator's user id (68) of a CREATE body.
struct CreateHead {
    char name[dic::kNameMax + 1];
    char owner[dic::kNameMax + 1];
    int32_t creator;
};
CreateHead read_create_head(StatementBody* body);
// Bytes the head's two names take in the block.
inline constexpr size_t kNamesReserve = 64;

// The new object's id from the answer; false when the answer is too short.
bool answer_new_id(const PatchInput* in, uint32_t* id);
// Allocates an object of `size` bytes with its ObjectWord, creator and names; the
// caller fills the kind part, then enters it with enter_object. Its address, or 0 when
// the block cannot grow.
DicAddress new_patch_object(PatchInput* in, uint32_t kind, uint32_t id, size_t size,
                            const CreateHead& head);
// dd_store_ptr with its code.
Result32 enter_object(MemoryDictionary* d, DicAddress object);
// Raises the u16 at `offset` of the record; kDictionaryNoMemory when it would pass
// `limit` (nothing changed).
Result32 raise_count(MemoryDictionary* d, size_t offset, uint32_t limit);
void lower_count(MemoryDictionary* d, size_t offset);
// The words of a drop body (u16 count at 4, ObjectWords from 8); false when bad.
bool drop_words(PatchInput* in, uint32_t* count, size_t* first);
// Replaces an array of `count` addresses at `field` of `owner` by a copy one entry
// longer with `last` appended. 0 or kDictionaryBlockNoMemory.
Result32 append_to_array(MemoryDictionary* d, DicAddress owner, size_t field, uint32_t count,
                         DicAddress last);
// Takes the entry `entry` out of the array at `field` of `owner` (later ones move
// down); at a count of 0 the array address is cleared. The count's u16 at count_field.
void remove_from_array(MemoryDictionary* d, DicAddress owner, size_t field, size_t count_field,
                       DicAddress entry);

}  // namespace qx
