// The answer of a process: its size, the statement's step that fills it (set_answer),
// and result pages loaded row by row from the top Selection (load_rows).
//
// Invariants:
//  1. Sizes are computed in 64 bits and an answer is never below 24 bytes.
//  2. A page row is written only when row_offset + max_row_size fits the answer; a
//     page holds at most 0xFFFF rows (the u16 count).
//  3. A page carries the last-page mark, and loses its cursor handle, only when end
//     of data was seen while loading it.
//  4. Every byte of an answer below its length reads as on an answer zeroed when made:
//     a page answer's bytes are cleared before a row can reach them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/server_process.h"

namespace qx {

// Run statuses (set_answer) and load statuses (load_rows).
inline constexpr int32_t kRunError = -1;
inline constexpr int32_t kRunIdle = 0;
inline constexpr int32_t kRunContinue = 1;
inline constexpr int32_t kRunLockWait = 2;
inline constexpr int32_t kRunLoadRows = 3;
inline constexpr int32_t kRunFinished = 4;

inline constexpr int32_t kLoadError = -1;
inline constexpr int32_t kLoadNone = 0;
inline constexpr int32_t kLoadSliceUsed = 1;
inline constexpr int32_t kLoadRoom = 2;
inline constexpr int32_t kLoadFull = 3;
inline constexpr int32_t kLoadEnd = 4;

// Keeps the answer when at least `size` bytes, else a zeroed one of that size. On no
// memory: error -12596, a 24-byte answer, false. A `page` answer (a SELECT's) is
// cleared beyond its header only as rows reach into it (zero_answer_to); every byte
// sent, and every byte of a kept answer, reads as on a zeroed answer.
bool new_answer(ServerProcess* process, size_t size, bool page = false);
// Clears a page answer's bytes not yet cleared or written up to `end`.
void zero_answer_to(ServerProcess* process, size_t end);
// The answer size by StatementCode.
size_t answer_size_for(ServerProcess* process);
bool alloc_answer(ServerProcess* process);
size_t max_row_size(ServerProcess* process);

// Executes or continues the statement's step; sets the run status. Returns the step's
// result.
ResultCode set_answer(ServerProcess* process);
// The second half of set_answer: a statement step's result as the run status and the
// answer (-12892 continue, -12890 lock wait, 0 or -12893 finished with the statement's
// answer type, else an error answer). The step's result.
ResultCode answer_step_result(ServerProcess* process, ResultCode result);
// Fetches rows into the page; sets load and run status.
void load_rows(ServerProcess* process);
// A page answer's length is its row pointer.
void set_page_answer_size(ServerProcess* process);
// Empties the page for the next rows (the answer has left).
void start_new_page(ServerProcess* process);

}  // namespace qx
