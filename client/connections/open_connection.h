// Opening and closing DBMS connections of the running session.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {
struct DalProcess;
struct DbmsConnection;
}

namespace qx::client {

// Opens and logs in (initial: 1 for the session's first connection). The server's
// option string (the caller frees it with free_memory), or null with *error (0 when a
// connection of that name is open already: nothing done) and its class.
char* open_connection(const char* user, const char* password, int initial, const char* dbms,
                      const char* options, Result32* error, int16_t* error_class);
// The registered form: 0 or the code with its class; the option string is dropped.
int16_t open_session_connection(const char* user, const char* password, const char* server,
                                const char* options, int16_t* error_class);

// The dictionary link's server and zone of an own-brand connection: the internal
// texts over "mem", else the peer's identity cut at " on ", " at " or " in " (each at
// most 32), else the DBMS name and the reply's server name.
void link_names(const char* identity, bool internal, const char* dbms, const char* reply_server,
                char* server, char* zone);

// Closes the connection (network, request in flight, link, aliases, cursors) and frees
// it; the list head becomes current when it was.
void close_connection_internal(DalProcess* process, DbmsConnection* connection);
// Closes the current connection until none is left; the session's client record goes.
void close_all_connections();

}  // namespace qx::client
