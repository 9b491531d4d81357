// Reads of whole records for the log history, restore and backups (log_history.h).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/file_names.h"
#include "trans/restart/log_history.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/restart/restart_state.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

using namespace restartfmt;

// Sorts by restart_id first and log_number second. history_entry passes this one function to both
// the search and the insertion, so the two agree on the order. The ids are compared, not
// subtracted, so distant values cannot overflow.
int compare_history(const void* key, const void* entry) {
    const auto* k = static_cast<const LogHistoryEntry*>(key);
    const auto* e = static_cast<const LogHistoryEntry*>(entry);
    if (k->restart_id != e->restart_id) return k->restart_id < e->restart_id ? -1 : 1;
    if (k->log_number != e->log_number) return k->log_number < e->log_number ? -1 : 1;
    return 0;
}

// The record at the position of the copy being read, its layout checked; null with
// the code in *code (0 at the end of the file).
const uint8_t* read_checked(int64_t position, ResultCode* code) {
    // read_record clears last_error before it reads, so a null record with code 0 can only be the
    // end mark.
    const uint8_t* record = read_record(kCopyBeingRead, position);
    *code = last_error;
    if (record == nullptr) return nullptr;
    int32_t at = 0;
    // validate_record leaves the item cursor alone, so the caller's first load call still starts
    // at the first item. On failure `at` is an offset within the record and is added to the
    // position to report the place in the file.
    if (validate_record(record, current_record_length(), &at) != 0) {
        *code = restart_corrupt(restart_copy_being_read(), position + at, kHeadSize);
        return nullptr;
    }
    return record;
}

// The entry of the log in the history, made when missing.
LogHistoryEntry* history_entry(LogHistory* history, int32_t restart_id, int32_t log_number) {
    // The search key is a zeroed entry with just the two ids set. When it is inserted as a new
    // entry, the state and the known and present flags therefore start at 0.
    LogHistoryEntry key{};
    key.restart_id = restart_id;
    key.log_number = log_number;
    if (void* found = fli(history->count, history->entries, &key, sizeof(key), compare_history)) {
        return static_cast<LogHistoryEntry*>(found);
    }
    void* array = history->entries;
    // The array is passed by address because the insertion may replace it, so the pointer is
    // stored back before returning. An entry pointer from an earlier call must not be kept across
    // this one.
    void* stored = ali(&history->count, &history->capacity, &array, &key, sizeof(key), compare_history);
    history->entries = static_cast<LogHistoryEntry*>(array);
    return static_cast<LogHistoryEntry*>(stored);
}

// The log, descriptor and devices of a kind-3 or kind-4 record just read.
ResultCode load_log_place(FileDescriptorBlock* fdb) {
    int32_t restart_id = 0;
    int32_t log_number = 0;
    char device[kRestartNameSize];
    char location[kRestartNameSize];
    // The calls follow the item order of the record: log, file, then location and devices. The two
    // names that load_fdb copies out are what load_devices matches to fill in the device and
    // medium of fdb.
    if (!load_log(&restart_id, &log_number) || !load_fdb(fdb, device, location) ||
        !load_devices(fdb, device, location)) {
        return last_error;
    }
    return kOk;
}

}  // namespace

void free_log_history(LogHistory* history) {
    sql_free(history->entries);
    *history = LogHistory{};
}

// Replays the file from position 0, so a later record for the same log overwrites what an earlier
// one set, and then refines the online entries in a second pass. On an error while reading, the
// partial history is freed and the caller gets an empty one.
ResultCode get_log_history(LogHistory* history) {
    *history = LogHistory{};
    if (res_db == nullptr || !res_db_is_open()) return kRestartFileIoError;
    ResultCode code = 0;
    for (int64_t position = 0;;) {
        const uint8_t* record = read_checked(position, &code);
        if (record == nullptr) break;
        const uint16_t kind = load_le16(record + kKind);
        // Records lie end to end, so the length of this one gives the position of the next.
        const int32_t length = current_record_length();
        if (kind == kLogActivated || kind == kLogArchived || kind == kLogDeleted) {
            int32_t restart_id = 0;
            int32_t log_number = 0;
            FileDescriptorBlock fdb{};
            char device[kRestartNameSize];
            char location[kRestartNameSize];
            // A deletion record carries the log item alone, so file and devices are loaded just
            // for the other two kinds. load_devices also mounts the devices and adds their
            // locations, so building the history has that side effect.
            if (!load_log(&restart_id, &log_number) ||
                (kind != kLogDeleted && (!load_fdb(&fdb, device, location) || !load_devices(&fdb, device, location)))) {
                code = last_error;
                break;
            }
            // The pair (1, 0) gets no entry from an activation record. An archive or deletion
            // record for it would still make one.
            const bool temporary = restart_id == 1 && log_number == 0;
            if (!(kind == kLogActivated && temporary)) {
                LogHistoryEntry* e = history_entry(history, restart_id, log_number);
                if (e == nullptr) {
                    code = kTransNoMemory;
                    break;
                }
                if (kind == kLogActivated) {
                    e->state = kLogStateOnline;
                    e->state_known = 1;
                    e->activation_time_known = e->activation_place_known = 1;
                    // Activation withdraws an earlier archive by clearing the present flags. The
                    // old archive time and device stay in the entry, so the flags must be tested
                    // before those fields are used.
                    e->archive_time_known = e->archive_place_known = 1;
                    e->archive_time_present = e->archive_place_present = 0;
                    e->activated = load_time_stamp(record + kTime);
                    e->activation_device = fdb.device;
                    e->activation_medium = fdb.medium;
                } else if (kind == kLogArchived) {
                    // The activation fields are left as they were. If no activation record came
                    // before this one, their known flags are still 0.
                    e->state = kLogStateArchived;
                    e->state_known = 1;
                    e->archive_time_known = e->archive_time_present = 1;
                    e->archive_place_known = e->archive_place_present = 1;
                    e->archived = load_time_stamp(record + kTime);
                    e->archive_device = fdb.device;
                    e->archive_medium = fdb.medium;
                } else {
                    // Only the state changes here; times and places from earlier records are kept.
                    e->state = kLogStateDeleted;
                    e->state_known = 1;
                }
                e->record_position = static_cast<uint32_t>(position);
            }
        }
        position += length;
    }
    // The loop also ends normally with code 0, when the end mark was reached.
    if (code != 0) {
        free_log_history(history);
        return code;
    }
    int32_t active_rid = 0;
    int32_t active_log = 0;
    get_active_log(&active_rid, &active_log);
    for (uint16_t i = 0; i < history->count; ++i) {
        LogHistoryEntry& e = history->entries[i];
        // Both ids were preset to 0, and the last test keeps an entry with restart id 0 from being
        // taken for the active log.
        if (e.restart_id == active_rid && e.log_number == active_log && active_rid != 0) {
            // This replaces whatever state the records gave. Below, just the online entries are
            // checked against recovery, so archived and deleted ones keep their state.
            e.state = kLogStateActive;
        } else if (e.state == kLogStateOnline && !required_for_recovery(e.restart_id, e.log_number)) {
            e.state = kLogStateNotRequired;
        }
    }
    return kOk;
}

// Finds the log through the cache instead of scanning the file. *checkpoint is set as soon as the
// log is found, so it can be filled even when reading the activation record then fails.
ResultCode tmp_use_online_log(int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb,
                              uint32_t* checkpoint) {
    const RestartCache* cache = restart_cache();
    const RestartLogEntry* e = nullptr;
    for (uint16_t i = 0; i < cache->log_count; ++i) {
        if (cache->logs[i].restart_id == restart_id && cache->logs[i].log_number == log_number) e = &cache->logs[i];
    }
    if (e == nullptr) return kRestartFileInvalid;
    if (checkpoint != nullptr) *checkpoint = e->checkpoint;
    // Activation position 0 means there is no record to read, so the descriptor is built from the
    // log's name on device 1, medium 0.
    if (e->activation == 0) {
        *fdb = FileDescriptorBlock{};
        log_file_name(1, restart_id, log_number, fdb);
        fdb->device = 1;
        fdb->medium = 0;
        return kOk;
    }
    ResultCode code = 0;
    const uint8_t* record = read_checked(e->activation, &code);
    // Null with code 0 is the end mark. A record was expected at this position, so that counts as
    // corruption here.
    if (record == nullptr) return code != 0 ? code : kRestartFileCorrupted;
    if (load_le16(record + kKind) != kLogActivated) return restart_corrupt(restart_copy_being_read(), e->activation, kHeadSize);
    *fdb = FileDescriptorBlock{};
    return load_log_place(fdb);
}

ResultCode tmp_use_offline_log(const LogHistoryEntry* entry, FileDescriptorBlock* fdb) {
    if (res_db == nullptr || !res_db_is_open()) return kRestartFileIoError;
    ResultCode code = 0;
    const uint8_t* record = read_checked(entry->record_position, &code);
    if (record == nullptr) return code != 0 ? code : kRestartFileCorrupted;
    const uint16_t kind = load_le16(record + kKind);
    // get_log_history moves record_position to the newest record of the log. For a deleted log
    // that is the deletion record, which has no file or device items to load and is turned away
    // here.
    if (kind != kLogActivated && kind != kLogArchived) {
        return restart_corrupt(restart_copy_being_read(), entry->record_position, kHeadSize);
    }
    *fdb = FileDescriptorBlock{};
    return load_log_place(fdb);
}

// Gives the highest position known for the log, from its cached checkpoint and from the backups
// whose description names it, or -1 if there is none. With checkpoint 40 and backups starting at
// 25 and 90 the result is 90. If a read fails midway, *position holds the highest value found so
// far.
ResultCode res_db_known_position(int32_t restart_id, int32_t log_number, int32_t* position) {
    *position = -1;
    if (res_db == nullptr || !res_db_is_open()) return kRestartFileIoError;
    const RestartCache* cache = restart_cache();
    for (uint16_t i = 0; i < cache->log_count; ++i) {
        const RestartLogEntry& e = cache->logs[i];
        if (e.restart_id == restart_id && e.log_number == log_number && e.checkpoint != kNoCheckpoint) {
            *position = static_cast<int32_t>(e.checkpoint);
        }
    }
    ResultCode code = 0;
    for (int64_t at = 0;;) {
        const uint8_t* record = read_checked(at, &code);
        if (record == nullptr) break;
        const int32_t length = current_record_length();
        if (load_le16(record + kKind) == kBackupRecord) {
            int32_t rid = 0;
            int32_t log = 0;
            int32_t database = 0;
            int32_t number = 0;
            uint8_t description[kBackupDescriptionSize];
            // The log item is loaded only to move the cursor on to the backup item; the match
            // below uses the ids inside the description.
            if (!load_log(&rid, &log) || !load_backup(&database, &number, description)) return last_error;
            const int32_t first = static_cast<int32_t>(load_le32(description + kDescriptionFirst));
            if (static_cast<int32_t>(load_le32(description + kDescriptionRestartId)) == restart_id &&
                static_cast<int32_t>(load_le32(description + kDescriptionLogNumber)) == log_number &&
                first > *position) {
                *position = first;
            }
        }
        at += length;
    }
    return code;
}

// *backup_number is both input and output: 0 asks for the last backup of the database in the file,
// another value for the first record with that number. The scan just picks a position, and the
// chosen record is then read again and loaded in full.
ResultCode use_database_backup(int32_t database, int32_t* backup_number, uint8_t* description) {
    if (res_db == nullptr || !res_db_is_open()) return kRestartFileIoError;
    const int32_t wanted = *backup_number;
    int64_t chosen = -1;
    ResultCode code = 0;
    for (int64_t position = 0;;) {
        const uint8_t* record = read_checked(position, &code);
        if (record == nullptr) break;
        const int32_t length = current_record_length();
        if (load_le16(record + kKind) == kBackupRecord) {
            int32_t rid = 0;
            int32_t log = 0;
            int32_t db = 0;
            int32_t number = 0;
            if (!load_log(&rid, &log) || !load_backup(&db, &number, nullptr)) return last_error;
            // With records numbered 1, 2, 3, a wanted 0 moves the choice on to 3, while a wanted 2
            // stops at the first 2.
            if (db == database && (wanted == 0 || (number == wanted && chosen < 0))) chosen = position;
        }
        position += length;
    }
    if (code != 0) return code;
    if (chosen < 0) return wanted != 0 ? kBackupNotFound : kNoDatabaseBackup;
    // The scan has moved on to later records, so the chosen one must be made current again before
    // its items can be loaded.
    if (read_checked(chosen, &code) == nullptr) return code != 0 ? code : kRestartFileCorrupted;
    int32_t rid = 0;
    int32_t log = 0;
    int32_t db = 0;
    if (!load_log(&rid, &log) || !load_backup(&db, backup_number, description)) return last_error;
    // A backup record ends with six pairs of location and device list. Without a descriptor to
    // fill, each call just mounts the devices and adds their locations, and this happens for the
    // chosen backup alone.
    for (int i = 0; i < 6; ++i) {
        if (!load_devices(nullptr, nullptr, nullptr)) return last_error;
    }
    return kOk;
}

}  // namespace qx
