// COMMIT, ROLLBACK and BEGIN: the statement names a connection (FOR dbms) or takes the
// process's current one and sends it a small token-list record.
//
// Rules:
// 1. COMMIT and ROLLBACK send their 51-byte record (answer size 152) and clear the
//    connection's open-transaction flag only when the send succeeded; a failed send
//    leaves the flag as it was.
// 2. BEGIN does nothing while the flag is set; otherwise it sets the flag, sends its
//    52-byte record with the connection's abort-time cap preset, and clears the flag
//    again when the send fails.
// 3. An unknown DBMS name is -10200; no connection -12152.
#pragma once

#include <cstdint>

namespace qx::vm {

intptr_t commit_stat(const char* text);
intptr_t rollback_stat(const char* text);
intptr_t begin_stat(const char* text);
// The shared body: the keyword, optionally WORK, TRANS or TRANSACTION, optionally FOR,
// optionally a DBMS name. Always 0 (the op goes on).
intptr_t end_transaction(uint8_t code, uint8_t reserved_word);

}  // namespace qx::vm
