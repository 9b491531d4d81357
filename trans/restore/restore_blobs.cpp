// Tasks 1 and 2 of process 43795: the backup's blob files are copied back, one per
// turn; a blob file the database has is kept.
#include <cstring>

#include "common/files/paths.h"
#include "common/log/error_registry.h"
#include "trans/backup/backup.h"
#include "trans/backup/backup_files.h"
#include "trans/backup/table_services.h"
#include "trans/devices/device_manager.h"
#include "trans/files/blob_names.h"
#include "trans/files/location_manager.h"
#include "trans/files/system_files.h"
#include "trans/hooks/server_services.h"
#include "trans/ops/ops_support.h"
#include "trans/restore/restore_internal.h"

namespace qx {

namespace {

// Copies the backup's blob file at the path into a new file of the database.
ResultCode copy_blob_back(RestoreProcess* r, int32_t device, int32_t medium, const char* path,
                          SystemFile* target) {
    FileDescriptorBlock source_fdb{};
    set_fdb(&source_fdb, last_name_of_path(path), r->database, r->number, kCurrentBackup, kFileBlob);
    source_fdb.device = device;
    source_fdb.medium = medium;
    DeviceFile* source = nullptr;
    ResultCode code = dev_open_read_only(device, medium, path, &source, nullptr);
    if (code != 0) return device_failure(&source_fdb, code, kOpOpen);
    // The source is opened before the target is created, so a backup file that does not open
    // leaves no new file in the database.
    code = create_system_file(target);
    if (code != 0) {
        dev_close(source);
        return location_failure(&target->fdb, code, kOpCreate);
    }
    // got goes in as the room in r->page and comes back as the bytes read, and at advances by it.
    // With a page_size of 4096, full reads land at offsets 0 and 4096, and a read of 1808 bytes at
    // 8192 brings at to 10000.
    for (int64_t at = 0; code == 0;) {
        int64_t got = r->page_size;
        code = dev_read(source, at, r->page, &got, 0);
        // End of file is a normal way out: code goes back to 0, and got 0 ends the loop at the
        // test below.
        if (code == kFileEndOfFile) {
            code = 0;
            got = 0;
        }
        if (code != 0) {
            code = device_failure(&source_fdb, code, kOpRead);
            break;
        }
        if (got == 0) break;
        code = dev_write(target->file, at, r->page, got);
        if (code != 0) code = device_failure(&target->fdb, code, kOpWrite);
        at += got;
    }
    if (code == 0) code = sync_new_file(target);
    dev_close(source);
    // Both files are closed on failure too, but the close result counts only when nothing failed
    // before it.
    const ResultCode closed = close_system_file(target);
    if (code == 0) code = closed;
    // A partial file has to go: copy_next_blob keeps a blob file that exists, so a later restore
    // would take the remains for the database's own.
    if (code != 0) delete_named_file(&target->fdb);
    return code;
}

}  // namespace

int enumerate_blobs(void* block, void*) {
    RestoreProcess* r = restore_of(block);
    const ResultCode code = ts_enum_blobs(&r->blobs, kCurrentBackup, r->database, r->number, kFileBlob);
    if (code != 0) return restore_fail(block, code);
    return kTaskBlobCopy;
}

// Returning 0 leaves this task in place for the next blob file. When the enumeration stops with
// code still 0 there are no more, and the replay follows.
int copy_next_blob(void* block, void*) {
    RestoreProcess* r = restore_of(block);
    int32_t device = 0;
    int32_t medium = 0;
    char path[kMaxPath] = {};
    ResultCode code = kOk;
    if (!ts_enum_next_blob(r->blobs, &device, &medium, path, sizeof(path), &code)) {
        return code != 0 ? restore_fail(block, code) : kTaskReplay;
    }
    int temporary = 0;
    uint32_t blob_id = 0;
    if (!get_blob_name(last_name_of_path(path), &temporary, &blob_id)) return 0;  // not a blob file
    SystemFile target{};
    set_fdb(&target.fdb, nullptr, r->database, 0, kCurrentStorage, kFileBlob);
    set_blob_name(&target.fdb, temporary, blob_id);
    if (loc_exists(&target.fdb)) return 0;  // the database's own blob stays
    code = copy_blob_back(r, device, medium, path, &target);
    return code != 0 ? restore_fail(block, code) : 0;
}

}  // namespace qx
