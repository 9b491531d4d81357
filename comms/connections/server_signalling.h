// How the data server ends and signals its clients' connections. Only connections
// that carry the server's record (NetPutInfo) are reached; the server's own side
// comes in through the registration point data_server_net.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Sends a reject record with the code (when not 0) and drops the connection
// (Drop_Connection).
void drop_connection(int32_t index, Result32 code);
// With the server's record: stores the cancel code and drops the connection.
// Without (or without a registered Drop_Connection): frees the given record
// (sql_free) and cancels the connection with the code.
void cancel_connection(int32_t index, void* info, Result32 code);
// A message record (kind 2) to one connection, or to all but the excepted one.
void inform_connection(int32_t index, const char* text);
void inform_all_connections(int32_t except, const char* text);
// A signal record (kind 4; the text begins with its length byte).
void signal_connection(int32_t index, const char* text);
void signal_all_connections(int32_t except, const char* text);

}  // namespace qx
