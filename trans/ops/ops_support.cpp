// Handle and set-id checks of the operations, their file errors and folder syncs.
#include "trans/ops/ops_support.h"

#include <cerrno>
#include <cstring>

#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/files/system_files.h"
#include "trans/sets/data_set.h"

namespace qx {

// Gives the set operations common handling of handles, set ids and files named by descriptors.
// File failures are registered with the error registry, and the resulting id is both returned and
// left in tm_global_error. Deleting and renaming take two steps, the change itself and then
// sync_file_folder; a failure of the first is reported through location_failure and one of the
// second through device_failure. The stamp query prefers a set that already has the file open and
// opens the file itself only when there is none.
TransactionSlot* op_transaction(TransactionHandle handle, bool allow_none, ResultCode* code) {
    *code = kOk;
    if (handle_slot(handle) == kNoTransactionSlot) {
        // The manager's state is tested before allow_none, so a manager that is down is an error
        // even for callers that accept no transaction. Such callers must look at both the pointer
        // and *code, because null with *code 0 is a valid answer.
        if ((rm_state & 1) == 0) {
            *code = rm_down_error();
        } else if (!allow_none) {
            *code = kBadTransactionId;
        }
        return nullptr;
    }
    return tm_live_slot(handle, code);
}

DataSet* op_set(uint32_t set_id, int line) {
    DataSet* set = check_set_id(set_id, kOpsSource, line);
    if (set == nullptr) {
        tm_global_error = kBadSetIdCode;
        rm_crash(kBadSetIdCode);
    }
    return set;
}

ResultCode block_error(DataSet* set, int operation, int64_t address, int64_t length,
                       int system_code) {
    const int32_t id = reg_file_error_at(kSystemIoError, operation, address, length,
                                         reinterpret_cast<const uint8_t*>(&set->fdb));
    // The system code is attached to an id, so the error has to be registered first.
    set_system_error(id, system_code);
    tm_global_error = static_cast<ResultCode>(id);
    return tm_global_error;
}

bool block_in_range(DataSet* set, uint32_t address, uint32_t length, ResultCode* code) {
    // The sum is made in 64 bits because 32 bits would wrap: address 0xFFFFFFF0 with length 0x20
    // ends at 0x100000010 and is refused, where a wrapped sum of 0x10 would pass. An end of
    // exactly 0xFFFFFFFF is accepted.
    if (uint64_t{address} + length <= UINT32_MAX) return true;
    *code = block_error(set, kOpWrite, address, length, EFBIG);
    return false;
}

ResultCode location_failure(const FileDescriptorBlock* fdb, ResultCode code, int operation) {
    int32_t id = reg_prev_location_error();
    // Zero means no earlier failure was recorded, so the code in hand is registered instead.
    if (id == 0) id = reg_file_error(code, operation, reinterpret_cast<const uint8_t*>(fdb));
    tm_global_error = static_cast<ResultCode>(qualify_device_error(id, kSystemIoError));
    return tm_global_error;
}

ResultCode device_failure(const FileDescriptorBlock* fdb, ResultCode code, int operation) {
    int32_t id = reg_prev_device_error(reinterpret_cast<const uint8_t*>(fdb));
    if (id == 0) id = reg_file_error(code, operation, reinterpret_cast<const uint8_t*>(fdb));
    tm_global_error = static_cast<ResultCode>(qualify_device_error(id, kSystemIoError));
    return tm_global_error;
}

ResultCode sync_file_folder(const FileDescriptorBlock* fdb) {
    char path[kMaxPath];
    char folder[kMaxPath];
    const ResultCode code = complete_file_name(fdb, path, sizeof(path));
    if (code != 0) return code;
    if (!path_of_file_name(path, folder, sizeof(folder))) return ENAMETOOLONG;
    // A delete that emptied a database folder removed it too: the nearest folder that
    // still exists holds the change.
    for (;;) {
        // If neither folder exists, "a/b/" becomes "a/" and then the empty string, which ends the
        // loop without an existence check. Each pass shortens the path, so the loop must end.
        const size_t n = std::strlen(folder);
        if (n == 0 || dev_exists(fdb->device, fdb->medium, folder)) break;
        folder[n - 1] = '\0';  // the trailing "/"
        char* last = std::strrchr(folder, '/');
        if (last != nullptr) {
            last[1] = '\0';
        } else {
            folder[0] = '\0';
        }
    }
    return dev_sync_folder(fdb->device, folder);
}

bool named_file_exists(FileDescriptorBlock* fdb) {
    return loc_exists(fdb) != 0;
}

int named_file_stamp(FileDescriptorBlock* fdb, uint32_t* stamp) {
    *stamp = 0;
    if (!named_file_exists(fdb)) return 0;
    if (const DataSet* set = find_set_by_name(fdb); set != nullptr && set->file != nullptr) {
        *stamp = set->stamp;
        return 1;
    }
    // The open works on a copy of the descriptor, so the device and medium are copied back by
    // hand, and only after a successful open.
    SystemFile file{*fdb, nullptr, 0};
    const ResultCode code = open_system_file(&file);
    if (code != 0) {
        tm_global_error = static_cast<ResultCode>(qualify_device_error(code, kSystemIoError));
        return -1;
    }
    *stamp = file.stamp;
    fdb->device = file.fdb.device;
    fdb->medium = file.fdb.medium;
    close_system_file(&file);
    return 1;
}

int close_known_set(const FileDescriptorBlock* fdb) {
    DataSet* set = find_set_by_name(fdb);
    // Nothing to close counts as success.
    if (set == nullptr || set->file == nullptr) return 1;
    return close_set_file(set, 1);
}

ResultCode delete_named_file(FileDescriptorBlock* fdb) {
    if (!named_file_exists(fdb)) return kOk;
    const ResultCode code = loc_delete(fdb);
    // The file can vanish between the check and the delete. ENOENT is therefore accepted, and the
    // folder is still synced.
    if (code != 0 && code != ENOENT) return location_failure(fdb, code, kOpDelete);
    const ResultCode synced = sync_file_folder(fdb);
    return synced == 0 ? kOk : device_failure(fdb, synced, kOpDelete);
}

ResultCode rename_named_file(FileDescriptorBlock* fdb, const char* new_name) {
    const ResultCode code = loc_rename(fdb, new_name);
    // No code is excused here, unlike ENOENT in delete_named_file.
    if (code != 0) return location_failure(fdb, code, kOpRename);
    const ResultCode synced = sync_file_folder(fdb);
    // A failed sync returns an error although the file already has its new name.
    return synced == 0 ? kOk : device_failure(fdb, synced, kOpRename);
}

}  // namespace qx
