// Opening and closing dictionary connections, and what every other file of this
// folder asks of them.
//
// The first connection opened sets up the shared table of open databases
// (max_open_databases entries, setting 322, default 20); closing the last frees it
// with every element.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"

namespace qx::dd {

// A connection in state 1 on the element of (server name, zone name), made when there
// is none. The data server's own connections pass network connection 0, the internal
// names, format 1, user "System" and level 1. 0 or kDictionaryBlockNoMemory.
ResultCode dd_open_connection(DictionaryConnection** out, uint32_t network_connection,
                              const char* server_name, const char* zone_name, uint8_t format,
                              const char* user_name, int16_t privilege_level);
// Frees the answer buffer, closes every database the connection has open and frees it.
ResultCode dd_close_connection(DictionaryConnection* connection);
// Raised whenever a block the connection uses moves or is replaced.
int32_t dd_connection_version(const DictionaryConnection* connection);

// Sets the size of the table of open databases before the first connection opens;
// 0 reads the setting again.
void set_max_open_databases(int count);

// A client of the internal element: it shares the data server's blocks.
bool is_mem_connection(const DictionaryConnection* connection);
// The element of the in-process data server, or null before any connection named it.
DataServerElement* internal_element();
// The database list item of `connection` whose entry's slot has the database, or null.
DatabaseListItem* find_database_item(DictionaryConnection* connection, int32_t database_id);
// Raises the version of every connection that has a database of `slot` open.
void raise_versions(const DataServerSlot* slot);
// What find_memory_dd answers first while connections are open: the database as the
// connection being worked on has it open (a remote client's copy), else the data
// server's block; null when neither has it.
MemoryDictionary* find_open_dictionary(int32_t database);

}  // namespace qx::dd
