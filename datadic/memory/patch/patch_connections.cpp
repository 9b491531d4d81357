/*
 * Stands between the patches and the connection functions: each operation first asks whether the
 * table of open databases is set up, and takes a fallback or refuses when it is not. The patches
 * therefore need no such test of their own. Lasting state stays in the connection record, the open
 * database entries and the active dictionary.
 */
#include "datadic/memory/patch/patch_connections.h"

#include "datadic/connections/connection_records.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/open_databases.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/open_dictionaries.h"

namespace qx {

namespace {

bool connections_open() { return dd::dd_connections().initialised; }

}  // namespace

MemoryDictionary* patch_resolve_database(DictionaryConnection* connection, int32_t database) {
    if (!connections_open()) {
        MemoryDictionary* dictionary = dd::find_memory_dd(database);
        if (dictionary != nullptr) activ_dic = dictionary;
        return dictionary;
    }
    dd::OpenDatabaseEntry* entry = nullptr;
    if (connection == nullptr || dd::dd_resolve_database(connection, &entry, nullptr, database) != kOk) {
        return nullptr;
    }
    return dd::entry_dictionary(entry);
}

bool patch_on_data_server(DictionaryConnection* connection) {
    // A non-null connection counts as a client's here even if its network_connection is 0, because
    // the field is not read.
    if (!connections_open()) return connection == nullptr;
    return connection == nullptr || connection->network_connection == 0;
}

Result32 patch_take_login(DictionaryConnection* connection, uint8_t level, uint8_t format) {
    if (!connections_open()) return kServerNotImplemented;
    // The null connection has no record to hold the two values, so the login succeeds without
    // storing them.
    if (connection == nullptr) return kOk;
    connection->privilege_level = level;
    connection->format = format;
    return kOk;
}

Result32 patch_install_database(DictionaryConnection* connection, uint8_t* answer,
                                size_t length) {
    if (!connections_open()) return kServerNotImplemented;
    // The length is narrowed to 32 bits below, so a larger one is refused before the cast could
    // cut it.
    if (connection == nullptr || length > UINT32_MAX) return kBadServerReply;
    MemoryDictionary* installed = nullptr;
    return dd::dd_create_memory_DB(connection, nullptr, answer, static_cast<uint32_t>(length), &installed);
}

Result32 patch_close_database(DictionaryConnection* connection, int32_t database) {
    if (!connections_open()) return kServerNotImplemented;
    return connection == nullptr ? kUnknownDatabase : dd::dd_close_database(connection, database);
}

}  // namespace qx
