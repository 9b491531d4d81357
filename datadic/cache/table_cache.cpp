/*
 * Keeps opened table files in one global slot array, isam_cache, for later opens to reuse. An open
 * first trims idle tables, then looks for the slot; a miss finds the file names, opens and locks
 * both files and fills a slot, and both paths end by counting a use. close_table() takes a use
 * back and leaves the files open until the slot is forgotten, by table, by database, by trimming
 * or by the memory manager's purge. The in_use and idle counts must move with the slots, since
 * trimming is decided from them.
 */
#include "datadic/cache/table_cache.h"

#include "common/hooks/purge_sources.h"
#include "common/memory/server_memory.h"
#include "common/time/clock.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/files/table_files.h"
#include "isam/hooks/block_context.h"
#include "isam/table/table_ops.h"
#include "trans/locks/lock_manager.h"

namespace qx::dd {

IsamTableCache isam_cache;

namespace {

constexpr uint32_t kInUseBits = 0xFFF;
constexpr int64_t kNoSlot = -1;

uint32_t slot_word(int32_t table_number) {
    // Table 7 gives 0x7001. The low 1 keeps the word non-zero even for table 0, so a cleared slot
    // matches no search.
    return (static_cast<uint32_t>(table_number) << 12) | 1;
}

bool slot_used(const TableCacheSlot& slot) {
    return (slot.word & kInUseBits) != 0;
}

int64_t find_slot(int32_t database, int32_t table_number) {
    const uint32_t word = slot_word(table_number);
    for (uint32_t i = 0; i < isam_cache.capacity; ++i) {
        const TableCacheSlot& slot = isam_cache.slots[i];
        if (slot.word == word && slot.database == static_cast<uint32_t>(database)) return i;
    }
    return kNoSlot;
}

// A free slot, growing the array by kCacheGrowth when none is left.
int64_t new_slot() {
    for (uint32_t i = 0; i < isam_cache.capacity; ++i) {
        if (!slot_used(isam_cache.slots[i])) return i;
    }
    void* slots = isam_cache.slots;
    // The array may move here, which ends references into it. On failure the stored pointer and
    // capacity stay unchanged.
    if (sql_grow(&slots, isam_cache.capacity * sizeof(TableCacheSlot), kCacheGrowth * sizeof(TableCacheSlot)) == 0)
        return kNoSlot;
    isam_cache.slots = static_cast<TableCacheSlot*>(slots);
    const uint32_t first = isam_cache.capacity;
    isam_cache.capacity += kCacheGrowth;
    return first;
}

void clear_slot(int64_t i) {
    isam_cache.slots[i] = TableCacheSlot{};
}

// Closes an idle slot's table and frees the slot.
void forget_slot(int64_t i) {
    // The caller has checked that the slot holds an open table with no uses; otherwise idle would
    // be lowered for a table it does not count.
    IsClose(isam_cache.slots[i].table);
    clear_slot(i);
    --isam_cache.in_use;
    --isam_cache.idle;
}

// Opens the files into a new slot (invariant 2); the slot's index in *index.
Result32 isam_open(const FileDescriptorBlock* fdb, int32_t database, int32_t table_number, int lock_mode,
                   int64_t* index) {
    const int64_t i = new_slot();
    if (i == kNoSlot) return make_result(kServerNoMemory);
    TableCacheSlot& fresh = isam_cache.slots[i];
    // The null table marks a slot that is still opening; the eviction scans and
    // forget_database_tables() pass over it.
    fresh = TableCacheSlot{static_cast<uint32_t>(database), slot_word(table_number), 1, 0, 0, nullptr};
    Result32 result = 0;
    IsamTable* table = nullptr;
    if (fdb->name[0] == '\0') {
        result = make_result(kVirtualTableOperation);
    } else {
        // Each name function fills in its own descriptor, so the two files need a copy each and
        // the caller's stays as given.
        FileDescriptorBlock data = *fdb;
        FileDescriptorBlock index_fdb = *fdb;
        data_file_name(&data);
        index_file_name(&index_fdb);
        if (IsOpen(&table, &data, &index_fdb, 2, database) != 1) {
            result = database_table_error(database, table_number, isam_code());
        } else {
            result = lock_isam_files(table, lock_mode);
            // The slot does not hold the table yet, so a failed lock has to close it here.
            if (result != 0) IsClose(table);
        }
    }
    if (result != 0) {
        clear_slot(i);
        return result;
    }
    // Indexed anew because the array may have grown during the open, leaving fresh pointing at the
    // old one.
    isam_cache.slots[i].table = table;
    isam_cache.slots[i].use_count = 0;
    ++isam_cache.in_use;
    ++isam_cache.idle;  // open with no use yet; the caller's use follows
    *index = i;
    return 0;
}

int purge_idle_tables(int force) {
    return service_isam_cache(force);
}

}  // namespace

Result32 lock_isam_files(IsamTable* table, int lock_mode) {
    if (lock_mode == 0) return 0;
    const TransactionHandle handle = block_transaction();
    void* data = nullptr;
    TransactionSignalFn fn = nullptr;
    current_lock_waiter(&data, &fn);
    // The first failure ends the loop; a lock already set on the data file is not undone here. A
    // non-zero result that result_failed() does not count as a failure lets the open go on.
    for (const BlockFile* file : {table->data_file, table->index_file}) {
        const Result32 result = sql_lock_set(handle, file->set_id, static_cast<SetLockMode>(lock_mode), data, fn);
        if (result_failed(result)) return result;
    }
    return 0;
}

Result32 open_table(IsamTable** table, int32_t database, int32_t table_number, int lock_mode) {
    return open_described_table(table, database, table_number, lock_mode, nullptr);
}

Result32 open_described_table(IsamTable** table, int32_t database, int32_t table_number, int lock_mode,
                              const FileDescriptorBlock* described_fdb) {
    // Trimming comes before the search; the other way round, the idle slot just found could be the
    // one evicted.
    service_isam_cache(0);
    int64_t i = find_slot(database, table_number);
    if (i != kNoSlot) {
        // A refused lock returns before the use is counted, so the slot's counts stay as they
        // were.
        const Result32 locked = lock_isam_files(isam_cache.slots[i].table, lock_mode);
        if (locked != 0) return locked;
    } else {
        FileDescriptorBlock fdb;
        Result32 described = 0;
        if (described_fdb != nullptr) {
            fdb = *described_fdb;
        } else {
            described = table_names(database, table_number, &fdb);
            // The SysTables row is tried just for an unknown user table; other errors, and an
            // unknown system table, are returned as they are.
            if (result_primary(described) == kUnknownTable && !is_system_table(database, table_number))
                described = find_table_names(database, table_number, &fdb);
        }
        if (described != 0) return described;
        start_isam_cache();
        const Result32 opened = isam_open(&fdb, database, table_number, lock_mode, &i);
        if (opened != 0) return opened;
    }
    TableCacheSlot& slot = isam_cache.slots[i];
    // The first use takes the table out of the idle count. isam_open() enters a new table there
    // too, so a hit and a miss need the same step.
    if (slot.use_count == 0) --isam_cache.idle;
    ++slot.use_count;
    *table = slot.table;
    return slot.altered != 0 ? make_result(kObjectInUse) : 0;
}

int close_table(int32_t database, int32_t table_number) {
    const int64_t i = find_slot(database, table_number);
    if (i == kNoSlot) return 0;
    TableCacheSlot& slot = isam_cache.slots[i];
    // Testing before the decrement keeps a surplus close from wrapping the unsigned count. The
    // time is stamped at the last release, which is the age eviction compares.
    if (slot.use_count > 0 && --slot.use_count == 0) {
        ++isam_cache.idle;
        slot.released = static_cast<uint32_t>(wall_clock_seconds());
    }
    return slot.use_count;
}

int forget_table(int32_t database, int32_t table_number) {
    const int64_t i = find_slot(database, table_number);
    if (i == kNoSlot) return 0;
    // A non-zero return means the table is still in use and was left open.
    if (isam_cache.slots[i].use_count != 0) return isam_cache.slots[i].use_count;
    forget_slot(i);
    return 0;
}

int forget_database_tables(int32_t database) {
    int closed = 0;
    for (uint32_t i = 0; i < isam_cache.capacity; ++i) {
        const TableCacheSlot& slot = isam_cache.slots[i];
        if (!slot_used(slot) || slot.database != static_cast<uint32_t>(database) || slot.use_count != 0 ||
            slot.table == nullptr)
            continue;
        forget_slot(i);
        ++closed;
    }
    return closed;
}

IsamTable* cached_table(int32_t database, int32_t table_number) {
    const int64_t i = find_slot(database, table_number);
    return i == kNoSlot ? nullptr : isam_cache.slots[i].table;
}

void set_table_altered(int32_t database, int32_t table_number, int flag) {
    const int64_t i = find_slot(database, table_number);
    if (i != kNoSlot) isam_cache.slots[i].altered = static_cast<uint16_t>(flag);
}

uint32_t open_table_count() {
    return isam_cache.in_use;
}

int service_isam_cache(int force) {
    if (force != 0) {
        if (isam_cache.idle == 0) return 0;
        for (uint32_t i = 0; i < isam_cache.capacity; ++i) {
            const TableCacheSlot& slot = isam_cache.slots[i];
            if (slot_used(slot) && slot.use_count == 0 && slot.table != nullptr) forget_slot(i);
        }
        return 1;
    }
    // With 128 idle tables nothing closes; with 129 the one released longest ago goes, and among
    // equal seconds the lowest slot.
    if (isam_cache.idle <= kIdleLimit || isam_cache.in_use <= kInUseLimit) return 0;
    int64_t oldest = kNoSlot;
    for (uint32_t i = 0; i < isam_cache.capacity; ++i) {
        const TableCacheSlot& slot = isam_cache.slots[i];
        if (!slot_used(slot) || slot.use_count != 0 || slot.table == nullptr) continue;
        if (oldest == kNoSlot || slot.released < isam_cache.slots[oldest].released) oldest = i;
    }
    if (oldest == kNoSlot) return 0;
    forget_slot(oldest);
    return 1;
}

void start_isam_cache() {
    if (isam_cache.purge_registered) return;
    register_open_table_cache({&purge_idle_tables});
    isam_cache.purge_registered = true;
}

void exit_isam_cache() {
    for (uint32_t i = 0; i < isam_cache.capacity; ++i) {
        // Tables still in use are closed too, so pointers handed out by open_table() are dead
        // after this.
        if (slot_used(isam_cache.slots[i]) && isam_cache.slots[i].table != nullptr)
            IsClose(isam_cache.slots[i].table);
    }
    sql_free(isam_cache.slots);
    if (isam_cache.purge_registered) unregister_open_table_cache();
    // Zero capacity and a cleared flag let a later open start over with a new array and a new
    // registration.
    isam_cache = IsamTableCache{};
}

}  // namespace qx::dd
