// The administrative statements: a token list of StatementCode 0, sub-code 1, parsed
// token by token and carried out (databases, backup and restore, the SERVER and
// TRANSACTION words, ADD, ALTER and REMOVE).
//
// 1. The body passes valid_token_list before any token is read (else -12823).
// 2. The first error stored is the one answered; a statement is answered once: by the
//    operation that answers itself, else by a result answer.
// 3. The process that was current before is current again on every return.
#pragma once

#include <cstddef>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;

// Memory from the process's arena (zeroed); the process becomes the current one.
// Null with *error -12596 when the arena has none.
void* pallocate(ServerProcess* process, size_t size, Result32* error);

// Runs the process's statement and answers it; 0.
ResultCode do_statement(ServerProcess* process);
// The SERVER (form 0) or TRANSACTION (form 1) words, the keyword passed.
void do_server_stat(ServerProcess* process, int form);

}  // namespace qx
