// OPEN TABLE: the table's files locked for the connection's transaction by a command
// program, or, FOR IMPORT, the table's files replaced by copies that the transaction
// fills without logging (the originals deleted at commit, back in place at rollback).
//
// Invariants:
//  1. Nothing is locked without a user transaction or for an unknown mode.
//  2. The locks belong to the connection's transaction: they are held until its
//     COMMIT or ROLLBACK.
//  3. An answered COMMIT after IMPORT covers the rows written into the copies: their
//     pages are written and synced before the commit record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/base/statement_header.h"

namespace qx {

struct ServerProcess;

// The OPEN_TABLE body from byte 48: database id, table word, shared and access mode.
namespace open_table_body {
inline constexpr size_t kDatabase = statement_header::kBody;
inline constexpr size_t kTable = statement_header::kBody + 4;
inline constexpr size_t kSharing = statement_header::kBody + 9;
inline constexpr size_t kAccess = statement_header::kBody + 10;
inline constexpr size_t kEnd = kAccess + 1;
}  // namespace open_table_body

inline constexpr uint8_t kSharingShared = 2;  // SHARED or PROTECTED
inline constexpr uint8_t kSharingExclusive = 3;
inline constexpr uint8_t kAccessReadOnly = 1;
inline constexpr uint8_t kAccessUpdate = 2;
inline constexpr uint8_t kAccessImport = 3;

// The set-lock mode of a shared and access mode: 5 for EXCLUSIVE, UPDATE or IMPORT,
// else 3 for SHARED or READONLY; 0 for any other combination.
uint8_t open_table_lock_mode(uint8_t sharing, uint8_t access);

// Refusal of the request before anything is built: 0 or the code answered. The
// database must be open on the connection (-12851) and the object one of its tables
// (-12237); a system table takes only a shared lock below SA (-552 with -12071); a
// client's user needs SELECT to read, INSERT, UPDATE or DELETE to change rows, and
// to be the creator or a DBA for an exclusive lock.
Result32 open_table_access(ServerProcess* process, int32_t database, uint32_t table,
                           uint8_t lock_mode);

// OPEN_TABLE (statement code 31): answered 0 at once without a transaction or for an
// unknown mode; otherwise the program started (it answers when it ends) or the
// failure answered. Always 0.
ResultCode do_open_table(ServerProcess* process);

}  // namespace qx
