// The list of every ServerConnectionInfo the server made (server/connections/
// server_com.h, invariant 1): made zeroed with the session's transaction 255, freed
// with their blob lists.
#pragma once

#include "server/connections/connection_info.h"

namespace qx {

// Null when the server heap is exhausted.
ServerConnectionInfo* new_connection_record();
void free_connection_record(ServerConnectionInfo* info);
void free_all_connection_records();

}  // namespace qx
