#include "trans/backup/backup_files.h"

#include <cstdio>
#include <cstring>

#include "common/base/crash_point.h"
#include "common/files/file_api.h"
#include "common/files/paths.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "trans/backup/backup_names.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/ops/ops_support.h"

namespace qx {

namespace {

// Folders below a backup's own: "SysBlobs" and its "blobXX"; nothing deeper exists.
constexpr int kMaxFolderDepth = 2;

// Syncs the folder and each one above it up to the device folder.
ResultCode sync_folders(int32_t device, const char* path) {
    char folder[kMaxPath];
    if (!get_path_of_file(folder, sizeof(folder), path)) return ENAMETOOLONG;
    for (;;) {
        remove_dir_char(folder);
        const bool top = folder[0] == '\0' || std::strcmp(folder, "/") == 0;
        const ResultCode code = dev_sync_folder(device, top ? "" : folder);
        if (code != 0 || top) return code;
        char* last = std::strrchr(folder, '/');
        if (last == nullptr) {
            folder[0] = '\0';
        } else {
            last[1] = '\0';
        }
    }
}

bool join(char* out, size_t size, const char* folder, const char* name) {
    const int n = std::snprintf(out, size, "%s/%s", folder, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

ResultCode delete_tree(int32_t device, int32_t medium, const char* folder, int depth) {
    DeviceScan scan{};
    scan.flags = 3;
    ResultCode code = dev_scan_dir(device, medium, folder, &scan);
    if (code != 0) return code;
    ResultCode first = kOk;
    char name[kMaxPath];
    while (dev_scan_next(&scan, name, sizeof(name))) {
        const bool is_file = (scan.flags & 4) != 0;
        char path[kMaxPath];
        if (!valid_stored_file_name(name, sizeof(name)) || !join(path, sizeof(path), folder, name)) {
            if (first == 0) first = EINVAL;  // a name we never make: left alone
            continue;
        }
        // A folder entry is first unlinked as a file: a symbolic link goes without being
        // followed, a real folder refuses and is walked (at most kMaxFolderDepth deep).
        code = dev_delete(device, medium, path);
        if (code != 0 && !is_file && depth < kMaxFolderDepth) {
            code = delete_tree(device, medium, path, depth + 1);
        }
        if (code != 0 && first == 0) first = code;
        QX_CRASH_POINT("bup.mid_replace_delete");
    }
    dev_scan_close(&scan);
    if (dev_exists(device, medium, folder)) {
        code = dev_rmdir(device, medium, folder);
        if (code != 0 && first == 0) first = code;
    }
    char parent[kMaxPath];
    if (get_path_of_file(parent, sizeof(parent), folder)) {
        remove_dir_char(parent);
        code = dev_sync_folder(device, parent);
        if (code != 0 && first == 0) first = code;
    }
    return first;
}

}  // namespace

ResultCode sync_new_file(SystemFile* file) {
    ResultCode code = dev_sync(file->file);
    if (code == 0) {
        char path[kMaxPath];
        code = complete_file_name(&file->fdb, path, sizeof(path));
        if (code == 0) code = sync_folders(file->fdb.device, path);
    }
    return code == 0 ? kOk : device_failure(&file->fdb, code, kOpWrite);
}

ResultCode delete_backup_folder(int32_t device, int32_t medium, const char* folder) {
    if (!valid_backup_name(folder, kMaxPath)) return EINVAL;
    if (!dev_exists(device, medium, folder)) return kOk;
    return delete_tree(device, medium, folder, 0);
}

ResultCode delete_backup_files(int32_t database, int32_t backup_number, const char* name) {
    ResultCode first = kOk;
    for (int type = kFileData; type <= kFileBlob; ++type) {
        ResultCode code = kOk;
        DeviceList* list = list_devices(database, backup_number, kCurrentBackup, type, &code);
        if (list == nullptr) return code != 0 ? code : kTransNoMemory;
        DeviceListItem* items = device_list_items(list);
        for (int32_t i = 0; i < list->count; ++i) {
            code = delete_backup_folder(items[i].device, items[i].medium, name);
            if (code != 0 && first == 0) first = code;
        }
        sql_free(list);
    }
    return first;
}

}  // namespace qx
