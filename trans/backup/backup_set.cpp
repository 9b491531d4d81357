// Process 35106: the backup of one set: the blob files of its table (one row per
// turn), then the set itself through a set copy, then its backup record (invariants
// in backup.h).
#include <cstring>
#include <initializer_list>

#include "common/base/byte_order.h"
#include "common/log/error_registry.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/backup/backup_files.h"
#include "trans/backup/backup_internal.h"
#include "trans/backup/table_services.h"
#include "trans/devices/device_manager.h"
#include "trans/files/blob_names.h"
#include "trans/files/location_manager.h"
#include "trans/files/system_files.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/ops/ops_support.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"

namespace qx {

namespace {

constexpr const char kBackupSource[] = "trans/tmbup";
constexpr int kEndProcess = -1;
constexpr int kTaskBlobCopy = 2;
constexpr int kTaskSetCopy = 3;
constexpr int kTableOpenShared = 3;
constexpr uint32_t kTableObjectKind = 1;

struct BackupSetData {
    TransactionHandle handle;
    int32_t database;
    int32_t number;
    int32_t table;          // 0: no table, no blobs
    uint32_t set_id;
    int32_t flags;
    FileDescriptorBlock target;
    ServerProcess* process;
    ObjectDescription* description;
    int32_t table_open;
    IsamScan* scan;
    uint8_t* row;
    int32_t copy_process;   // the set copy waited for, 0 before it started
    uint8_t buffer[kCopyPiece];
};

BackupSetData* data_of(void* block) {
    return process_block_data<BackupSetData>(block);
}

int fail(void* block, ResultCode code) {
    if (process_block_result(block) == 0) process_block_result(block) = code != 0 ? code : kInternalError;
    return kEndProcess;
}

void close_scan(BackupSetData* d) {
    if (d->scan != nullptr) ts_SeqClose(d->scan);
    d->scan = nullptr;
    if (d->table_open) close_table(d->database, d->table);
    d->table_open = 0;
    sql_free(d->row);
    d->row = nullptr;
}

// Copies one blob file into the backup's blob folder: made, copied, synced.
ResultCode copy_blob(void* data, const uint8_t* reference, int32_t database) {
    BackupSetData* d = data_of(data);
    SystemFile target{};
    set_fdb(&target.fdb, nullptr, d->database, d->number, kCurrentBackup, kFileBlob);
    set_blob_name(&target.fdb, 0, load_be32(reference + kBlobReferenceId));
    ResultCode code = create_system_file(&target);
    if (code != 0) return location_failure(&target.fdb, code, kOpCreate);
    SystemFile source{};
    code = ts_open_blob(&source, reference, database);
    for (int64_t at = 0; code == 0;) {
        int64_t got = kCopyPiece;
        code = dev_read(source.file, at, d->buffer, &got, 0);
        if (code == kFileEndOfFile) {
            code = 0;
            got = 0;
        }
        if (code != 0) {
            code = device_failure(&source.fdb, code, kOpRead);
            break;
        }
        if (got == 0) break;
        code = dev_write(target.file, at, d->buffer, got);
        if (code != 0) code = device_failure(&target.fdb, code, kOpWrite);
        at += got;
    }
    if (code == 0) code = ts_write_header(&target);
    if (code == 0) code = sync_new_file(&target);
    if (source.file != nullptr) close_system_file(&source);
    const ResultCode closed = close_system_file(&target);
    if (code == 0) code = closed;
    if (code != 0) delete_named_file(&target.fdb);
    return code;
}

// Task 1: the table's blobs are copied when it has blob columns and a row.
int prepare_blobs(void* block, void*) {
    BackupSetData* d = data_of(block);
    if (d->table == 0) return kTaskSetCopy;
    void* holder = nullptr;
    const uint32_t object = static_cast<uint32_t>(d->table) * 4096 + kTableObjectKind;
    ResultCode code = get_object_description(d->database, object, &holder, &d->description);
    if (code != 0) return fail(block, code);
    if (!ts_table_has_blobs(d->description)) return kTaskSetCopy;
    OpenTable* table = nullptr;
    code = open_table(&table, d->database, d->table, kTableOpenShared);
    if (code != 0) return fail(block, code);
    d->table_open = 1;
    const int32_t size = ts_calc_record_size(d->description);
    // Without a row size no buffer can hold the scan's rows.
    if (size <= 0) return fail(block, kServerNotInitialized);
    d->row = static_cast<uint8_t*>(sql_calloc(1, static_cast<size_t>(size)));
    if (d->row == nullptr) return fail(block, kTransNoMemory);
    if (ts_SeqFirst(table, &d->scan, d->row)) return kTaskBlobCopy;
    code = ts_SeqErr();
    if (code != 0) return fail(block, code);
    close_scan(d);
    return kTaskSetCopy;
}

// Task 2: the blobs of one row per turn.
int copy_row_blobs(void* block, void*) {
    BackupSetData* d = data_of(block);
    ResultCode code = ts_do_to_blobs_in_row(d->process, d->description, d->row, &copy_blob, block, d->database);
    if (code != 0) return fail(block, code);
    if (ts_SeqNext(d->scan, d->row)) return 0;
    code = ts_SeqErr();
    if (code != 0) return fail(block, code);
    close_scan(d);
    return kTaskSetCopy;
}

// Task 3: the set copy, waited for; the runner ends this process with its failure.
int copy_set(void* block, void*) {
    BackupSetData* d = data_of(block);
    if (d->copy_process != 0) return kEndProcess;  // woken: the copy succeeded
    ResultCode code = kOk;
    d->copy_process = start_copy_process(kCopyToFile, 0, d->handle, d->set_id, &d->target, &code);
    if (d->copy_process == 0) return fail(block, code);
    code = wait_process(d->copy_process);
    if (code != 0) return fail(block, code);
    return 0;
}

int setup_backup_set(void* block, int32_t*) {
    ResultCode error = kOk;
    for (ProcessTaskFn task : {&prepare_blobs, &copy_row_blobs, &copy_set}) {
        if (add_task(0, task, &error) == nullptr) return fail(block, error != 0 ? error : kTransNoMemory);
    }
    return 0;
}

// The end (backup_done): the record of a copied set, or the end of the whole backup.
int backup_done(void* block, int32_t*) {
    BackupSetData* d = data_of(block);
    close_scan(d);
    // A copy still running when this process is ended goes with it.
    if (d->copy_process != 0 && live_process(d->copy_process) != nullptr) kill_process(d->copy_process);
    ResultCode result = process_block_result(block);
    ResultCode code = kOk;
    RunningBackup* b = use_backup(d->database, d->number, &code);
    if (b == nullptr) return 0;  // ended meanwhile: nothing to record into
    if (b->set_process == process_block_id(block)) b->set_process = 0;
    if (result == 0 && d->copy_process == 0) result = kTransactionAborted;
    if (result == 0) result = tm_active(b->handle);
    if (result == 0) {
        // Invariant 2: the copy was synced before copy_done let this run.
        int32_t position = -1;
        result = rm_log_backup(b->handle, d->set_id, b->number, d->target.name, &position);
        if (result == 0 && b->first_position < 0) b->first_position = position;
    }
    if (result != 0) {
        process_block_result(block) = result;
        end_backup(b, result);
    }
    return 0;
}

bool table_set(const FileDescriptorBlock* fdb) {
    return fdb->type == kFileData || fdb->type == kFileIndex;
}

}  // namespace

int32_t start_backup_set(ServerProcess* process, int32_t database, int32_t backup_number,
                         int32_t table, uint32_t set_id, int32_t flags, ResultCode* code) {
    RunningBackup* b = use_backup(database, backup_number, code);
    if (b == nullptr) return 0;
    DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) {
        log_bad_set_id(set_id, kBackupSource, __LINE__, 0);
        *code = kInternalError;
        return 0;
    }
    *code = rm_flush(set_id);
    if (*code != 0) return 0;
    *code = tm_active(b->handle);
    if (*code != 0) return 0;
    // Invariant 3: only a set the backup's transaction holds in S, SIX or X is consistent.
    const Result32 mode = set_lock(b->handle, set_id);
    if (table_set(&set->fdb) && (mode < kSetS || mode > kSetX)) {
        LogFormat(kLogError, "Backup %s: set %s not locked for its copy\n", b->name, set->fdb.name);
        *code = kInternalError;
        return 0;
    }
    FileDescriptorBlock target{};
    backup_descriptor(b, &set->fdb, &target);
    if (!b->new_backup) {
        if (b->flag == 0 && set->fdb.type == kFileIndex) return 0;
        // A later copy in the backup's folder under a fresh name: the earlier stays.
        *code = unique_file_name(&target);
        if (*code != 0) return 0;
    } else if (flags & kBackupReplace) {
        DeviceList* list = get_create_devices_list(database, b->number, kCurrentBackup, set->fdb.type, code);
        if (list == nullptr) return 0;
        for (int32_t i = 0; i < list->count && *code == 0; ++i) {
            *code = add_pair(b, device_list_items(list)[i].device, device_list_items(list)[i].medium);
        }
        sql_free(list);
        if (*code != 0) return 0;
    }
    void* data = nullptr;
    void* block = create_process(kBackupSetProcessKind, sizeof(BackupSetData), 0, &setup_backup_set,
                                 &backup_done, &data, 0, code);
    if (block == nullptr) {
        if (*code == 0) *code = kTransNoMemory;
        return 0;
    }
    BackupSetData* d = data_of(block);
    d->handle = b->handle;
    d->database = database;
    d->number = b->number;
    d->table = table;
    d->set_id = set_id;
    d->flags = flags;
    d->target = target;
    d->process = process;
    const int32_t id = process_block_id(block);
    *code = start_process(id);
    if (*code != 0) {
        kill_process(id);
        return 0;
    }
    b->set_process = id;
    return id;
}

}  // namespace qx
