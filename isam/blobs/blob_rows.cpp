// Blobs with rows: insertion makes a blob permanent (".tmp" -> ".bin"), deletion
// temporary again (".bin" -> ".tmp"), each a logged rename of the transaction under
// an exclusive set lock taken without waiting; a rollback renames back.
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "isam/blobs/blob_internal.h"
#include "isam/blobs/blob_store.h"
#include "isam/blobs/deletion_queue.h"
#include "trans/devices/device_manager.h"
#include "trans/files/blob_names.h"
#include "trans/files/location_manager.h"
#include "trans/locks/lock_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

bool store_blob(const BlobReference* reference) {
    return (blob_ref_kind(*reference) & kBlobKindStoreBit) != 0;
}

// X on the blob's set, never waiting: a conflict is the lock manager's code.
ResultCode lock_now(TransactionHandle transaction, uint32_t set_id) {
    const ResultCode code = result_primary(
        sql_lock_set(transaction, set_id, SetLockMode::ExclusiveLock, nullptr, nullptr));
    return code == 1 ? kOk : code;
}

// Forces the file's bytes to disk whatever the flushing switch says (invariant 3).
ResultCode sync_blob(uint32_t set_id, const FileDescriptorBlock* fdb) {
    DeviceFile* file = nullptr;
    ResultCode code = rm_set_fd(set_id, &file);
    if (code != 0) return code;
    code = dev_sync(file);
    return code == 0 ? kOk : blob_file_error(code, kOpFlush, fdb);
}

ResultCode rename_to(TransactionHandle transaction, const FileDescriptorBlock* fdb, int temporary,
                     uint32_t blob_id) {
    FileDescriptorBlock target = *fdb;
    set_blob_name(&target, temporary, blob_id);
    return rm_rename(transaction, fdb, target.name);
}

}  // namespace

ResultCode insert_blob(TransactionHandle transaction, BlobReference* reference, int32_t database) {
    if (!store_blob(reference)) return kServerNotImplemented;
    ResultCode code = 0;
    if (blob_ref_temporary(*reference) == 0) {
        // Another row holds this file: the new row gets a copy of its own.
        code = copy_blob(reference, database);
        if (code != 0) return code;
    }
    const uint32_t id = blob_ref_id(*reference);
    FileDescriptorBlock fdb;
    set_blob_fdb(&fdb, database, 1, id);
    uint32_t set_id = kNoSetId;
    code = rm_open(&fdb, &set_id);
    if (code != 0) return code;
    code = lock_now(transaction, set_id);
    if (code == 0) code = sync_blob(set_id, &fdb);
    if (code == 0) {
        QX_CRASH_POINT("blob.insert.after_sync");
        code = rename_to(transaction, &fdb, 0, id);
    }
    if (code == 0) QX_CRASH_POINT("blob.insert.after_rename");
    rm_close(set_id);
    if (code == 0) set_blob_ref_temporary(*reference, 0);
    return code;
}

ResultCode delete_blob(TransactionHandle transaction, BlobReference* reference, int32_t database) {
    if (!store_blob(reference)) return kFunctionNotImplemented;
    set_blob_ref_temporary(*reference, 1);
    const uint32_t id = blob_ref_id(*reference);
    FileDescriptorBlock fdb;
    set_blob_fdb(&fdb, database, 0, id);
    uint32_t set_id = kNoSetId;
    ResultCode code = rm_open(&fdb, &set_id);
    if (code != 0) return code;
    code = lock_now(transaction, set_id);
    // A blob whose ".bin" is gone already (a row whose blob was never made permanent)
    // is no error: the queue finds nothing to delete.
    if (code == 0 && loc_exists(&fdb)) {
        code = rename_to(transaction, &fdb, 1, id);
        if (code == 0) QX_CRASH_POINT("blob.delete.after_rename");
    }
    rm_close(set_id);
    if (code == 0) code = delete_this_later(transaction, reference, database);
    return code;
}

}  // namespace qx
