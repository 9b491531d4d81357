// Record locks: reading a record for update (IsRecLk), making the current record the
// locked one (IsLkCurr), forgetting it (IsRecUlk) and releasing whole tables (IsUnLock).
#include "common/memory/server_memory.h"
#include "isam/btree/btree.h"
#include "isam/rows/row_internal.h"

namespace qx {

namespace {

// Reads the current record into a buffer of its own length and keeps it as the locked
// record; the buffer grows once when the record is longer than the record length.
ResultCode lock_current(IsamTable* table) {
    const int32_t current = table->position.record;
    if (current <= 0) return kNoRecordRead;
    uint32_t size = table->record_length;
    auto* buffer = static_cast<uint8_t*>(sql_calloc(1, size + 1u));
    if (buffer == nullptr) return kIsamNoMemory;
    uint32_t length = 0;
    ResultCode code = DSread(table, current, buffer, size, &length);
    if (code == kDecompressedRowTooLarge && length > size) {
        sql_free(buffer);
        size = length;
        buffer = static_cast<uint8_t*>(sql_calloc(1, size + 1u));
        if (buffer == nullptr) return kIsamNoMemory;
        code = DSread(table, current, buffer, size, &length);
    }
    if (code == 0) {
        table->locked_record = current;
        table->locked_length = length;
        IndLock(table, buffer);
    }
    sql_free(buffer);
    return code;
}

}  // namespace

int IsRecLk(IsamTable* table, const uint8_t* key, int index, uint8_t* buffer) {
    ClrIsErr();
    ResultCode code = check_table(table);
    if (code == 0) code = BTKeyRead(table, key, index, kReadEqual);
    uint32_t length = 0;
    if (code == 0) code = DSread(table, table->position.record, buffer, table->record_length, &length);
    const int32_t record = table != nullptr ? table->position.record : -1;
    if (code == 0) code = blklock(table->data_file, static_cast<uint32_t>(record), ObjectLockMode::ExclusiveLock);
    if (code == 0) {
        table->locked_record = record;
        table->locked_length = length;
        IndLock(table, buffer);
    }
    return is_result(kFnIsRecLk, code);
}

int IsLkCurr(IsamTable* table) {
    ClrIsErr();
    ResultCode code = check_table(table);
    if (code == 0) code = lock_current(table);
    return is_result(kFnIsLkCurr, code);
}

int IsRecUlk(IsamTable* table) {
    ClrIsErr();
    ResultCode code = check_table(table);
    if (code == 0 && table->locked_record < 0) code = kRecordNotLocked;
    if (code == 0) table->locked_record = -1;
    return is_result(kFnIsRecUlk, code);
}

int IsUnLock(int count, IsamTable* const* tables) {
    ClrIsErr();
    for (int i = 0; i < count; ++i) {
        IsamTable* table = tables[i];
        const ResultCode code = check_table(table);
        if (code != 0) return is_result(kFnIsUnLock, code);
        if (table->open_mode < 0) continue;
        fileulk(table->data_file);
        fileulk(table->index_file);
    }
    return 1;
}

int SeqLkCurr(IsamTable* table, IsamScan* scan) {
    ClrIsErr();
    ResultCode code = table == nullptr || scan == nullptr ? kBadIsamHandle : check_table(table);
    if (code == 0) {
        table->position.record = static_cast<int32_t>(scan->blocks.block);
        code = lock_current(table);
    }
    return is_result(kFnIsLkCurr, code);
}

}  // namespace qx
