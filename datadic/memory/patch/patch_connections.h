// What the patches ask of the dictionary connections (datadic/connections/): a
// connection's database, whether it is the data server's own, the login's level and
// format, and installing and closing databases.
//
// While no connection is open (the table of open databases not set up) a database's
// dictionary is the one find_memory_dd answers, the null connection is the data
// server's own and any other a client's, and the login, OPEN DATABASE and CLOSE
// DATABASE answers are refused with kServerNotImplemented.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {

struct DictionaryConnection;

// The dictionary of the database open on the connection (and now the active one), or
// null when it is not open.
MemoryDictionary* patch_resolve_database(DictionaryConnection* connection, int32_t database);
// True for the data server's own connection (no network connection).
bool patch_on_data_server(DictionaryConnection* connection);
// Login: the privilege level (answer byte 26) and the format byte (21).
Result32 patch_take_login(DictionaryConnection* connection, uint8_t level, uint8_t format);
// OPEN DATABASE: installs the received block of the answer.
Result32 patch_install_database(DictionaryConnection* connection, uint8_t* answer,
                                size_t length);
// CLOSE DATABASE: the database of the statement's body.
Result32 patch_close_database(DictionaryConnection* connection, int32_t database);

}  // namespace qx
