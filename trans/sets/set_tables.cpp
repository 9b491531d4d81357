// The tables of known sets: by id, by file identity and by log position, and the
// position lists of other logs. The numbered invariants are those of data_set.h.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/ehash.h"
#include "trans/files/file_names.h"
#include "trans/files/packed_descriptor.h"
#include "trans/log/log_format.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/sets/data_set.h"
#include "trans/support/fixed_alloc.h"

namespace qx {

// Keeps the known data sets findable in three ways: by id in a slot table, by file identity in a
// sorted table and by log position in one sorted table for each of two log slots. get_set_by_name
// is where a set record is created and entered by id and name; get_set_by_lsn reaches it after
// reading the file's descriptor from the log. forget_set undoes all entries and frees the record.
// The sorted tables are searched by halving and shifted with memmove, so a set's key must not
// change while it is entered. LsnList offers the same position search for caller-supplied
// pointers.
SetSlot* set_by_id = nullptr;
int32_t max_by_id = 0;
int32_t nr_by_id = 0;
int32_t check_next = 0;
DataSet** set_by_name = nullptr;
int32_t max_by_name = 0;
int32_t nr_by_name = 0;
DataSet** set_by_lsn[2] = {nullptr, nullptr};
int32_t max_by_lsn[2] = {0, 0};
int32_t nr_by_lsn[2] = {0, 0};
uint16_t set_verification_number = 1;

namespace {

// A set id has the verification number in its upper 16 bits and the slot in its lower 16:
// verification 3 in slot 5 gives 0x00030005.
constexpr uint32_t kSlotMask = 0xFFFF;
constexpr uint16_t kLastVerification = 0xFFFE;

// Grows a pointer table by a step of cleared entries; 1, or 0 (nothing changed).
template <typename T>
int grow_table(T** table, int32_t* capacity, int32_t step) {
    const size_t old_bytes = static_cast<size_t>(*capacity) * sizeof(T);
    void* area = *table;
    // Pointer and capacity change only after the growth succeeded, so on failure the caller still
    // has its old table intact.
    if (!sql_grow(&area, old_bytes, static_cast<size_t>(step) * sizeof(T))) return 0;
    *table = static_cast<T*>(area);
    *capacity += step;
    return 1;
}

// First index whose set does not sort before the descriptor (upper: after equals).
int32_t name_index(const FileDescriptorBlock* fdb, bool after_equal) {
    // Everything below low sorts before the wanted place and everything from high on does not. For
    // descriptors A, B, B, C a search for B gives 1, or 3 with after_equal.
    int32_t low = 0;
    int32_t high = nr_by_name;
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        const int c = cmp_file_id(&set_by_name[middle]->fdb, fdb);
        if (c < 0 || (after_equal && c == 0)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// First index whose position is not below the given one, or the entry count if all are below. With
// positions 10, 20, 30, a search for 20 gives 1, for 25 gives 2 and for 40 gives 3. Callers must
// compare the position themselves before treating it as a match.
int32_t lsn_index(int slot, uint32_t position) {
    int32_t low = 0;
    int32_t high = nr_by_lsn[slot];
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (set_by_lsn[slot][middle]->log_position[slot] < position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

int add_set_by_id(DataSet* set) {
    if (nr_by_id >= max_by_id) {
        if (max_by_id + kSetTableStep > kMaxSetEntries) {
            tm_global_error = kOpenFileLimit;
            return 0;
        }
        const int32_t first_new = max_by_id;
        if (!grow_table(&set_by_id, &max_by_id, kSetTableStep)) {
            tm_global_error = kTransNoMemory;
            return 0;
        }
        // The slots just added are cleared, so the search for a free one can start there instead
        // of walking over the full part.
        check_next = first_new;
    }
    // This search ends because nr_by_id is below max_by_id here, so at least one slot is free. It
    // wraps at the table's end.
    int32_t slot = check_next;
    while (set_by_id[slot].set != nullptr) slot = (slot + 1) % max_by_id;
    // The object directory is made before the slot is filled; if that fails, the slot stays free
    // and the count unchanged.
    EhashDirectory* objects = create_ehash_dir(nullptr, nullptr);
    if (objects == nullptr) {
        tm_global_error = kTransNoMemory;
        return 0;
    }
    set_by_id[slot] = SetSlot{objects, set};
    // Only the lower half is replaced; the verification number that get_set_by_name put in the
    // upper half must already be there.
    set->set_id = (set->set_id & ~kSlotMask) | static_cast<uint32_t>(slot);
    ++nr_by_id;
    check_next = (slot + 1) % max_by_id;
    return 1;
}

void del_set_by_id(uint32_t set_id) {
    DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) {
        log_bad_set_id(set_id, "trans/dataset", __LINE__, 0);
        return;
    }
    const int32_t slot = static_cast<int32_t>(set_id & kSlotMask);
    // The directory belongs to the slot, so it has to be dropped before the slot is cleared and
    // its pointer lost.
    drop_ehash_dir(set_by_id[slot].objects, nullptr);
    set_by_id[slot] = SetSlot{};
    --nr_by_id;
    // If the search start is occupied, the slot just freed becomes the new start, which saves the
    // next addition a walk.
    if (set_by_id[check_next].set != nullptr) check_next = slot;
}

int add_set_by_name(DataSet* set) {
    if (nr_by_name >= max_by_name) {
        if (max_by_name + kSetTableStep > kMaxSetEntries) {
            tm_global_error = kOpenFileLimit;
            return 0;
        }
        if (!grow_table(&set_by_name, &max_by_name, kSetTableStep)) {
            tm_global_error = kTransNoMemory;
            return 0;
        }
    }
    // A new set goes behind any with an equal descriptor. The descriptor must be filled in before
    // this call, as it decides the place.
    const int32_t at = name_index(&set->fdb, true);
    std::memmove(&set_by_name[at + 1], &set_by_name[at],
                 static_cast<size_t>(nr_by_name - at) * sizeof(DataSet*));
    set_by_name[at] = set;
    ++nr_by_name;
    return 1;
}

void del_set_by_name(DataSet* set) {
    // Starts at the first equal descriptor and then compares pointers, so that another set of the
    // same identity is not removed by mistake. A set that is not in the table changes nothing.
    for (int32_t i = name_index(&set->fdb, false); i < nr_by_name; ++i) {
        if (set_by_name[i] == set) {
            std::memmove(&set_by_name[i], &set_by_name[i + 1],
                         static_cast<size_t>(nr_by_name - i - 1) * sizeof(DataSet*));
            --nr_by_name;
            return;
        }
    }
}

}  // namespace

// ---- Lookups -------------------------------------------------------------------------

DataSet* find_set_by_id(uint32_t set_id) {
    if (set_by_id == nullptr) return nullptr;
    const uint32_t slot = set_id & kSlotMask;
    if (slot >= static_cast<uint32_t>(max_by_id)) return nullptr;
    DataSet* set = set_by_id[slot].set;
    // The whole id is compared, not just the slot: when a slot is reused, an old id such as
    // 0x00030005 does not match a new 0x00040005.
    return set != nullptr && set->set_id == set_id ? set : nullptr;
}

void log_bad_set_id(uint32_t set_id, const char* file, int line, int one_blank) {
    LogNow(kLogError);
    LogFormat(kLogError, one_blank ? ": Bad set id: (%d,%d), file %s, line %d\n"
                                   : ": Bad set id:  (%d,%d), file %s, line %d\n",
              static_cast<int>(set_id >> 16), static_cast<int>(set_id & kSlotMask), file, line);
}

// Like find_set_by_id, but an unknown id is logged with the caller's file and line.
DataSet* check_set_id(uint32_t set_id, const char* file, int line) {
    DataSet* set = find_set_by_id(set_id);
    if (set == nullptr) log_bad_set_id(set_id, file, line, 0);
    return set;
}

// Walks the sets in slot order: 0 starts the walk and nullptr ends it. The set last returned must
// still be known when the next is asked for, since a forgotten id also gives nullptr and would cut
// the walk short.
DataSet* next_set(uint32_t set_id) {
    if (set_by_id == nullptr) return nullptr;
    int32_t slot = 0;
    if (set_id != 0) {
        if (find_set_by_id(set_id) == nullptr) return nullptr;
        slot = static_cast<int32_t>(set_id & kSlotMask) + 1;
    }
    for (; slot < max_by_id; ++slot) {
        if (set_by_id[slot].set != nullptr) return set_by_id[slot].set;
    }
    return nullptr;
}

DataSet* find_set_by_name(const FileDescriptorBlock* fdb) {
    if (set_by_name == nullptr) return nullptr;
    const int32_t at = name_index(fdb, false);
    if (at < nr_by_name && cmp_file_id(&set_by_name[at]->fdb, fdb) == 0) return set_by_name[at];
    return nullptr;
}

// Returns the known set or enters a new one. On failure nullptr is returned, tm_global_error is
// set and no table keeps a trace of the record.
DataSet* get_set_by_name(const FileDescriptorBlock* fdb) {
    if (DataSet* known = find_set_by_name(fdb)) return known;
    auto* set = static_cast<DataSet*>(alloc_set());
    if (set == nullptr) {
        tm_global_error = kTransNoMemory;
        return nullptr;
    }
    *set = DataSet{};
    set->set_id = static_cast<uint32_t>(set_verification_number) << 16;
    // The numbers run from 1 to 0xFFFE and then start again at 1. As 0 is left out, no set gets
    // the id 0, which next_set takes as the start of a walk.
    set_verification_number =
        set_verification_number >= kLastVerification ? 1 : set_verification_number + 1;
    set->fdb = *fdb;
    if (!add_set_by_id(set)) {
        free_set(set);
        return nullptr;
    }
    if (!add_set_by_name(set)) {
        // The id entry already points to this record, so it must go before the record is freed.
        del_set_by_id(set->set_id);
        free_set(set);
        return nullptr;
    }
    set->log_position[0] = set->log_position[1] = kNoLogPosition;
    set->ring_previous = set->ring_next = kNoSetId;
    set->logged = log_active_restart_id() != 0 ? 1 : 0;
    // The opposite of logged: without an active restart id a new set starts with logging
    // suspended.
    set->logging_suspended = static_cast<uint8_t>(1 - set->logged);
    set->granularity = fdb->type == kFileIndex ? kIndexGranularity
                                               : static_cast<uint8_t>(default_granularity);
    set->pending_granularity = kNoPendingGranularity;
    set->lock.queue_head = kNoWaitingSlot;
    set->cache_method = kCacheRandom;
    return set;
}

// Takes a set out of every table and gives its record back (scrap_set's last step).
void forget_set(DataSet* set) {
    // The record is freed last, because each removal reads its key from it: positions, descriptor
    // and id.
    for (int slot = 0; slot < 2; ++slot) {
        if (set->log_position[slot] != kNoLogPosition) del_set_by_lsn(slot, set->log_position[slot]);
    }
    del_set_by_name(set);
    del_set_by_id(set->set_id);
    free_set(set);
}

// ---- By log position ---------------------------------------------------------------

DataSet* find_set_by_lsn(int log_slot, uint32_t position) {
    if (set_by_lsn[log_slot] == nullptr) return nullptr;
    const int32_t at = lsn_index(log_slot, position);
    if (at < nr_by_lsn[log_slot] && set_by_lsn[log_slot][at]->log_position[log_slot] == position) {
        return set_by_lsn[log_slot][at];
    }
    return nullptr;
}

// The set's log_position must be stored before the call, as it is the sort key. If the position is
// already entered, the call succeeds and leaves that entry as it is.
int add_set_by_lsn(int log_slot, DataSet* set, int64_t* needed) {
    const uint32_t position = set->log_position[log_slot];
    const int32_t at = lsn_index(log_slot, position);
    if (at < nr_by_lsn[log_slot] && set_by_lsn[log_slot][at]->log_position[log_slot] == position) {
        return 1;
    }
    if (nr_by_lsn[log_slot] >= max_by_lsn[log_slot] &&
        !grow_table(&set_by_lsn[log_slot], &max_by_lsn[log_slot], kSetTableStep)) {
        const int64_t bytes =
            (static_cast<int64_t>(max_by_lsn[log_slot]) + kSetTableStep) * sizeof(DataSet*);
        // A caller that passes needed gets the size of the whole enlarged table in bytes, and
        // tm_global_error stays untouched; without it the failure is reported there.
        if (needed != nullptr) {
            *needed = bytes;
        } else {
            tm_global_error = kTransNoMemory;
        }
        return 0;
    }
    DataSet** table = set_by_lsn[log_slot];
    std::memmove(&table[at + 1], &table[at],
                 static_cast<size_t>(nr_by_lsn[log_slot] - at) * sizeof(DataSet*));
    table[at] = set;
    ++nr_by_lsn[log_slot];
    return 1;
}

void del_set_by_lsn(int log_slot, uint32_t position) {
    if (set_by_lsn[log_slot] == nullptr) return;
    const int32_t at = lsn_index(log_slot, position);
    if (at >= nr_by_lsn[log_slot]) return;
    DataSet* set = set_by_lsn[log_slot][at];
    if (set->log_position[log_slot] != position) return;
    // The set's own position is cleared together with the entry, so forget_set will not look for
    // it again. A position that is not in the table is ignored.
    set->log_position[log_slot] = kNoLogPosition;
    DataSet** table = set_by_lsn[log_slot];
    std::memmove(&table[at], &table[at + 1],
                 static_cast<size_t>(nr_by_lsn[log_slot] - at - 1) * sizeof(DataSet*));
    --nr_by_lsn[log_slot];
}

void clear_set_by_lsn(int log_slot) {
    // Goes through the name table, so each known set loses its position in this slot. The position
    // table itself is kept for reuse.
    for (int32_t i = 0; i < nr_by_name; ++i) set_by_name[i]->log_position[log_slot] = kNoLogPosition;
    nr_by_lsn[log_slot] = 0;
}

// Finds the set whose descriptor was logged at this position, reading the record if the position
// is not yet known. The read overwrites global_buffer, so nothing in it may still be needed. A
// missing buffer, a failed read or a malformed record sets tm_global_error and calls rm_crash.
DataSet* get_set_by_lsn(int log_slot, uint32_t position) {
    if (DataSet* known = find_set_by_lsn(log_slot, position)) return known;
    auto* record = reinterpret_cast<uint8_t*>(global_buffer);
    ResultCode code = global_buffer == nullptr
                          ? kInternalError
                          : read_slot_record(static_cast<uint8_t>(log_slot), position, record,
                                             kTransactionBufferSize);
    uint32_t length = 0;
    if (code == 0) {
        length = load_le32(record + logfmt::kLength);
        // The lower bound also protects the subtraction further down: with a shorter record,
        // length - kSetPacked - 2 would wrap round to a huge unsigned number.
        if (load_le16(record + logfmt::kType) != logfmt::kSetRecordType || length < logfmt::kSetPacked + 2u ||
            length > static_cast<uint32_t>(kTransactionBufferSize)) {
            code = kLogFileCorrupted;
        }
    }
    FileDescriptorBlock fdb{};
    if (code == 0 && from_log_fdb(record + logfmt::kSetPacked, length - logfmt::kSetPacked - 2, &fdb) != 0) {
        code = kLogFileCorrupted;  // a descriptor that does not unpack is a corrupt log
    }
    if (code != 0) {
        tm_global_error = code;
        rm_crash(code);
        return nullptr;
    }
    DataSet* set = get_set_by_name(&fdb);
    if (set == nullptr) return nullptr;
    // A set has one position per log slot, so the old entry must go before the new position
    // overwrites the key it is found by.
    if (set->log_position[log_slot] != kNoLogPosition) {
        del_set_by_lsn(log_slot, set->log_position[log_slot]);
    }
    set->log_position[log_slot] = position;
    if (!add_set_by_lsn(log_slot, set, nullptr)) {
        // Without a table entry the set must not claim a position; the set itself stays known by
        // id and name.
        set->log_position[log_slot] = kNoLogPosition;
        return nullptr;
    }
    return set;
}

// ---- Position lists of other logs ------------------------------------------------------

void clear_list_by_lsn(LsnList* list) {
    // Only the array of pairs is freed; what the pointers refer to stays with the caller.
    sql_free(list->pairs);
    *list = LsnList{};
}

namespace {

int32_t list_index(const LsnList* list, uint32_t position) {
    int32_t low = 0;
    int32_t high = list->count;
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (list->pairs[middle].position < position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

}  // namespace

// Returns nullptr for an unknown position, which looks the same as a pair stored with a null
// pointer.
void* find_list_by_lsn(const LsnList* list, uint32_t position) {
    const int32_t at = list_index(list, position);
    return at < list->count && list->pairs[at].position == position ? list->pairs[at].pointer
                                                                     : nullptr;
}

int add_list_by_lsn(LsnList* list, uint32_t position, void* pointer) {
    const int32_t at = list_index(list, position);
    if (at < list->count && list->pairs[at].position == position) {
        // An existing position gets the new pointer, unlike add_set_by_lsn, which keeps the old
        // entry.
        list->pairs[at].pointer = pointer;
        return 1;
    }
    if (list->count >= list->capacity) {
        // Counts are 16-bit: no growth past 65535 pairs.
        const int32_t step = std::min<int32_t>(kSetTableStep, UINT16_MAX - list->capacity);
        // At a capacity of 65500 at most 35 more pairs are added; at 65535 the step is 0 and the
        // list is full.
        if (step == 0) {
            tm_global_error = kTransNoMemory;
            return 0;
        }
        // grow_table works on a 32-bit capacity, so a copy is passed and the 16-bit field is
        // updated only after success.
        int32_t capacity = list->capacity;
        if (!grow_table(&list->pairs, &capacity, step)) {
            tm_global_error = kTransNoMemory;
            return 0;
        }
        list->capacity = static_cast<uint16_t>(capacity);
    }
    std::memmove(&list->pairs[at + 1], &list->pairs[at],
                 static_cast<size_t>(list->count - at) * sizeof(LsnPair));
    list->pairs[at] = LsnPair{position, pointer};
    ++list->count;
    return 1;
}

}  // namespace qx
