// Item and file locks of block files, and the read-only test of their device.
// Interim: the lock manager is not in this tree yet; every request is granted.
#include "isam/locks/block_locks.h"

#include "isam/blocks/block_file.h"
#include "isam/hooks/block_context.h"
#include "trans/devices/device_manager.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

uint32_t lock_object(const BlockFile* file, uint32_t block) {
    return block == 0 ? 0 : static_cast<uint32_t>(item_offset(file, block));
}

ResultCode object_request(TransactionHandle, uint32_t, uint32_t, int) {
    return kOk;
}
ResultCode set_request(TransactionHandle, uint32_t, int) {
    return kOk;
}

}  // namespace

ResultCode lock_set_exclusive(TransactionHandle handle, uint32_t set_id) {
    return set_request(handle, set_id, kFileLockExclusive);
}

ResultCode lock_header_for_read(TransactionHandle handle, uint32_t set_id, int* locked) {
    *locked = 0;
    if (handle == kNoTransaction) return kOk;
    const ResultCode code = object_request(handle, set_id, 0, kBlockLockShared);
    if (code == 0) *locked = 1;
    return code;
}

void unlock_header(TransactionHandle, uint32_t) {}

ResultCode blklock(BlockFile* file, uint32_t block, int mode) {
    return object_request(block_transaction(), file->set_id, lock_object(file, block), mode);
}

void blkulk(BlockFile*, uint32_t) {}

ResultCode filelock(BlockFile* file, int mode) {
    return set_request(block_transaction(), file->set_id, mode);
}

void fileulk(BlockFile*) {}

// The device's read-only flag as the device manager applies it to writes; test_device
// would replace the flag by what the folder's access allows, which says nothing for
// root.
int isblkro(BlockFile* file) {
    DeviceFile* device_file = nullptr;
    if (rm_set_fd(file->set_id, &device_file) != 0 || device_file == nullptr) return 0;
    return dev_readonly(device_file);
}

}  // namespace qx
