// Erasing and copying tables: whole data sets of the current transaction. A copy is
// written with the device manager beside the page cache and the log, so it is forced
// to the disk before IsCopy answers (table_ops.h invariant 5).
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "isam/errors/isam_errors.h"
#include "isam/hooks/block_context.h"
#include "isam/locks/block_locks.h"
#include "isam/table/table_internal.h"
#include "isam/table/table_memory.h"
#include "isam/table/table_ops.h"
#include "trans/devices/device_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr int64_t kCopyPiece = 32768;
// Granularity of the sets of a copy, in bytes.
constexpr uint32_t kCopyIndexGranularity = 128;
constexpr uint32_t kCopyDataGranularity = 16;

// Copies the source set into a new set of the transaction (samcopy). *made: the copy
// exists, whatever failed after it was created.
ResultCode copy_file(const FileDescriptorBlock* from, const FileDescriptorBlock* to, uint32_t granularity,
                     bool* made) {
    *made = false;
    const TransactionHandle handle = block_transaction();
    uint32_t source = kNoSetId;
    uint32_t copy = kNoSetId;
    ResultCode code = rm_open(from, &source);
    if (code != 0) return code;
    code = lock_set_shared(handle, source);
    if (code == 0) rm_set_granularity(source, granularity);
    // The transaction's own changes of the source are copied with it.
    if (code == 0) code = rm_flush(source);
    DeviceFile* in = nullptr;
    DeviceFile* out = nullptr;
    // The source is known to be there before anything is made.
    if (code == 0) code = rm_set_fd(source, &in);
    if (code == 0) code = rm_open(to, &copy);
    uint32_t stamp = 0;
    if (code == 0) {
        rm_set_granularity(copy, granularity);
        code = lock_set_exclusive(handle, copy);
        if (code == 0) code = rm_create(handle, copy);
        *made = code == 0;
        if (code == 0) code = rm_set_stamp(copy, &stamp);
    }
    if (code == 0) code = rm_set_fd(copy, &out);
    auto* buffer = code == 0 ? static_cast<uint8_t*>(table_alloc(1, kCopyPiece)) : nullptr;
    if (code == 0 && buffer == nullptr) code = kIsamNoMemory;
    for (int64_t position = 0; code == 0;) {
        int64_t size = kCopyPiece;
        code = dev_read(in, position, buffer, &size, 0);
        if (code != 0 || size == 0) break;
        code = dev_write(out, position, buffer, size);
        position += size;
    }
    table_free(buffer);
    if (code == 0) code = dev_stamp(out, stamp);
    QX_CRASH_POINT("isam.copy.before_sync");
    if (code == 0) code = rm_sync_set(copy);
    if (copy != kNoSetId) rm_close(copy);
    rm_close(source);
    return code;
}

}  // namespace

ResultCode erase_file(const FileDescriptorBlock* fdb) {
    uint32_t set = kNoSetId;
    ResultCode code = rm_open(fdb, &set);
    if (code != 0) return code;
    const TransactionHandle handle = block_transaction();
    code = lock_set_exclusive(handle, set);
    if (code == 0) code = rm_delete(handle, set);
    rm_close(set);
    return code;
}

int IsErase(const FileDescriptorBlock* data, const FileDescriptorBlock* index) {
    ClrIsErr();
    ResultCode code = erase_file(data);
    if (code == 0) code = erase_file(index);
    return code == 0 ? 1 : SetIsErr(kFnIsErase, code);
}

int IsCopy(const FileDescriptorBlock* data, const FileDescriptorBlock* index, const FileDescriptorBlock* data_copy,
           const FileDescriptorBlock* index_copy) {
    ClrIsErr();
    bool data_made = false;
    bool index_made = false;
    ResultCode code = copy_file(data, data_copy, kCopyDataGranularity, &data_made);
    if (code == 0) code = copy_file(index, index_copy, kCopyIndexGranularity, &index_made);
    if (code == 0) return 1;
    // No half copy is left, whether the transaction then commits or rolls back.
    if (data_made) erase_file(data_copy);
    if (index_made) erase_file(index_copy);
    return SetIsErr(kFnIsCopy, code);
}

}  // namespace qx
