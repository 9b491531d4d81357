// Names, columns and descriptions through a connection's open databases. An entry
// reaches its dictionary through its slot; the answers are the same on the data
// server's block, on a "mem" client's shared block and on a remote client's copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"

namespace qx::dd {

// The entry of an open database of the connection (use count out may be null); its
// dictionary becomes the active one. 0 or kDatabaseNotOpen.
ResultCode dd_resolve_database(DictionaryConnection* connection, OpenDatabaseEntry** entry,
                               int16_t* use_count, int32_t database_id);
// The ObjectWord of (owner, name). 0 or kUnknownDatabaseObject.
ResultCode dd_resolve_object(const OpenDatabaseEntry* entry, uint32_t* object_word,
                             const char* owner, const char* name);
// The number of a table's column by name: 0; no table (kind 1 only) gives
// kUnknownTable with kResolveTableMissing high, no column kUnknownColumn with
// kResolveColumnMissing high.
Result32 dd_resolve_column(const OpenDatabaseEntry* entry, int16_t* column_number,
                           uint32_t table_word, const char* column_name);
// The object head (column number 0) or a column record, in the block. A table's
// simple columns are 1 to its simple count, its compound ones 256 to 255 + its
// compound count; a view's simple columns 1 to its simple count. 0;
// kIntegrityColumnNotFound for another number; kUnknownDatabaseObject for a missing
// object or a column of an object that is neither table nor view.
ResultCode dd_describe(const OpenDatabaseEntry* entry, uint32_t object_word,
                       int16_t column_number, const uint8_t** description);
// Copies the database's name (32 bytes with its zero).
void dd_database_name(const OpenDatabaseEntry* entry, char* buffer);

// The dictionary of an entry.
MemoryDictionary* entry_dictionary(const OpenDatabaseEntry* entry);

}  // namespace qx::dd
