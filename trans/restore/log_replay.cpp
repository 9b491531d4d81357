// Task 3 of process 43795 (do_restore): the logs from the backup's first backup record
// on, one record per turn: backup records restore their set, commits of transactions
// that touched a restored set are redone, checkpoints move the backup point and the
// time rule (invariants in restore.h).
#include <cstring>

#include "common/base/byte_order.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/files/packed_descriptor.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/restore/restore_internal.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

using namespace logfmt;

// The restart id decides first and the log number only breaks ties, so (2, 9) against (3, 1) gives
// -1 although 9 is the larger number.
int log_cmp(int32_t restart_a, int32_t log_a, int32_t restart_b, int32_t log_b) {
    if (restart_a != restart_b) return restart_a < restart_b ? -1 : 1;
    return log_a < log_b ? -1 : (log_a > log_b ? 1 : 0);
}

// The pair (1, 0) cannot serve as an end to compare with; replay_over puts the last entry of the
// log list in its place.
bool is_temp(int32_t restart_id, int32_t log_number) {
    return restart_id == 1 && log_number == 0;
}

// -12375 registered with the log's name; a failure of the logs (invariant 5).
ResultCode log_missing(RestoreProcess* r, int32_t restart_id, int32_t log_number) {
    FileDescriptorBlock fdb{};
    log_file_name(1, restart_id, log_number, &fdb);
    r->log_failure = 1;
    return static_cast<ResultCode>(
        reg_file_error(kRestoreLogDeleted, kOpOpen, reinterpret_cast<const uint8_t*>(&fdb)));
}

// Marks the code as a failure of the logs, the kind quit rule 3 may drop. Errors of a copy, a redo
// or an allocation in this file are returned without it, so that they still fail the restore.
ResultCode log_failed(RestoreProcess* r, ResultCode code) {
    r->log_failure = 1;
    return code;
}

// The pointer leads into r->list itself: locate_log overwrites the entry through it and next_log
// steps from it to its neighbour. Null when the list does not hold the log.
LogHistoryEntry* list_entry(RestoreProcess* r, int32_t restart_id, int32_t log_number) {
    for (uint16_t i = 0; i < r->list.count; ++i) {
        LogHistoryEntry& e = r->list.entries[i];
        if (e.restart_id == restart_id && e.log_number == log_number) return &e;
    }
    return nullptr;
}

// Whether the replay has no log left to read (step a's ends).
bool replay_over(RestoreProcess* r) {
    // next_log leaves (0, 0) when the list has no entry after the current log.
    if (r->restart_id == 0 && r->log_number == 0) return true;
    int32_t end_id = r->start_restart_id;
    int32_t end_log = r->start_log_number;
    if (is_temp(end_id, end_log) && r->list.count > 0) {
        end_id = r->list.entries[r->list.count - 1].restart_id;
        end_log = r->list.entries[r->list.count - 1].log_number;
    }
    // The end log is included: with an end of (3, 5), log (3, 5) is still read and (3, 6) ends the
    // replay.
    if (log_cmp(r->restart_id, r->log_number, end_id, end_log) > 0) return true;
    // The quit log is included too, but it counts only after a checkpoint later than the backup's
    // commit. Until then the replay reads on, even beyond the quit log.
    return r->past_backup_point && r->quit.kind == kQuitAtLog &&
           log_cmp(r->restart_id, r->log_number, r->quit.restart_id, r->quit.log_number) > 0;
}

// The descriptor of the current log: online through the data server, else from its
// list entry (states 2 and 3 refreshed from the restart file's history).
ResultCode locate_log(RestoreProcess* r, FileDescriptorBlock* fdb) {
    // Asked again for each log; next_log uses the answer to choose between counting up and walking
    // the list.
    r->online = locate_online_log(r->restart_id, r->log_number, fdb, nullptr) == 0;
    if (r->online) return kOk;
    LogHistoryEntry* e = list_entry(r, r->restart_id, r->log_number);
    if (e == nullptr) return log_missing(r, r->restart_id, r->log_number);
    if (e->state == kLogStateOnline || e->state == kLogStateNotRequired) {
        LogHistory history{};
        ResultCode code = get_log_history(&history);
        if (code != 0) return log_failed(r, code);
        const LogHistoryEntry* fresh = nullptr;
        for (uint16_t i = 0; i < history.count; ++i) {
            const LogHistoryEntry& h = history.entries[i];
            if (h.restart_id == r->restart_id && h.log_number == r->log_number) fresh = &h;
        }
        // `fresh` points into `history`, so the entry is copied before the history is freed; after
        // that only the null test may use the pointer.
        if (fresh != nullptr) *e = *fresh;
        free_log_history(&history);
        if (fresh == nullptr) return log_missing(r, r->restart_id, r->log_number);
    }
    // Tested after the refresh, so a log that was deleted since the list was made is caught here
    // as well.
    if (e->state == kLogStateDeleted) return log_missing(r, r->restart_id, r->log_number);
    const ResultCode code = locate_offline_log(e, fdb);
    return code != 0 ? log_failed(r, code) : kOk;
}

// Step a: 1 with the current log open, 0 to try again next turn, -1 with *code (0:
// the replay is over).
int open_log(RestoreProcess* r, ResultCode* code) {
    *code = kOk;
    if (replay_over(r)) return -1;
    FileDescriptorBlock fdb{};
    *code = locate_log(r, &fdb);
    if (*code != 0) return -1;
    if (!loc_exists(&fdb)) {
        *code = log_missing(r, r->restart_id, r->log_number);  // known, but its file is gone
        return -1;
    }
    const int reader = seq_lock_log(&fdb, kLockShared);
    // r->reader is still negative here, so do_restore comes back to open_log on its next turn and
    // locates the log anew.
    if (reader == kObjectLocked || reader == kTooManyLogFiles) return 0;  // busy: next turn
    if (reader < 0) {
        *code = log_failed(r, static_cast<ResultCode>(reader));
        return -1;
    }
    r->reader = reader;
    *code = seq_open_log(reader, static_cast<int32_t>(trans_settings.log_buffer_size));

    // Invariant 4: archived names repeat; the header must name the log expected.
    if (*code == 0) *code = seq_log_check_identity(reader);
    if (*code == kFileNotFound) {
        *code = log_missing(r, r->restart_id, r->log_number);
        return -1;
    }
    ResultCode error = kOk;
    // The header is read only when the steps before succeeded, so a null header covers both cases;
    // the earlier step's code takes precedence over the header's error.
    const uint8_t* header = *code == 0 ? seq_log_read_header(reader, &error) : nullptr;
    if (header == nullptr) {
        *code = log_failed(r, *code != 0 ? *code : error);
        return -1;
    }
    // redo_image reads this to pick its decoder: 0 for extract_image, 1 for extract_node.
    r->coding = load_le32(header + kHdrMagic) == kOldMagic ? 0 : 1;
    const bool backup_log = r->restart_id == r->backup.restart_id && r->log_number == r->backup.log_number;
    // Only the backup's own log starts at the first backup record, or just past the header when
    // that position is negative. Any other log is read from offset 0, header included.
    r->position = backup_log ? (r->backup.first_position >= 0 ? r->backup.first_position : kHeaderLength) : 0;
    r->previous = -1;
    return 1;
}

// Positions are offsets inside one log. If the map outlived its log, a change record of the next
// log could find the wrong set under an equal offset.
void forget_positions(RestoreProcess* r) {
    clear_list_by_lsn(&r->sets_by_lsn);
    for (RestoreSet* rs = r->sets; rs != nullptr; rs = rs->next) rs->set_record = -1;
    r->position = r->previous = 0;
}

// Step c: the next log after the end of the current one.
ResultCode next_log(RestoreProcess* r) {
    // The redo list is keyed by the offset of a transaction's first record in this log, so its
    // entries mean nothing in the next one.
    trn_list_free(&r->redo);
    seq_unlock_log(r->reader);
    r->reader = -1;
    forget_positions(r);
    if (r->online) {
        ++r->log_number;
        return kOk;
    }
    const LogHistoryEntry* current = list_entry(r, r->restart_id, r->log_number);
    const LogHistoryEntry* next = nullptr;
    // Relies on the list being in log order: the neighbour is taken as the next log and then
    // checked below.
    if (current != nullptr && current + 1 < r->list.entries + r->list.count) next = current + 1;
    if (next == nullptr) {
        r->restart_id = r->log_number = 0;
        return kOk;
    }
    // After (3, 5) the list may go on with (3, 6), or with log 1 of a later restart such as (4,
    // 1). An entry (3, 7) is a gap and reports (3, 6) as missing.
    const bool follows = (next->restart_id == r->restart_id && next->log_number == r->log_number + 1) ||
                         (next->restart_id > r->restart_id && next->log_number == 1);
    if (!follows) return log_missing(r, r->restart_id, r->log_number + 1);
    r->restart_id = next->restart_id;
    r->log_number = next->log_number;
    return kOk;
}

// The record copied out of the reader's buffer.
const uint8_t* take(RestoreProcess* r, const uint8_t* record) {
    const int32_t length = static_cast<int32_t>(load_le32(record + kLength));
    // The buffer only grows and is reused from record to record, so a pointer returned earlier is
    // no longer valid after the next call.
    if (length > r->record_size) {
        auto* grown = static_cast<uint8_t*>(sql_realloc(r->record, static_cast<size_t>(length)));
        if (grown == nullptr) return nullptr;
        r->record = grown;
        r->record_size = length;
    }
    std::memcpy(r->record, record, static_cast<size_t>(length));
    return r->record;
}

// A set record: maps its position to the restore set it names.
ResultCode set_record(RestoreProcess* r, const uint8_t* record, int32_t length) {
    FileDescriptorBlock fdb{};
    // The length is tested first because the descriptor's size is length - kSetPacked - 2; a
    // shorter record would make it negative and turn it into a huge size_t. With length kSetPacked
    // + 40, 38 bytes are unpacked.
    if (length < kSetPacked + 2 ||
        from_log_fdb(record + kSetPacked, static_cast<size_t>(length - kSetPacked - 2), &fdb) != 0) {
        return corrupt_record(r, r->position, length);
    }
    // Sets of other databases, and below those without a restore set, are left out of the map.
    // Change records naming them then find no set and do not put their transaction on the redo
    // list.
    if (fdb.database != r->database) return kOk;
    const DataSet* set = find_set_by_name(&fdb);
    RestoreSet* rs = set != nullptr ? restore_set_of(r, set->set_id) : nullptr;
    if (rs == nullptr) return kOk;
    rs->set_record = r->position;
    return add_list_by_lsn(&r->sets_by_lsn, static_cast<uint32_t>(r->position), rs) ? kOk : kTransNoMemory;
}

// Record processing (process_record); kWaitAndRetry when a copy or redo was started.
ResultCode process_record(RestoreProcess* r, const uint8_t* record, int32_t length) {
    const uint16_t type = load_le16(record + kType);
    const uint32_t first = load_le32(record + kFirst);
    RestoreSet* rs = nullptr;
    ResultCode code = kOk;
    switch (type & 0xFF) {
        case 2:
        case 3:
        case 4:
        case 5:
            rs = static_cast<RestoreSet*>(find_list_by_lsn(&r->sets_by_lsn, load_le32(record + kSetRecord)));
            break;
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
            code = restore_set_of_record(r, r->position, record, length, (type & 0xFF) == 12, &rs);
            if (code != 0) return code;
            break;
        case 13:
            break;
        case 0:
            // A commit whose transaction is not on the list touched no restored set and is passed
            // over. The entry is removed before the redo starts, and do_restore moves past the
            // commit even while the redo is waited for.
            if (type == kCommit && trn_list_find(r->redo, first)) {
                trn_list_del(r->redo, first);
                return start_redo(r, static_cast<int32_t>(first));
            }
            if (type == kAbort) trn_list_del(r->redo, first);
            if (type == logfmt::kSetRecordType) return set_record(r, record, length);
            return kOk;
        default:
            return kOk;
    }
    // A record without a predecessor opens its transaction, so an entry still held under the same
    // key is dropped before this record decides whether to add one.
    if (static_cast<int32_t>(load_le32(record + kTrnPrevious)) == -1) trn_list_del(r->redo, first);
    if (rs != nullptr && !trn_list_add(&r->redo, first, nullptr)) return kTransNoMemory;
    return (type & 0xFF) == 13 ? do_restore_set(r, record, length) : kOk;
}

}  // namespace

// One turn handles at most one record. 0 asks for another turn, kEndProcess ends the replay in
// success, and failures go through restore_fail.
int do_restore(void* block, void*) {
    RestoreProcess* r = restore_of(block);
    r->waiting = 0;  // a copy or redo waited for ended well: the runner woke us
    ResultCode code = kOk;
    if (r->reader < 0) {
        const int opened = open_log(r, &code);
        if (opened < 0) return code != 0 ? restore_fail(block, code) : kEndProcess;
        if (opened == 0) return 0;
    }
    ResultCode error = kOk;
    const uint8_t* read = seq_read_log(r->reader, r->position, &error);
    if (read == nullptr) {
        // Null without an error is the plain end of the log; only a real error fails the restore.
        if (error != 0) return restore_fail(block, log_failed(r, error));
        code = next_log(r);
        return code != 0 ? restore_fail(block, code) : 0;
    }
    const uint8_t* record = take(r, read);
    if (record == nullptr) return restore_fail(block, kTransNoMemory);
    const int32_t length = static_cast<int32_t>(load_le32(record + kLength));
    if (load_le16(record + kType) == kCheckpoint) {
        const DateTime at = load_time_stamp(record + kChkTime);
        // One checkpoint can both pass the backup point and end the replay. With a backup
        // committed at 10:00, a quit time of 10:30 and checkpoints at 10:20 and 10:40, the replay
        // ends at 10:40, so commits logged between 10:30 and that checkpoint are still redone.
        if (timecmp(at, r->backup.committed) > 0) r->past_backup_point = 1;
        if (r->past_backup_point && r->quit.kind == kQuitAtTime && timecmp(at, r->quit.time) > 0) {
            return kEndProcess;
        }
    } else {
        code = process_record(r, record, length);
        // kWaitAndRetry means that a copy or redo was started, not that the record must be read
        // again; the position advances below as for any other record.
        if (code != 0 && code != kWaitAndRetry) return restore_fail(block, code);
    }
    r->previous = r->position;
    r->position += length;
    return 0;
}

}  // namespace qx
