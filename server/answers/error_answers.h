// What the client receives for a result: registered error ids expanded into primary
// and secondary codes, no-data answers, and the protocol-log lines of errors and
// connections.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "query/process/server_process.h"

namespace qx {

// secondary << 16 | primary, registered ids expanded; `description` is filled (and
// *has_description set) when an expanded id carries one.
int32_t decode_error(int32_t result, DateTime* time, bool* has_description,
                     ErrorDescription* description);
int32_t control_error(int32_t result);

// A 24-byte answer with the type and error given (the answer is kept when large
// enough); false when not even that could be had (the process then has -12596).
bool prepare_small_answer(ServerProcess* process, uint8_t type, int32_t error);
// Type 21 with decode_error(result).
void prepare_no_data_answer(ServerProcess* process, int32_t result);
// Type 21 with the low 16 bits of the code, decoded.
void prepare_primary_error_answer(ServerProcess* process, int32_t code);
// A no-data answer with the decoded code (the error cursor is built elsewhere).
void prepare_error_answer(ServerProcess* process, int32_t result);
// State RESET_PROCESS, then send_answer.
void send_answer_to_client(ServerProcess* process);

void LogPrimaryError(int32_t code);
void LogSecondaryError(int32_t code);
void LogError(ServerProcess* process, int32_t result);
// "Connection (%ld): ..." at level 2 (registered as the transaction system's LogConnection).
void log_connection_line(ServerProcess* process);

}  // namespace qx
