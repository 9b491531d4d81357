// How far a restore is: the set copies of its backup, counted once in its folders, and
// the sets whose restore began.
#include <initializer_list>

#include "common/files/file_api.h"
#include "common/memory/server_memory.h"
#include "trans/backup/backup_names.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/process_blocks.h"
#include "trans/hooks/server_services.h"
#include "trans/restore/restore_internal.h"

namespace qx {

namespace {

int32_t count_files(int32_t device, int32_t medium, const char* folder) {
    DeviceScan scan{};
    scan.flags = 1;  // files only: blob copies sit in folders below
    if (dev_scan_dir(device, medium, folder, &scan) != 0) return 0;
    int32_t files = 0;
    char name[kMaxPath];
    while (dev_scan_next(&scan, name, sizeof(name))) {
        if (valid_stored_file_name(name, sizeof(name))) ++files;
    }
    dev_scan_close(&scan);
    return files;
}

}  // namespace

int32_t count_backup_sets(int32_t database, int32_t backup_number, const char* name) {
    if (!valid_backup_name(name, kBackupNameSize)) return 0;
    // Data and index copies may share a folder: each folder is counted once.
    DeviceListItem seen[8];
    int seen_count = 0;
    int32_t files = 0;
    for (int type : {kFileData, kFileIndex}) {
        ResultCode code = kOk;
        DeviceList* list = list_devices(database, backup_number, kCurrentBackup, type, &code);
        if (list == nullptr) continue;
        const DeviceListItem* items = device_list_items(list);
        for (int32_t i = 0; i < list->count; ++i) {
            bool counted = false;
            for (int j = 0; j < seen_count; ++j) {
                counted = counted || same_place(seen[j].device, seen[j].medium, items[i].device, items[i].medium);
            }
            if (counted) continue;
            if (seen_count < 8) seen[seen_count++] = items[i];
            files += count_files(items[i].device, items[i].medium, name);
        }
        sql_free(list);
    }
    return files;
}

ResultCode restore_progress(int32_t id, int32_t* done, int32_t* total) {
    ResultCode code = kOk;
    void* block = id != 0 ? process_context(id, &code) : nullptr;
    if (block == nullptr || process_block_kind(block) != kRestoreProcessKind) return kBadCursorId;
    const RestoreProcess* r = restore_of(block);
    *done = r->sets_done;
    *total = r->sets_total;
    return kOk;
}

}  // namespace qx
