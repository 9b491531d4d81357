// What the client receives for a result: registered error ids expanded into primary
// and secondary codes, no-data answers, and the protocol-log lines of errors and
// connections.
#pragma once

#include <concepts>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "query/process/server_process.h"

namespace qx {

// An integer other than a 32-bit result. The functions below take only a Result32
// (make_result): a bare 16-bit code would arrive sign-extended, -922 as 0xFFFFFC66,
// and read as secondary -1; their overloads for any other integer are deleted.
template <typename T>
concept NotResult32 = std::integral<T> && !std::same_as<T, Result32>;

// secondary << 16 | primary, registered ids expanded; `description` is filled (and
// *has_description set) when an expanded id carries one.
int32_t decode_error(Result32 result, DateTime* time, bool* has_description,
                     ErrorDescription* description);
int32_t control_error(Result32 result);
template <NotResult32 T>
int32_t decode_error(T, DateTime*, bool*, ErrorDescription*) = delete;
template <NotResult32 T>
int32_t control_error(T) = delete;

// A 24-byte answer with the type and the error word given (the answer is kept when
// large enough); false when not even that could be had (the process then has -12596).
bool prepare_small_answer(ServerProcess* process, uint8_t type, Result32 error);
// Type 21 with decode_error(result).
void prepare_no_data_answer(ServerProcess* process, Result32 result);
// Type 21 with the low 16 bits of the result, decoded.
void prepare_primary_error_answer(ServerProcess* process, Result32 result);
// A no-data answer with the decoded result (the error cursor is built elsewhere).
void prepare_error_answer(ServerProcess* process, Result32 result);
template <NotResult32 T>
bool prepare_small_answer(ServerProcess*, uint8_t, T) = delete;
template <NotResult32 T>
void prepare_no_data_answer(ServerProcess*, T) = delete;
template <NotResult32 T>
void prepare_primary_error_answer(ServerProcess*, T) = delete;
template <NotResult32 T>
void prepare_error_answer(ServerProcess*, T) = delete;
// State RESET_PROCESS, then send_answer.
void send_answer_to_client(ServerProcess* process);

void LogPrimaryError(int32_t code);
void LogSecondaryError(int32_t code);
void LogError(ServerProcess* process, Result32 result);
template <NotResult32 T>
void LogError(ServerProcess*, T) = delete;
// "Connection (%ld): ..." at level 2 (registered as the transaction system's LogConnection).
void log_connection_line(ServerProcess* process);

}  // namespace qx
