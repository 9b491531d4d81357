// What the client receives for a result: registered error ids expanded into primary
// and secondary codes, no-data answers, and the protocol-log lines of errors and
// connections.
#pragma once

#include <concepts>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "query/process/server_process.h"
#include "server/answers/statement_result.h"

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
// A statement's failure: when the decoded result describes a failed file operation
// (a registered device error), an error answer (type 2) naming the file by its path
// and the host's error by its catalogue text, so the client's message shows them
// beside the codes; otherwise, or when the client's answer size is too small,
// prepare_no_data_answer.
void prepare_failure_answer(ServerProcess* process, Result32 result);
// Type 21 with the low 16 bits of the result, decoded.
void prepare_primary_error_answer(ServerProcess* process, Result32 result);
// The error cursor "$errorcursor" with one row when the decoded result has a
// description (its header error the decoded code), else a no-data answer with the
// decoded result. The process's error is left as it was.
void prepare_error_answer(ServerProcess* process, Result32 result);
// An error answer (type 2) carrying the result, `name` as its first text and `second`
// (when not null or empty) as its second; false (nothing changed) when the client's
// answer size is too small or memory short.
bool prepare_named_error_answer(ServerProcess* process, Result32 result, const char* name,
                                const char* second = nullptr);
// The error cursor named `name` ("$errorcursor" when null; cut to 31 bytes) with one
// row for each non-zero result, in the order given; when the client's answer size
// (request word 24) is below 488 + 336 n or the answer cannot be had, a 24-byte
// type-21 answer with the decoded `a`. Clears the process's error first.
void prepare_error_desc_answer(ServerProcess* process, const char* name, Result32 a, Result32 b,
                               Result32 c);
// Fills one 336-byte row of the error cursor for the result and returns the row
// after it; a zero result leaves the row untouched and returns it.
uint8_t* set_error_row(Result32 result, uint8_t* row);
// A result answer (type 1) of the client's answer size when that is 24 to 99 bytes
// (1 to 23 give 24), else 100, with the record's result decoded as its error; a
// no-data answer with the process's error when it cannot be had.
void prepare_result_answer(ServerProcess* process, const StatementResult* record);
// prepare_result_answer, then send_answer_to_client.
void send_result_to_client(ServerProcess* process, const StatementResult* record);
template <NotResult32 T>
bool prepare_small_answer(ServerProcess*, uint8_t, T) = delete;
template <NotResult32 T>
void prepare_no_data_answer(ServerProcess*, T) = delete;
template <NotResult32 T>
void prepare_primary_error_answer(ServerProcess*, T) = delete;
template <NotResult32 T>
void prepare_error_answer(ServerProcess*, T) = delete;
template <NotResult32 T>
bool prepare_named_error_answer(ServerProcess*, T, const char*, const char* = nullptr) = delete;
template <std::integral A, std::integral B, std::integral C>
    requires(NotResult32<A> || NotResult32<B> || NotResult32<C>)
void prepare_error_desc_answer(ServerProcess*, const char*, A, B, C) = delete;
template <NotResult32 T>
uint8_t* set_error_row(T, uint8_t*) = delete;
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
