// Collations of index keys: the 256-byte collation items of the index file and the
// collations loaded from them. A Unicode key (codes 1 and 22, and a component of code
// 1) has a CollationSequence, stored as its image and opened when loaded; any other
// text key has a collating table, whose entries 1 and 255 read as 1 and 255 once
// loaded. Loaded and given collations are 256-byte table_alloc blocks.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/blocks/block_file.h"
#include "isam/descriptors/index_description.h"
#include "values/type_word.h"

namespace qx {

// Whether the key type's collation is a CollationSequence.
bool unicode_collation(TypeWord type);

// A collating table as loaded: entries 1 and 255 map to themselves.
void fix_collating_table(uint8_t* table);
// Loads the collation item at the block: a Unicode one opened (its open's code on
// failure), a collating table with entries 1 and 255 set. A block that is not a
// 256-byte data item is -11003; no memory -11001. *collation null on failure.
ResultCode LoadColSeq(BlockFile* file, int32_t block, TypeWord type, void** collation);
// Closes (Unicode) and frees one collation; null does nothing.
void CloseColSeq(TypeWord type, void* collation);
// Closes the collations of description entries, each pointer once, clearing them.
void CloseIndSeq(IndexDescription* descriptions, int entries);
// Stores a collation as a new 256-byte item (a Unicode one as its image); its block.
ResultCode store_collation(BlockFile* file, TypeWord type, const void* collation, int32_t* block);
// A second collation equal to the first (a Unicode one opened again): for a pointer
// given for two keys, which then close theirs apart.
ResultCode copy_collation(TypeWord type, const void* collation, void** copy);

}  // namespace qx
