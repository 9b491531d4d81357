// Opening, installing and closing databases on a dictionary connection, and the data
// server's side of OPEN DATABASE.
//
// 1. Installing takes a received OPEN DATABASE answer (checked whole before use):
//    a "mem" client drops it and shares the slot's block; the data server's own
//    connection keeps its copy with the statistics; a remote client keeps a copy with
//    the fields only the data server fills cleared.
// 2. A copy installed over a slot that holds another block takes over its use count
//    (and on the data server its statistics), re-points every entry and raises the
//    version of every connection with the database open.
// 3. A failed install leaves the connection, the slots and the entries as they were and
//    keeps nothing of the answer.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"

namespace qx::dd {

// Installs a received OPEN DATABASE answer of `length` bytes on `connection`. 0 with
// *installed the block the caller may read (the slot's); kBadServerReply,
// kOpenDatabasesExhausted (nothing changed), kTooManyOpenDatabases (no slot),
// kDictionaryBlockNoMemory or kDictionaryNoMemory.
Result32 dd_create_memory_DB(DictionaryConnection* connection, const char* database_name,
                             const uint8_t* answer, uint32_t length,
                             MemoryDictionary** installed);
// Composes the block as for an answer and installs it on a data-server connection.
Result32 dd_open_database(DictionaryConnection* connection, const char* name,
                          int32_t database_id);
// 0 or kUnknownDatabase.
ResultCode dd_close_database(DictionaryConnection* connection, int32_t database_id);

// Frees a dictionary with what the data server keeps for it (the uses of its system
// tables, its sequences); an empty one does nothing.
void free_dictionary(MemoryDictionary* d);
// The data server's block of the database, or null.
MemoryDictionary* get_database(int32_t database_id);
// The OPEN DATABASE answer (without privilege list): composed from the data server's
// block, else from a fresh load, whose statistics area and sequences go to *built
// (empty otherwise; the caller keeps or frees it). *answer is freed with
// dic_memory_free. 0, kDictionaryNoMemory, or the load's code.
Result32 get_memory_dictionary(uint8_t** answer, uint32_t* length, const char* name,
                               int32_t database_id, MemoryDictionary* built);

// Rebuilds the data server's block of the database from its tables and installs it
// over the slot as a re-installed block is (invariant 2): the holder stays, entries
// are re-pointed, versions raised. The caller provides the transaction the tables
// are read in. 0 (also when the data server holds no block of it) or the load's or
// install's code, the slot then as it was.
Result32 dd_reload_database(int32_t database_id);

// Called by the memory dictionary when a block moved: re-points the slots and entries
// of the block and raises the versions (nothing while no connection is open).
void on_dictionary_moved(MemoryDictionary* dictionary);

}  // namespace qx::dd
