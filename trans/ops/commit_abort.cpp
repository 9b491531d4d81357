// The end of a transaction's log: commit writes the deferred images and the commit
// record and queues the removal of deleted sets' files; abort puts the deferred images
// back, writes the abort record and undoes the chain.
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "trans/cache/page_cache.h"
#include "trans/log/log_format.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/ops/pending_removals.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"
#include "trans/undo/before_images.h"
#include "trans/undo/undo_redo.h"

namespace qx {

namespace {

ResultCode last_error() {
    return tm_global_error != 0 ? tm_global_error : kInternalError;
}

// A transaction ends without records of its own: its log stops counting it.
void end_without_records(TransactionSlot* t) {
    if (t->log_slot != kNoLogSlot && slot_in_use(t->log_slot) &&
        log_file[t->log_slot].open_transactions > 0) {
        --log_file[t->log_slot].open_transactions;
    }
}

}  // namespace

ResultCode rm_commit(TransactionSlot* t, uint8_t* log_slot, int32_t* position) {
    *log_slot = kNoLogSlot;
    *position = -1;
    if ((rm_state & 1) == 0) return rm_down_error();
    // Images stay in the ring when this fails: the abort that follows restores them.
    if (t->deferred_images != nullptr && !log_before_images(t, 0, nullptr)) return last_error();
    if (!slot_in_use(active_log)) {
        // Without a log the commit's changes are on disk before it is answered.
        if (!flush_log_cache(kNoLog)) return last_error();
        const ResultCode code = rm_sync_set_files();
        if (code != 0) return code;
    }
    if (t->last_position < 0) {
        end_without_records(t);
        return kOk;
    }
    if (!log_end(t, logfmt::kCommit)) {
        const ResultCode code = last_error();
        rm_crash(code);
        return code;
    }
    const int32_t commit = t->last_position;
    *log_slot = t->log_slot;
    *position = commit;
    QX_CRASH_POINT("commit.after_record");
    const int32_t deletes = t->last_delete_position;
    t->first_position = t->last_position = t->last_delete_position = -1;
    // A failed removal crashed the manager; the commit itself stands.
    if (deletes >= 0) queue_delete_removal(*log_slot, deletes, commit);
    return kOk;
}

ResultCode rm_abort(TransactionSlot* t) {
    restore_before_images(static_cast<BeforeImage*>(t->deferred_images));
    t->deferred_images = nullptr;
    t->deferred_bytes = 0;
    if ((rm_state & 1) == 0) return kOk;
    if (t->last_position < 0) {
        end_without_records(t);
        return kOk;
    }
    ResultCode code = kOk;
    if (!log_end(t, logfmt::kAbort)) {
        code = last_error();
    } else {
        QX_CRASH_POINT("abort.after_record");
        if (!undo_transaction(t->log_slot, t->last_position)) code = last_error();
    }
    t->first_position = t->last_position = t->last_delete_position = -1;
    return code;
}

}  // namespace qx
