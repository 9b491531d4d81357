// What a failed dictionary statement leaves: the statement's rows and files go with
// the rollback of its transaction; when the memory dictionary had already been given
// the statement (its patch failed half-way, or the commit failed after it), the data
// server's block of the database is rebuilt from the rolled-back tables.
//
// 1. The rebuilt block is installed over the slot as a re-installed block is: the
//    holder stays, every entry is re-pointed and the version of each connection with
//    the database open rises, so "mem" clients see it and drop what they kept.
// 2. A rebuild that fails is logged at level 1; the stale block stays until the
//    database's last user closes it (the next OPEN loads it anew).
// 3. The caller provides a transaction the tables are read in, after the rollback.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

// Invariants 1 and 2. 0 or the rebuild's code (logged).
Result32 dd_restore_dictionary(int32_t database);

}  // namespace qx::dd
