// What the patches ask of the dictionary connections (datadic/connections/), which are
// reached through this registration until they call dd_update_memory themselves.
//
// Defaults until registered: a database's dictionary is the one find_memory_dd
// answers; the null connection is the data server's own, any other a client's; the
// login, OPEN DATABASE and CLOSE DATABASE answers are refused with
// kServerNotImplemented.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {

struct DictionaryConnection;

struct DictionaryPatchConnections {
    // The dictionary of the database open on the connection (and now the active
    // one), or null when it is not open.
    MemoryDictionary* (*resolve_database)(DictionaryConnection* connection,
                                          int32_t database) = nullptr;
    // True for the data server's own connection (no network connection).
    bool (*is_data_server)(DictionaryConnection* connection) = nullptr;
    // Login: the privilege level (answer byte 26) and the format byte (21).
    Result32 (*take_login)(DictionaryConnection* connection, uint8_t level,
                           uint8_t format) = nullptr;
    // OPEN DATABASE: installs the received block of the answer.
    Result32 (*install_database)(DictionaryConnection* connection, uint8_t* answer,
                                 size_t length) = nullptr;
    // CLOSE DATABASE: the database of the statement's body.
    Result32 (*close_database)(DictionaryConnection* connection, int32_t database) = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores them all.
void register_dictionary_patch_connections(const DictionaryPatchConnections& connections);
void unregister_dictionary_patch_connections();

// The registered members, or their defaults.
MemoryDictionary* patch_resolve_database(DictionaryConnection* connection, int32_t database);
bool patch_on_data_server(DictionaryConnection* connection);
Result32 patch_take_login(DictionaryConnection* connection, uint8_t level, uint8_t format);
Result32 patch_install_database(DictionaryConnection* connection, uint8_t* answer,
                                size_t length);
Result32 patch_close_database(DictionaryConnection* connection, int32_t database);

}  // namespace qx
