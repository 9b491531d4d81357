// Log files in their slots (invariants in log_files.h).
#include "trans/archive/syslogs_jobs.h"
#include "trans/cache/page_cache.h"
#include "trans/log/log_files.h"

#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/files/system_files.h"
#include "trans/hooks/server_services.h"
#include "trans/log/group_commit.h"
#include "trans/log/log_format.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_identity.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/checkpoints.h"
#include "trans/restart/log_history.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

// Takes a log file through its life in a slot of log_file, either made by activate_log or resumed
// by reactivate_log, until deactivate_log closes it. Both ways in share open_log, which locks the
// file and fills the slot; a resumed log is then walked by find_log_end to the place where
// appending goes on. active_log is set only as the last step, so a half-prepared log is not taken
// for the active one. Slot functions report failure as 0 with tm_global_error set, in many cases
// after crashing the manager.
constexpr int kStateOnline = 2;

// create_log deletes a file left under this one pair, restart 1 and log 0, without asking the
// restart file or looking for records in it.
bool is_temp_log(int32_t restart_id, int32_t log_number) {
    return restart_id == 1 && log_number == 0;
}

// Returns 0 so that a caller can crash, set the error and report failure in one return statement.
int crash_with(ResultCode code) {
    rm_crash(code);
    tm_global_error = code;  // what the crash's own steps met comes second
    return 0;
}

// Device failures of log files count as kLogFileIoError.
ResultCode as_log_error(ResultCode code) {
    // Only positive codes are replaced; 0 and the negative result codes pass through, so a more
    // exact cause such as kLogFileCorrupted survives.
    return code > 0 ? kLogFileIoError : code;
}

ResultCode sync_folder_of(const FileDescriptorBlock* fdb) {
    char path[kMaxPath];
    char folder[kMaxPath];
    if (complete_file_name(fdb, path, sizeof(path)) != 0) return kLogFileIoError;
    if (!path_of_file_name(path, folder, sizeof(folder))) folder[0] = '\0';
    const ResultCode code = dev_sync_folder(fdb->device, folder);
    if (code != 0) {
        // The device error is registered here with its file, because the code returned below no
        // longer tells what went wrong.
        reg_prev_device_error(reinterpret_cast<const uint8_t*>(fdb));
        return kLogFileIoError;
    }
    return kOk;
}

// Whether a file of this log holds a record after its first checkpoint: transactions
// write to a log only once its activation is recorded (invariant 2), so such a file is
// no leftover of an activation but a log the restart file lost.
bool holds_records(const FileDescriptorBlock* fdb) {
    // The shared lock is held for the whole look at the file and given back at the single exit
    // below, whatever the reads found.
    const int reader = seq_lock_log(fdb, kLockShared);
    if (reader < 0) return false;
    bool used = false;
    if (seq_open_log(reader, static_cast<int32_t>(trans_settings.log_buffer_size)) == 0 &&
        seq_log_check_identity(reader) == 0) {
        ResultCode error = 0;
        const uint8_t* first = seq_read_log(reader, logfmt::kHeaderLength, &error);
        if (first != nullptr && logfmt::base_type(load_le16(first + logfmt::kType)) == logfmt::kCheckpoint) {
            // The second record starts where the first checkpoint ends. A checkpoint with an empty
            // list is 40 bytes long, so the next read is at 132 + 40 = 172; the file counts as
            // used only if a record can be read there.
            const int32_t next = logfmt::kHeaderLength + static_cast<int32_t>(load_le32(first + logfmt::kLength));
            used = seq_read_log(reader, next, &error) != nullptr;
        }
    }
    seq_unlock_log(reader);
    return used;
}

}  // namespace

ResultCode check_logs_known() {
    int32_t restart_id = 0;
    int32_t log_number = 0;
    get_active_log(&restart_id, &log_number);
    // Restart id 0 means that no log is known yet, so there is no newest log to look beyond.
    if (restart_id == 0) return kOk;
    // The next log is made where the newest one lives.
    FileDescriptorBlock newest{};
    int32_t checkpoint = -1;
    if (locate_online_log(restart_id, log_number, &newest, &checkpoint) != 0) return kOk;
    // With (3, 7) as the newest known log the candidates are (3, 8), the next log of the same
    // restart, and (4, 1), the first log of the next one.
    const int32_t after[2][2] = {{restart_id, log_number + 1}, {restart_id + 1, 1}};
    for (const auto& log : after) {
        // A log that the restart file lists as online is expected to hold records and proves
        // nothing.
        if (is_online_log(log[0], log[1])) continue;
        FileDescriptorBlock fdb;
        log_file_name(1, log[0], log[1], &fdb);
        fdb.device = newest.device;
        fdb.medium = newest.medium;
        if (dev_exists(fdb.device, fdb.medium, fdb.name) != 1) continue;
        if (holds_records(&fdb)) return res_db_behind_log(fdb.name, "holds records, its activation is not recorded");
    }
    return kOk;
}

// A file that is already gone counts as deleted, yet the folder is still synced: an earlier delete
// may not have reached the disk. The caller must have released its reader first, as activate_log
// does through clear_log.
ResultCode delete_log_file(FileDescriptorBlock* fdb) {
    const ResultCode code = loc_delete(fdb);
    if (code != 0 && code != kFileNotFound) return as_log_error(code);
    return sync_folder_of(fdb);
}

// Locks the file, opens a reader on it and fills the slot from scratch. On failure the slot is
// untouched and the lock is given back. On success the write position is still unknown
// (buffer_start -1): create_log sets it to 0, find_log_end to the end it finds. active_log is left
// to the callers.
int open_log(int slot, int32_t restart_id, int32_t log_number, const FileDescriptorBlock* fdb) {
    LogSlot& s = log_file[slot];
    const int reader = seq_lock_log(fdb, kLockShared);
    if (reader < 0) {
        tm_global_error = static_cast<ResultCode>(reader);
        return 0;
    }
    ResultCode code = seq_open_log(reader, static_cast<int32_t>(trans_settings.log_buffer_size));
    if (code != 0) {
        seq_unlock_log(reader);
        tm_global_error = code;
        return 0;
    }
    seq_set_info(reader, slot);
    DeviceFile* file = nullptr;
    const FileDescriptorBlock* held = seq_get_info(reader, &file);
    // The write buffer belongs to the slot, not to the log. It is carried over the reset here and
    // in clear_log; otherwise its pointer would be lost with each change of log.
    uint8_t* buffer = s.buffer;
    const int32_t size = s.buffer_size;
    s = LogSlot{};
    s.buffer = buffer;
    s.buffer_size = size;
    s.restart_id = restart_id;
    s.log_number = log_number;
    s.reader = static_cast<int16_t>(reader);
    s.file = file;
    s.fdb = *held;
    s.coding = 1;
    s.buffer_start = -1;
    s.sync_pending = 0;
    s.last_record = -1;
    s.last_checkpoint = -1;
    s.last_change = -1;
    s.cut = -1;
    return 1;
}

// Makes the file, syncs its folder entry and opens it in the slot; the header and first checkpoint
// are the caller's work. Each failure crashes the manager, after removing the file if creation had
// begun.
int create_log(int slot, int32_t restart_id, int32_t log_number) {
    FileDescriptorBlock fdb;
    log_file_name(1, restart_id, log_number, &fdb);
    ResultCode code = kOk;
    if (is_temp_log(restart_id, log_number)) {
        code = delete_log_file(&fdb);
    } else {
        code = use_future_locations(restart_id, log_number, kCurrentStorage, kFileLog);
        if (code == 0 && loc_exists(&fdb) && !is_online_log(restart_id, log_number)) {
            if (holds_records(&fdb)) {
                return crash_with(res_db_behind_log(fdb.name, "holds records, its activation is not recorded"));
            }
            // A leftover of a crash inside an activation (invariant 2).
            LogFormat(kLogError, "Log file %s is unknown to the restart file and is deleted\n",
                      fdb.name);
            code = delete_log_file(&fdb);
        }
        // The device manager opens a file that exists; a log is only ever made new.
        if (code == 0 && loc_exists(&fdb)) code = kFileExists;
    }
    if (code != 0) return crash_with(as_log_error(code));
    SystemFile file{fdb, nullptr, 0};
    code = create_system_file(&file);
    if (code == 0) {
        // The later steps, including the cleanup, use the descriptor as create_system_file left
        // it.
        fdb = file.fdb;
        // The file is closed before the folder sync and before open_log takes it up again through
        // a reader.
        code = close_system_file(&file);
        QX_CRASH_POINT("log.create.after_file");
        if (code == 0) code = sync_folder_of(&fdb);
    }
    if (code == 0 && !open_log(slot, restart_id, log_number, &fdb)) code = tm_global_error;
    if (code != 0) {
        // Removing the file here keeps a failed creation from leaving a leftover for the next
        // start; the result is ignored because the first failure is the one to report.
        if (loc_exists(&fdb)) delete_log_file(&fdb);
        return crash_with(as_log_error(code));
    }
    // Nothing is written yet, so the first append, the header record, goes to position 0.
    log_file[slot].buffer_start = 0;
    return 1;
}

// Empties the slot without writing anything: records still in the buffer are lost, so a log that
// must survive has to be flushed first, as deactivate_log does. It may be called before the slot
// table exists.
void clear_log(int slot) {
    if (log_file == nullptr) return;
    LogSlot& s = log_file[slot];
    clear_set_by_lsn(slot);
    if (s.reader >= 0 && s.restart_id != 0) {
        // The reader is detached from the slot before its lock is given back, so it does not go on
        // naming a slot that is about to be emptied.
        seq_set_info(s.reader, -1);
        seq_unlock_log(s.reader);
    }
    uint8_t* buffer = s.buffer;
    const int32_t size = s.buffer_size;
    s = LogSlot{};
    s.buffer = buffer;
    s.buffer_size = size;
    s.reader = -1;
    s.buffer_start = -1;
    s.last_record = -1;
    s.last_checkpoint = -1;
    s.last_change = -1;
    s.cut = -1;
    // With -1 no log is active until an activation or a reactivation succeeds.
    if (active_log == slot) active_log = -1;
}

// Creates the log, writes its header and first checkpoint, and only then records it in the restart
// file and queues the activation. A crash before the restart record leaves a file that the next
// activation can delete.
int activate_log(int32_t restart_id, int32_t log_number) {
    // The low bit of the number picks the slot, so successive logs alternate: log 7 goes to slot
    // 1, log 8 to slot 0, and the previous log stays open beside the new one.
    const int slot = log_number & 1;
    if (!create_log(slot, restart_id, log_number)) return 0;
    LogSlot& s = log_file[slot];
    int32_t checkpoint = -1;
    ResultCode code = kOk;
    DateTime stamp{};
    if (!log_header(slot, &stamp)) {
        code = tm_global_error;
    } else {
        QX_CRASH_POINT("log.activate.after_header");
        // A negative result is a failure; otherwise it is the position of the checkpoint, which
        // the restart file is given below.
        checkpoint = log_chkpnt(slot, -1, nullptr, 0, nullptr);
        if (checkpoint < 0) code = tm_global_error;
    }
    bool crash = false;
    DateTime when{};
    if (code == 0) {
        // Set before the call, not after it: even a failed call may have left the restart file
        // knowing the log. From here on a failure crashes the manager, while an earlier one does
        // so only when bit 0 of rm_state is set.
        crash = true;
        code = res_db_activate_log(&s.fdb, &when, &stamp);  // the log's identity
        if (code == 0) {
            QX_CRASH_POINT("log.activate.after_restart_record");
            code = res_db_checkpoint(restart_id, log_number, checkpoint);
        }
        if (code == 0) {
            code = queue_log_activation(restart_id, log_number, kStateOnline,
                                        trans_settings.offline_function == kOfflineArchive, &when,
                                        s.fdb.device, s.fdb.medium);
        }
    }
    if (code != 0) {
        // s refers to the slot that clear_log empties, so the descriptor is copied first. The
        // reader has to be released before the file is deleted.
        FileDescriptorBlock fdb = s.fdb;
        clear_log(slot);
        delete_log_file(&fdb);
        if (crash || (rm_state & 1) != 0) rm_crash(code);
        tm_global_error = code;
        return 0;
    }
    active_log = slot;
    return 1;
}

// A result of 1 does not prove that the log is closed: a held log also returns 1 and keeps its
// slot. A caller that needs the slot must check slot_in_use afterwards. On failure the slot stays
// open too.
int deactivate_log(int slot) {
    if (!slot_in_use(slot)) return 1;
    for (uint32_t i = 0; tran != nullptr && i < tran->slot_count; ++i) {
        // Each live transaction of this log is ended with kLogOverwritten, since its undo needs
        // records that go out of reach when the log closes.
        TransactionSlot* t = &tran->slots[i];
        if (t->in_use && t->number != 0 && t->log_slot == slot) abort_trn(t, kLogOverwritten);
    }
    // The owner's entries stay in reach until its undo commits.
    if (log_slot_held(slot)) return 1;
    ResultCode code = kOk;
    // The order matters: changed pages go out first, then the closing checkpoint, then the log
    // buffer that holds it. Once the slot is cleared, the log can no longer serve to repeat a
    // change that was not written. A flush that fails without naming an error is reported as
    // kSystemIoError.
    if (!flush_log_cache(slot)) code = tm_global_error != 0 ? tm_global_error : kSystemIoError;
    if (code == 0) {
        QX_CRASH_POINT("log.deactivate.after_cache_flush");
        code = checkpoint_slot(slot, -1);
    }
    if (code == 0) code = flush_log(slot);
    if (code != 0) {
        tm_global_error = code;
        return 0;
    }
    // Must come before clear_log, while the slot still names the log being closed.
    note_log_closed(slot);
    clear_log(slot);
    return 1;
}

// Walks the log record by record from the recorded checkpoint, stops at the first thing that is
// not a whole, chained record, and sets the slot up for appending there. Failures crash the
// manager, and the caller clears the slot.
int find_log_end(int slot, int32_t position) {
    LogSlot& s = log_file[slot];
    ResultCode error = 0;
    if (position < 0) position = logfmt::kHeaderLength;  // invariant 4
    const uint8_t* record = seq_read_log(s.reader, position, &error);
    if (record == nullptr || logfmt::base_type(load_le16(record + logfmt::kType)) != logfmt::kCheckpoint) {
        // Error 0 means that the log ends here or that the record is of another type; both count
        // as corruption at this place. Other errors, such as a failed read, are passed on as they
        // are.
        if (error == 0 || error == kLogFileCorrupted || error == kLogBufferTooSmall) {
            LogFormat(kLogError, "Log file %s: no checkpoint at %ld\n", s.fdb.name,
                      static_cast<long>(position));
            error = kLogFileCorrupted;
        }
        return crash_with(error);
    }
    // Each record names the position of the one before it. After a checkpoint at 132 with length
    // 40 the walk reads at 172 and expects 132 in that record's kPrevious field.
    int32_t previous = position;
    int32_t at = position + static_cast<int32_t>(load_le32(record + logfmt::kLength));
    const char* reason = nullptr;
    int32_t checkpoints = 0;  // past the recorded one (invariant 6)
    for (;;) {
        record = seq_read_log(s.reader, at, &error);
        if (record == nullptr) {
            if (error == kLogFileCorrupted || error == kLogBufferTooSmall) {
                reason = "invalid record framing";
            } else if (error != 0) {
                return crash_with(error);  // a read failure is never an end
            } else {
                // End mark, or fewer than 12 bytes: only an end mark ends cleanly.
                uint8_t mark[2] = {0, 0};
                int64_t got = sizeof(mark);
                // The reader reports no error both for an end mark and for a file that stops
                // short, so the two bytes are read directly. End of file is accepted as an answer
                // here; got then tells whether a whole mark was there.
                const ResultCode read = dev_read(s.file, at, mark, &got, 0);
                if (read != 0 && read != kFileEndOfFile) return crash_with(kLogFileIoError);
                if (got < 2 || load_le16(mark) != logfmt::kEndMark) reason = "incomplete record";
            }
            break;
        }
        // Good framing alone is not enough: a record that does not point back to the one just
        // passed is not part of this chain, and the log ends before it.
        if (static_cast<int32_t>(load_le32(record + logfmt::kPrevious)) != previous) {
            reason = "previous record does not match";
            break;
        }
        if (record_torn(record, at, s.coding)) {
            reason = "torn sector";
            break;
        }
        if (logfmt::base_type(load_le16(record + logfmt::kType)) == logfmt::kCheckpoint) ++checkpoints;
        previous = at;
        at += static_cast<int32_t>(load_le32(record + logfmt::kLength));
    }
    // One unrecorded checkpoint is normal, as a crash can fall between writing it and recording
    // it.
    if (checkpoints > 1) {
        char shows[96];
        std::snprintf(shows, sizeof(shows), "holds %ld checkpoints after %ld, the last one it records",
                      static_cast<long>(checkpoints), static_cast<long>(position));
        return crash_with(res_db_behind_log(s.fdb.name, shows));
    }
    // Invariant 3: a record the restart file knows lies past the end: the log lost it.
    int32_t known = -1;
    const ResultCode read = res_db_known_position(s.restart_id, s.log_number, &known);
    if (read != 0) return crash_with(read);
    // Equality counts as a loss: if the known record is at 500 and the log ends at 500, that
    // record is missing. With no known position the value stays -1 and the test cannot hold.
    if (at <= known) {
        LogFormat(kLogError, "Log file %s ends at %ld (%s), before its record at %ld that the restart file knows\n",
                  s.fdb.name, static_cast<long>(at), reason != nullptr ? reason : "end mark", static_cast<long>(known));
        reg_file_error_at(kLogFileCorrupted, kOpRead, at, 4, reinterpret_cast<const uint8_t*>(&s.fdb));
        return crash_with(kLogFileCorrupted);
    }
    // Invariant 5: whatever follows the end becomes zeros before the log goes on.
    const int64_t size = dev_eof(s.file);
    const ResultCode code = end_log_file(s.file, &s.fdb, at, reason != nullptr);
    if (code != 0) return crash_with(code);
    if (reason != nullptr) {
        QX_CRASH_POINT("log.end.after_truncate");
        LogFormat(kLogError, "Log file %s ends at %ld (%s), %ld bytes dropped\n", s.fdb.name,
                  static_cast<long>(at), reason, static_cast<long>(size > at ? size - at : 0));
    }
    // The next record appended is placed at the end found and points back to the last whole
    // record, which keeps the chain that this walk checks.
    s.last_record = previous;
    s.buffer_start = at;
    s.buffered = 0;
    return 1;
}

// Continues the log that was active before the restart. Failures crash the manager, and once the
// slot is filled they also clear it again.
int reactivate_log(int32_t restart_id, int32_t log_number) {
    const int slot = log_number & 1;
    FileDescriptorBlock fdb{};
    int32_t checkpoint = -1;
    ResultCode code = locate_online_log(restart_id, log_number, &fdb, &checkpoint);
    if (code != 0) return crash_with(code);
    if (!open_log(slot, restart_id, log_number, &fdb)) return crash_with(tm_global_error);
    LogSlot& s = log_file[slot];
    // log/log_identity.h, invariant 1: another installation's log is never continued.
    const ResultCode belongs = check_log_belongs(s.reader, restart_id, log_number);
    // This check has to come before find_log_end, which writes an end mark and zeros into the
    // file.
    if (belongs != 0) {
        clear_log(slot);
        return crash_with(belongs);
    }
    ResultCode error = 0;
    const uint8_t* header = seq_log_read_header(s.reader, &error);
    if (header == nullptr) {
        clear_log(slot);
        return crash_with(error);
    }
    // The old magic gives coding 0, otherwise the header's version is used, so a version 1 log
    // gets the same coding 1 as a new one. find_log_end passes it to record_torn, so it must be
    // set before the walk.
    s.coding = load_le32(header + logfmt::kHdrMagic) == logfmt::kOldMagic
                   ? 0
                   : static_cast<uint8_t>(load_le16(header + logfmt::kHdrVersion));
    s.buffer_start = -1;
    // With no recorded checkpoint the slot points at 132, the place where find_log_end also starts
    // when it is given a negative position.
    s.last_checkpoint = checkpoint >= 0 ? checkpoint : logfmt::kHeaderLength;
    if (!find_log_end(slot, checkpoint)) {
        clear_log(slot);
        // find_log_end has already crashed the manager and set the error, so it is not done twice.
        return 0;
    }
    active_log = slot;
    return 1;
}

}  // namespace qx
