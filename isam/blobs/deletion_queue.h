// The deferred-deletion queue of temporary blob files. A blob is queued when it is
// made (transaction 255: it goes unless a row takes it meanwhile) and when a row
// deletion turns it back into ".tmp" (its transaction: it goes once that has ended).
// Entries are taken from the front, one per step, when the front entry is older than
// kBlobTimeout; an entry of a live transaction goes to the back with a new tick.
//
// A step (delete_next) on the front entry E:
//   live transaction        -> E queued again at the back with the current tick
//   ended, a later entry    -> E dropped, nothing deleted (store invariant 4: the
//   names the same blob        blob was renamed again by a later deletion)
//   ended, database 0       -> E dropped, nothing deleted
//   ended otherwise         -> the log made durable, the ".tmp" file deleted
//                              (a missing file is no error), E dropped
// then E leaves its page (an emptied page is freed) and the queue tick becomes the
// next entry's tick, 0 when the queue is empty.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/memory/page_store.h"
#include "trans/manager/transaction_manager.h"
#include "values/blob_reference.h"

namespace qx {

inline constexpr uint32_t kBlobTimeout = 7200000;  // ms an entry waits

// The queue's globals: first and last page (0 none), entries, and the tick of the
// front entry (0 when empty).
struct BlobQueue {
    VirtualMemoryHandle first;
    VirtualMemoryHandle last;
    int32_t count;
    uint32_t tick;
};
extern BlobQueue blob_queue;

// Appends {transaction, reference, database, current tick (1 for 0)}; a page-store
// failure is VM_Error() folded into a code.
ResultCode delete_this_later(TransactionHandle transaction, const BlobReference* reference,
                             int32_t database);
// One step on the front entry (above); 0 or the failure. An empty queue is 0.
ResultCode delete_next();
// Frees every page; the queue is empty afterwards.
void free_blob_queue();

}  // namespace qx
