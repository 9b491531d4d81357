/*
 * Moves a backup's description between the struct, its fixed image in the restart file and its
 * SysBackups row. Names read from an image or a row must pass valid_backup_name before they reach
 * the struct. Rows are read as the current server process, so callers put find_backup between
 * enter_rows and leave_rows to read within a given transaction.
 */
#include "trans/backup/backup_rows.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "trans/backup/backup_names.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/hooks/server_services.h"
#include "trans/support/support_lists.h"

namespace qx {

void store_backup_description(uint8_t* image, const BackupDescription& d) {
    std::memset(image, 0, kDescSize);
    // At most 35 bytes enter the 44-byte field, so at least 9 zero bytes follow the name.
    std::memcpy(image + kDescName, d.name, strnlen(d.name, kMaxBackupName));
    store_time_stamp(image + kDescCommitted, d.committed);
    store_le32(image + kDescRestartId, static_cast<uint32_t>(d.restart_id));
    store_le32(image + kDescLogNumber, static_cast<uint32_t>(d.log_number));
    store_le32(image + kDescFirst, static_cast<uint32_t>(d.first_position));
    store_le32(image + kDescFlag, static_cast<uint32_t>(d.flag));
}

ResultCode load_backup_description(const uint8_t* image, BackupDescription* d) {
    *d = BackupDescription{};
    // The extra byte stays zero, so a field without a NUL still ends inside the buffer; its length
    // of 44 then fails the 35-character limit.
    char name[kDescNameSize + 1] = {};
    std::memcpy(name, image + kDescName, kDescNameSize);
    if (!valid_backup_name(name, sizeof(name))) return EINVAL;
    std::memcpy(d->name, name, std::strlen(name) + 1);
    d->committed = load_time_stamp(image + kDescCommitted);
    d->restart_id = static_cast<int32_t>(load_le32(image + kDescRestartId));
    d->log_number = static_cast<int32_t>(load_le32(image + kDescLogNumber));
    d->first_position = static_cast<int32_t>(load_le32(image + kDescFirst));
    d->flag = static_cast<int32_t>(load_le32(image + kDescFlag));
    return kOk;
}

// After a failure here the context is null and leave_rows does nothing, so callers may run it
// either way.
ResultCode enter_rows(RowScope* scope, TransactionHandle handle) {
    scope->saved = current_server_process();
    scope->context = alloc_process_context();
    if (scope->context == nullptr) return kServerNotInitialized;
    set_server_process_field(scope->context, kSpTransaction, handle);
    set_current_server_process(scope->context);
    return kOk;
}

void leave_rows(RowScope* scope) {
    if (scope->context == nullptr) return;
    // The saved process goes back first, or the current process would point at a freed context.
    set_current_server_process(scope->saved);
    free_process_context(scope->context);
    scope->context = nullptr;
}

// Scans the whole table and keeps the highest matching number. On failure *backup_number is
// unchanged, but the description may already hold an earlier match, so it counts only with kOk.
ResultCode find_backup(int32_t database, int32_t* backup_number, BackupDescription* description) {
    ResultCode code = kOk;
    RowContext* row = init_table(kMasterDatabase, kSysBackupsTable, kRowShared, &code);
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    const int32_t wanted = *backup_number;
    int32_t best = 0;
    bool found = false;
    while (code == 0 && row->table != nullptr && next_row(row, &code)) {
        const int32_t db = get_int_col(row, kColBackupDatabase, &code);
        const int32_t number = code == 0 ? get_int_col(row, kColBackupNumber, &code) : 0;
        // With 0 wanted, rows numbered 3, 7, 5 take 3, then 7, and skip 5. After an error,
        // continue leads to the loop test, which ends the scan.
        if (code != 0 || db != database || (wanted != 0 && number != wanted) || (found && number <= best)) {
            continue;
        }
        found = true;
        best = number;
        BackupDescription d{};
        char name[kBackupNameSize + 1] = {};
        uint32_t words[2] = {0, 0};
        code = get_str_col(row, kColBackupName, name, sizeof(name));
        if (code == 0) code = get_time_col(row, kColBackupCommitted, words);
        if (code == 0) {
            d.committed = words_stamp(words[0], words[1]);
            d.restart_id = get_int_col(row, kColBackupRestartId, &code);
        }
        if (code == 0) d.log_number = get_int_col(row, kColBackupLogNumber, &code);
        if (code == 0) d.first_position = get_int_col(row, kColBackupFirst, &code);
        if (code == 0) d.flag = get_int_col(row, kColBackupFlag, &code);
        // The size checked is one less than the buffer, so a name without a NUL in its first 36
        // bytes is refused and the copy below fits d.name.
        if (code == 0 && !valid_backup_name(name, kBackupNameSize)) code = EINVAL;
        if (code == 0) {
            std::memcpy(d.name, name, std::strlen(name) + 1);
            *description = d;
        }
    }
    exit_table(row);
    if (code != 0) return code;
    if (!found) return wanted != 0 ? kBackupNotFound : kNoDatabaseBackup;
    *backup_number = best;
    return kOk;
}

}  // namespace qx
