// Item and file locks of block files through the lock manager, and the read-only test
// of their device.
#include "isam/locks/block_locks.h"

#include "isam/blocks/block_file.h"
#include "isam/hooks/block_context.h"
#include "trans/devices/device_manager.h"
#include "trans/locks/lock_manager.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

uint32_t lock_object(const BlockFile* file, uint32_t block) {
    return block == 0 ? 0 : static_cast<uint32_t>(item_offset(file, block));
}

// 0 granted; otherwise the lock manager's code (-10105, -12890 waiting, -913, handle
// codes). A request that would wait without a registered waiter is -10105.
ResultCode object_request(TransactionHandle handle, uint32_t set_id, uint32_t object, ObjectLockMode mode) {
    void* data = nullptr;
    TransactionSignalFn fn = nullptr;
    current_lock_waiter(&data, &fn);
    const Result32 result = sql_lock_obj(handle, set_id, object, mode, data, fn);
    const ResultCode code = result_primary(result);
    return code == 1 ? kOk : code;
}

ResultCode set_request(TransactionHandle handle, uint32_t set_id, SetLockMode mode) {
    void* data = nullptr;
    TransactionSignalFn fn = nullptr;
    current_lock_waiter(&data, &fn);
    const ResultCode code = result_primary(sql_lock_set(handle, set_id, mode, data, fn));
    // An already held lock is granted.
    return code == 1 ? kOk : code;
}

}  // namespace

ResultCode lock_set_exclusive(TransactionHandle handle, uint32_t set_id) {
    return set_request(handle, set_id, SetLockMode::ExclusiveLock);
}

ResultCode lock_set_shared(TransactionHandle handle, uint32_t set_id) {
    return set_request(handle, set_id, SetLockMode::SharedLock);
}

ResultCode lock_header_for_read(TransactionHandle handle, uint32_t set_id, int* locked) {
    *locked = 0;
    if (handle == kNoTransaction) return kOk;
    // A lock the transaction holds on the header already (U or X above all) stays as it
    // is: the open neither takes nor releases one.
    if (result_primary(obj_lock(handle, set_id, 0)) > 0) return kOk;
    const ResultCode code = object_request(handle, set_id, 0, ObjectLockMode::SharedLock);
    if (code == 0) *locked = 1;
    return code;
}

void unlock_header(TransactionHandle handle, uint32_t set_id) {
    unlock_obj(handle, set_id, 0);
}

ResultCode blklock(BlockFile* file, uint32_t block, ObjectLockMode mode) {
    return object_request(block_transaction(), file->set_id, lock_object(file, block), mode);
}

void blkulk(BlockFile* file, uint32_t block) {
    unlock_obj(block_transaction(), file->set_id, lock_object(file, block));
}

ResultCode filelock(BlockFile* file, SetLockMode mode) {
    return set_request(block_transaction(), file->set_id, mode);
}

void fileulk(BlockFile* file) {
    unlock_set(block_transaction(), file->set_id);
}

// The device's read-only flag as the device manager applies it to writes; test_device
// would replace the flag by what the folder's access allows, which says nothing for
// root.
int isblkro(BlockFile* file) {
    DeviceFile* device_file = nullptr;
    if (rm_set_fd(file->set_id, &device_file) != 0 || device_file == nullptr) return 0;
    return dev_readonly(device_file);
}

}  // namespace qx
