#include "datadic/memory/patch/patch_connections.h"

#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/open_dictionaries.h"

namespace qx {

namespace {

DictionaryPatchConnections g_connections;

}  // namespace

void register_dictionary_patch_connections(const DictionaryPatchConnections& connections) {
    auto take = [](auto& kept, auto given) {
        if (given != nullptr) kept = given;
    };
    take(g_connections.resolve_database, connections.resolve_database);
    take(g_connections.is_data_server, connections.is_data_server);
    take(g_connections.take_login, connections.take_login);
    take(g_connections.install_database, connections.install_database);
    take(g_connections.close_database, connections.close_database);
}

void unregister_dictionary_patch_connections() { g_connections = {}; }

MemoryDictionary* patch_resolve_database(DictionaryConnection* connection, int32_t database) {
    if (g_connections.resolve_database != nullptr) {
        return g_connections.resolve_database(connection, database);
    }
    MemoryDictionary* dictionary = dd::find_memory_dd(database);
    if (dictionary != nullptr) activ_dic = dictionary;
    return dictionary;
}

bool patch_on_data_server(DictionaryConnection* connection) {
    if (g_connections.is_data_server != nullptr) return g_connections.is_data_server(connection);
    return connection == nullptr;
}

Result32 patch_take_login(DictionaryConnection* connection, uint8_t level, uint8_t format) {
    if (g_connections.take_login == nullptr) return kServerNotImplemented;
    return g_connections.take_login(connection, level, format);
}

Result32 patch_install_database(DictionaryConnection* connection, uint8_t* answer,
                                size_t length) {
    if (g_connections.install_database == nullptr) return kServerNotImplemented;
    return g_connections.install_database(connection, answer, length);
}

Result32 patch_close_database(DictionaryConnection* connection, int32_t database) {
    if (g_connections.close_database == nullptr) return kServerNotImplemented;
    return g_connections.close_database(connection, database);
}

}  // namespace qx
