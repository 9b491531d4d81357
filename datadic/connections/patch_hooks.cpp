/*
 * Lets dictionary patches reach the connections through a table of functions. Each hook settles
 * the case of a null connection itself and passes the rest to the lookups or to opening and
 * closing.
 */
#include "datadic/connections/patch_hooks.h"

#include "datadic/connections/dictionary_lookups.h"
#include "datadic/connections/open_databases.h"
#include "datadic/memory/patch/patch_connections.h"

namespace qx::dd {

namespace {

MemoryDictionary* resolve(DictionaryConnection* connection, int32_t database) {
    OpenDatabaseEntry* entry = nullptr;
    if (connection == nullptr || dd_resolve_database(connection, &entry, nullptr, database) != kOk) {
        return nullptr;
    }
    return entry_dictionary(entry);
}

// No connection at all counts as the data server's own work.
bool on_data_server(DictionaryConnection* connection) {
    return connection == nullptr || connection->network_connection == 0;
}

// Without a connection there is nowhere to keep the login, and that is still a success.
Result32 take_login(DictionaryConnection* connection, uint8_t level, uint8_t format) {
    if (connection == nullptr) return kOk;
    connection->privilege_level = level;
    connection->format = format;
    return kOk;
}

// Passes no name, so a newly filled slot stays unnamed until an open brings one. The length is
// checked before it is narrowed to 32 bits.
Result32 install(DictionaryConnection* connection, uint8_t* answer, size_t length) {
    if (connection == nullptr || length > UINT32_MAX) return kBadServerReply;
    MemoryDictionary* installed = nullptr;
    return dd_create_memory_DB(connection, nullptr, answer, static_cast<uint32_t>(length), &installed);
}

Result32 close(DictionaryConnection* connection, int32_t database) {
    return connection == nullptr ? kUnknownDatabase : dd_close_database(connection, database);
}

}  // namespace

void install_patch_hooks() {
    DictionaryPatchConnections hooks;
    hooks.resolve_database = resolve;
    hooks.is_data_server = on_data_server;
    hooks.take_login = take_login;
    hooks.install_database = install;
    hooks.close_database = close;
    register_dictionary_patch_connections(hooks);
}

void uninstall_patch_hooks() { unregister_dictionary_patch_connections(); }

}  // namespace qx::dd
