// The statement being prepared, as the lock choices see it, and the lock modes its
// tables are asked for.
//
// Lock modes are SetLockModes: 3 shared, 5 exclusive. A QueryObject's lock byte holds
// the first mode in bits 0-2 and the second in bits 4-6; preparation only raises them.
#pragma once

#include <cstdint>

#include "query/process/query_tables.h"

namespace qx {

struct ServerProcess;

inline constexpr uint8_t kSharedLock = 3;
inline constexpr uint8_t kExclusiveLock = 5;

struct PreparedStatement {
    ServerProcess* process;  // null: no row locks, no own transaction
    uint8_t code;            // StatementCode
    bool select_for_update;  // a SELECT that locks the rows it reads for update
    bool positioned;         // a positioned UPDATE or DELETE: stored rows pass whole
};

// Set by the statement preparations before its tree is prepared.
void set_prepared_statement(const PreparedStatement& statement);
const PreparedStatement& prepared_statement();

// At least shared; exclusive for the modified table (the database and table id of
// QueryObject 0) of an UPDATE, a DELETE or a SELECT for update; never below `mode`.
uint8_t needed_set_lock(int16_t object_index, uint8_t mode);

// Raises the first (bits 0-2) or second (bits 4-6) lock mode of a QueryObject with
// needed_set_lock.
void raise_first_lock(int16_t object_index);
void raise_second_lock(int16_t object_index);

// Whether the process of the statement works with row locks, or in a transaction of
// its own.
bool prepared_with_row_locks();
bool prepared_in_own_transaction();

}  // namespace qx
