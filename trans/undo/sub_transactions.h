// Sub-transactions: save points inside a transaction. A save point remembers the
// transaction's last log position; rolling back to it puts the deferred images back
// and compensates every logged record after it through the normal recoverable
// operations, so the compensation is itself logged and recoverable.
//
// Invariants:
// 1. The stack holds levels in rising order from the bottom; a level ends when it or
//    a level below it is committed or rolled back.
// 2. A save point's position covers every change before it: the deferred images are
//    logged before the save point is pushed.
// 3. Rolling back a level that is not on the stack changes nothing (-12840).
// 4. A compensation that fails rolls the whole transaction back with its code; a save
//    point is never left half undone.
//
//   tm_begin_sub --push--> [level n] --tm_commit_sub(n)--> popped, changes kept
//                              `--tm_rollback_sub(n)--> popped, changes compensated
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct SavePoint {
    SavePoint* below;
    uint16_t level;
    int32_t position;  // the transaction's last record then; 0 when it had written none
};

ResultCode tm_begin_sub(TransactionHandle handle, uint16_t* level);
ResultCode tm_commit_sub(TransactionHandle handle, uint16_t level);
ResultCode tm_rollback_sub(TransactionHandle handle, uint16_t level);
// Compensates the transaction's records after the save point's position, walking back
// from its last record; 1, or 0 with the manager's error.
int undo_sub_transaction(TransactionHandle handle, int log_slot, int32_t last_position,
                         int32_t save_position);
// Gives every save point of the transaction back to the pool (freeing a slot).
void free_save_points(TransactionSlot* t);

}  // namespace qx
