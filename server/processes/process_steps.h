// The state machine of a process: one step per call of do_process.
//
//   EMPTY   COLLECT_TABLES -> OPEN_TABLES -(-12890: wait)-> PREP_PROCESS ->
//           GET_SET_LOCKS -(-12890: wait)-> DO_PROCESS
//   DO_PROCESS: run 1 queue again | 0, 2 end | 3 LOAD_ROWS via background_process
//               | -1, 4 finish -> END_USER_TRANS -> RESET_PROCESS + send_answer
//   LOAD_ROWS:  load, send pages; end or error -> KILL_PROCESS after the last answer
//   RESET_PROCESS, KILL_PROCESS, DROP_CONNECTION: close, then reset / kill /
//           drop the connection's dictionary work, restart the connection and kill
//
// Invariants:
//  1. A process is invalid when its tag is not the server's or its serial exceeds the
//     server's counter: it is logged and never touched (-12852).
//  2. A process waiting for a lock is off the run queue; server_process_signal puts it
//     back (by cursor handle; a handle that no longer resolves is logged and ignored).
//  3. A killed process is never touched again in the step that killed it.
//  4. A step whose answer is held for durability does nothing but send it.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/server_process.h"

namespace qx {

Result32 do_process(ServerProcess* process);
Result32 background_process(ServerProcess* process);
// The transaction system's wake-up: data is the cursor handle.
void server_process_signal(void* data, ResultCode code);

// DESELECT of a checked cursor: KILL_PROCESS without further answers, queued.
void pro_deselect(ServerProcess* process);
// The process a cursor handle of a request may name: a live process of the same
// connection other than the requester (NEXT_PAGE: one in LOAD_ROWS), else null.
ServerProcess* cursor_of_connection(const ServerProcess* requester, uint32_t handle,
                                    bool next_page);
// A cursor a statement carries: deselected when it names a live process of the
// requester's connection other than the requester, else kBadCursorId and nothing moves.
ResultCode deselect_carried(ServerProcess* requester, uint32_t cursor);

// Ticks of the process's finished steps, plus those of its running step so far.
int32_t process_ticks_so_far(const ServerProcess* process);

}  // namespace qx
