// Sending answers: durable commits first, then the network; the completion moves the
// process on and lets the connection receive again.
//
// Invariants:
//  1. An answer of a request that committed leaves only once the commit is on disk:
//     send_answer asks tm_wait_durable; a held answer is sent by the process's next
//     step, which does nothing else; a failed wait is answered as a no-data error.
//  2. Completions and wake-ups carry the cursor handle; one that no longer resolves
//     is ignored (the connection-level work still happens).
//  3. Rollbacks never wait.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/server_process.h"

namespace qx {

// Returns 0.
ResultCode send_answer(ServerProcess* process);
// A held answer's step: sends it (or its wait's error).
void send_held_answer(ServerProcess* process);
// The network's completion of a reply.
void send_answer_completion(uint32_t connection, uint32_t cursor_handle, ResultCode status);
// The client asks for the next page of a process in LOAD_ROWS: the page (or the last
// answer) is sent when ready, else the process loads on with the client waiting.
void resume_load_rows(ServerProcess* process);

}  // namespace qx
