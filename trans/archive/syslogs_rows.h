// The SysLogs table of the Master database: one row per log with its state, where the
// online file lives and, once archived, when and where its archive went. Rows are
// read and written through the dictionary's row access (hooks/dictionary_services.h);
// the log archive keeps them in line through deferred jobs (syslogs_jobs.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/time/date_time.h"

namespace qx {

struct RowContext;

// Column numbers of SysLogs.
inline constexpr int kColRestartId = 47;
inline constexpr int kColLogNumber = 14;
inline constexpr int kColActivated = 4;
inline constexpr int kColFileName = 50;     // varchar, at most 35 characters
inline constexpr int kColState = 48;        // varchar, at most 31 characters
inline constexpr int kColDevice = 23;
inline constexpr int kColMedium = 24;       // null when 0
inline constexpr int kColArchiveMode = 51;  // boolean, nullable
inline constexpr int kColArchived = 49;     // date-time, nullable
inline constexpr int kColArchiveDevice = 52;
inline constexpr int kColArchiveMedium = 53;  // null when 0

// States; jobs also use kLogDeleted.
enum LogState : int {
    kLogStateUnknown = 0,
    kLogActive = 1,
    kLogOnline = 2,
    kLogOffline = 3,
    kLogArchivedState = 4,
    kLogDeleted = 5,
};

// The in-memory form of a row (and the body of a job): each group of fields counts
// only when its valid byte is set; a valid nullable group is null unless present.
struct LogEntry {
    uint8_t state_valid;
    uint8_t archive_mode_valid;
    uint8_t archive_mode_present;
    uint8_t activation_valid;
    uint8_t online_valid;
    uint8_t archive_time_valid;
    uint8_t archive_time_present;
    uint8_t archive_place_valid;
    uint8_t archive_place_present;
    uint8_t state;
    uint8_t archive_mode;
    int32_t restart_id;
    int32_t log_number;
    DateTime activated;
    int32_t online_device;
    int32_t online_medium;
    DateTime archived;
    int32_t archive_device;
    int32_t archive_medium;
};

// "Active", "OnLine", "Offline", "Archived"; "Unknown" for any other state.
const char* log_state_text(int state);
// The state a text names (as object names, without regard to case), else 0.
int log_state_number(const char* text);

ResultCode get_syslogs_row(RowContext* row, LogEntry* entry);
ResultCode set_syslogs_row(RowContext* row, const LogEntry* entry);
int get_state(RowContext* row, ResultCode* error);
ResultCode set_state(RowContext* row, int state);
// 1 when the row of the log was found (and is current); 0 with *error 0 when not.
int find_syslogs_row(RowContext* row, int32_t restart_id, int32_t log_number, ResultCode* error);
// Brings the log's row in line with the entry's valid fields inside the caller's
// transaction, writing only when something differs; no row, nothing to do.
ResultCode update_log_entry(const LogEntry* entry);
// 1 when every field group valid in both is equal.
int syslogs_row_equ(const LogEntry* row, const LogEntry* entry);

}  // namespace qx
