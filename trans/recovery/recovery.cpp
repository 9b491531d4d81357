// Crash recovery and warm start (invariants in recovery.h).
#include "trans/recovery/recovery.h"

#include <algorithm>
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
#include "trans/log/log_identity.h"
#include "trans/log/log_reader.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/logical/logical_log.h"
#include "trans/manager/number_lists.h"
#include "trans/manager/transaction_manager.h"
#include "trans/restart/log_history.h"
#include "trans/restart/restart_cache.h"
#include "trans/restart/log_cut_points.h"
#include "trans/restart/restart_file.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/support_lists.h"
#include "trans/undo/undo_redo.h"

namespace qx {

namespace {

using namespace logfmt;

DbList* recovered_dbs = nullptr;  // recovered in this run, with their flags
DbList* recovering = nullptr;     // the recovery in progress
DbList* recover_list = nullptr;   // what it was asked for, with the requested flags
DbList* held_dbs = nullptr;       // recovered, kind-7 record waiting for logical undo (6)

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
    int32_t restart_id;
    int32_t log_number;
    int coding;
    int32_t recorded;  // the log's furthest record known to the restart file
    TrnList* losers;
    TrnList* winners;
    LsnList sets;
    uint8_t* work;  // the record being handled, copied out of the reader's buffer
    int32_t work_size;
    uint8_t* set_record;  // set records are read here
    bool skip;            // nothing to do in this log (the Master alone, no Master flag)
    std::vector<uint32_t> listed;  // the transactions its checkpoint lists
    int32_t from;         // where its replay begins: its checkpoint's start or before
    int32_t first_change;  // its first record changing data from there, -1 none
    int32_t end;          // after its last whole record
    int32_t last;         // its last record, -1 none
    int32_t at;           // the redo's cursor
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
// being recovered; 1, or 0 when the handler refused it.
int user_record(Pass* p, int32_t position, const uint8_t* r, int direction) {
    const int32_t length = static_cast<int32_t>(load_le32(r + kLength));
    const int32_t kind = static_cast<int32_t>(load_le32(r + kUserKind));
    const int32_t size = static_cast<int32_t>(load_le32(r + kUserSize));
    if (user_log_signal == nullptr || size < 0 || int64_t{kUserData} + size + 2 > length) return 1;
    if (kind != 0 && !should_recover(kind)) return 1;
    const LogIdentity owner{p->restart_id, p->log_number, static_cast<int32_t>(load_le32(r + kFirst))};
    const ResultCode code = user_log_signal(&owner, position, direction, size, r + kUserData);
    return code == 0 ? 1 : fail(code);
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
            return undo ? undo_update(data_set, p->coding, kNoLogSlot, position, r, n, 1)
                        : redo_update(data_set, p->coding, kNoLogSlot, position, r, n, 1);
        }
        case 5: {
            if (undo) return 1;
            void* set = recover_set(p, static_cast<int32_t>(load_le32(r + kSetRecord)));
            if (set == nullptr) return 0;
            return set == kNotRecovered ? 1 : redo_grow(static_cast<DataSet*>(set), r, n, 1);
        }
        case 6:
            return user_record(p, position, r, undo ? 0 : 1);
        case 8:
            return undo ? undo_create(r, n, 1) : redo_create(r, n, 1);
        case 9:
            return undo ? redo_create(r, n, 1) : undo_create(r, n, 1);
        case 10:
            return undo ? undo_delete(r, n, 1) : redo_delete(r, n, 1);
        case 11:
            return undo ? redo_delete(r, n, 1) : undo_delete(r, n, 1);
        case 12:
            return undo ? undo_rename(r, n, 1) : redo_rename(r, n, 1);
        default:
            return 1;
    }
}

// Ends the log where its framing ends after its recorded checkpoint (the end mark, and
// zeros behind it).
int end_log_at(Pass* p, int32_t at, const char* reason) {
    DeviceFile* file = nullptr;
    const FileDescriptorBlock* fdb = seq_get_info(p->reader, &file);
    if (file == nullptr || fdb == nullptr) return fail(kLogFileIoError);
    const int64_t size = dev_eof(file);
    const ResultCode code = end_log_file(file, fdb, at, true);
    if (code != 0) return fail(code);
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
    p->first_change = -1;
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
        if (record_torn(record, at, p->coding)) {
            reason = "torn sector";
            break;
        }
        const uint16_t type = load_le16(record + kType);
        const uint32_t first = load_le32(record + kFirst);
        if ((type & 0xFF) != 0 && p->first_change < 0) p->first_change = at;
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
    if (at <= p->recorded) {
        // Invariant 2: the restart file knows a record there; the log lost its end.
        const FileDescriptorBlock* fdb = seq_get_info(p->reader, nullptr);
        LogFormat(kLogError, "Log file %s ends at %ld (%s), before its record at %ld that the restart file knows\n",
                  fdb != nullptr ? fdb->name : "", static_cast<long>(at), reason != nullptr ? reason : "end mark",
                  static_cast<long>(p->recorded));
        corrupt_at(p, at, 4);
        return 0;
    }
    if (reason != nullptr && !end_log_at(p, at, reason)) return 0;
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

bool only_master() {
    return recovering != nullptr && recovering->count == 1 && db_list_entries(recovering)[0].database == 1;
}

// Step 6 for one record of the log at its redo cursor: a winner's change is redone, its
// commit removes the files of its deletes and ends it. The cursor moves on; 1 or 0.
int redo_next(Pass* p) {
    ResultCode error = 0;
    const uint8_t* read = seq_read_log(p->reader, p->at, &error);
    if (read == nullptr) return fail(error != 0 ? error : corrupt_at(p, p->at, 0));
    const uint8_t* r = take(p, read);
    if (r == nullptr) return 0;
    const int32_t length = static_cast<int32_t>(load_le32(r + kLength));
    const uint16_t type = load_le16(r + kType);
    const uint32_t first = load_le32(r + kFirst);
    const bool change = (type & 0xFF) != 0;
    if ((change || type == kCommit) && trn_list_find(p->winners, first)) {
        if (type == kCommit) {
            const int32_t chain = static_cast<int32_t>(load_le32(r + kField20));
            if (chain != -1 && !remove_delete_backups(p->reader, chain, 1)) return 0;
            trn_list_del(p->winners, first);
        } else {
            if (!apply(p, p->at, r, false)) return 0;
            QX_CRASH_POINT("recovery.mid_redo");
        }
    }
    p->at += length;
    return 1;
}


// A log of a warm start and the checkpoint its recovery starts from (0: its first).
struct LogPoint {
    int32_t restart_id;
    int32_t log_number;
    uint32_t checkpoint;
};

// Cuts between two neighbouring logs (log/log_cuts.h): positions of the older log's and
// the newer log's checkpoint, both rising (restart/log_cut_points.h).
struct Cut {
    int32_t older;
    int32_t newer;
};
using Cuts = std::vector<Cut>;

int add_cut(void* data, int32_t older, int32_t newer) {
    static_cast<Cuts*>(data)->push_back({older, newer});
    return 1;
}

// Opens the log and reads the checkpoint its recovery starts from: the start and the
// losers it lists (steps 1 to 3). A checkpoint without Master flag while the Master
// alone is recovered leaves nothing to do in the log (skip).
int open_pass(Pass* p, const LogPoint& log) {
    p->restart_id = log.restart_id;
    p->log_number = log.log_number;
    const ResultCode code = open_existing_log(&p->reader, &p->coding, log.restart_id, log.log_number);
    if (code != 0) return fail(code);
    // The furthest record the restart file knows in the log (132, where every log's
    // first checkpoint stands, when it knows none).
    const ResultCode known = res_db_known_position(log.restart_id, log.log_number, &p->recorded);
    if (known != 0) return fail(known);
    if (p->recorded < kHeaderLength) p->recorded = kHeaderLength;
    const int32_t checkpoint = log.checkpoint == 0 ? kHeaderLength : static_cast<int32_t>(log.checkpoint);
    ResultCode error = 0;
    const uint8_t* record = seq_read_log(p->reader, checkpoint, &error);
    if (record == nullptr || load_le16(record + kType) != kCheckpoint) {
        if (error != 0 && error != kLogFileCorrupted) return fail(error);
        corrupt_at(p, checkpoint, record != nullptr ? load_le32(record + kLength) : 0);
        return 0;
    }
    const int32_t length = static_cast<int32_t>(load_le32(record + kLength));
    const int count = load_le16(record + kChkCount);
    if (kChkOverhead + 4 * count > length) {
        corrupt_at(p, checkpoint, length);
        return 0;
    }
    if (record[kChkMaster] == 0 && only_master()) {
        p->skip = true;
        return 1;
    }
    const int32_t start = static_cast<int32_t>(load_le32(record + kChkStart));
    if (start < 0 || start > checkpoint) {
        corrupt_at(p, checkpoint, length);
        return 0;
    }
    for (int i = 0; i < count; ++i) p->listed.push_back(load_le32(record + kChkList + 4 * i));
    p->from = start;
    return 1;
}

// Step 4 from the log's replay start: the losers its checkpoint lists, then the scan.
int classify(Pass* p) {
    trn_list_free(&p->losers);
    trn_list_free(&p->winners);
    for (uint32_t first : p->listed) {
        if (!trn_list_add(&p->losers, first, nullptr)) return fail(kTransNoMemory);
    }
    return scan_forward(p, p->from, &p->end, &p->last);
}

// Invariant 7: lowers the logs' starts so that their replay is all of the merged order
// from its earliest change on, each log's first change from its start counting. A
// change in the older log's stretch k replays the newer log from its stretch k; one in
// the newer log's stretch k replays the older log from its stretch k + 1; one in a log
// replays every log two or more after it whole. Whether a start moved.
bool widen_starts(std::vector<Pass>& passes, const std::vector<Cuts>& cuts) {
    bool moved = false;
    const auto lower = [&moved](Pass& p, int32_t to) {
        if (p.skip || to >= p.from) return;
        p.from = to;
        moved = true;
    };
    for (size_t i = 0; i + 1 < passes.size(); ++i) {
        Pass& older = passes[i];
        Pass& newer = passes[i + 1];
        const Cuts& c = cuts[i];
        if (!older.skip && older.first_change >= 0) {
            size_t k = 0;
            while (k < c.size() && c[k].older <= older.first_change) ++k;
            lower(newer, k == 0 ? kHeaderLength : c[k - 1].newer);
        }
        if (!newer.skip && newer.first_change >= 0) {
            size_t j = 0;
            while (j < c.size() && c[j].newer <= newer.first_change) ++j;
            if (j < c.size()) lower(older, c[j].older);
        }
    }
    for (size_t i = 0; i < passes.size(); ++i) {
        if (passes[i].skip || passes[i].first_change < 0) continue;
        for (size_t later = i + 2; later < passes.size(); ++later) lower(passes[later], kHeaderLength);
    }
    return moved;
}

// Step 6 over all logs in the merged order (invariant 7): a log's records go up to
// the next cut only once its neighbours have replayed theirs before that cut, and a
// log's records only once every log two or more before it is done.
int redo_merged(std::vector<Pass>& passes, const std::vector<Cuts>& cuts) {
    const size_t n = passes.size();
    auto finished = [&](size_t i) {
        const Pass& p = passes[i];
        return p.skip || p.at >= p.end || p.winners == nullptr || p.winners->count == 0;
    };
    for (Pass& p : passes) p.at = p.from;
    for (;;) {
        bool all = true;
        bool moved = false;
        for (size_t i = 0; i < n; ++i) {
            if (finished(i)) continue;
            all = false;
            bool waits = false;
            for (size_t j = 0; j + 1 < i; ++j) waits = waits || !finished(j);
            if (waits) continue;
            int32_t limit = passes[i].end;
            if (i > 0 && !finished(i - 1)) {
                // Its stretch k follows the older log's stretch k.
                const Cuts& c = cuts[i - 1];
                size_t e = 0;
                while (e < c.size() && passes[i - 1].at >= c[e].older) ++e;
                limit = std::min(limit, e == 0 ? 0 : c[e - 1].newer);
            }
            if (i + 1 < n && !finished(i + 1)) {
                // Its stretch k + 1 follows the newer log's stretch k.
                const Cuts& c = cuts[i];
                size_t f = 0;
                while (f < c.size() && passes[i + 1].at >= c[f].newer) ++f;
                if (f < c.size()) limit = std::min(limit, c[f].older);
            }
            while (!finished(i) && passes[i].at < limit) {
                if (!redo_next(&passes[i])) return 0;
                moved = true;
            }
        }
        if (all) break;
        if (!moved) return fail(kLogFileCorrupted);  // cuts that order nothing: not this system's
    }
    return redo_delete_check() ? 1 : 0;
}

// Recovers the logs, oldest first, each from its checkpoint: scans and undoes each,
// then redoes them together in the merged order (invariant 7).
int recover_logs(const std::vector<LogPoint>& logs) {
    std::vector<Pass> passes(logs.size());
    for (Pass& p : passes) p.reader = -1;
    std::vector<Cuts> cuts(logs.size() > 0 ? logs.size() - 1 : 0);
    int done = 1;
    for (size_t i = 0; done && i < logs.size(); ++i) done = open_pass(&passes[i], logs[i]);
    for (size_t i = 0; done && i + 1 < logs.size(); ++i) {
        const ResultCode code = res_db_log_cuts(logs[i].restart_id, logs[i].log_number, logs[i + 1].restart_id,
                                                logs[i + 1].log_number, &add_cut, &cuts[i]);
        if (code != 0) done = fail(code);
    }
    for (size_t i = 0; done && i < passes.size(); ++i) {
        if (!passes[i].skip) done = classify(&passes[i]);
    }
    // A start lowered shows earlier changes, which may lower others: scanned again.
    while (done) {
        std::vector<int32_t> before;
        for (const Pass& p : passes) before.push_back(p.from);
        if (!widen_starts(passes, cuts)) break;
        for (size_t i = 0; done && i < passes.size(); ++i) {
            if (passes[i].from != before[i]) done = classify(&passes[i]);
        }
    }
    for (size_t i = 0; done && i < passes.size(); ++i) {
        if (!passes[i].skip) done = undo_pass(&passes[i], passes[i].last);
    }
    if (done) done = redo_merged(passes, cuts);
    for (Pass& p : passes) {
        free_pass(&p);
        if (p.reader >= 0) seq_unlock_log(p.reader);
    }
    return done;
}

// The logs of a warm start: the log before the database's (when given), the
// database's, and the online logs after it, each from its last recorded checkpoint
// (its first one when none is recorded). Normally no log follows: a recovered
// database's start moves with every checkpoint. A crash between a new log's
// activation record and its first checkpoint record leaves the start in the older log
// while the new one, continued at the next start, receives the database's changes.
int recover_from(int32_t restart_id, int32_t log_number, uint32_t checkpoint, int32_t previous_id,
                 int32_t previous_log, uint32_t previous_checkpoint) {
    std::vector<LogPoint> logs;
    if (previous_log != 0) logs.push_back({previous_id, previous_log, previous_checkpoint});
    logs.push_back({restart_id, log_number, checkpoint});
    const RestartCache* cache = restart_cache();
    for (uint16_t i = 0; i < cache->log_count; ++i) {
        const RestartLogEntry& e = cache->logs[i];
        if (e.restart_id == 1 && e.log_number == 0) continue;  // the temporary log
        if (e.restart_id > restart_id || (e.restart_id == restart_id && e.log_number > log_number)) {
            logs.push_back({e.restart_id, e.log_number, e.checkpoint == kNoCheckpoint ? 0 : e.checkpoint});
        }
    }
    return recover_logs(logs);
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
    if (done) done = recover_from(restart_id, log_number, checkpoint, previous_id, previous_log, previous_checkpoint);
    for (int32_t i = 0; done && i < list->count; ++i) {
        done = flush_db_set_files(db_list_entries(list)[i].database, 1, 0);
        if (!done && tm_global_error == 0) tm_global_error = kSystemIoError;
    }
    if (done) {
        QX_CRASH_POINT("recovery.after_flush_before_recorded");
        // Invariant 6: databases with logical undo still to do wait for it.
        DbList* recorded = dup_db_list(recovering);
        for (int32_t i = 0; recorded != nullptr && held_dbs != nullptr && i < held_dbs->count; ++i) {
            del_db_list(recorded, db_list_entries(held_dbs)[i].database);
        }
        const ResultCode code = recorded != nullptr ? res_db_recovered(recorded) : kTransNoMemory;
        free_db_list(recorded);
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
    free_db_list(held_dbs);
    held_dbs = nullptr;
    logical_recovery_reset();
}

ResultCode rm_hold_recovered(int32_t database) {
    uint16_t flags = 0;
    if (get_db_list(held_dbs, database, &flags)) return kOk;
    return set_db_list(&held_dbs, database, kRecoverNormal) ? kOk : kTransNoMemory;
}

ResultCode rm_release_recovered() {
    if (held_dbs == nullptr || held_dbs->count == 0) return kOk;
    for (int32_t i = 0; i < held_dbs->count; ++i) {
        DbListEntry& e = db_list_entries(held_dbs)[i];
        uint16_t flags = 0;
        if (get_db_list(recovered_dbs, e.database, &flags)) e.flags = flags;
    }
    const ResultCode code = res_db_recovered(held_dbs);
    if (code != 0) return code;
    free_db_list(held_dbs);
    held_dbs = nullptr;
    return kOk;
}

int rm_recovered_held(int32_t database) {
    uint16_t flags = 0;
    return get_db_list(held_dbs, database, &flags);
}

int should_recover(int32_t database) {
    return listed(recovering, database);
}

int starting_db(int32_t database) {
    return (rm_state & 1) != 0 && recovering != nullptr && recovering->count > 0 && should_recover(database);
}

int recovered_or_recovering(int32_t database) {
    return was_db_recovered(database, nullptr) || should_recover(database);
}

void recovering_for_test(int32_t database, uint16_t asked) {
    if (asked == 0) {
        for (DbList** list : {&recovering, &recover_list}) {
            if (*list == nullptr) continue;
            del_db_list(*list, database);
            if ((*list)->count == 0) {
                free_db_list(*list);
                *list = nullptr;
            }
        }
        return;
    }
    set_db_list(&recovering, database, asked);
    set_db_list(&recover_list, database, asked);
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
    // log/log_identity.h, invariant 1: nothing of another installation's log is read.
    if (code == 0) code = check_log_belongs(r, restart_id, log_number);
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
