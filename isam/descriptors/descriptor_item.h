// The descriptor item of an index file (table_format.h): writing the table's
// descriptors into it and loading them from it.
//
// Rules:
// 1. A loaded item is untrusted: the header's index count (at most 50) and node size
//    (568 to 65526) are checked before anything is allocated (-11703, registered
//    against the index file), and every entry before it is used: entries inside 445,
//    kinds, component counts and types, keys inside the record and components inside
//    record and key, collation blocks that are 256-byte data items (-11003). Offsets
//    are refused, never clamped: a clamped offset still reads past the record.
// 2. Writing checks the same (the collation blocks by reading them), so that every
//    item written loads again; a write never uses entry 446.
// 3. A failure of loading frees nothing itself: the descriptors loaded so far stay in
//    the table for the caller's FreeIndDesc.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"

namespace qx {

// Writes the table's index_count descriptors: collations without a block are stored
// as new items first; fresh makes a new item (its block into descriptor_block), else
// the item at descriptor_block is rewritten in place. -11003 beyond 445 entries.
ResultCode write_descriptors(IsamTable* table, bool fresh);
// Rewrites the descriptor item and then the index header: number of indexes, every
// root (-1 beyond the count), the item's block and word 364.
ResultCode BTidxnew(IsamTable* table);
// Takes the index header's table fields into the table and loads the descriptor item
// with every key buffer and collation. A failure to read or use the item logs
// " Failed to load index data in '%s', error = %d (%d)\n" at level 2 (the index file's
// name, the primary and secondary code) and leaves index_count 0.
ResultCode LoadIndDesc(IsamTable* table, const uint8_t* index_header, const char* index_name);

}  // namespace qx
