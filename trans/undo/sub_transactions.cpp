// Save points and their rollback by compensating operations (sub_transactions.h).
#include "trans/undo/sub_transactions.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/log/image_coding.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"
#include "trans/support/fixed_alloc.h"
#include "trans/undo/before_images.h"
#include "trans/undo/record_fields.h"

namespace qx {

namespace {

using namespace logfmt;

// Keeps a transaction's stack of save points and rolls back to one of them by running the opposite
// of each later logged change as a new, logged operation. Beginning a level logs the deferred
// images and notes the last log position; committing pops the stack and keeps the changes. Rolling
// back pops the stack, restores the images not yet logged, then walks the record chain backwards,
// copying each record and handing it to compensate. The helpers answer 1 or 0 with the code in
// tm_global_error, which the public functions turn into a ResultCode.
constexpr int32_t kFirstBlockBuffer = 4096;

// Pops and frees save points down to and including the level; its position, or -2
// when the level was not on the stack (nothing popped then).
int32_t pop_to(TransactionSlot* t, uint16_t level) {
    bool found = false;
    for (SavePoint* sp = t->save_points; sp != nullptr; sp = sp->below) {
        if (sp->level == level) {
            found = true;
            break;
        }
    }
    if (!found) return -2;
    int32_t position = -1;
    // With levels 3, 2, 1 from the top, popping to 2 frees 3 and 2, returns the position stored in
    // 2 and leaves 1 on top.
    while (t->save_points != nullptr) {
        SavePoint* sp = t->save_points;
        t->save_points = sp->below;
        const bool last = sp->level == level;
        position = sp->position;
        free_sub(sp);
        if (last) break;
    }
    return position;
}

// A block buffer of at least n bytes (starting at 4096); 1 or 0 with -12589.
int reserve(uint8_t** buffer, uint32_t* capacity, uint32_t n) {
    if (n <= *capacity) return 1;
    // The old bytes are not carried over: compensate_image fills the block afresh with rm_read.
    const uint32_t size = n > kFirstBlockBuffer ? n : kFirstBlockBuffer;
    auto* grown = static_cast<uint8_t*>(sql_malloc(size));
    if (grown == nullptr) {
        tm_global_error = kTransNoMemory;
        return 0;
    }
    // Freed once the new allocation has succeeded, so a failure leaves the old buffer and its
    // capacity valid for the owner to free.
    sql_free(*buffer);
    *buffer = grown;
    *capacity = size;
    return 1;
}

// Turns the code of an rm_ operation into 1 or 0 and leaves a nonzero code where
// undo_sub_transaction looks for it.
int done(ResultCode code) {
    if (code == 0) return 1;
    tm_global_error = code;
    return 0;
}

// A known set for a file-operation record; 0 with the last error when none is known.
DataSet* known_set(const FdbFields& f) {
    DataSet* set = find_set_by_name(&f.fdb);
    // Relies on tm_global_error being cleared before each record; a stale code would pass here as
    // the reason for the miss.
    if (set == nullptr && tm_global_error == 0) tm_global_error = kInternalError;
    return set;
}

// What one walk carries from record to record. The block buffer grows when a larger block comes
// along and is freed by undo_sub_transaction at the end.
struct Compensation {
    TransactionHandle handle;
    int log_slot;
    int coding;
    uint8_t* block = nullptr;
    uint32_t capacity = 0;
};

// Applies the record's first image to the block as it reads now, then stores the outcome with the
// operation opposite to the logged one: a new block is deleted, a deleted block is made again, an
// update is written over.
int compensate_image(Compensation& c, const uint8_t* record, int32_t length) {
    ImageFields f{};
    if (!read_image_fields(record, length, &f)) return 0;
    DataSet* set = get_set_by_lsn(c.log_slot, static_cast<uint32_t>(f.set_record));
    if (set == nullptr) return 0;
    if (!reserve(&c.block, &c.capacity, f.block_length)) return 0;
    const uint32_t id = set->set_id;
    if (!done(rm_read(c.handle, id, f.address, c.block, f.block_length))) return 0;
    if (!apply_image(kApplyFirstImage, c.coding, f, c.block)) return 0;
    // The stored type carries flags, which must be stripped before the cases can match.
    switch (base_type(f.type)) {
        case kNewBlockImage: return done(rm_del(c.handle, id, f.address, c.block, f.block_length));
        case kDeleteBlockImage: return done(rm_new(c.handle, id, f.address, c.block, f.block_length, 0));
        default: return done(rm_write(c.handle, id, f.address, c.block, f.block_length));
    }
}

int compensate(Compensation& c, const uint8_t* record, int32_t length) {
    const uint16_t type = base_type(record_type(record));
    switch (type) {
        case kUpdateImage:
        case kNewBlockImage:
        case kDeleteBlockImage:
            return compensate_image(c, record, length);
        case kGrow: {
            uint32_t stamp = 0;
            uint32_t size = 0;
            if (!read_grow_fields(record, length, &stamp, &size)) return 0;
            // The grow fields give no set, so it is found through the record's common head.
            DataSet* set = get_set_by_lsn(c.log_slot, static_cast<uint32_t>(record_set_record(record)));
            return set != nullptr && done(rm_grow(c.handle, set->set_id, size, 1));
        }
        case kCreateSet:
        case kRemoveCreatedSet: {
            FdbFields f{};
            if (!read_fdb_fields(record, length, &f)) return 0;
            DataSet* set = known_set(f);
            // One call serves both opposite records: the flag is true for a create and false for
            // the removal of a created set.
            return set != nullptr &&
                   done(rm_internal_create(c.handle, set->set_id, type == kCreateSet, f.stamp));
        }
        case kDeleteSet:
        case kUndeleteSet: {
            FdbFields f{};
            if (!read_fdb_fields(record, length, &f)) return 0;
            DataSet* set = known_set(f);
            // As with creation, the flag tells a delete from an undelete; f.name is the name held
            // in the record beside the descriptor.
            return set != nullptr && done(rm_internal_delete(c.handle, set->set_id, type == kDeleteSet,
                                                             f.stamp, 0, f.name));
        }
        case kRenameSet: {
            FdbFields f{};
            FileDescriptorBlock renamed{};
            if (!read_fdb_fields(record, length, &f) || !named_fdb(f, &renamed)) return 0;
            // The set now bears the record's name, so the descriptor under that name is renamed
            // back to the name inside f.fdb.
            return done(rm_rename(c.handle, &renamed, f.fdb.name));
        }
        default:
            return 1;  // user records and the rest: the logical undo log's own work
    }
}

}  // namespace

void free_save_points(TransactionSlot* t) {
    while (t->save_points != nullptr) {
        SavePoint* sp = t->save_points;
        t->save_points = sp->below;
        free_sub(sp);
    }
}

ResultCode tm_begin_sub(TransactionHandle handle, uint16_t* level) {
    *level = 0;
    ResultCode code;
    TransactionSlot* t = tm_live_slot(handle, &code);
    if (t == nullptr) return code;
    auto* sp = static_cast<SavePoint*>(alloc_sub());
    if (sp == nullptr) return tm_global_error = kTransNoMemory;
    // Invariant 2: the save point's position covers every change before it.
    if (t->deferred_images != nullptr && !log_before_images(t, 0, nullptr)) {
        free_sub(sp);
        return tm_global_error != 0 ? tm_global_error : kInternalError;
    }
    // Counted up after the last step that can fail, so a failed call uses up no level number.
    ++t->sub_level;
    sp->level = t->sub_level;
    // Read after the deferred images are logged, so their records belong to the time before the
    // save point.
    sp->position = t->last_position >= 0 ? t->last_position : 0;
    sp->below = t->save_points;
    t->save_points = sp;
    *level = sp->level;
    return kOk;
}

ResultCode tm_commit_sub(TransactionHandle handle, uint16_t level) {
    ResultCode code;
    TransactionSlot* t = tm_live_slot(handle, &code);
    if (t == nullptr) return code;
    // A level not on the stack is no error here, unlike in tm_rollback_sub: the whole stack is
    // dropped and the changes stay.
    if (pop_to(t, level) == -2) free_save_points(t);
    return kOk;
}

ResultCode tm_rollback_sub(TransactionHandle handle, uint16_t level) {
    ResultCode code;
    TransactionSlot* t = tm_live_slot(handle, &code);
    if (t == nullptr) return code;
    const int32_t position = pop_to(t, level);
    if (position == -2) return kBadTransactionId;  // invariant 3
    // These images are not in the log yet, so the walk below would not meet them. They are put
    // back directly, and the list is dropped so that it is not used twice.
    restore_before_images(static_cast<BeforeImage*>(t->deferred_images));
    t->deferred_images = nullptr;
    t->deferred_bytes = 0;
    // Nothing was logged after the save point, for example when both positions are 500.
    if (t->last_position < 0 || t->last_position <= position) return kOk;
    if (undo_sub_transaction(handle, t->log_slot, t->last_position, position)) return kOk;
    // Invariant 4: a half-compensated save point takes the whole transaction back.
    const ResultCode failure = tm_global_error != 0 ? tm_global_error : kInternalError;
    // The slot is looked up again because operations have run under the handle since t was
    // fetched. The failure code was saved first, so neither call here can change what the caller
    // gets.
    if (TransactionSlot* live = tm_live_slot(handle, &code)) delete_trn(handle, live, 1, failure);
    return failure;
}

int undo_sub_transaction(TransactionHandle handle, int log_slot, int32_t last_position,
                         int32_t save_position) {
    if (!slot_in_use(log_slot)) {
        tm_global_error = kTmDown;
        return 0;
    }
    Compensation c{handle, log_slot, log_file[log_slot].coding};
    RecordCopy copy;
    int result = 1;
    // With a chain 900, 700, 400 and a save point at 400, records 900 and 700 are compensated and
    // 400 is left. Records written by the compensation itself are not visited, as the walk moves
    // to lower positions.
    for (int32_t at = last_position; at != -1 && at > save_position;) {
        ResultCode error = 0;
        const uint8_t* record = rev_read_log(log_file[log_slot].reader, at, &error);
        if (record == nullptr || !copy_record(&copy, record)) {
            // A failed copy has set its own code, so only a failed read is given one here.
            if (record == nullptr) tm_global_error = error != 0 ? error : kLogFileCorrupted;
            result = 0;
            break;
        }
        const int32_t length = static_cast<int32_t>(load_le32(copy.bytes + kLength));
        const int32_t previous = record_trn_previous(copy.bytes);
        // The link must be -1 or lie below the current record; this keeps a damaged chain from
        // looping.
        if (previous != -1 && (previous < 0 || previous >= at)) {
            tm_global_error = kLogFileCorrupted;
            result = 0;
            break;
        }
        // Cleared so that a code found after compensate belongs to this record.
        tm_global_error = 0;
        if (!compensate(c, copy.bytes, length)) {
            if (tm_global_error == 0) tm_global_error = kInternalError;
            result = 0;
            break;
        }
        QX_CRASH_POINT("subtrans.mid_compensation");
        at = previous;
    }
    free_record_copy(&copy);
    sql_free(c.block);
    return result;
}

}  // namespace qx
