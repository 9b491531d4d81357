// Reading and writing SysLogs rows.
#include "trans/archive/syslogs_rows.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/text/object_names.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/file_names.h"
#include "trans/hooks/dictionary_services.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

constexpr const char* kStateTexts[] = {"Active", "OnLine", "Offline", "Archived"};
constexpr int kSysLogsLockMode = 5;

ResultCode set_nullable_time(RowContext* row, int column, bool present, const DateTime& t) {
    if (!present) return set_mark_col(row, column, 1);
    uint32_t first = 0;
    uint32_t second = 0;
    stamp_words(t, &first, &second);
    return set_time_col(row, column, first, second);
}

ResultCode set_column(RowContext* row, int column, int32_t value) {
    return set_int_col(row, column, value) ? kOk : kIntegrityColumnNotFound;
}

}  // namespace

const char* log_state_text(int state) {
    return state >= kLogActive && state <= kLogArchivedState ? kStateTexts[state - 1] : "Unknown";
}

int log_state_number(const char* text) {
    for (int i = 0; i < 4; ++i) {
        if (objname_cmp(text, kStateTexts[i]) == 0) return i + 1;
    }
    return kLogStateUnknown;
}

int get_state(RowContext* row, ResultCode* error) {
    char text[32] = {};
    *error = get_str_col(row, kColState, text, sizeof(text));
    return *error == 0 ? log_state_number(text) : kLogStateUnknown;
}

ResultCode set_state(RowContext* row, int state) {
    return set_str_col(row, kColState, log_state_text(state));
}

ResultCode get_syslogs_row(RowContext* row, LogEntry* entry) {
    *entry = LogEntry{};
    ResultCode error = 0;
    const auto column = [&](int number) {
        const int32_t value = error == 0 ? get_int_col(row, number, &error) : 0;
        return value;
    };
    entry->restart_id = column(kColRestartId);
    entry->log_number = column(kColLogNumber);
    if (error != 0) return error;
    entry->state = static_cast<uint8_t>(get_state(row, &error));
    entry->state_valid = 1;
    entry->archive_mode = static_cast<uint8_t>(column(kColArchiveMode) != 0);
    entry->archive_mode_valid = entry->archive_mode_present = 1;
    entry->online_device = column(kColDevice);
    entry->online_medium = column(kColMedium);
    entry->online_valid = 1;
    entry->archive_device = column(kColArchiveDevice);
    if (entry->archive_device != 0) entry->archive_medium = column(kColArchiveMedium);
    entry->archive_place_valid = 1;
    entry->archive_place_present = entry->archive_device != 0;
    return error;
}

ResultCode set_syslogs_row(RowContext* row, const LogEntry* e) {
    ResultCode code = set_column(row, kColRestartId, e->restart_id);
    if (code == 0) code = set_column(row, kColLogNumber, e->log_number);
    if (code == 0 && e->state_valid) {
        code = set_state(row, e->state);
        FileDescriptorBlock fdb{};
        log_file_name(e->state != kLogArchivedState, e->restart_id, e->log_number, &fdb);
        if (code == 0) code = set_str_col(row, kColFileName, fdb.name);
    }
    if (code == 0 && e->activation_valid) code = set_nullable_time(row, kColActivated, true, e->activated);
    if (code == 0 && e->online_valid) {
        code = set_column(row, kColDevice, e->online_device);
        if (code == 0) set_null_int_col(row, kColMedium, e->online_medium);
    }
    if (code == 0 && e->archive_mode_valid) {
        code = e->archive_mode_present ? set_column(row, kColArchiveMode, e->archive_mode)
                                       : set_mark_col(row, kColArchiveMode, 1);
    }
    if (code == 0 && e->archive_time_valid) {
        code = set_nullable_time(row, kColArchived, e->archive_time_present != 0, e->archived);
    }
    if (code == 0 && e->archive_place_valid) {
        if (e->archive_place_present) {
            code = set_column(row, kColArchiveDevice, e->archive_device);
            if (code == 0) set_null_int_col(row, kColArchiveMedium, e->archive_medium);
        } else {
            code = set_mark_col(row, kColArchiveDevice, 1);
            if (code == 0) code = set_mark_col(row, kColArchiveMedium, 1);
        }
    }
    return code;
}

int find_syslogs_row(RowContext* row, int32_t restart_id, int32_t log_number, ResultCode* error) {
    const int32_t key[2] = {restart_id, log_number};
    return find_row(row, 0, key, error);
}

int syslogs_row_equ(const LogEntry* row, const LogEntry* entry) {
    if (row->state_valid && entry->state_valid && row->state != entry->state) return 0;
    if (row->archive_mode_valid && entry->archive_mode_valid &&
        (row->archive_mode_present != entry->archive_mode_present ||
         (entry->archive_mode_present && row->archive_mode != entry->archive_mode))) {
        return 0;
    }
    if (row->online_valid && entry->online_valid &&
        (row->online_device != entry->online_device || row->online_medium != entry->online_medium)) {
        return 0;
    }
    if (row->archive_place_valid && entry->archive_place_valid &&
        (row->archive_place_present != entry->archive_place_present ||
         (entry->archive_place_present &&
          (row->archive_device != entry->archive_device || row->archive_medium != entry->archive_medium)))) {
        return 0;
    }
    return 1;
}

ResultCode update_log_entry(const LogEntry* entry) {
    ResultCode code = kOk;
    RowContext* row = init_table(kMasterDatabase, kSysLogsTable, kSysLogsLockMode, &code);
    if (row == nullptr) return code != 0 ? code : kServerNoMemory;
    if (row->table != nullptr && find_syslogs_row(row, entry->restart_id, entry->log_number, &code)) {
        LogEntry current{};
        code = get_syslogs_row(row, &current);
        // A time that is to change counts as a difference: times are not read back.
        const bool times = entry->activation_valid || entry->archive_time_valid;
        if (code == 0 && (times || !syslogs_row_equ(&current, entry))) {
            code = set_syslogs_row(row, entry);
            if (code == 0) code = update_row(row);
        }
    }
    exit_table(row);
    return code;
}

}  // namespace qx
