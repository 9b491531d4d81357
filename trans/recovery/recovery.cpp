// Crash recovery and warm start (invariants in recovery.h).
#include "trans/recovery/recovery.h"

#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/devices/device_manager.h"
#include "trans/files/packed_descriptor.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_format.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/manager/number_lists.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/record_routines.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/restart_file.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

using namespace logfmt;

DbList* recovered_dbs = nullptr;  // recovered in this run, with their flags
DbList* recovering = nullptr;     // the recovery in progress
DbList* recover_list = nullptr;   // what it was asked for, with the requested flags

// Stands for a set whose database is not being recovered.
char not_recovered_marker;
void* const kNotRecovered = &not_recovered_marker;

int fail(ResultCode code) {
    tm_global_error = code;
    return 0;
}

bool listed(const DbList* list, int32_t database) {
    uint16_t flags = 0;
    return get_db_list(list, database, &flags) != 0;
}

// One pass over one log file.
struct Pass {
    int reader;
    uint32_t slot_bit;
    int coding;
    int32_t recorded;  // the log's last checkpoint known to the restart file
    TrnList* losers;
    TrnList* winners;
    LsnList sets;
    uint8_t* work;  // the record being handled, copied out of the reader's buffer
    int32_t work_size;
    uint8_t* set_record;  // set records are read here
};

void free_pass(Pass* p) {
    trn_list_free(&p->losers);
    trn_list_free(&p->winners);
    clear_list_by_lsn(&p->sets);
    sql_free(p->work);
    sql_free(p->set_record);
    p->work = p->set_record = nullptr;
}

// Copies the record into the work buffer.
const uint8_t* take(Pass* p, const uint8_t* record) {
    const int32_t length = static_cast<int32_t>(load_le32(record + kLength));
    if (length > p->work_size) {
        auto* grown = static_cast<uint8_t*>(sql_realloc(p->work, static_cast<size_t>(length)));
        if (grown == nullptr) {
            tm_global_error = kTransNoMemory;
            return nullptr;
        }
        p->work = grown;
        p->work_size = length;
    }
    std::memcpy(p->work, record, static_cast<size_t>(length));
    return p->work;
}

ResultCode corrupt_at(Pass* p, int32_t position, int64_t bytes) {
    const FileDescriptorBlock* fdb = seq_get_info(p->reader, nullptr);
    if (fdb != nullptr) reg_file_error_at(kLogFileCorrupted, kOpRead, position, bytes, reinterpret_cast<const uint8_t*>(fdb));
    tm_global_error = kLogFileCorrupted;
    return kLogFileCorrupted;
}

// The set named by the set record at the position, kNotRecovered, or null with
// tm_global_error.
void* recover_set(Pass* p, int32_t position) {
    if (position < 0) return nullptr;
    if (void* known = find_list_by_lsn(&p->sets, static_cast<uint32_t>(position))) return known;
    constexpr int32_t kSetRecordRoom = kSetOverhead + static_cast<int32_t>(kPackedFdbMax) + 4;
    if (p->set_record == nullptr) {
        p->set_record = static_cast<uint8_t*>(sql_malloc(kSetRecordRoom));
        if (p->set_record == nullptr) {
            tm_global_error = kTransNoMemory;
            return nullptr;
        }
    }
    const ResultCode code = rnd_read_log(p->reader, position, p->set_record, kSetRecordRoom);
    if (code != 0) {
        tm_global_error = code == kEndOfData || code == kLogBufferTooSmall ? corrupt_at(p, position, 0) : code;
        return nullptr;
    }
    const uint8_t* r = p->set_record;
    const int32_t length = static_cast<int32_t>(load_le32(r + kLength));
    FileDescriptorBlock fdb{};
    if (load_le16(r + kType) != logfmt::kSetRecordType || length < kSetOverhead ||
        from_log_fdb(r + kSetPacked, static_cast<size_t>(length - kSetPacked - 2), &fdb) != 0) {
        corrupt_at(p, position, length);
        return nullptr;
    }
    void* set = kNotRecovered;
    if (should_recover(fdb.database)) {
        set = get_set_by_name(&fdb);
        if (set == nullptr) return nullptr;
    }
    if (!add_list_by_lsn(&p->sets, static_cast<uint32_t>(position), set)) return nullptr;
    return set;
}

// A user record goes to the registered handler when its kind is 0 or a database
// being recovered.
void user_record(Pass* p, const uint8_t* r, int direction) {
    const int32_t length = static_cast<int32_t>(load_le32(r + kLength));
    const int32_t kind = static_cast<int32_t>(load_le32(r + kUserKind));
    const int32_t size = static_cast<int32_t>(load_le32(r + kUserSize));
    if (user_log_signal == nullptr || size < 0 || int64_t{kUserData} + size + 2 > length) return;
    if (kind != 0 && !should_recover(kind)) return;
    const uint32_t first = load_le32(r + kFirst);
    user_log_signal(p->slot_bit << 31 | first, direction, size, r + kUserData);
}

// Undoes (undo = true) or redoes one record of a loser or winner; 1 or 0.
int apply(Pass* p, int32_t position, const uint8_t* r, bool undo) {
    const uint16_t type = load_le16(r + kType);
    const int32_t n = static_cast<int32_t>(load_le32(r + kLength));
    switch (type & 0xFF) {
        case 2:
        case 3:
        case 4: {
            void* set = recover_set(p, static_cast<int32_t>(load_le32(r + kSetRecord)));
            if (set == nullptr) return 0;
            if (set == kNotRecovered) return 1;
            auto* data_set = static_cast<DataSet*>(set);
            return undo ? records::undo_update(data_set, p->coding, kNoLogSlot, position, r, n, 1)
                        : records::redo_update(data_set, p->coding, kNoLogSlot, position, r, n, 1);
        }
        case 5: {
            if (undo) return 1;
            void* set = recover_set(p, static_cast<int32_t>(load_le32(r + kSetRecord)));
            if (set == nullptr) return 0;
            return set == kNotRecovered ? 1 : records::redo_grow(static_cast<DataSet*>(set), r, n, 1);
        }
        case 6:
            user_record(p, r, undo ? 0 : 1);
            return 1;
        case 8:
            return undo ? records::undo_create(r, n, 1) : records::redo_create(r, n, 1);
        case 9:
            return undo ? records::redo_create(r, n, 1) : records::undo_create(r, n, 1);
        case 10:
            return undo ? records::undo_delete(r, n, 1) : records::redo_delete(r, n, 1);
        case 11:
            return undo ? records::redo_delete(r, n, 1) : records::undo_delete(r, n, 1);
        case 12:
            return undo ? records::undo_rename(r, n, 1) : records::redo_rename(r, n, 1);
        default:
            return 1;
    }
}

// Writes the end mark where the log's framing ends after its recorded checkpoint.
int end_log_at(Pass* p, int32_t at, const char* reason) {
    DeviceFile* file = nullptr;
    const FileDescriptorBlock* fdb = seq_get_info(p->reader, &file);
    if (file == nullptr || fdb == nullptr) return fail(kLogFileIoError);
    const int64_t size = dev_eof(file);
    uint8_t mark[kEndMarkSize];
    store_le16(mark, kEndMark);
    if (dev_write(file, at, mark, sizeof(mark)) != 0 || dev_flush(file) != 0) {
        reg_prev_device_error(reinterpret_cast<const uint8_t*>(fdb));
        return fail(kLogFileIoError);
    }
    LogFormat(kLogError, "Log file %s ends at %ld (%s), %ld bytes dropped\n", fdb->name, static_cast<long>(at),
              reason, static_cast<long>(size > at ? size - at : 0));
    return 1;
}

// Step 4: classifies the transactions from the start to the end of the log; the end
// (the position after the last whole record) and the last record.
int scan_forward(Pass* p, int32_t start, int32_t* end, int32_t* last) {
    int32_t at = start;
    int32_t previous = -1;
    *last = -1;
    const char* reason = nullptr;
    for (;;) {
        ResultCode error = 0;
        const uint8_t* record = seq_read_log(p->reader, at, &error);
        if (record == nullptr) {
            if (error == kLogFileCorrupted || error == kLogBufferTooSmall) {
                reason = "invalid record framing";
            } else if (error != 0) {
                return fail(error);
            } else {
                DeviceFile* file = nullptr;
                seq_get_info(p->reader, &file);
                uint8_t mark[2] = {0, 0};
                int64_t got = sizeof(mark);
                const ResultCode read = file != nullptr ? dev_read(file, at, mark, &got, 0) : kLogFileIoError;
                if (read != 0 && read != kFileEndOfFile) return fail(kLogFileIoError);
                if (got < 2 || load_le16(mark) != kEndMark) reason = "incomplete record";
            }
            break;
        }
        if (previous >= 0 && static_cast<int32_t>(load_le32(record + kPrevious)) != previous) {
            reason = "previous record does not match";
            break;
        }
        const uint16_t type = load_le16(record + kType);
        const uint32_t first = load_le32(record + kFirst);
        if (type == kCommit) {
            trn_list_del(p->losers, first);
            if (!trn_list_add(&p->winners, first, nullptr)) return fail(kTransNoMemory);
        } else if ((type & 0xFF) != 0 && type != kAbort && !trn_list_find(p->winners, first)) {
            if (!trn_list_add(&p->losers, first, nullptr)) return fail(kTransNoMemory);
        }
        previous = at;
        *last = at;
        at += static_cast<int32_t>(load_le32(record + kLength));
    }
    if (reason != nullptr) {
        if (at <= p->recorded) {
            corrupt_at(p, at, 4);
            return 0;
        }
        if (!end_log_at(p, at, reason)) return 0;
    }
    *end = at;
    return 1;
}

// Step 5: undoes the losers' records from the last record backwards.
int undo_pass(Pass* p, int32_t last) {
    for (int32_t at = last; at >= 0 && p->losers != nullptr && p->losers->count > 0;) {
        ResultCode error = 0;
        const uint8_t* read = rev_read_log(p->reader, at, &error);
        if (read == nullptr) return fail(error != 0 ? error : corrupt_at(p, at, 0));
        const uint8_t* r = take(p, read);
        if (r == nullptr) return 0;
        const int32_t previous = static_cast<int32_t>(load_le32(r + kPrevious));
        const uint16_t type = load_le16(r + kType);
        const uint32_t first = load_le32(r + kFirst);
        if ((type & 0xFF) != 0 && at != 0 && trn_list_find(p->losers, first)) {
            if (!apply(p, at, r, true)) return 0;
            QX_CRASH_POINT("recovery.mid_undo");
            if (static_cast<int32_t>(load_le32(r + kTrnPrevious)) == -1) trn_list_del(p->losers, first);
        }
        at = previous;
    }
    return undo_create_check() ? 1 : 0;
}

// Step 6: redoes the winners' records from the start up to the end.
int redo_pass(Pass* p, int32_t start, int32_t end) {
    for (int32_t at = start; at < end && p->winners != nullptr && p->winners->count > 0;) {
        ResultCode error = 0;
        const uint8_t* read = seq_read_log(p->reader, at, &error);
        if (read == nullptr) return fail(error != 0 ? error : corrupt_at(p, at, 0));
        const uint8_t* r = take(p, read);
        if (r == nullptr) return 0;
        const int32_t length = static_cast<int32_t>(load_le32(r + kLength));
        const uint16_t type = load_le16(r + kType);
        const uint32_t first = load_le32(r + kFirst);
        const bool change = (type & 0xFF) != 0;
        if ((change || type == kCommit) && trn_list_find(p->winners, first)) {
            if (type == kCommit) {
                const int32_t chain = static_cast<int32_t>(load_le32(r + kField20));
                if (chain != -1 && !records::remove_delete_backups(p->reader, chain, 1)) return 0;
                trn_list_del(p->winners, first);
            } else {
                if (!apply(p, at, r, false)) return 0;
                QX_CRASH_POINT("recovery.mid_redo");
            }
        }
        at += length;
    }
    return redo_delete_check() ? 1 : 0;
}

bool only_master() {
    return recovering != nullptr && recovering->count == 1 && db_list_entries(recovering)[0].database == 1;
}

// Recovers one log file from the checkpoint at the position.
int recover(int reader, uint32_t slot_bit, int coding, int32_t checkpoint, int32_t recorded) {
    Pass p{};
    p.reader = reader;
    p.slot_bit = slot_bit;
    p.coding = coding;
    p.recorded = recorded;
    ResultCode error = 0;
    const uint8_t* record = seq_read_log(reader, checkpoint, &error);
    if (record == nullptr || load_le16(record + kType) != kCheckpoint) {
        if (error != 0 && error != kLogFileCorrupted) return fail(error);
        corrupt_at(&p, checkpoint, record != nullptr ? load_le32(record + kLength) : 0);
        return 0;
    }
    const int32_t length = static_cast<int32_t>(load_le32(record + kLength));
    const int count = load_le16(record + kChkCount);
    if (kChkOverhead + 4 * count > length) {
        corrupt_at(&p, checkpoint, length);
        return 0;
    }
    if (record[kChkMaster] == 0 && only_master()) return 1;
    const int32_t start = static_cast<int32_t>(load_le32(record + kChkStart));
    for (int i = 0; i < count; ++i) {
        if (!trn_list_add(&p.losers, load_le32(record + kChkList + 4 * i), nullptr)) {
            free_pass(&p);
            return fail(kTransNoMemory);
        }
    }
    if (start < 0 || start > checkpoint) {
        corrupt_at(&p, checkpoint, length);
        free_pass(&p);
        return 0;
    }
    int32_t end = start;
    int32_t last = -1;
    const int done = scan_forward(&p, start, &end, &last) && undo_pass(&p, last) && redo_pass(&p, start, end);
    free_pass(&p);
    return done;
}

// The log's last checkpoint known to the restart file (132, where every log's first
// checkpoint stands, when none is recorded).
int32_t recorded_checkpoint(int32_t restart_id, int32_t log_number) {
    const RestartCache* cache = restart_cache();
    for (uint16_t i = 0; i < cache->log_count; ++i) {
        const RestartLogEntry& e = cache->logs[i];
        if (e.restart_id == restart_id && e.log_number == log_number && e.checkpoint != kNoCheckpoint) {
            return static_cast<int32_t>(e.checkpoint);
        }
    }
    return kHeaderLength;
}

// Opens the log and recovers it from the position (0: its first checkpoint).
int recover_log(int32_t restart_id, int32_t log_number, uint32_t position) {
    int reader = -1;
    int coding = 0;
    const ResultCode code = open_existing_log(&reader, &coding, restart_id, log_number);
    if (code != 0) return fail(code);
    const int32_t from = position == 0 ? kHeaderLength : static_cast<int32_t>(position);
    const int done = recover(reader, static_cast<uint32_t>(log_number & 1), coding, from,
                             recorded_checkpoint(restart_id, log_number));
    seq_unlock_log(reader);
    return done;
}

// The online logs after the database's log, each from its last recorded checkpoint
// (its first one when none is recorded). Normally there are none: a recovered
// database's start moves with every checkpoint. A crash between a new log's
// activation record and its first checkpoint record leaves the start in the older
// log while the new one, continued at the next start, receives the database's changes.
int recover_later_logs(int32_t restart_id, int32_t log_number) {
    struct Later {
        int32_t restart_id;
        int32_t log_number;
        uint32_t checkpoint;
    };
    std::vector<Later> later;
    const RestartCache* cache = restart_cache();
    for (uint16_t i = 0; i < cache->log_count; ++i) {
        const RestartLogEntry& e = cache->logs[i];
        if (e.restart_id > restart_id || (e.restart_id == restart_id && e.log_number > log_number)) {
            later.push_back({e.restart_id, e.log_number, e.checkpoint == kNoCheckpoint ? 0 : e.checkpoint});
        }
    }
    for (const Later& log : later) {
        if (log.restart_id == 1 && log.log_number == 0) continue;  // the temporary log
        if (!recover_log(log.restart_id, log.log_number, log.checkpoint)) return 0;
    }
    return 1;
}

int recovering_flags(const DbList* list, uint16_t flags) {
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
        if (!set_db_list(&recovering, db_list_entries(list)[i].database, flags)) return 0;
    }
    return 1;
}

void mark_not_recovered(const DbList* list) {
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) db_not_recovered(db_list_entries(list)[i].database);
}

ResultCode cold_recover(DbList* list) {
    DbList* recorded = dup_db_list(list);
    ResultCode code = recorded != nullptr ? kOk : kTransNoMemory;
    for (int32_t i = 0; code == 0 && i < list->count; ++i) {
        db_list_entries(recorded)[i].flags = kRecoverCold;
        if (!db_recovered(db_list_entries(list)[i].database, kRecoverCold)) code = kTransNoMemory;
    }
    if (code == 0) code = res_db_recovered(recorded);
    if (code != 0) mark_not_recovered(list);
    free_db_list(recorded);
    return code;
}

ResultCode warm_start(int32_t restart_id, int32_t log_number, uint32_t checkpoint, int32_t previous_id,
                      int32_t previous_log, uint32_t previous_checkpoint, DbList* list) {
    recover_list = list;
    tm_global_error = 0;
    int done = recovering_flags(list, kRecoverNormal) && recovering != nullptr && recovering->count > 0;
    if (!done && tm_global_error == 0) tm_global_error = kTransNoMemory;
    if (done && previous_log != 0) done = recover_log(previous_id, previous_log, previous_checkpoint);
    if (done) done = recover_log(restart_id, log_number, checkpoint);
    if (done) done = recover_later_logs(restart_id, log_number);
    for (int32_t i = 0; done && i < list->count; ++i) {
        done = flush_db_set_files(db_list_entries(list)[i].database, 1, 0);
        if (!done && tm_global_error == 0) tm_global_error = kSystemIoError;
    }
    if (done) {
        QX_CRASH_POINT("recovery.after_flush_before_recorded");
        const ResultCode code = res_db_recovered(recovering);
        if (code != 0) {
            tm_global_error = code;
            done = 0;
        }
    }
    for (int32_t i = 0; done && i < recovering->count; ++i) {
        const DbListEntry& e = db_list_entries(recovering)[i];
        if (!db_recovered(e.database, e.flags)) done = 0;
    }
    const ResultCode code = done ? kOk : (tm_global_error != 0 ? tm_global_error : kLogFileCorrupted);
    if (!done) mark_not_recovered(list);
    free_db_list(recovering);
    recovering = nullptr;
    recover_list = nullptr;
    return code;
}

uint16_t flag_of(int kind) {
    return kind == 1 ? kRecoverTolerant : (kind == 2 ? kRecoverCold : kRecoverNormal);
}

// Recovers a group with the same recovery points: warm, or cold without a log.
ResultCode recover_group(DbList* group) {
    int32_t rid = 0, log = 0, prid = 0, plog = 0;
    uint32_t at = 0, pat = 0;
    find_recover_points(db_list_entries(group)[0].database, &rid, &log, &at, &prid, &plog, &pat);
    if (rid == 0) return cold_recover(group);
    return warm_start(rid, log, at, prid, plog, pat, group);
}

struct Points {
    int32_t rid, log, prid, plog;
    uint32_t at, pat;
    bool operator==(const Points&) const = default;
};

Points points_of(int32_t database) {
    Points p{};
    find_recover_points(database, &p.rid, &p.log, &p.at, &p.prid, &p.plog, &p.pat);
    return p;
}

// Moves the remaining databases with the first one's recovery points into a group.
DbList* move_to_start_list(DbList* remaining) {
    DbList* group = nullptr;
    const Points first = points_of(db_list_entries(remaining)[0].database);
    for (int32_t i = 0; i < remaining->count;) {
        const DbListEntry e = db_list_entries(remaining)[i];
        if (points_of(e.database) == first) {
            if (!set_db_list(&group, e.database, e.flags)) {
                free_db_list(group);
                return nullptr;
            }
            del_db_list(remaining, e.database);
        } else {
            ++i;
        }
    }
    return group;
}

ResultCode down_error() {
    return rm_down_error();
}

}  // namespace

ResultCode rm_recover(int32_t database, int kind) {
    if ((rm_state & 1) == 0) return down_error();
    if (listed(recovered_dbs, database)) return kOk;
    DbList* list = nullptr;
    if (!set_db_list(&list, database, flag_of(kind))) return kTransNoMemory;
    const ResultCode code = kind == 2 ? cold_recover(list) : recover_group(list);
    free_db_list(list);
    return code;
}

ResultCode rm_recover_list(int32_t* list, int kind) {
    if ((rm_state & 1) == 0) {
        sql_free(list);
        return down_error();
    }
    DbList* remaining = nullptr;
    DbList* asked = nullptr;
    ResultCode code = kOk;
    const int32_t count = list != nullptr ? list[0] : 0;
    for (int32_t i = 1; i <= count && code == 0; ++i) {
        if (listed(recovered_dbs, list[i])) continue;
        if (!set_db_list(&remaining, list[i], flag_of(kind)) || !set_db_list(&asked, list[i], flag_of(kind))) {
            code = kTransNoMemory;
        }
    }
    sql_free(list);
    if (code == 0 && remaining != nullptr && remaining->count > 0) {
        if (kind == 2) {
            code = cold_recover(remaining);
        } else {
            while (code == 0 && remaining->count > 0) {
                DbList* group = move_to_start_list(remaining);
                code = group != nullptr ? recover_group(group) : kTransNoMemory;
                free_db_list(group);
            }
        }
    }
    if (code != 0) mark_not_recovered(asked);
    free_db_list(remaining);
    free_db_list(asked);
    return code;
}

int rm_recovered(int32_t database, int* kind) {
    uint16_t flags = 0;
    if (!get_db_list(recovered_dbs, database, &flags) && !get_db_list(recovering, database, &flags)) return 0;
    if (kind != nullptr) *kind = (flags & kRecoverCold) ? 2 : ((flags & kRecoverTolerant) ? 1 : 0);
    return 1;
}

ResultCode rm_discard(int32_t database) {
    const ResultCode code = res_db_dropped(database);
    if (code != 0) rm_crash(code);
    return code;
}

int was_db_recovered(int32_t database, uint16_t* flags) {
    uint16_t own = 0;
    return get_db_list(recovered_dbs, database, flags != nullptr ? flags : &own);
}

int db_recovered(int32_t database, uint16_t flags) {
    if (set_db_list(&recovered_dbs, database, flags)) return 1;
    return fail(kTransNoMemory);
}

void db_not_recovered(int32_t database) {
    if (recovered_dbs != nullptr) del_db_list(recovered_dbs, database);
}

void no_db_recovered() {
    free_db_list(recovered_dbs);
    recovered_dbs = nullptr;
}

int should_recover(int32_t database) {
    return listed(recovering, database);
}

int starting_db(int32_t database) {
    return (rm_state & 1) != 0 && recovering != nullptr && recovering->count > 0 && should_recover(database);
}

int check_restart(int32_t database) {
    const ResultCode e = tm_global_error;
    if ((rm_state & 1) == 0 || database == 0 || recovering == nullptr || recovering->count == 0) return 0;
    if ((e >= kLogFileIoError && e <= kRestartFileCorrupted) || e == kTransNoMemory || e == kCacheNoMemory) return 0;
    uint16_t asked = 0;
    if (get_db_list(recover_list, database, &asked) && (asked & kRecoverTolerant) != 0) {
        tm_global_error = 0;
        if (!set_db_list(&recovering, database, kRecoverTolerant)) return fail(kTransNoMemory);
        return 1;
    }
    del_db_list(recovering, database);
    return 0;
}

ResultCode open_existing_log(int* reader, int* coding, int32_t restart_id, int32_t log_number) {
    *reader = -1;
    FileDescriptorBlock fdb{};
    int32_t position = -1;
    ResultCode code = locate_online_log(restart_id, log_number, &fdb, &position);
    if (code != 0) return code;
    const int r = seq_lock_log(&fdb, kLockShared);
    if (r < 0) return static_cast<ResultCode>(r);
    code = seq_open_log(r, static_cast<int32_t>(trans_settings.log_buffer_size));
    ResultCode error = 0;
    const uint8_t* header = code == 0 ? seq_log_read_header(r, &error) : nullptr;
    if (header == nullptr) {
        seq_unlock_log(r);
        return code != 0 ? code : error;
    }
    *coding = load_le32(header + kHdrMagic) == kOldMagic ? 0 : 1;
    *reader = r;
    return kOk;
}

}  // namespace qx
