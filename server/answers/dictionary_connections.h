// The dictionary connections (datadic/connections/) as the process layer reaches them:
// a process's connection, closing it, its version, table descriptions and whether a
// connection's processes have a database open. The descriptions are read (row size,
// columns, name) through datadic/memory/table_description.h.
//
// A TableDescription is the table's object head in the data server's dictionary
// block: valid until the block moves or is replaced, which raises the version of every
// connection with the database open.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct TableDescription;

// A data-server connection: network connection 0, the internal element, no user and
// privilege level 0 until a LOGIN gives them.
ResultCode connect_process_dictionary(void** dictionary_connection);
// Closes it with its databases; 0 for none.
ResultCode close_process_dictionary(void* dictionary_connection);
// Its version (0 for none): raised whenever a block of a database it has open moves or
// is replaced.
uint32_t process_dictionary_version(void* dictionary_connection);
// The table (kind 1) of a database the connection has open. 0; kDatabaseNotOpen;
// kUnknownDatabaseObject.
ResultCode process_table_description(void* dictionary_connection, int32_t database,
                                     uint32_t object, TableDescription** out);
// Whether a process of the server connection has the database open.
bool connection_database_open(uint32_t connection, int32_t database);
// Whether a process of the server connection has any database open.
bool connection_has_open_databases(uint32_t connection);

}  // namespace qx
