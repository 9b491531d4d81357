// Files of sets a committed transaction deleted (renamed to their deletion names)
// wait here until the commit record is on disk; then they are removed, most recent
// delete first, and their folders synced. A crash drops what waits: recovery redoes
// the commit and removes them.
//
// Invariants:
// 1. A removal runs only after its commit record is on disk (the log's commit wait).
// 2. While a removal of a slot waits, lowest_pending_removal(slot) is at or before its
//    commit record: a checkpoint starts there or earlier, so recovery sees the commit.
// 3. A removal that fails crashes the manager.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

// Reads the transaction's chain of delete records from the head position through the
// slot's reader, and queues the removal of their files behind the commit record at
// commit_position. 0, or the failure (the manager crashed).
ResultCode queue_delete_removal(int log_slot, int32_t head, int32_t commit_position);
// The lowest commit position of the slot's log whose removal waits; -1 none.
int32_t lowest_pending_removal(int log_slot);
// Forgets every waiting removal (manager crash or exit).
void drop_pending_removals();

}  // namespace qx
