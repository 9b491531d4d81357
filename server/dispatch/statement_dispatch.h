// Statement dispatch: every queued entry passes through process_statement_queue_entry,
// which serves it at once or hands it to the process's state machine.
//
// Invariants:
//  1. A received request is checked before anything reads it: after the 8-byte
//     adjustment its image length equals the bytes received and lies in 48..66436,
//     and its code's fixed body lies inside the image; else -12823.
//  2. Kinds 80-82 run only from entries the server queued or converted; received,
//     they are answered -12457 like an unknown sub-code of code 0 and a RESIZE_RESULT
//     without a kept open-database answer.
//  3. Until a LOGIN succeeds on the connection every request but LOGIN is answered
//     -922 before prep_any_process: no transaction, table or handler runs.
//  4. Every refused request is answered and the connection receives again.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "server/statements/statement_queue.h"

namespace qx {

Result32 process_statement_queue_entry(StatementEntry* entry);
// The rest of the dispatch of a checked entry that may run now (after its wait for a
// transaction slot, slot_waits.h).
Result32 run_admitted_entry(StatementEntry* entry);

// The end of a request's fixed body for its code (48: the header alone).
uint32_t fixed_body_end(uint8_t code, uint8_t sub_code);

}  // namespace qx
