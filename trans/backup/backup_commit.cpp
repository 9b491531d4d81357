// Committing a backup: its rows in the Master database, a synchronous checkpoint, the
// restart file's item for the Master database, and the mark in its log's header.
#include <cstring>

#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "common/time/timestamp.h"
#include "trans/archive/syslogs_rows.h"
#include "trans/backup/backup_internal.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/recovery/checkpoints.h"
#include "trans/restart/restart_file.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

ResultCode column(RowContext* row, int number, int32_t value) {
    return set_int_col(row, number, value) ? kOk : kIntegrityColumnNotFound;
}

ResultCode time_column(RowContext* row, int number, const DateTime& t) {
    uint32_t first = 0;
    uint32_t second = 0;
    stamp_words(t, &first, &second);
    return set_time_col(row, number, first, second);
}

ResultCode set_last_backup(const RunningBackup* b) {
    ResultCode code = kOk;
    RowContext* row = init_sysdatabases(kRowExclusive, &code);
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    int32_t database = b->database;
    code = row->table != nullptr ? find_sysdatabase(row, nullptr, &database) : kUnknownDatabaseObject;
    if (code == 0) code = column(row, kColLastBackup, b->number);
    if (code == 0) code = update_row(row);
    exit_sysdatabases(row);
    return code;
}

ResultCode insert_backup_row(const RunningBackup* b, const BackupDescription& d) {
    ResultCode code = kOk;
    RowContext* row = init_table(kMasterDatabase, kSysBackupsTable, kRowExclusive, &code);
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    if (row->table == nullptr) code = kUnknownDatabaseObject;
    if (code == 0) {
        clear_row(row);
        code = column(row, kColBackupDatabase, b->database);
    }
    if (code == 0) code = column(row, kColBackupNumber, b->number);
    if (code == 0) code = column(row, kColBackupCreator, b->creator);
    if (code == 0) code = time_column(row, kColBackupStarted, b->started);
    if (code == 0) code = time_column(row, kColBackupCommitted, d.committed);
    if (code == 0) code = set_str_col(row, kColBackupName, d.name);
    if (code == 0) code = column(row, kColBackupRestartId, d.restart_id);
    if (code == 0) code = column(row, kColBackupLogNumber, d.log_number);
    if (code == 0) code = column(row, kColBackupFirst, d.first_position);
    if (code == 0) code = column(row, kColBackupFlag, d.flag);
    if (code == 0) code = new_row(row);
    exit_table(row);
    return code;
}

// The rows of a commit (update_master_database), as the backup transaction's work.
ResultCode update_master_database(const RunningBackup* b, const BackupDescription& d,
                                  const DevicePair& device) {
    RowScope scope{};
    ResultCode code = enter_rows(&scope, b->handle);
    if (code == 0) code = store_db_locations(b->database, b->number, kCurrentBackup);
    if (code == 0) code = set_last_backup(b);
    if (code == 0) code = insert_backup_row(b, d);
    if (code == 0) {
        // The log must be archived whatever item 510 says: restore reads it again.
        LogEntry entry{};
        entry.restart_id = d.restart_id;
        entry.log_number = d.log_number;
        entry.archive_mode_valid = entry.archive_mode_present = 1;
        entry.archive_mode = 1;
        if (device.device != 0) {
            entry.archive_place_valid = entry.archive_place_present = 1;
            entry.archive_device = device.device;
            entry.archive_medium = device.medium;
        }
        code = update_log_entry(&entry);
    }
    leave_rows(&scope);
    return code;
}

// The first device of the backup's data location, or none.
DevicePair backup_device(const RunningBackup* b) {
    ResultCode code = kOk;
    DevicePair pair{0, 0};
    DeviceList* list = get_create_devices_list(b->database, b->number, kCurrentBackup, kFileData, &code);
    if (list != nullptr && list->count > 0) {
        pair.device = device_list_items(list)[0].device;
        pair.medium = device_list_items(list)[0].medium;
    }
    sql_free(list);
    return pair;
}

// The log of the backup's records gets flag bit 1 and fields 56-68 of its header.
ResultCode mark_log(const RunningBackup* b, const DevicePair& device) {
    ResultCode code = kOk;
    const TransactionSlot* t = tm_live_slot(b->handle, &code);
    if (t == nullptr) return code;
    const int slot = t->log_slot;
    if (slot == kNoLogSlot || !slot_in_use(slot) || log_file[slot].restart_id != b->log_restart_id ||
        log_file[slot].log_number != b->log_number) {
        return kLogOverwritten;
    }
    return seq_log_contains_backup(log_file[slot].reader, b->database, b->number, device.device, device.medium);
}

}  // namespace

ResultCode bup_commit(int32_t database, int32_t backup_number) {
    ResultCode code = kOk;
    RunningBackup* b = use_backup(database, backup_number, &code);
    if (b == nullptr) return code;
    if (tm_live_slot(b->handle, &code) == nullptr) return end_backup(b, code);
    if (!b->new_backup) return end_backup(b, kOk);
    // Invariant 2: every copy the rows record is on disk; none may still be running.
    if (live_process(b->set_process) != nullptr) return end_backup(b, kBackupRunning);
    BackupDescription d{};
    std::memcpy(d.name, b->name, sizeof(d.name));
    timestamp(&d.committed);
    d.restart_id = b->log_restart_id;
    d.log_number = b->log_number;
    d.first_position = b->first_position;
    d.flag = b->flag;
    const DevicePair device = backup_device(b);
    code = update_master_database(b, d, device);
    if (code != 0) return end_backup(b, code);
    QX_CRASH_POINT("bup.after_rows");
    code = rm_checkpoint(b->handle, 1);
    if (code == 0 && database == kMasterDatabase) {
        uint8_t image[kDescSize];
        store_backup_description(image, d);
        code = res_db_backup(kMasterDatabase, b->number, image);
    }
    if (code == 0) code = mark_log(b, device);
    return end_backup(b, code);
}

}  // namespace qx
