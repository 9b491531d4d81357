// Data sets: the recoverable files the transaction system knows, each named by a
// set id (verification number << 16 | slot of set_by_id), known once by file
// identity (set_by_name) and by the position of its set record in each log slot
// (set_by_lsn). Set files are opened lazily and kept in a ring of open files whose
// head is the file least recently opened or used.
//
// Invariants:
// 1. A set id is valid when the slot of its low half holds a set whose id is the
//    whole id; every lookup checks this (check_set_id), never trusting a stale id.
// 2. set_by_name is sorted by cmp_file_id and holds each known set once;
//    set_by_lsn[s] is sorted by the slot's log position (unsigned) and holds the
//    sets whose position in slot s is not kNoLogPosition.
// 3. A set is in the ring of open files exactly while its file is open; ring links
//    are set ids. From the head through the previous links the files go from least
//    to most recently used, so closes at the head go least recently used first.
// 4. A set has a page cache only while its file is open: closing the file writes
//    and frees the cache first (close_set_file), so nothing dirty outlives its file.
// 5. nr_in_use counts the sets whose open count is above 0; a set at open count 0
//    that is not locked is forgotten at its last close, or kept while locked.
// 6. A set's written bytes reach the disk before rm_sync_set_files (or, for that
//    set, rm_sync_set) returns and before its file is closed (the unsynced mark of
//    the device manager); a sync apart (start_set_files_sync) takes the mark away
//    only from files not written since it was handed over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

struct DeviceFile;
struct EhashDirectory;

inline constexpr uint32_t kNoLogPosition = 0xFFFFFFFF;
inline constexpr uint32_t kNoSetId = 0xFFFFFFFF;
inline constexpr uint8_t kNoPendingGranularity = 255;
inline constexpr uint8_t kNoWaitingSlot = 255;
inline constexpr uint8_t kIndexGranularity = 6;
inline constexpr uint8_t kMaxGranularity = 24;
inline constexpr int32_t kSetTableStep = 100;
inline constexpr int32_t kMaxSetEntries = 0xFFFE;
inline constexpr uint32_t kDsServiceTicks = 30000;
inline constexpr uint32_t kKeptSetTicks = 5000;
inline constexpr int32_t kScrapAllUnused = 200;

enum CacheMethod : uint8_t {
    kCacheRandom = 0,
    kCacheSequential = 1,
};

// The lock state of a set, owned by the lock manager (trans/locks). Holder counts are
// unsigned 16-bit so that every transaction slot (up to 255) can hold the set at once.
struct SetLockState {
    int8_t mode;              // SetLockMode; 0: the set is not locked
    uint8_t owner;            // the slot holding SIX or X
    uint16_t main_count;      // slots in the main holder bitmap
    uint16_t is_count;        // slots in the IS holder bitmap
    uint8_t* main_holders;    // IX holders in mode 2, S holders in mode 3
    uint8_t* is_holders;
    uint8_t queue_head;       // first waiting slot, kNoWaitingSlot none
};

struct DataSet {
    FileDescriptorBlock fdb;  // the caller's descriptor: the key of set_by_name
    DeviceFile* file;         // null while the file is closed
    uint32_t stamp;           // read at open, written at create; 0 while closed
    uint32_t set_id;
    int32_t open_count;       // rm_open calls not yet matched by rm_close
    uint32_t close_time;      // tick of the last close that left the set known
    uint32_t log_position[2]; // its set record in log slot 0 and 1; kNoLogPosition
    uint32_t ring_previous;   // set ids in the ring of open files; kNoSetId outside
    uint32_t ring_next;
    SetLockState lock;
    uint8_t logging_suspended;  // logging-off requests not yet undone, 0..255
    uint8_t logged;             // creating, deleting and renaming the file are logged
    uint8_t kept;               // closed while locked: known until the service forgets it
    uint8_t undo_create_expected;
    uint8_t redo_delete_expected;
    uint8_t granularity;        // log2 of the lock granule and of the cache's page unit
    uint8_t pending_granularity;  // kNoPendingGranularity none
    uint8_t read_only;
    uint8_t fixed_blocks;       // stored for its owner; nothing here reads it
    uint8_t cache_method;       // CacheMethod
    uint8_t cache_busy;         // a cache operation works on the set: its file stays open
    void* cache;                // SetCache (random) or SequentialCache, or null
};

struct SetSlot {
    EhashDirectory* objects;  // the set's object locks, made with the slot
    DataSet* set;
};

struct LsnPair {
    uint32_t position;
    void* pointer;
};

// A sorted map from log positions to pointers, for logs other than the two slots.
struct LsnList {
    uint16_t count;
    uint16_t capacity;
    LsnPair* pairs;
};

// The tables (module globals of the data sets).
extern SetSlot* set_by_id;
extern int32_t max_by_id;
extern int32_t nr_by_id;
extern int32_t check_next;
extern DataSet** set_by_name;
extern int32_t max_by_name;
extern int32_t nr_by_name;
extern DataSet** set_by_lsn[2];
extern int32_t max_by_lsn[2];
extern int32_t nr_by_lsn[2];
extern DataSet* lru_fds;  // head of the ring of open files, null when none is open
extern int32_t nr_in_use;
extern uint16_t undo_create_cnt;
extern uint16_t redo_delete_cnt;
extern uint32_t last_ds_service_time;
extern int32_t last_ds_check_nr;
extern uint16_t set_verification_number;

// ---- Operations for storage, the dictionary and the data server ----------------

ResultCode rm_open(const FileDescriptorBlock* fdb, uint32_t* set_id);
int rm_close(uint32_t set_id);
FileDescriptorBlock* rm_get_fdp(uint32_t set_id);
ResultCode rm_flush(uint32_t set_id);
ResultCode rm_flush_db(int32_t database);
// Registers the failure of an operation at (position, length) against the set's
// file; the registered code, also the manager's error.
int32_t rm_set_error(uint32_t set_id, ResultCode code, int operation, int64_t position,
                     int64_t length);
ResultCode rm_set_stamp(uint32_t set_id, uint32_t* stamp);
ResultCode rm_set_fd(uint32_t set_id, DeviceFile** file);
void rm_set_granularity(uint32_t set_id, uint32_t size);
void rm_set_fixed_blocks(uint32_t set_id, int32_t count);
ResultCode rm_set_logging(uint32_t set_id, int on);
ResultCode rm_set_cache_mode(uint32_t set_id, int method);
// Closes up to count set files from the ring head: 0, 24 when fewer were open, or
// the close error (the manager crashed).
ResultCode rm_close_fds(int count);
// Makes every written set file durable (checkpoints rely on it); a failure crashes
// the manager with 52862 and is returned.
ResultCode rm_sync_set_files();
// The syncs of the written set files handed to the set sync worker (devices/
// sync_worker.h), so a checkpoint's data syncs run while the server serves: 1 when a
// job started, 0 when nothing could be handed (rm_sync_set_files syncs them then). A
// file whose sync ends well is unmarked unless written since it was handed.
int start_set_files_sync();
bool set_files_sync_running();
// Waits until a running job ends; its result is then taken by collect_set_files_sync.
void wait_set_files_sync();
// Takes the ended job: 1 when one was taken, 0 when none ended. A failed sync crashes
// the manager as rm_sync_set_files does, its failure registered, *code set.
int collect_set_files_sync(ResultCode* code);
// Waits for a running job and takes it (collect_set_files_sync): 0 or the failure.
ResultCode finish_set_files_sync();
// Makes one set file durable whatever the flushing switch says, its folder entry too:
// for bytes written beside the page cache (a copy made with dev_write). A failed sync
// crashes the manager as rm_sync_set_files does; the failure is registered qualified
// with -10108 and returned.
ResultCode rm_sync_set(uint32_t set_id);
// The next known set after the id in set_by_id order (0: the first); null at the end.
DataSet* next_set(uint32_t set_id);
// The pages cached and the dirty pages of a random set; 0 and 0 otherwise.
void CountRecordsCached(const DataSet* set, uint32_t* cached, uint32_t* dirty);

// ---- Inside the transaction system ----------------------------------------------

// The set of a valid id, else null (nothing logged).
DataSet* find_set_by_id(uint32_t set_id);
// The set of a valid id; else logs the id as bad and returns null.
DataSet* check_set_id(uint32_t set_id, const char* file, int line);
void log_bad_set_id(uint32_t set_id, const char* file, int line, int one_blank);

DataSet* get_set_by_name(const FileDescriptorBlock* fdb);
DataSet* find_set_by_name(const FileDescriptorBlock* fdb);
DataSet* get_set_by_lsn(int log_slot, uint32_t position);
DataSet* find_set_by_lsn(int log_slot, uint32_t position);
// Enters the set under its position of the slot; 1, or 0 with *needed (when given)
// or the manager's error 52947.
int add_set_by_lsn(int log_slot, DataSet* set, int64_t* needed);
void del_set_by_lsn(int log_slot, uint32_t position);
void clear_set_by_lsn(int log_slot);

// Takes the set out of every table and frees its record (the end of scrap_set).
void forget_set(DataSet* set);

int open_set_file(DataSet* set);
int create_set_file(DataSet* set, uint32_t stamp);
int close_set_file(DataSet* set, int crash_on_error);
int scrap_set(DataSet* set);
int flush_db_set_files(int32_t database, int drop_positions, int crash_on_error);
void set_files_logging_on();
int set_logging(DataSet* set, int on);
void change_set_granularity(DataSet* set);

// The ring of open set files (invariant 3).
// Makes the set the most recently used open file, opening it when closed; 1 or 0.
int touch_set_file(DataSet* set);
// The set at the ring link, or null (logged as a bad id) when it names none.
DataSet* ring_previous(const DataSet* set);
DataSet* ring_next(const DataSet* set);
int32_t open_set_files();

void undo_create_expected(DataSet* set);
void undo_create_confirmed(DataSet* set);
int undo_create_check();
void redo_delete_expected(DataSet* set);
void redo_delete_confirmed(DataSet* set);
int redo_delete_check();

void clear_list_by_lsn(LsnList* list);
void* find_list_by_lsn(const LsnList* list, uint32_t position);
int add_list_by_lsn(LsnList* list, uint32_t position, void* pointer);

ResultCode ds_init();
void ds_exit();
void ds_reset();
void ds_close();
int ds_service(uint32_t now);

}  // namespace qx
