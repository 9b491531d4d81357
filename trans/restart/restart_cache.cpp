// The restart file's summary in memory: its maintenance by records, the reading of a
// copy into it, and the questions answered from it (invariants in restart_cache.h).
#include "trans/restart/restart_cache.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/devices/device_manager.h"
#include "trans/restart/restart_file.h"
#include "trans/restart/restart_format.h"
#include "trans/restart/restart_state.h"
#include "trans/support/support_lists.h"

namespace qx {

namespace {

using namespace restartfmt;

// Keeps two sorted arrays, logs and databases, in step with the restart file's records and answers
// questions from them. scan_restart_copy walks a copy record by record and hands each one to
// apply_record, which loads its items and calls the cache_ functions that the events also call
// after a write. Lookups, inserts and deletes go through fli, ali and dli with the comparators
// here. An insert or delete may move an array, so the pointer is stored back each time, and entry
// pointers taken earlier must not be used after it.
struct LogKey {
    int32_t restart_id;
    int32_t log_number;
};

// Restart ids are compared first, so (1, 9) sorts before (2, 1). ali is handed a whole
// RestartLogEntry where find_log hands a LogKey; the entry can serve as the key because both begin
// with restart_id and log_number, an order of fields to keep.
int compare_log(const void* key, const void* entry) {
    const auto* k = static_cast<const LogKey*>(key);
    const auto* e = static_cast<const RestartLogEntry*>(entry);
    if (k->restart_id != e->restart_id) return k->restart_id < e->restart_id ? -1 : 1;
    if (k->log_number != e->log_number) return k->log_number < e->log_number ? -1 : 1;
    return 0;
}

int compare_db(const void* key, const void* entry) {
    const int32_t k = *static_cast<const int32_t*>(key);
    const int32_t e = static_cast<const RestartDbEntry*>(entry)->database;
    return k == e ? 0 : (k < e ? -1 : 1);
}

// Orders logs by restart id, then log number.
int log_order(int32_t rid_a, int32_t log_a, int32_t rid_b, int32_t log_b) {
    LogKey key{rid_a, log_a};
    RestartLogEntry entry{};
    entry.restart_id = rid_b;
    entry.log_number = log_b;
    return compare_log(&key, &entry);
}

RestartLogEntry* find_log(const RestartCache* cache, int32_t restart_id, int32_t log_number) {
    LogKey key{restart_id, log_number};
    return static_cast<RestartLogEntry*>(
        fli(cache->log_count, cache->logs, &key, sizeof(RestartLogEntry), compare_log));
}

RestartDbEntry* find_db(const RestartCache* cache, int32_t database) {
    return static_cast<RestartDbEntry*>(
        fli(cache->db_count, cache->databases, &database, sizeof(RestartDbEntry), compare_db));
}

const RestartCache kEmpty{};

// With no file open the questions see an empty cache, so they answer zeros or not found without
// testing res_db themselves.
const RestartCache* live() {
    return res_db != nullptr ? &res_db->cache : &kEmpty;
}

// Applies the record just read (items read with the loaders); 1, or 0 with last_error.
int apply_record(RestartCache* cache, uint16_t kind, int64_t position) {
    int32_t restart_id = 0;
    int32_t log_number = 0;
    ResultCode code = 0;
    switch (kind) {
        case kCrashRecord:
            cache_crash(cache);
            return 1;
        case kLogActivated:
            if (!load_log(&restart_id, &log_number)) return 0;
            // Device and medium stay 0, as only the log item is loaded here; online_log_location
            // reads them from the record at this position when they are first needed.
            code = cache_log_activated(cache, restart_id, log_number, static_cast<uint32_t>(position), 0, 0);
            break;
        case kLogArchived:
        case kLogDeleted:
            // An archive record carries more items after the log and a delete record does not, so
            // loading just the first item serves both kinds.
            if (!load_log(&restart_id, &log_number)) return 0;
            cache_log_gone(cache, restart_id, log_number);
            return 1;
        case kCheckpointRecord: {
            uint32_t at = 0;
            if (!load_log(&restart_id, &log_number) || !load_offset(&at)) return 0;
            cache_checkpoint(cache, restart_id, log_number, at);
            return 1;
        }
        case kRecoveredRecord: {
            DbList* list = nullptr;
            if (!load_db_list(&list)) {
                free_db_list(list);
                return 0;
            }
            code = cache_recovered(cache, list);
            free_db_list(list);
            break;
        }
        case kDroppedRecord: {
            int32_t database = 0;
            if (!load_db(&database)) return 0;
            cache_dropped(cache, database);
            return 1;
        }
        default:
            return 1;
    }
    if (code != 0) {
        last_error = code;
        return 0;
    }
    return 1;
}

constexpr int64_t kSector = 512;

// Whether [from, to) of the copy holds zeros only.
bool zeros_only(int copy, int64_t from, int64_t to) {
    // An empty range gives true, so a record that ends exactly at the file's end passes as
    // followed by zeros only. After a short read the loop goes on from the bytes it got.
    while (from < to) {
        int32_t length = static_cast<int32_t>(to - from < 4096 ? to - from : 4096);
        const uint8_t* bytes = restart_read(copy, from, &length);
        if (bytes == nullptr || length <= 0) return false;
        for (int32_t i = 0; i < length; ++i) {
            if (bytes[i] != 0) return false;
        }
        from += length;
    }
    return true;
}

// Whether a defective record at the position, inside the file, is the last append torn
// by a power loss: each 512-byte sector it wrote arrived whole or not at all, and one
// that did not still holds zeros (the file grew there, and a cut tail is made zeros).
// Its first sector arrived (else its end mark would still be there); some later
// sector of it is zeros, and only zeros follow it, or its head itself runs into such a
// sector.
bool torn_append(int copy, int64_t position, int64_t size) {
    // The first sector boundary after the position: 1000 gives (1 + 1) * 512 = 1024, and 1024
    // itself gives 1536, since the sector holding the position is taken to have arrived.
    const int64_t boundary = (position / kSector + 1) * kSector;
    int32_t length = kHeadSize;
    const uint8_t* head = restart_read(copy, position, &length);
    if (head == nullptr) return false;
    if (length == kHeadSize && load_le16(head + kMark) == kStartMark) {
        const int64_t claimed = load_le32(head + kLength);
        const int64_t end = position + claimed + kEndMarkSize;
        if (claimed >= kHeadSize && end <= size) {
            bool zero_sector = false;
            // For a record at 1000 whose end is 1700 this tests 1024 to 1536 and then 1536 to
            // 1700; the last range stops at the end so that later bytes do not count.
            for (int64_t b = boundary; b < end && !zero_sector; b += kSector) {
                zero_sector = zeros_only(copy, b, b + kSector < end ? b + kSector : end);
            }
            return zero_sector && zeros_only(copy, end, size);
        }
    }
    // Reached when the head gives no usable length. The defect counts as torn only if the head
    // crosses the boundary and all from there on is zeros; a head within one sector must have
    // arrived whole.
    return boundary < position + kHeadSize && zeros_only(copy, boundary, size);
}

}  // namespace

void free_restart_cache(RestartCache* cache) {
    sql_free(cache->logs);
    sql_free(cache->databases);
    *cache = RestartCache{};
}

// Every database must be recorded as recovered again, but its recovery start stays as it was. All
// logs present are marked continued while logs activated later begin with 0, a difference
// cache_checkpoint uses to set after_restart. any_recovered is left alone.
void cache_crash(RestartCache* cache) {
    for (uint16_t i = 0; i < cache->db_count; ++i) cache->databases[i].recovered = 0;
    for (uint16_t i = 0; i < cache->log_count; ++i) cache->logs[i].continued = 1;
}

ResultCode cache_log_activated(RestartCache* cache, int32_t restart_id, int32_t log_number,
                               uint32_t activation, int32_t device, int32_t medium) {
    RestartLogEntry entry{restart_id, log_number, activation, kNoCheckpoint, device, medium, 0};
    void* array = cache->logs;
    void* stored = ali(&cache->log_count, &cache->log_capacity, &array, &entry, sizeof(entry), compare_log);
    cache->logs = static_cast<RestartLogEntry*>(array);
    return stored != nullptr ? kOk : kTransNoMemory;
}

// Databases whose recovery starts in this log are removed first, so that none is left naming it.
// find_recover_points answers zeros for them until a recovered record adds them again.
void cache_log_gone(RestartCache* cache, int32_t restart_id, int32_t log_number) {
    // i moves on only when nothing was removed, because the next entry slides into the freed
    // place.
    for (uint16_t i = 0; i < cache->db_count;) {
        const RestartDbEntry& e = cache->databases[i];
        if (e.restart_id == restart_id && e.log_number == log_number) {
            void* array = cache->databases;
            dli(&cache->db_count, &cache->db_capacity, &array, &e.database, sizeof(RestartDbEntry), compare_db);
            cache->databases = static_cast<RestartDbEntry*>(array);
        } else {
            ++i;
        }
    }
    LogKey key{restart_id, log_number};
    void* array = cache->logs;
    dli(&cache->log_count, &cache->log_capacity, &array, &key, sizeof(RestartLogEntry), compare_log);
    cache->logs = static_cast<RestartLogEntry*>(array);
}

// Moves the start of each recovered database to this checkpoint unless it lies in a later log.
// With starts in (1, 4) and (1, 6), a checkpoint of (1, 5) at 900 moves the first to (1, 5), 900
// and leaves the second. A database not recovered keeps its old start, because the logs from there
// on are still needed for it.
void cache_checkpoint(RestartCache* cache, int32_t restart_id, int32_t log_number,
                      uint32_t position) {
    RestartLogEntry* log = find_log(cache, restart_id, log_number);
    if (log != nullptr) log->checkpoint = position;
    for (uint16_t i = 0; i < cache->db_count; ++i) {
        RestartDbEntry& e = cache->databases[i];
        if (e.recovered && log_order(e.restart_id, e.log_number, restart_id, log_number) <= 0) {
            e.restart_id = restart_id;
            e.log_number = log_number;
            e.position = position;
            // A checkpoint in a log that was already there at a restart marks the start as set
            // after it, which lets find_recover_points leave out the log before. An unknown log
            // gives 0.
            e.after_restart = static_cast<uint8_t>(log != nullptr && log->continued != 0);
        }
    }
}

// A known database only gets its flag back and keeps its start; a new one is added with the active
// log's last checkpoint as its start. When memory runs out part way, the databases handled before
// stay changed.
ResultCode cache_recovered(RestartCache* cache, const DbList* list) {
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
        const int32_t database = db_list_entries(list)[i].database;
        RestartDbEntry* e = find_db(cache, database);
        if (e == nullptr) {
            RestartDbEntry entry{};
            entry.database = database;
            entry.in_use = 1;
            entry.position = kNoRecoveryPosition;
            if (cache->log_count > 0) {
                const RestartLogEntry& active = cache->logs[cache->log_count - 1];
                entry.restart_id = active.restart_id;
                entry.log_number = active.log_number;
                // kNoCheckpoint and kNoRecoveryPosition have the same value, so a log without a
                // checkpoint gives a start without a position and needs no case of its own.
                entry.position = active.checkpoint;
                entry.after_restart = static_cast<uint8_t>(active.continued != 0);
            }
            void* array = cache->databases;
            e = static_cast<RestartDbEntry*>(
                ali(&cache->db_count, &cache->db_capacity, &array, &entry, sizeof(entry), compare_db));
            cache->databases = static_cast<RestartDbEntry*>(array);
            if (e == nullptr) return kTransNoMemory;
            if (database != 1) cache->any_recovered = 1;
        }
        e->recovered = 1;
    }
    return kOk;
}

void cache_dropped(RestartCache* cache, int32_t database) {
    void* array = cache->databases;
    dli(&cache->db_count, &cache->db_capacity, &array, &database, sizeof(RestartDbEntry), compare_db);
    cache->databases = static_cast<RestartDbEntry*>(array);
}

// Rebuilds the cache from one copy, which must be open. Returns 1 with *torn -1 when the end mark
// was reached, or 1 with *torn and the end both at the start of a torn last append. Returns 0 with
// last_error otherwise; the cache may then hold the records read so far, with checked still 0.
int scan_restart_copy(int copy, RestartCache* cache, RestartEnd* end, int64_t* torn) {
    free_restart_cache(cache);
    *end = RestartEnd{};
    *torn = -1;
    int64_t position = 0;
    int32_t previous = 0;
    int64_t previous_start = 0;
    const int64_t size = dev_eof(res_db->copy[copy].file);
    for (;;) {
        const uint8_t* record = read_record(copy, position);
        // Taken before other calls can change last_error: a null record with 0 is the end mark,
        // with another value a failure.
        ResultCode code = last_error;
        int32_t at = 0;
        if (record != nullptr) {
            const int32_t length = current_record_length();
            // Each record carries the length of the one before it, 0 for the first, so a record
            // that is sound in itself but does not follow its predecessor is caught here.
            code = load_le32(record + kPreviousLength) != static_cast<uint32_t>(previous)
                       ? kRestartFileCorrupted
                       : validate_record(record, length, &at);
            if (code == 0 && position == 0) {
                if (load_le16(record + kKind) != kHeaderRecord) {
                    code = kRestartFileCorrupted;
                } else if (load_le32(record + kHeadSize + kItemHead + kHeaderMagic) != kMagic) {
                    last_error = kRestartFileInvalid;
                    return 0;
                }
            } else if (code == 0 && load_le16(record + kKind) == kHeaderRecord) {
                code = kRestartFileCorrupted;
            }
            if (code == 0) {
                if (!apply_record(cache, load_le16(record + kKind), position)) return 0;
                previous = length;
                previous_start = position;
                position += length;
                continue;
            }
        } else if (code == 0) {
            if (position == 0) code = kRestartFileCorrupted;  // an empty file
            else break;                                       // the end mark
        }
        // Only malformed content may go on to the tests for a torn append; a read failure says
        // nothing about what the file holds there.
        if (code != kRestartFileCorrupted) {
            last_error = code;
            return 0;
        }
        // A defect that the file's end cuts (the record or its end mark reaching past
        // it), or that sectors of zeros explain, is a torn append; anything else is
        // corruption.
        int32_t length = kHeadSize;
        // At position 0 head stays null and the tests for a torn append are skipped, so a
        // malformed first record is corruption in every case.
        const uint8_t* head = position > 0 ? restart_read(copy, position, &length) : nullptr;
        bool cut = head != nullptr && (length < kHeadSize || size - position < kHeadSize + kEndMarkSize);
        if (head != nullptr && !cut && load_le16(head + kMark) == kStartMark) {
            const int64_t claimed = load_le32(head + kLength);
            // With a size of 2000, a record at 1900 that claims 150 bytes would end past the file
            // and counts as cut.
            cut = position + claimed + kEndMarkSize > size;
        }
        if (head != nullptr && !cut) cut = torn_append(copy, position, size);
        if (!cut) {
            last_error = restart_corrupt(copy, position + at, kHeadSize);
            return 0;
        }
        *torn = position;
        break;
    }
    cache->checked = 1;
    *end = RestartEnd{position, previous, previous_start};
    last_error = 0;
    return 1;
}

// Stricter than scan_restart_copy: a torn last append is an error here, and the cache is emptied
// so that it does not stay marked as checked.
int check_restart_file(int copy, RestartCache* cache, RestartEnd* end) {
    int64_t torn = -1;
    if (!scan_restart_copy(copy, cache, end, &torn)) return 0;
    if (torn >= 0) {
        free_restart_cache(cache);
        last_error = restart_corrupt(copy, torn, kHeadSize);
        return 0;
    }
    return 1;
}

// Equal counts are established first, which makes the loops over a's entries valid for b too.
// checked and the capacities do not take part.
int equ_cache(const RestartCache* a, const RestartCache* b) {
    if (a->any_recovered != b->any_recovered || a->log_count != b->log_count || a->db_count != b->db_count) {
        return 0;
    }
    for (uint16_t i = 0; i < a->log_count; ++i) {
        const RestartLogEntry& x = a->logs[i];
        const RestartLogEntry& y = b->logs[i];
        if (x.restart_id != y.restart_id || x.log_number != y.log_number || x.activation != y.activation ||
            x.checkpoint != y.checkpoint || x.device != y.device || x.medium != y.medium ||
            x.continued != y.continued) {
            return 0;
        }
    }
    for (uint16_t i = 0; i < a->db_count; ++i) {
        const RestartDbEntry& x = a->databases[i];
        const RestartDbEntry& y = b->databases[i];
        if (x.database != y.database || x.restart_id != y.restart_id || x.log_number != y.log_number ||
            x.recovered != y.recovered || x.in_use != y.in_use || x.after_restart != y.after_restart ||
            x.position != y.position) {
            return 0;
        }
    }
    return 1;
}

int equ_pos(const RestartEnd* a, const RestartEnd* b) {
    return a->end == b->end && a->last_length == b->last_length && a->last_start == b->last_start;
}

// ---- Questions ------------------------------------------------------------------------

const RestartCache* restart_cache() {
    return live();
}

// Changes memory only and writes no record. A log not yet in the cache is added with activation 0,
// which tells online_log_location that there is no record to read.
ResultCode res_db_offline_log(int32_t restart_id, int32_t log_number, int32_t device,
                              int32_t medium) {
    if (res_db == nullptr) return kTransNoMemory;
    RestartCache* cache = &res_db->cache;
    if (RestartLogEntry* e = find_log(cache, restart_id, log_number)) {
        e->device = device;
        e->medium = medium;
        return kOk;
    }
    return cache_log_activated(cache, restart_id, log_number, 0, device, medium);
}

// in_use does not come from the records: new entries begin with 1. required_for_recovery skips
// databases that have it at 0, while find_recover_points does not look at it.
void res_db_dbs_inuse(int flag) {
    if (res_db == nullptr) return;
    for (uint16_t i = 0; i < res_db->cache.db_count; ++i) {
        res_db->cache.databases[i].in_use = static_cast<uint8_t>(flag != 0);
    }
}

void res_db_db_inuse(int32_t database) {
    if (res_db == nullptr) return;
    if (RestartDbEntry* e = find_db(&res_db->cache, database)) e->in_use = 1;
}

ResultCode get_active_log(int32_t* restart_id, int32_t* log_number) {
    const RestartCache* cache = live();
    *restart_id = 0;
    *log_number = 0;
    if (cache->log_count > 0) {
        *restart_id = cache->logs[cache->log_count - 1].restart_id;
        *log_number = cache->logs[cache->log_count - 1].log_number;
    }
    return kOk;
}

ResultCode get_oldest_online_log(int32_t* restart_id, int32_t* log_number) {
    const RestartCache* cache = live();
    *restart_id = 0;
    *log_number = 0;
    if (cache->log_count > 0) {
        *restart_id = cache->logs[0].restart_id;
        *log_number = cache->logs[0].log_number;
    }
    return kOk;
}

int is_online_log(int32_t restart_id, int32_t log_number) {
    return find_log(live(), restart_id, log_number) != nullptr;
}

// The log before is the neighbour in the array, not log_number - 1: with (1, 7) and (2, 1) online,
// the one before (2, 1) is (1, 7). The oldest log and a log that is not online give 0, 0.
void get_log_before(int32_t restart_id, int32_t log_number, int32_t* before_restart_id,
                    int32_t* before_log_number) {
    const RestartCache* cache = live();
    *before_restart_id = 0;
    *before_log_number = 0;
    const RestartLogEntry* e = find_log(cache, restart_id, log_number);
    if (e == nullptr || e == cache->logs) return;
    *before_restart_id = e[-1].restart_id;
    *before_log_number = e[-1].log_number;
}

// A database in use needs the log its recovery starts in and the one before it. With (1, 3), (1,
// 4) and (1, 5) online and a start in (1, 5), the answer is 1 for the last two and 0 for (1, 3).
// The log before counts whether or not after_restart is set.
int required_for_recovery(int32_t restart_id, int32_t log_number) {
    const RestartCache* cache = live();
    for (uint16_t i = 0; i < cache->db_count; ++i) {
        const RestartDbEntry& e = cache->databases[i];
        if (!e.in_use) continue;
        if (e.restart_id == restart_id && e.log_number == log_number) return 1;
        int32_t rid = 0;
        int32_t log = 0;
        get_log_before(e.restart_id, e.log_number, &rid, &log);
        // get_log_before gives 0, 0 when there is no log before; the test of rid keeps a question
        // about log 0, 0 from matching that.
        if (rid == restart_id && log == log_number && rid != 0) return 1;
    }
    return 0;
}

ResultCode find_recover_points(int32_t database, int32_t* restart_id, int32_t* log_number,
                               uint32_t* position, int32_t* previous_restart_id,
                               int32_t* previous_log_number, uint32_t* previous_position) {
    *restart_id = *log_number = *previous_restart_id = *previous_log_number = 0;
    *position = *previous_position = 0;
    const RestartCache* cache = live();
    const RestartDbEntry* e = find_db(cache, database);
    if (e == nullptr) return kOk;
    if (e->position != kNoRecoveryPosition) {
        *restart_id = e->restart_id;
        *log_number = e->log_number;
        *position = e->position;
    }
    // The log before keeps the records of transactions that began in it; without a
    // recorded checkpoint its position stays 0 (its first checkpoint, at 132). A start
    // set after a restart continued the logs needs none (invariant 4).
    int32_t rid = 0;
    int32_t log = 0;
    get_log_before(e->restart_id, e->log_number, &rid, &log);
    if (rid != 0 && *restart_id != 0 && !e->after_restart) {
        *previous_restart_id = rid;
        *previous_log_number = log;
        // Needs no test for null, as get_log_before has just taken this log from the same cache.
        const RestartLogEntry* before = find_log(cache, rid, log);
        if (before->checkpoint != kNoCheckpoint) *previous_position = before->checkpoint;
    }
    return kOk;
}

// Answers from the entry when its device is known, else reads the activation record and keeps the
// result in the entry for the next call. *checkpoint is set before that read, so it may be filled
// although the call fails.
ResultCode online_log_location(int32_t restart_id, int32_t log_number, FileDescriptorBlock* fdb,
                               int32_t* medium, uint32_t* checkpoint) {
    if (res_db == nullptr) return kRestartFileInvalid;
    RestartLogEntry* e = find_log(&res_db->cache, restart_id, log_number);
    if (e == nullptr) return kRestartFileInvalid;
    if (checkpoint != nullptr) *checkpoint = e->checkpoint;
    if (e->activation != 0 && e->device == 0) {
        const uint32_t activation = e->activation;
        FileDescriptorBlock found{};
        char device_name[kRestartNameSize];
        char location_name[kRestartNameSize];
        int32_t rid = 0;
        int32_t log = 0;
        const uint8_t* record = read_record(kCopyBeingRead, activation);
        int32_t at = 0;
        // A null record with last_error 0 is the end mark, which cannot stand where the cache says
        // a record begins, so it is reported as corruption.
        if (record == nullptr) return last_error != 0 ? last_error : kRestartFileCorrupted;
        if (load_le16(record + kKind) != kLogActivated ||
            validate_record(record, current_record_length(), &at) != 0) {
            return restart_corrupt(restart_copy_being_read(), activation + at, kHeadSize);
        }
        // The items are loaded in the order log_state stored them. load_devices needs the names
        // that load_fdb has just filled in, to find the matching device.
        if (!load_log(&rid, &log) || !load_fdb(&found, device_name, location_name) ||
            !load_devices(&found, device_name, location_name)) {
            return last_error;
        }
        // Reading may have moved the entries (mounts allocate): find it again.
        e = find_log(&res_db->cache, restart_id, log_number);
        if (e == nullptr) return kRestartFileInvalid;
        e->device = found.device;
        e->medium = found.medium;
    }
    if (e->activation == 0 && e->device == 0) return kRestartFileInvalid;
    if (fdb != nullptr) {
        fdb->device = e->device;
        fdb->medium = e->medium;
    }
    if (medium != nullptr) *medium = e->medium;
    return kOk;
}

// *stamp is set only when *recorded becomes 1, so callers must test *recorded and not just the
// result. The cache keeps no stamps, so each call reads the record again.
ResultCode online_log_activation(int32_t restart_id, int32_t log_number, DateTime* stamp, int* recorded) {
    *recorded = 0;
    if (res_db == nullptr) return kRestartFileInvalid;
    const RestartLogEntry* e = find_log(&res_db->cache, restart_id, log_number);
    if (e == nullptr) return kRestartFileInvalid;
    if (e->activation == 0) return kOk;
    const uint32_t activation = e->activation;
    const uint8_t* record = read_record(kCopyBeingRead, activation);
    if (record == nullptr) return last_error != 0 ? last_error : kRestartFileCorrupted;
    if (load_le16(record + kKind) != kLogActivated) {
        return restart_corrupt(restart_copy_being_read(), activation, kHeadSize);
    }
    *stamp = load_time_stamp(record + kTime);
    *recorded = 1;
    return kOk;
}

}  // namespace qx
