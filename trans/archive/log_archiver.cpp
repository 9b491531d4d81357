// The archiver's state machine (invariants in log_archiver.h).
#include "trans/archive/log_archiver.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "trans/archive/syslogs_jobs.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/files/system_files.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_files.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

// The log being moved (`busy`).
struct Archiver {
    int32_t restart_id;
    int32_t log_number;
    int reader;          // -1 none
    int32_t coding;      // 0 older magic, else the header's version
    FileDescriptorBlock online;
    int archived;        // 1 once the copy is complete
    bool missing;        // the online file is not there (or is another log's)
    int64_t size;        // of the online file
    // One offset serves for both files: a record read at this position in the online log is
    // written at the same position in the copy.
    int64_t copy_position;
    // Passed by address to res_db_archive_log before gone_entry reads it, so the entry must be
    // built after that call.
    DateTime when;       // of the archive record
    SystemFile archive;  // the copy, open while copying
};

// Allocated by arc_init and freed by arc_exit. The entry points test it for null; the step helpers
// use it untested and need it set.
Archiver* busy = nullptr;
int system_state = kArchiverIdle;
// A failed copy or a missing file waits until this tick.
bool retry_pending = false;
// Holds the tick of the failure, not the end of the wait; try_move_log_offline measures the time
// elapsed since then.
uint32_t retry_tick = 0;
// A collision keeps its log online until the next start (invariant 3).
bool blocked = false;
// The pair means something only while blocked is true, since arc_init clears the flag alone.
int32_t blocked_restart_id = 0;
int32_t blocked_log_number = 0;

// This log is exempt from archiving: do_lock sends it straight to deletion whatever its header
// bits say, and online_missing drops it even in archive mode.
bool is_temp_log(int32_t restart_id, int32_t log_number) {
    return restart_id == 1 && log_number == 0;
}

bool in_a_slot(int32_t restart_id, int32_t log_number) {
    for (int slot = 0; slot < kLogSlots; ++slot) {
        if (slot_in_use(slot) && log_file[slot].restart_id == restart_id && log_file[slot].log_number == log_number) {
            return true;
        }
    }
    return false;
}

ResultCode sync_folder_of(const FileDescriptorBlock* fdb) {
    char path[kMaxPath];
    char folder[kMaxPath];
    if (complete_file_name(fdb, path, sizeof(path)) != 0) return kLogFileIoError;
    // A name without a folder part is synced as the empty folder. Callers need this sync because a
    // file's creation or deletion is durable only once its folder entry is.
    if (!path_of_file_name(path, folder, sizeof(folder))) folder[0] = '\0';
    return dev_sync_folder(fdb->device, folder) == 0 ? kOk : kLogFileIoError;
}

void retry_later() {
    retry_pending = true;
    retry_tick = get_ticks();
}

void release_reader() {
    // Unlocking is separate from seq_close_log. A finished copy is closed early but stays locked
    // until the online file is gone.
    if (busy->reader >= 0) seq_unlock_log(busy->reader);
    busy->reader = -1;
}

// Closes and deletes a partial archive.
void drop_copy() {
    if (busy->archive.file != nullptr) close_system_file(&busy->archive);
    busy->archive.file = nullptr;
    // prepare_archive can fail before it has created anything, so the file may not be there.
    if (loc_exists(&busy->archive.fdb)) {
        loc_delete(&busy->archive.fdb);
        sync_folder_of(&busy->archive.fdb);
    }
}

void go_idle() {
    release_reader();
    system_state = kArchiverIdle;
}

// Abandons whatever is under way: a partial copy is deleted, the log stays online.
void abandon() {
    if (busy == nullptr) return;
    // Only the copy state has a partial file. Abandoned in the delete state, a finished archive
    // stays on disk; the next attempt finds the same log in it, deletes it and copies again.
    if (system_state == kArchiverCopy) {
        if (busy->reader >= 0) seq_close_log(busy->reader);
        drop_copy();
    }
    go_idle();
}

// Invariant 4: the copy is given up for now.
int copy_failed(const char* what) {
    LogFormat(kLogError, "Archiving log (%ld, %ld) to %s failed (%s); retried later\n",
              static_cast<long>(busy->restart_id), static_cast<long>(busy->log_number), busy->archive.fdb.name, what);
    // The reader must be closed before go_idle, which unlocks it and forgets its index.
    if (busy->reader >= 0) seq_close_log(busy->reader);
    drop_copy();
    go_idle();
    retry_later();
    // Zero lets prepare_archive return this call directly as its own failure.
    return 0;
}

// Invariant 5.
int online_missing() {
    // The setting decides here, because the header bits that normally choose the way cannot be
    // read from a file that is missing.
    if (trans_settings.offline_function == kOfflineArchive && !is_temp_log(busy->restart_id, busy->log_number)) {
        LogFormat(kLogError, "Log file %s of log (%ld, %ld) is missing; archiving is retried later\n",
                  busy->online.name, static_cast<long>(busy->restart_id), static_cast<long>(busy->log_number));
        go_idle();
        retry_later();
        return 0;
    }
    if (busy->reader >= 0) seq_close_log(busy->reader);
    // Keeps do_delete away from the online name, where another log's file may lie; the restart
    // file still records the deletion.
    busy->missing = true;
    busy->archived = 0;
    system_state = kArchiverDelete;
    return 1;
}

// The header of a file already under the archive's name: 1 with its log, else 0.
int existing_identity(const FileDescriptorBlock* fdb, int32_t* restart_id, int32_t* log_number) {
    SystemFile file{*fdb, nullptr, 0};
    // A file that cannot be opened or read counts as unidentified, so the caller treats it as a
    // collision and keeps it.
    if (open_system_file(&file) != 0) return 0;
    uint8_t header[logfmt::kHeaderLength];
    int64_t got = sizeof(header);
    const ResultCode read = dev_read(file.file, 0, header, &got, 0);
    close_system_file(&file);
    return read == 0 && log_header_identity(header, got, restart_id, log_number);
}

// Names the archive, settles a file already there (invariant 3) and creates it.
int prepare_archive(int32_t device, int32_t medium) {
    FileDescriptorBlock& fdb = busy->archive.fdb;
    log_file_name(0, busy->restart_id, busy->log_number, &fdb);
    fdb.device = device;
    fdb.medium = medium;
    busy->archive.file = nullptr;
    // The size is taken once, under the exclusive lock, and is the whole against which
    // archive_copy_pauses measures progress.
    busy->size = seq_log_size(busy->reader);
    busy->copy_position = 0;
    // Device 0 means that a location has yet to be chosen. Archive mode always passes 0, and a
    // backup whose header names device 0 takes the same way.
    if (device == 0) {
        const ResultCode code = use_future_locations(busy->restart_id, busy->log_number, kCurrentBackup, kFileLog);
        if (code != 0) return copy_failed("no location");
    }
    if (loc_exists(&fdb)) {
        int32_t rid = 0;
        int32_t log = 0;
        // Both numbers must match. For log (3, 7), a file holding (3, 7) is replaced, while one
        // holding (2, 7) or no readable header is kept.
        if (existing_identity(&fdb, &rid, &log) && rid == busy->restart_id && log == busy->log_number) {
            // An interrupted copy of this very log.
            if (loc_delete(&fdb) != 0 || sync_folder_of(&fdb) != 0) return copy_failed("old copy not deleted");
        } else {
            LogFormat(kLogError,
                      "Archive file %s exists and holds log (%ld, %ld), not log (%ld, %ld); it is kept and "
                      "log (%ld, %ld) stays online\n",
                      fdb.name, static_cast<long>(rid), static_cast<long>(log), static_cast<long>(busy->restart_id),
                      static_cast<long>(busy->log_number), static_cast<long>(busy->restart_id),
                      static_cast<long>(busy->log_number));
            // No retry is scheduled. try_move_log_offline compares the oldest online log with this
            // pair and refuses it until arc_init clears the flag.
            blocked = true;
            blocked_restart_id = busy->restart_id;
            blocked_log_number = busy->log_number;
            seq_close_log(busy->reader);
            go_idle();
            return 0;
        }
    }
    if (create_system_file(&busy->archive) != 0) {
        busy->archive.file = nullptr;
        return copy_failed("not created");
    }
    // Set last, so that do_archive and abandon find the copy's file open whenever they see this
    // state.
    system_state = kArchiverCopy;
    return 1;
}

// State 1: lock the online file exclusively, read its header and choose the way.
ResultCode do_lock(int* done) {
    // The exclusive lock taken here is held across service passes, through copy and delete, until
    // release_reader. A busy result leaves the state at lock, so the next pass tries again.
    const int reader = seq_lock_log(&busy->online, kLockExclusive);
    if (reader == kObjectLocked || reader == kTooManyLogFiles) return kOk;  // busy: later
    // The remaining negative values are real errors, which arc_serv hands to rm_crash.
    if (reader < 0) return static_cast<ResultCode>(reader);
    busy->reader = reader;
    *done = 1;
    if (!loc_exists(&busy->online)) {
        online_missing();
        return kOk;
    }
    ResultCode code = seq_open_log(reader, static_cast<int32_t>(trans_settings.log_buffer_size));
    if (code == kTransNoMemory) {
        // The state stays at lock, so the next pass must lock the file anew; keeping this reader
        // would leave its index to be overwritten.
        release_reader();  // no memory for now: later
        return kOk;
    }
    if (code == 0) code = seq_log_check_identity(reader);
    // Opening and the identity check share this code, so an absent file and one that belongs to
    // another log are handled alike.
    if (code == kFileNotFound) {
        online_missing();
        return kOk;
    }
    ResultCode error = 0;
    const uint8_t* header = code == 0 ? seq_log_read_header(reader, &error) : nullptr;
    if (header == nullptr) {
        go_idle();
        return code != 0 ? code : error;
    }
    const uint32_t magic = load_le32(header + logfmt::kHdrMagic);
    busy->coding = magic == logfmt::kOldMagic ? 0 : load_le16(header + logfmt::kHdrVersion);
    const uint16_t flags = load_le16(header + logfmt::kHdrFlags);
    const int32_t device = static_cast<int32_t>(load_le32(header + logfmt::kHdrBackupDevice));
    const int32_t medium = static_cast<int32_t>(load_le32(header + logfmt::kHdrBackupMedium));
    if (!is_temp_log(busy->restart_id, busy->log_number)) {
        // The log's own header bits decide, not the current setting, so changing the function
        // later does not change the way of a log that is no longer active.
        if (flags & (logfmt::kArchiveFlag | logfmt::kBackupFlag)) {
            // Archive mode chooses a location; a backup names its device.
            if (flags & logfmt::kArchiveFlag) {
                // The result can be ignored because prepare_archive has already set the state:
                // copy on success, idle on failure or collision.
                prepare_archive(0, 0);
            } else {
                prepare_archive(device, medium);
            }
            return kOk;
        }
    }
    // Neither bit is set, or it is the exempt log. The file is closed but stays locked for
    // do_delete in the next pass.
    seq_close_log(reader);
    busy->archived = 0;
    system_state = kArchiverDelete;
    return kOk;
}

// The end of a copy (archive_done): the archive made durable (invariant 2) or dropped.
void archive_done() {
    seq_close_log(busy->reader);
    bool ok = dev_sync(busy->archive.file) == 0;
    // The close comes first in the expression so that it runs even after a failed sync. The folder
    // sync below is the other way round and is skipped once anything failed.
    ok = close_system_file(&busy->archive) == 0 && ok;
    busy->archive.file = nullptr;
    ok = ok && sync_folder_of(&busy->archive.fdb) == 0;
    if (!ok) {
        copy_failed("not synced");
        return;
    }
    QX_CRASH_POINT("archive.after_copy_sync");
    // Makes do_delete write the archive record instead of the deletion record, so it may be set
    // only after both syncs.
    busy->archived = 1;
    system_state = kArchiverDelete;
}

// State 2: copies records from the copy position, pausing as invariant 6 says.
void do_archive() {
    for (;;) {
        ResultCode error = 0;
        // Copying starts at offset 0, so the log's header goes over too; existing_identity depends
        // on finding it there. Each pass resumes at the stored position.
        const uint8_t* record = seq_read_log(busy->reader, static_cast<int32_t>(busy->copy_position), &error);
        if (record == nullptr) {
            // A null record without an error is the regular end of the log; with an error the copy
            // is incomplete and must not get its end mark.
            if (error != 0) {
                copy_failed("online log not read");
                return;
            }
            uint8_t mark[logfmt::kEndMarkSize];
            store_le16(mark, logfmt::kEndMark);
            if (dev_write(busy->archive.file, busy->copy_position, mark, sizeof(mark)) != 0) {
                copy_failed("not written");
                return;
            }
            archive_done();
            return;
        }
        const int64_t length = load_le32(record + logfmt::kLength);
        if (dev_write(busy->archive.file, busy->copy_position, record, length) != 0) {
            copy_failed("not written");
            return;
        }
        // Advanced only after the write succeeded, by the length the record itself carries, which
        // leads to the next record.
        busy->copy_position += length;
        const bool active = slot_in_use(active_log);
        const uint64_t written = active ? static_cast<uint64_t>(slot_end(log_file[active_log])) : 0;
        if (archive_copy_pauses(active, written, static_cast<uint64_t>(busy->size),
                                static_cast<uint64_t>(busy->copy_position), trans_settings.log_threshold)) {
            return;
        }
    }
}

LogEntry gone_entry() {
    LogEntry e{};
    e.restart_id = busy->restart_id;
    e.log_number = busy->log_number;
    e.state_valid = 1;
    // A deleted log gets no archive time or place; their valid flags stay zero.
    if (!busy->archived) {
        e.state = kLogDeleted;
        return e;
    }
    e.state = kLogArchivedState;
    e.archive_time_valid = e.archive_time_present = 1;
    e.archived = busy->when;
    e.archive_place_valid = e.archive_place_present = 1;
    e.archive_device = busy->archive.fdb.device;
    e.archive_medium = busy->archive.fdb.medium;
    return e;
}

// State 3: the restart file's record, then the online file goes (invariant 1).
ResultCode do_delete() {
    const bool present = !busy->missing && loc_exists(&busy->online);
    // Access is tested before anything is recorded, so a file that cannot be deleted is noticed
    // while the restart file still lists the log as online.
    if (present && loc_access(&busy->online) != 0) {
        go_idle();
        return kLogFileIoError;
    }
    ResultCode code = busy->archived ? res_db_archive_log(&busy->archive.fdb, &busy->when)
                                     : res_db_delete_log(&busy->online);
    if (code != 0) {
        go_idle();
        return code;
    }
    QX_CRASH_POINT("archive.after_restart_record");
    if (present) {
        code = delete_log_file(&busy->online);
        if (code != 0) {
            go_idle();
            return code;
        }
    }
    // The lock goes only after the file is deleted, so nobody can open the log in between.
    release_reader();
    const LogEntry entry = gone_entry();
    code = log_state_changed(&entry);
    // Set whatever log_state_changed returned: the log has already left, and repeating the step
    // would record it twice.
    system_state = kArchiverIdle;
    return code;
}

}  // namespace

bool archive_copy_pauses(bool active_in_use, uint64_t active_bytes, uint64_t log_bytes, uint64_t copied_bytes,
                         uint64_t threshold_bytes) {
    // Without an active log there is no pace to follow, so each pass copies a single record.
    if (!active_in_use) return true;
    // Cross-multiplied form of copied / log > 1.1 * active / threshold, in whole KB. With a
    // threshold of 1024 KB, an active log of 512 KB and a log of 1000 KB, allowed is 11 * 512 *
    // 1000 = 5632000, and 10 * copied * 1024 exceeds it once copied passes 550 KB. An active log
    // or a moved log below 1 KB gives 0, which pauses after every record.
    const uint64_t allowed = 11 * (active_bytes / 1024) * (log_bytes / 1024);
    return allowed == 0 || 10 * (copied_bytes / 1024) * (threshold_bytes / 1024) > allowed;
}

ResultCode arc_init() {
    if (busy == nullptr) {
        busy = static_cast<Archiver*>(sql_malloc(sizeof(Archiver)));
        if (busy == nullptr) return kTransNoMemory;
    }
    *busy = Archiver{};
    // Zero would be a valid reader index, and release_reader would unlock it.
    busy->reader = -1;
    system_state = kArchiverIdle;
    retry_pending = false;
    blocked = false;
    return kOk;
}

void terminate_archive_activity() {
    abandon();
    stop_syslogs_updates();
}

void arc_exit() {
    // The move must be abandoned while busy still exists. Setting it to null afterwards turns
    // arc_serv and try_move_log_offline into no-ops.
    terminate_archive_activity();
    sql_free(busy);
    busy = nullptr;
}

int try_move_log_offline() {
    if (busy == nullptr || system_state != kArchiverIdle) return 0;
    if (retry_pending) {
        // After a failure at tick 5000, calls return 0 until tick 65000.
        if (elapsed_ticks(get_ticks(), retry_tick) < kArchiveRetryTicks) return 0;
        retry_pending = false;
    }
    int32_t restart_id = 0;
    int32_t log_number = 0;
    get_oldest_online_log(&restart_id, &log_number);
    // Only the oldest online log is considered, so logs leave in order; one still in a slot or
    // needed for recovery holds back those after it. Restart id 0 means there is none.
    if (restart_id == 0 || in_a_slot(restart_id, log_number) || required_for_recovery(restart_id, log_number)) {
        return 0;
    }
    if (blocked && blocked_restart_id == restart_id && blocked_log_number == log_number) return 0;
    *busy = Archiver{};
    busy->reader = -1;
    busy->restart_id = restart_id;
    busy->log_number = log_number;
    if (locate_online_log(restart_id, log_number, &busy->online, nullptr) != 0) {
        retry_later();
        return 0;
    }
    // Only the state changes here; locking and file work begin in the next arc_serv step.
    system_state = kArchiverLock;
    return 1;
}

int arc_serv() {
    if (busy == nullptr) return 0;
    int done = 0;
    ResultCode code = kOk;
    switch (system_state) {
        case kArchiverIdle:
            // An idle pass starts a move by itself only to repeat a failed one; otherwise someone
            // has to call try_move_log_offline.
            if (retry_pending) try_move_log_offline();
            break;
        case kArchiverLock:
            code = do_lock(&done);
            break;
        case kArchiverCopy:
            do_archive();
            break;
        case kArchiverDelete:
            code = do_delete();
            done = 1;
            break;
        default:
            break;
    }
    // The jobs run even when the step failed, and the step's error takes precedence over theirs.
    const ResultCode jobs = do_syslogs_updates();
    if (code == 0) code = jobs;
    if (code != 0) rm_crash(code);
    return done;
}

int archiver_state() {
    return system_state;
}

}  // namespace qx
