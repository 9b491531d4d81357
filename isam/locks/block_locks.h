// Locks of block files through the lock manager: object locks on items (the lock
// object of block b is its offset, (b - 1) x G + 512; block 0 names the header, object
// 0) and set locks on whole files, each asked by the current transaction with the
// current waiter (isam/hooks/block_context.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

// X on the set (creation); an already held lock is 0.
ResultCode lock_set_exclusive(TransactionHandle handle, uint32_t set_id);
// S on the set (the source of a copy); an already held lock is 0.
ResultCode lock_set_shared(TransactionHandle handle, uint32_t set_id);
// S on the header object while the header is read at open. When the transaction holds a
// lock there already (or has none to hold), nothing is taken and *locked stays 0, so
// the release after the read leaves the held lock in place.
ResultCode lock_header_for_read(TransactionHandle handle, uint32_t set_id, int* locked);
void unlock_header(TransactionHandle handle, uint32_t set_id);

}  // namespace qx
