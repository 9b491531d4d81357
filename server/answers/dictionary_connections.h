// The dictionary connections (datadic/connections/) as the process layer reaches them:
// a process's connection, its version, table descriptions and whether a connection's
// processes have a database open. `install_dictionary_connections` enters them as the
// bridge entries `pro_connect_data_dict`, `dd_close_connection`,
// `dd_connection_version`, `get_table_description`, `table_row_length`,
// `table_column_count`, `table_name` and `database_open`; the data server's start
// calls it.
//
// A TableDescription is the table's object head in the data server's dictionary
// block: valid until the block moves or is replaced, which raises the version of every
// connection with the database open.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct TableDescription;

// A data-server connection: network connection 0, the internal element, "System",
// privilege level 1.
ResultCode connect_process_dictionary(void** dictionary_connection);
// The table (kind 1) of a database the connection has open. 0; kDatabaseNotOpen;
// kUnknownDatabaseObject.
ResultCode process_table_description(void* dictionary_connection, int32_t database,
                                     uint32_t object, TableDescription** out);
// Row size (the statistics entry's), columns (simple and compound) and name of a
// description; 0, 0 and "" when its dictionary is no longer open.
int32_t description_row_length(const TableDescription* description);
int32_t description_column_count(const TableDescription* description);
const char* description_name(const TableDescription* description);
// Whether a process of the server connection has the database open.
bool connection_database_open(uint32_t connection, int32_t database);

void install_dictionary_connections();

}  // namespace qx
