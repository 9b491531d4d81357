// Process 43794: the redo of one committed transaction's changes to the restored sets,
// reading the restore's log from the transaction's first record to its commit with a
// budget of 84 units per turn (invariant 3 of restore.h).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/memory/server_memory.h"
#include "trans/hooks/server_services.h"
#include "trans/log/image_coding.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/restore/restore_internal.h"

namespace qx {

namespace {

using namespace logfmt;

// Each cost is added to a base of 1: an image takes 2 units, a grow 4, a file operation 16. The
// budget is tested before a record, so the last one may overdraw it: five file operations leave 4
// units and a sixth still runs.
constexpr int32_t kRedoBudget = 84;
constexpr int32_t kImageCost = 1;
constexpr int32_t kGrowCost = 3;
constexpr int32_t kFileCost = 15;
constexpr int kRedoEnded = 1;

// The redo keeps its own position in the log and its own record buffer, apart from the restore's.
// It holds the restore's id, not a pointer, so redo_step can notice that the restore is gone.
struct RedoData {
    TransactionHandle handle;
    int32_t first;
    int32_t position;
    int32_t restore;      // the restore process id
    uint8_t* record;
    int32_t record_size;
};

RedoData* data_of(void* block) {
    return process_block_data<RedoData>(block);
}

// False for null as well, so records of sets that are not being restored are skipped by the same
// test.
bool intact(const RestoreSet* rs) {
    return rs != nullptr && rs->changes == 0;
}

// Wraps from 255 to 1, not to 0, because 0 would make a changed set count as intact again.
void raise_changes(RestoreSet* rs) {
    rs->changes = rs->changes == 255 ? 1 : static_cast<uint8_t>(rs->changes + 1);
}

// An image record applied to the block's current bytes and stored back.
ResultCode redo_image(RestoreProcess* r, RestoreSet* rs, const uint8_t* record, int32_t length) {
    if (!intact(rs) || rs->deleted) return kOk;
    const uint16_t type = load_le16(record + kType);
    const uint32_t address = load_le32(record + kImageAddress);
    const uint32_t block_length = load_le32(record + kImageLength);
    const uint32_t coded = load_le32(record + kImageCoded);
    // The block must fit the page buffer before it is read into it. The sum is taken in 64 bits so
    // that a coded length such as 0xFFFFFFFF cannot wrap past the test; once passed, the length
    // also fits the int32_t casts below.
    if (block_length > static_cast<uint32_t>(r->page_size) || int64_t{kImageData} + coded + 2 > length) {
        return corrupt_record(r, r->position, length);
    }
    // The image is applied on top of the block's present bytes, so they are read first, for new
    // and deleted blocks too.
    ResultCode code = rm_read(r->handle, rs->set_id, address, r->page, block_length);
    if (code != 0) return code;
    const int applied = r->coding == 0
                            ? extract_image(kApplySecondImage, r->page, static_cast<int32_t>(block_length), type,
                                            record + kImageData, static_cast<int32_t>(coded))
                            : extract_node(kApplySecondImage, r->page, static_cast<int32_t>(block_length), type,
                                           record + kImageData, static_cast<int32_t>(coded));
    // When the decoder fails without leaving a global error, the log is reported as corrupted.
    if (!applied) return tm_global_error != 0 ? tm_global_error : kLogFileCorrupted;
    switch (base_type(type)) {
        case kNewBlockImage:
            return rm_new(r->handle, rs->set_id, address, r->page, block_length, 0);
        case kDeleteBlockImage:
            return rm_del(r->handle, rs->set_id, address, r->page, block_length);
        default:
            return rm_write(r->handle, rs->set_id, address, r->page, block_length);
    }
}

// Create, remove, delete, undelete and rename records.
ResultCode redo_file_operation(RestoreProcess* r, RestoreSet* rs, const uint8_t* record, int32_t length) {
    const uint16_t type = load_le16(record + kType);
    const uint32_t stamp = load_le32(record + kFdbStamp);
    const int kind = load_le16(record + kFdbDeletionKind);
    const bool restorable = (type & kRestorableFlag) != 0;
    switch (type & 0xFF) {
        case 8:
            if (!intact(rs) || !rs->deleted) return kOk;
            rs->deleted = 0;
            return rm_create(r->handle, rs->set_id);
        case 9:
            if (!intact(rs) || rs->deleted) return kOk;
            rs->deleted = 1;
            return rm_internal_create(r->handle, rs->set_id, 1, stamp);
        case 11: {
            if (!intact(rs) || !rs->deleted) return kOk;
            const char* name = record_name(record);
            if (name == nullptr) return corrupt_record(r, r->position, length);
            rs->deleted = 0;
            return rm_internal_delete(r->handle, rs->set_id, 1, stamp, kind, name);
        }
        default:  // 10 delete, 12 rename: a rename cannot be undone here
            break;
    }
    // Only a delete carrying kRestorableFlag keeps the set intact; a rename or any other delete
    // ends the redo for it.
    const bool can_undo = (type & 0xFF) == 10 && restorable;
    if (!intact(rs)) {
        // The count goes on for a set that is no longer intact, while restorable deletes leave it
        // alone.
        if (!can_undo) raise_changes(rs);
        return kOk;
    }
    if (rs->deleted) return kOk;
    if (!can_undo) {
        // From here on intact() is false, so later images, grows and file operations for this set
        // are passed over.
        rs->changes = 1;
        rm_close_fd(rs->set_id);
        return kOk;
    }
    const char* name = record_name(record);
    if (name == nullptr) return corrupt_record(r, r->position, length);
    rs->deleted = 1;
    return rm_internal_delete(r->handle, rs->set_id, 0, stamp, kind, name);
}

// One record of the transaction; kRedoEnded at its end.
int redo_record(RestoreProcess* r, const uint8_t* record, int32_t length, int32_t* cost, ResultCode* code) {
    const uint16_t type = load_le16(record + kType);
    *cost = 1;
    *code = kOk;
    RestoreSet* rs = nullptr;
    switch (type & 0xFF) {
        case 0:
            return type == kCommit ? kRedoEnded : 0;
        case 1:
            // A record of type 1 ends the redo when its value is 0; with any other value it is
            // passed over at a cost of 1.
            return load_le32(record + kBeginValue) == 0 ? kRedoEnded : 0;
        case 2:
        case 3:
        case 4:
            *cost += kImageCost;
            rs = static_cast<RestoreSet*>(find_list_by_lsn(&r->sets_by_lsn, load_le32(record + kSetRecord)));
            *code = redo_image(r, rs, record, length);
            break;
        case 5:
            *cost += kGrowCost;
            rs = static_cast<RestoreSet*>(find_list_by_lsn(&r->sets_by_lsn, load_le32(record + kSetRecord)));
            if (intact(rs) && !rs->deleted) *code = rm_grow(r->handle, rs->set_id, load_le32(record + kGrowSize), 1);
            break;
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
            *cost += kFileCost;
            *code = restore_set_of_record(r, r->position, record, length, (type & 0xFF) == 12, &rs);
            if (*code == 0 && rs != nullptr) *code = redo_file_operation(r, rs, record, length);
            break;
        default:
            return 0;
    }
    if (*code == 0) QX_CRASH_POINT("restore.mid_redo");
    return 0;
}

// Whether the record belongs to a transaction (commits and changes carry +12 as its
// first record; checkpoints, set records and the header do not).
bool transaction_record(uint16_t type) {
    return (type & 0xFF) != 0 || type == kCommit || type == kAbort;
}

int redo_step(void* block, void*) {
    RedoData* d = data_of(block);
    RestoreProcess* r = find_restore(d->restore);
    if (r == nullptr || r->reader < 0) return restore_fail(block, kInternalError);
    const int32_t saved = r->position;  // the restore's place; the helpers name records by it
    int result = 0;
    // Only this transaction's records are charged, so one turn may pass over many records of
    // others without using up the budget.
    for (int32_t budget = kRedoBudget; budget > 0 && result == 0;) {
        ResultCode error = kOk;
        const uint8_t* read = seq_read_log(r->reader, d->position, &error);
        if (read == nullptr) {
            // Reaching the end of the log before a commit ends the redo without an error.
            result = error != 0 ? restore_fail(block, error) : kEndProcess;
            break;
        }
        const int32_t length = static_cast<int32_t>(load_le32(read + kLength));
        const uint16_t type = load_le16(read + kType);
        if (transaction_record(type) && static_cast<int32_t>(load_le32(read + kFirst)) == d->first) {
            if (length > d->record_size) {
                // If growing fails, d->record keeps the old buffer and quit_redo frees it.
                auto* grown = static_cast<uint8_t*>(sql_realloc(d->record, static_cast<size_t>(length)));
                if (grown == nullptr) {
                    result = restore_fail(block, kTransNoMemory);
                    break;
                }
                d->record = grown;
                d->record_size = length;
            }
            std::memcpy(d->record, read, static_cast<size_t>(length));
            int32_t cost = 0;
            ResultCode code = kOk;
            // redo_image and restore_set_of_record take the record's place from r->position, so it
            // is lent to this record and put back at once; otherwise do_restore would go on from
            // the wrong offset.
            r->position = d->position;
            const int ended = redo_record(r, d->record, length, &cost, &code);
            r->position = saved;
            if (code != 0) {
                result = restore_fail(block, code);
                break;
            }
            if (ended) {
                result = kEndProcess;
                break;
            }
            budget -= cost;
        }
        d->position += length;
    }
    r->position = saved;
    return result;
}

int setup_redo(void* block, int32_t*) {
    ResultCode error = kOk;
    // A failure is registered on the block through restore_fail; the return value stays 0 either
    // way.
    if (add_task(0, &redo_step, &error) == nullptr) restore_fail(block, error != 0 ? error : kTransNoMemory);
    return 0;
}

int quit_redo(void* block, int32_t*) {
    RedoData* d = data_of(block);
    sql_free(d->record);
    d->record = nullptr;
    return 0;
}

}  // namespace

// `first` is both the transaction's key and the log offset of its first record, so the reading
// starts right there. kWaitAndRetry is the result of success; any other code means that no redo is
// left running.
ResultCode start_redo(RestoreProcess* r, int32_t first) {
    ResultCode code = kOk;
    void* data = nullptr;
    void* block = create_process(kRedoProcessKind, sizeof(RedoData), 0, &setup_redo, &quit_redo, &data, 0, &code);
    if (block == nullptr) return code != 0 ? code : kTransNoMemory;
    RedoData* d = data_of(block);
    d->handle = r->handle;
    d->first = first;
    d->position = first;
    d->restore = r->id;
    const int32_t id = process_block_id(block);
    // The data is filled in before the start, since redo_step relies on it from its first turn.
    code = start_process(id);
    if (code == 0) code = wait_process(id);
    if (code != 0) {
        kill_process(id);
        return code;
    }
    // do_restore sets this back to 0 on its next turn, which comes once the redo has ended well.
    r->waiting = id;
    return kWaitAndRetry;
}

}  // namespace qx
