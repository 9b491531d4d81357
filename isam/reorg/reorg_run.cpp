// The steps of a reorganisation, record by record in file order, and its end.
#include <cstring>

#include "common/base/codes.h"
#include "common/base/crash_point.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/btree.h"
#include "isam/compression/record_compression.h"
#include "isam/errors/isam_errors.h"
#include "isam/reorg/reorganisation.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "trans/hooks/server_services.h"

namespace qx {

namespace {

// Indexed by ReorgDropReason, so the texts must stay in the order of that enum.
constexpr const char* kDropReasons[kReorgDropReasons] = {"does not expand", "too long", "duplicate unique key"};

// The signed difference keeps the test right when the 32-bit tick counter wraps: with a deadline
// of 0xFFFFFFF0 and ticks at 0x10 the difference is 32, so the deadline has passed. Without a
// deadline the answer is false and ReorgIt runs on to the end of the scan.
bool deadline_passed() {
    uint32_t deadline = 0;
    if (!time_slice_deadline(&deadline)) return false;
    return static_cast<int32_t>(get_ticks() - deadline) > 0;
}

// Counts and logs one lost record; the block named is the old file's, taken from the scan, even
// when store_record calls this for a record already written to the new file.
void drop(ReorgState* s, ReorgDropReason reason) {
    ++s->dropped[reason];
    LogFormat(kLogWarning, "Reorganisation of %s: record at block %u dropped (%s)\n", s->name, s->scan.block,
              kDropReasons[reason]);
}

// The scan's item as a record of the record length in s->record; false when dropped.
bool take_record(ReorgState* s) {
    const uint32_t length = s->record_length;
    uint32_t got = 0;
    if (s->old_compressed != 0) {
        // Eight bytes more than the record length, the size of the expansion buffer, so a record
        // slightly too long still expands and is then reported as too long.
        uint16_t size = static_cast<uint16_t>(length + 8);
        if (DSdecomp(s->scan.payload, s->scan.payload_length, s->expansion, &size) != 0) {
            drop(s, kDropNotExpanded);
            return false;
        }
        if (size > length) {
            drop(s, kDropTooLong);
            return false;
        }
        std::memcpy(s->record, s->expansion, size);
        got = size;
    } else {
        if (s->scan.payload_length > length) {
            drop(s, kDropTooLong);
            return false;
        }
        std::memcpy(s->record, s->scan.payload, s->scan.payload_length);
        // The fill below starts at got: a 40-byte record in a 52-byte layout has bytes 40 to 51
        // set to 1.
        got = s->scan.payload_length;
    }
    // New columns read as NULL.
    if (got < length) std::memset(s->record + got, 1, length - got);
    return true;
}

// Whether a unique index of the new table holds the record's key already.
ResultCode meets_unique_key(IsamTable* table, const uint8_t* record, bool* found) {
    *found = false;
    for (int i = 0; i < table->index_count && !*found; ++i) {
        int held = 0;
        const ResultCode code = IndCheck(table, i, record, &held);
        if (code != 0) return code;
        *found = held != 0;
    }
    return 0;
}

// Appends the record to the new table with its entries; a key met after all is
// removed again with the record.
ResultCode store_record(ReorgState* s) {
    IsamTable* table = s->new_table;
    uint32_t length = s->record_length;
    if (s->new_compressed != 0) {
        // The capacity goes in and the compressed length comes back; the payload starts behind the
        // room blknewrec needs for the item head.
        uint16_t size = static_cast<uint16_t>(s->output_capacity);
        const ResultCode code = DScomp(s->record, static_cast<uint16_t>(length), s->output + blkfmt::kItemHead, &size);
        if (code != 0) return code;
        length = size;
    } else {
        std::memcpy(s->output + blkfmt::kItemHead, s->record, length);
    }
    uint32_t block = 0;
    ResultCode code = blknewrec(table->data_file, s->output, length, &block);
    if (code != 0) return code;
    // IndSave and IndDel are handed no block number, so the new block must be the locked record
    // before the first entry is made.
    table->locked_record = static_cast<int32_t>(block);
    table->locked_length = s->record_length;
    IndLock(table, s->record);
    int made = 0;
    // After a refusal, made is the index that refused: if index 2 does, the undo below removes the
    // entries of 1 and then 0.
    for (; made < table->index_count; ++made) {
        code = IndSave(table, made, s->record);
        if (code != 0) break;
    }
    if (code == kDuplicateKey) {
        drop(s, kDropDuplicate);
        for (int i = made - 1; i >= 0 && code == kDuplicateKey; --i) {
            // An entry that cannot be removed stops the undo and leaves the item in place, since
            // deleting it would leave an entry pointing at nothing; the code then ends the work.
            if (IndDel(table, i, table->indexes[i].key_buffer) != 0) code = kRecordInconsistent;
        }
        table->locked_record = -1;
        // A successful delete answers 0, so ReorgIt counts the record as dropped and goes on with
        // the next one.
        return code == kDuplicateKey ? blkdelet(table->data_file, block) : code;
    }
    if (code == 0) {
        ++s->copied;
        QX_CRASH_POINT("reorg.after_record");
    }
    return code;
}

}  // namespace

// Runs one time slice. The position of the scan and the counters stay in the state between calls,
// so the next call goes on with the record after the last one handled.
ResultCode ReorgIt(ReorgState* s) {
    // Other processes ran since the last step: the roots are read again.
    ResultCode code = BTroot(s->new_table);
    if (code != 0) return code;
    while (true) {
        code = blkseqread(&s->scan);
        if (code == kBlockScanEnd) return 0;
        if (code != 0) return code;
        if (take_record(s)) {
            // The repair comes before the key check because the keys must be taken from the record
            // as it will be stored.
            if (s->columns != nullptr) repair_data(s->record, s->record_length, s->columns, s->column_count, s->database);
            bool found = false;
            // Checked before anything is written, so a duplicate found here needs no undo.
            code = meets_unique_key(s->new_table, s->record, &found);
            if (code != 0) return code;
            if (found) {
                drop(s, kDropDuplicate);
            } else {
                code = store_record(s);
                if (code != 0) return code;
            }
        }
        // Tested after the record, dropped or not, so a call that starts with its slice already
        // used up still gets one record further.
        if (deadline_passed()) return kSliceUsedUp;
    }
}

ResultCode ReorgEnd(ReorgState* s) {
    if (s == nullptr) return 0;
    ResultCode result = 0;
    // The scan reads the old data file, so it ends before that file is closed below; the flag is
    // false when ReorgStart failed before the scan began.
    if (s->scanning) blkseqread_end(&s->scan);
    s->scanning = false;
    if (s->new_table != nullptr) {
        ResultCode code = file_shrink(s->new_table->data_file);
        if (code == 0) code = file_shrink(s->new_table->index_file);
        // The table is closed whatever the shrinks answered, but the close's own error counts only
        // if both succeeded: the first failure is the one returned.
        if (!IsClose(s->new_table) && code == 0) {
            uint16_t function = 0;
            IsErrReq(&function, &code);
        }
        result = code;
    }
    // A failure to close the old table does not change the result.
    if (s->old_table != nullptr) IsClose(s->old_table);
    if (s->old_file != nullptr) blkclose(s->old_file);
    const uint32_t dropped = s->dropped[0] + s->dropped[1] + s->dropped[2];
    LogFormat(dropped > 0 ? kLogWarning : kLogTrace, "Reorganisation of %s: %u of %u records copied, %u dropped\n",
              s->name, s->copied, s->total, dropped);
    sql_free(s->output);
    sql_free(s->record);
    sql_free(s->expansion);
    // The state goes last: its name and counters are still needed for the log line and its
    // pointers for the frees above.
    sql_free(s);
    return result;
}

}  // namespace qx
