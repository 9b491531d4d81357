/*
 * Bridges the process layer to the data dictionary: the untyped handle kept in a process is cast
 * back to a dictionary connection and handed to the dd functions. A handle begins in
 * connect_process_dictionary and ends in close_process_dictionary; in between, its version and
 * table descriptions are read through it. The two connection-wide questions walk the process table
 * instead, because several processes may belong to one client connection, each with its own
 * handle.
 */
#include "server/answers/dictionary_connections.h"

#include "datadic/connections/dictionary_connection.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/table_description.h"
#include "query/process/server_process.h"
#include "server/core/server_global.h"
#include "server/processes/process_table.h"

namespace qx {

namespace {

DictionaryConnection* connection_of(void* dictionary_connection) {
    return static_cast<DictionaryConnection*>(dictionary_connection);
}

}  // namespace

ResultCode close_process_dictionary(void* dictionary_connection) {
    return dd::dd_close_connection(connection_of(dictionary_connection));
}

uint32_t process_dictionary_version(void* dictionary_connection) {
    if (dictionary_connection == nullptr) return 0;
    return static_cast<uint32_t>(dd::dd_connection_version(connection_of(dictionary_connection)));
}

// The handle is stored whatever the code says, so after a failure the caller holds what
// dd_open_connection left, null included.
ResultCode connect_process_dictionary(void** dictionary_connection) {
    DictionaryConnection* c = nullptr;
    // Nobody until a LOGIN names the user and gives the level.
    ResultCode code = dd::dd_open_connection(&c, 0, dd::kInternalServerName,
                                             dd::kInternalZoneName, 1, "", 0);
    // It works for a client connection: the databases it opens carry that user's rights.
    if (c != nullptr) c->client_rights = true;
    *dictionary_connection = c;
    return code;
}

// *out is cleared before the first check, so it is null after every failure.
ResultCode process_table_description(void* dictionary_connection, int32_t database,
                                     uint32_t object, TableDescription** out) {
    *out = nullptr;
    dd::OpenDatabaseEntry* entry = nullptr;
    if (dictionary_connection == nullptr) return kDatabaseNotOpen;
    ResultCode code = dd::dd_resolve_database(connection_of(dictionary_connection), &entry,
                                              nullptr, database);
    if (code != kOk) return code;
    // Tested after the database is resolved: a wrong kind of object in a database that cannot be
    // resolved reports the database's error.
    if (dic::word_kind(object) != dic::kKindTable) return kUnknownDatabaseObject;
    const uint8_t* head = nullptr;
    code = dd::dd_describe(entry, object, 0, &head);
    if (code != kOk) return code;
    *out = reinterpret_cast<TableDescription*>(const_cast<uint8_t*>(head));
    // Its row size, columns and name are read by the dictionary's table descriptions.
    dd::remember_described_database(database);
    return kOk;
}

// Empty slots, other connections' processes and processes without a dictionary connection are
// passed over; the first one with a database open ends the scan.
bool connection_has_open_databases(uint32_t connection) {
    for (int32_t slot = 0; slot < server_global.process_capacity; ++slot) {
        const ServerProcess* process = list_index(slot);
        if (process == nullptr || process->connection != connection || process->dictionary_connection == nullptr) {
            continue;
        }
        if (connection_of(process->dictionary_connection)->database_count > 0) return true;
    }
    return false;
}

bool connection_database_open(uint32_t connection, int32_t database) {
    for (int32_t slot = 0; slot < server_global.process_capacity; ++slot) {
        const ServerProcess* process = list_index(slot);
        if (process == nullptr || process->connection != connection ||
            process->dictionary_connection == nullptr) {
            continue;
        }
        // One process holding the database is enough; the others are not asked.
        if (dd::find_database_item(connection_of(process->dictionary_connection), database) != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace qx
