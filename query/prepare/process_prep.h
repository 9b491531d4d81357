// The preparation steps a ServerProcess runs for every statement: taking the received
// statement into use (prep_any_process) and, in PREP_PROCESS, preparing it by its
// StatementCode (prep_process).
//
//   57 SELECT                       prep_select_stat
//   60 DESELECT                     nothing; -12480 when it carries no cursor
//   61, 62, 63 UPDATE/DELETE/INSERT prep_update_stat, prep_delete_stat, prep_insert_stat
//                                   (query/dml), once installed
//   other                           the installed preparation; -12457 without one
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;

using StatementPreparation = ResultCode (*)(ServerProcess* process);

// Installs the preparation of a StatementCode (null: none, -12457).
void set_statement_preparation(uint8_t code, StatementPreparation preparation);
// Installs the preparations of the statements built beside SELECT (install_dml_operators).
void install_query_operators();

// Unpacks the statement in the process's area through the registered
// unload_statement, or as a SELECT the process kept serves it (kept_queries.h; a
// failure is logged and returned, nothing else changes); clears
// the answer's length (the buffer stays for reuse), the table list and the decoded query; DO_PROCESS from now; the arena
// offset past the image; the row-locking flag exactly when the server locks rows and
// the statement asks for it; the statement counted; proc_alloc/proc_free as the
// NodeAllocator.
ResultCode prep_any_process(ServerProcess* process);

// Nothing when the process holds an error. Otherwise prepares by StatementCode; a
// failure becomes the process's error. After a successful preparation a carried
// cursor (header word 28) is deselected (for a DESELECT its result is the statement's)
// and cleared. The process moves to GET_SET_LOCKS in every case. Returns the error
// the step gave the process (0 none).
ResultCode prep_process(ServerProcess* process);

}  // namespace qx
