// One row inserted or deleted, at table level or in the second transaction (invariant
// 2 of dml.h), and the reads and header checks of the stored rows they change.
#include <algorithm>
#include <cstring>

#include "common/base/codes.h"
#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "isam/blocks/block_format.h"
#include "isam/errors/isam_errors.h"
#include "isam/hooks/block_context.h"
#include "isam/rows/row_operations.h"
#include "query/dml/dml.h"
#include "query/process/server_process.h"
#include "trans/locks/lock_manager.h"
#include "trans/logical/logical_log.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr ObjectLockMode kX = ObjectLockMode::ExclusiveLock;

// Picks up the error of the isam call that just failed. If none is pending, kServerNotImplemented
// stands in, so that a caller who saw a failure can never pass on 0 as success.
ResultCode isam_failure() {
    uint16_t function = 0;
    ResultCode error = 0;
    IsErrReq(&function, &error);
    return error != 0 ? error : kServerNotImplemented;
}

// IsNew's failure; a unique index's refusal is kept for the answer to name the index.
ResultCode insert_failure(ServerProcess* process) {
    const ResultCode code = isam_failure();
    const DmlState* state = dml_state(process);
    // Only a duplicate key with a known index and target fills refused_index; for other failures
    // it keeps the value it had.
    if (code == kDuplicateKey && isam_error_state.refusing_index >= 0 && state != nullptr && state->target != nullptr) {
        process->refused_index = {state->target->database, state->target->object, isam_error_state.refusing_index};
    }
    return code;
}

// Record numbers count granules from 1, after the file header. With a granule of 8, record 3 lies
// at 2 * 8 + kHeaderSize. The sum is made in 32 bits, so the record must already be known to fit;
// delete_data has that from read_item_head.
uint32_t record_object(const BlockFile* file, int32_t record) {
    return static_cast<uint32_t>(record - 1) * file->granule + blkfmt::kHeaderSize;
}

// The header of a live data item at the record: its own offset and type 10, else
// -11705 registered against the file at the header (offset, 8 bytes).
ResultCode read_item_head(BlockFile* file, int32_t record, uint8_t* head) {
    // Must come before the subtraction below: record 0 would turn into 0xFFFFFFFF granules.
    if (record < 2) return kNoRecordRead;
    const uint64_t offset = uint64_t{static_cast<uint32_t>(record - 1)} * file->granule + blkfmt::kHeaderSize;
    // The offset is computed in 64 bits so that a large record number shows here as too big,
    // instead of wrapping to a low offset when it is narrowed for rm_read.
    if (offset + blkfmt::kItemHead > 0xFFFFFFFFu) return kBadRecordHeader;
    ResultCode code = rm_read(block_transaction(), file->set_id, static_cast<uint32_t>(offset), head,
                              blkfmt::kItemHead);
    if (code != 0) return code;
    // An item stores its own offset, so a number that points into the middle of some item is
    // caught here. The lower bound on the length lets read_row subtract kItemOverhead without
    // wrapping below zero.
    if (load_le32(head + blkfmt::kItemOffset) != offset || head[blkfmt::kItemType] != blkfmt::kItemData ||
        load_le16(head + blkfmt::kItemLength) < blkfmt::kItemOverhead) {
        return static_cast<ResultCode>(
            rm_set_error(file->set_id, kBadRecordHeader, kOpRead, static_cast<int64_t>(offset), blkfmt::kItemHead));
    }
    return 0;
}

bool row_locking(const ServerProcess* process) {
    return (process->flags & kProcRowLocking) != 0;
}

// Blocks 0 and 1 of the data file (header and free-space root) in X: writers that
// share the file by row locks must not undo each other's allocations.
ResultCode lock_header_blocks(IsamTable* table) {
    // Block 0 goes before block 1 for every caller, so two writers cannot each hold one block
    // while waiting for the other.
    ResultCode code = blklock(table->data_file, 0, kX);
    if (code == 0) code = blklock(table->data_file, 1, kX);
    return code;
}

}  // namespace

bool record_in_set(const RecordSet* set, int32_t record) {
    if (set == nullptr || record < 0 || set->size == 0) return false;
    // One bit per record: record 2061 is bit 5 of byte 257, which is bits[1] in a set whose first
    // byte is 256.
    const uint32_t byte = static_cast<uint32_t>(record) >> 3;
    // The test against first must stay in front, because the unsigned subtraction would wrap for a
    // byte below the window.
    return byte >= set->first && byte - set->first < set->size &&
           (set->bits[byte - set->first] & (1u << (record & 7))) != 0;
}

// The set is a window of bitmap bytes starting at first, and it grows at either end to take in the
// new record. Adding a record twice changes nothing, and a negative number is passed over as
// success.
ResultCode add_record_to_set(RecordSet* set, int32_t record) {
    if (record < 0) return 0;
    const uint32_t byte = static_cast<uint32_t>(record) >> 3;
    if (set->size == 0 || byte < set->first || byte - set->first >= set->size) {
        constexpr uint32_t kFirstSize = 256;
        const uint64_t end = set->size == 0 ? uint64_t{byte} + 1
                                            : std::max<uint64_t>(uint64_t{set->first} + set->size, uint64_t{byte} + 1);
        // The start is rounded down to a multiple of 256. Take a window of 256 bytes from 256 and
        // record 4800, which is byte 600: first stays 256, end is 601, and the doubled size of 512
        // covers the 345 bytes needed.
        const uint32_t first = (set->size == 0 ? byte : std::min(set->first, byte)) & ~(kFirstSize - 1);
        uint64_t size = set->size < kFirstSize ? kFirstSize : 2 * uint64_t{set->size};
        while (size < end - first) size *= 2;
        auto* bits = arena_array<uint8_t>(size);
        if (bits == nullptr) return kServerNoMemory;
        // The old bytes keep their distance from the new start: a window that moves from 256 down
        // to 0 is copied to bits + 256. The rest is not written here, so it must come zeroed from
        // arena_array.
        if (set->size > 0) std::memcpy(bits + (set->first - first), set->bits, set->size);
        set->bits = bits;
        set->size = static_cast<uint32_t>(size);
        set->first = first;
    }
    set->bits[byte - set->first] |= static_cast<uint8_t>(1u << (record & 7));
    return 0;
}

// Ends the second transaction while the user's is current. The handle and its flag are cleared
// whatever happens, so a repeated call finds nothing to do and returns 0.
ResultCode end_second_transaction(ServerProcess* process, bool commit) {
    const TransactionHandle second = process->other_transaction;
    if (second == kNoTransaction) return 0;
    ResultCode code = 0;
    if (commit) {
        code = tm_commit(second);
        // A failed commit is rolled back so that the transaction does not stay open, but the
        // caller still gets the commit's code.
        if (code != 0) tm_rollback(second);
    } else {
        tm_rollback(second);
    }
    process->other_transaction = kNoTransaction;
    process->flags &= static_cast<uint8_t>(~kOtherBySystemTrans);
    return code;
}

// Checks the item's header before reading the row. stored_length is what the item really holds,
// while row_length is always the table's full record length, since short rows are filled up.
ResultCode read_row(IsamTable* table, int32_t record, uint8_t* buffer, uint32_t* row_length,
                    uint32_t* stored_length) {
    uint8_t head[blkfmt::kItemHead];
    ResultCode code = read_item_head(table->data_file, record, head);
    if (code != 0) return code;
    *stored_length = load_le16(head + blkfmt::kItemLength) - blkfmt::kItemOverhead;
    uint32_t length = 0;
    code = DSread(table, record, buffer, table->record_length, &length);
    if (code != 0) return code;
    // A row stored before its table grew reads its new columns as bytes of 1.
    if (length < table->record_length) std::memset(buffer + length, 1, table->record_length - length);
    *row_length = table->record_length;
    return 0;
}

ResultCode IsPreUpd(IsamTable* table, int32_t record, uint8_t* buffer) {
    if (record < 2) return kNoRecordRead;
    uint32_t length = 0, stored = 0;
    const ResultCode code = read_row(table, record, buffer, &length, &stored);
    if (code != 0) return code;
    // Makes the record the table's current and locked row. delete_index receives nothing but the
    // table, so this has to run before it, as del_trans does.
    table->position.record = record;
    table->locked_record = record;
    table->locked_length = length;
    IndLock(table, buffer);
    return 0;
}

// Marks the item deleted by rewriting its header with another type byte; the row's own bytes are
// not touched. A second delete of the same record fails in read_item_head, which accepts only live
// data items.
ResultCode delete_data(BlockFile* file, int32_t record) {
    uint8_t head[blkfmt::kItemHead];
    const ResultCode code = read_item_head(file, record, head);
    if (code != 0) return code;
    head[blkfmt::kItemType] = blkfmt::kItemDeleted;
    return rm_del(block_transaction(), file->set_id, record_object(file, record), head, blkfmt::kItemHead);
}

ResultCode leave_second(ServerProcess* process, ResultCode code) {
    // kWaitAndRetry is the one failure that leaves the second transaction open. After
    // commit_current_second the handle is already cleared, so nothing is rolled back twice.
    if (code != 0 && code != kWaitAndRetry && process->transaction != kNoTransaction) {
        tm_rollback(process->transaction);
        process->transaction = kNoTransaction;
        process->flags &= static_cast<uint8_t>(~kCurrentBySystemTrans);
    }
    user_trans(process);
    return code;
}

// Valid only between system_trans and leave_second, while process->transaction is the second one;
// called later, it would commit the user's own work.
ResultCode commit_current_second(ServerProcess* process) {
    const ResultCode code = tm_commit(process->transaction);
    if (code != 0) tm_rollback(process->transaction);
    process->transaction = kNoTransaction;
    process->flags &= static_cast<uint8_t>(~kCurrentBySystemTrans);
    return code;
}

// With the table held exclusively the row is stored directly in the current transaction. Otherwise
// it is stored and committed in the second one, after the user transaction has received an undo
// entry and a lock for it.
ResultCode ins_trans(ServerProcess* process, IsamTable* table, const uint8_t* row) {
    DmlState* state = dml_state(process);
    if (process->flags & kProcTableExclusive) {
        if (row_locking(process)) {
            const ResultCode code = lock_header_blocks(table);
            if (code != 0) return code;
        }
        if (!IsNew(table, row)) return insert_failure(process);
        return state != nullptr ? add_record_to_set(&state->made, table->locked_record) : 0;
    }
    int begun = 0;
    ResultCode code = system_trans(process, &begun);
    if (code != 0) return leave_second(process, code);
    // While the second transaction is current, other_transaction holds the user's handle. The undo
    // entry and the record lock below must go to that one.
    const TransactionHandle user = process->other_transaction;
    code = filelock(table->index_file, SetLockMode::ExclusiveLock);
    if (code == 0) code = lock_header_blocks(table);
    if (code == 0 && !IsNew(table, row)) code = insert_failure(process);
    // Read even when a step above failed; the value is used only where code is still 0.
    const int32_t record = table->locked_record;
    if (code == 0 && state != nullptr) code = add_record_to_set(&state->made, record);
    // The undo entry is durable before the commit that makes the row everyone's.
    if (code == 0)
        code = LogicalLogAdd(user, state->target->database, state->target->object, record, 0);
    QX_CRASH_POINT("dml.insert.after_entry");
    // The user transaction gets its X lock before the second one commits. Without it, the commit
    // would let others reach a row that the user may still roll back.
    if (code == 0)
        code = result_primary(trans_obj_xlock(user, process->transaction, table->data_file->set_id,
                                              record_object(table->data_file, record)));
    if (code == 0) {
        code = commit_current_second(process);
        QX_CRASH_POINT("dml.insert.after_system_commit");
    }
    return leave_second(process, code);
}

// Under row locks the index entries are removed in the second transaction, and the data item is
// marked deleted only after the user's transaction is current again, so that this last change
// belongs to the user's transaction.
ResultCode del_trans(ServerProcess* process, IsamTable* table, uint8_t* buffer, int update) {
    DmlState* state = dml_state(process);
    const int32_t record = state->target->record_id;
    if (process->flags & kProcTableExclusive) {
        ResultCode code = row_locking(process) ? lock_header_blocks(table) : 0;
        if (code == 0) code = IsPreUpd(table, record, buffer);
        if (code == 0) code = delete_index(table);
        if (code != 0) return code;
        QX_CRASH_POINT("dml.delete.before_delete_data");
        return blkdelet(table->data_file, static_cast<uint32_t>(record));
    }
    // The user transaction holds X on the record before anything changes (a lock wait
    // here moves nothing).
    ResultCode code = blklock(table->data_file, static_cast<uint32_t>(record), kX);
    if (code != 0) return code;
    int begun = 0;
    code = system_trans(process, &begun);
    if (code != 0) return leave_second(process, code);
    const TransactionHandle user = process->other_transaction;
    code = filelock(table->index_file, SetLockMode::ExclusiveLock);
    if (code == 0) code = IsPreUpd(table, record, buffer);
    if (code == 0) code = delete_index(table);
    // The last argument tells the two kinds of undo entry apart: 1 for a deleted row, 0 for the
    // inserted row in ins_trans.
    if (code == 0) code = LogicalLogAdd(user, state->target->database, state->target->object, record, 1);
    // The delete half of an UPDATE stays open: the insert commits both halves.
    if (code == 0 && !update) code = commit_current_second(process);
    code = leave_second(process, code);
    // The item may be marked only once its index entries are gone; on a failure it stays live.
    if (code != 0) return code;
    QX_CRASH_POINT("dml.delete.before_delete_data");
    return delete_data(table->data_file, record);
}

}  // namespace qx
