// Logical recovery: during crash recovery the user records of unfinished owners are
// collected per owner (keyed by identity, each entry with its own position) and
// done-marks drop what an undo had finished; afterwards logical_recover_dbs performs
// the rest (invariant 3 in logical_log.h) and frees the records of rows deleted by
// committed owners whose finish the crash may have cut short.
#include <cstring>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_holds.h"
#include "trans/logical/logical_internal.h"
#include "trans/logical/logical_log.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/recovery.h"

namespace qx {

namespace {

// A collected record: the entry, then its position in the owner's log.
constexpr int32_t kCollectedSize = kLogicalEntrySize + 4;
constexpr int32_t kSlotGrowth = 32;

struct RecoverySlot {
    bool in_use;
    LogIdentity owner;
    int32_t open_database;
    uint32_t open_table_word;
    OpenTable* open_table;
    VirtualMemoryHandle first;  // pages chained from the first to the last
    VirtualMemoryHandle last;
};

RecoverySlot* slots = nullptr;
int32_t slot_capacity = 0;
int32_t slots_used = 0;

RecoverySlot* find_slot(const LogIdentity& owner) {
    for (int32_t i = 0; i < slot_capacity; ++i) {
        if (slots[i].in_use && slots[i].owner == owner) return &slots[i];
    }
    return nullptr;
}

RecoverySlot* make_slot(const LogIdentity& owner) {
    RecoverySlot* slot = nullptr;
    for (int32_t i = 0; i < slot_capacity && slot == nullptr; ++i) {
        if (!slots[i].in_use) slot = &slots[i];
    }
    if (slot == nullptr) {
        const int32_t grown = slot_capacity + kSlotGrowth;
        auto* bigger = static_cast<RecoverySlot*>(sql_realloc(slots, sizeof(RecoverySlot) * static_cast<size_t>(grown)));
        if (bigger == nullptr) return nullptr;
        for (int32_t i = slot_capacity; i < grown; ++i) bigger[i] = RecoverySlot{};
        slots = bigger;
        slot = &slots[slot_capacity];
        slot_capacity = grown;
    }
    *slot = RecoverySlot{};
    slot->in_use = true;
    slot->owner = owner;
    ++slots_used;
    return slot;
}

void remove_slot(RecoverySlot* slot) {
    close_open_table(&slot->open_database, &slot->open_table_word, &slot->open_table);
    for (VirtualMemoryHandle page = slot->first; page != 0;) {
        VirtualMemoryHandle next = 0;
        int32_t count = 0;
        if (page_header(page, &next, &count) != 0) next = 0;
        VM_Free(page);
        page = next;
    }
    *slot = RecoverySlot{};
    --slots_used;
}

ResultCode append(RecoverySlot* slot, const uint8_t* record) {
    VirtualMemoryHandle next = 0;
    int32_t count = 0;
    ResultCode code = kOk;
    if (slot->last != 0 && (code = page_header(slot->last, &next, &count)) != 0) return code;
    if (slot->last == 0 || count >= page_capacity(kCollectedSize)) {
        const VirtualMemoryHandle page = new_page(0, &code);
        if (page == 0) return code;
        if (slot->last != 0) {
            code = set_page_link(slot->last, page);
            if (code != 0) {
                VM_Free(page);
                return code;
            }
        } else {
            slot->first = page;
        }
        slot->last = page;
        count = 0;
    }
    code = write_record(slot->last, count, kCollectedSize, record);
    return code == 0 ? set_page_count(slot->last, count + 1) : code;
}

// Every collected record of the slot, in order.
ResultCode collected(const RecoverySlot* slot, std::vector<std::vector<uint8_t>>* out) {
    for (VirtualMemoryHandle page = slot->first; page != 0;) {
        VirtualMemoryHandle next = 0;
        int32_t count = 0;
        ResultCode code = page_header(page, &next, &count);
        for (int32_t i = 0; code == 0 && i < count; ++i) {
            std::vector<uint8_t> record(kCollectedSize);
            code = read_record(page, i, kCollectedSize, record.data());
            out->push_back(std::move(record));
        }
        if (code != 0) return code;
        page = next;
    }
    return kOk;
}

// Drops the entries at positions p with low < p <= high; the slot goes when empty.
ResultCode drop_range(RecoverySlot* slot, int32_t low, int32_t high) {
    std::vector<std::vector<uint8_t>> all;
    ResultCode code = collected(slot, &all);
    if (code != 0) return code;
    const LogIdentity owner = slot->owner;
    remove_slot(slot);
    RecoverySlot* again = nullptr;
    for (const std::vector<uint8_t>& record : all) {
        const int32_t position = static_cast<int32_t>(load_le32(record.data() + kLogicalEntrySize));
        if (position > low && position <= high) continue;
        if (again == nullptr && (again = make_slot(owner)) == nullptr) return kServerNoMemory;
        if ((code = append(again, record.data())) != 0) return code;
    }
    return kOk;
}

// A committed owner's delete entry whose finish (freeing the record) may not have run
// before the crash.
struct Unfinished {
    LogIdentity owner;
    int32_t position;
    LogicalEntry entry;
};
std::vector<Unfinished> unfinished;

// Frees the records of the committed owners' deleted rows, after the losers' undo, in
// one transaction of the current process. A record that holds no deleted item at its
// own offset any more (the finish ran before the crash and the record was reused, or a
// loser's undo put its row back) is passed over.
ResultCode finish_committed_owners() {
    if (unfinished.empty()) return kOk;
    ServerProcess* process = current_server_process();
    if (process == nullptr) return kServerNotInitialized;
    const TransactionHandle current = static_cast<TransactionHandle>(server_process_field(process, kSpTransaction));
    TransactionHandle t = kNoTransaction;
    ResultCode code = tm_begin(&t, reinterpret_cast<void*>(uintptr_t{process_to_cursor(process)}), 0, kUndoAbortSeconds);
    if (code != 0) return code;
    set_server_process_field(process, kSpTransaction, t);
    int32_t open_database = 0;
    uint32_t open_table_word = 0;
    OpenTable* open_table = nullptr;
    for (const Unfinished& u : unfinished) {
        code = use_table(&open_database, &open_table_word, &open_table, u.entry.database, u.entry.table_word);
        if (code == 0) code = finish_free_row(t, open_table, u.entry.row);
        if (code == kBadRecordHeader) code = kOk;
        if (code != 0) break;
    }
    close_open_table(&open_database, &open_table_word, &open_table);
    if (code == 0) {
        code = tm_commit(t);
    } else {
        tm_rollback(t);
    }
    set_server_process_field(process, kSpTransaction, current);
    if (code == 0) unfinished.clear();
    return code;
}

void free_all_slots() {
    for (int32_t i = 0; i < slot_capacity; ++i) {
        if (slots[i].in_use) remove_slot(&slots[i]);
    }
    sql_free(slots);
    slots = nullptr;
    unfinished.clear();
    unfinished.shrink_to_fit();
    slot_capacity = 0;
    slots_used = 0;
}

// Performs one owner's collected entries (they are newest first) in one transaction of
// the current process, then marks them done (redo_rollback).
ResultCode redo_rollback(RecoverySlot* slot) {
    ServerProcess* process = current_server_process();
    if (process == nullptr) return kServerNotInitialized;
    TransactionHandle t = static_cast<TransactionHandle>(server_process_field(process, kSpTransaction));
    const bool begun = t == kNoTransaction;
    ResultCode code = kOk;
    if (begun) {
        code = tm_begin(&t, reinterpret_cast<void*>(uintptr_t{process_to_cursor(process)}), 0, kUndoAbortSeconds);
        if (code != 0) return code;
        set_server_process_field(process, kSpTransaction, t);
    }
    code = log_hold_marking(t);
    std::vector<std::vector<uint8_t>> all;
    if (code == 0) code = collected(slot, &all);
    int32_t high = 0;
    for (size_t i = 0; code == 0 && i < all.size(); ++i) {
        const LogicalEntry entry = load_entry(all[i].data());
        const int32_t position = static_cast<int32_t>(load_le32(all[i].data() + kLogicalEntrySize));
        if (position > high) high = position;
        code = use_table(&slot->open_database, &slot->open_table_word, &slot->open_table, entry.database,
                         entry.table_word);
        if (code != 0) break;
        code = entry.row < 0 ? undo_insert_index(t, slot->open_table, entry.row, true)
                             : undo_delete_row(t, slot->open_table, entry.row, true);
        QX_CRASH_POINT("llog.mid_undo");
    }
    close_open_table(&slot->open_database, &slot->open_table_word, &slot->open_table);
    if (code == 0) {
        uint8_t mark[kDoneMarkSize];
        store_done_mark(mark, slot->owner, 0, high);
        int32_t position = -1;
        code = rm_log(t, 0, kDoneMarkSize, mark, &position);
        QX_CRASH_POINT("llog.after_done_mark");
    }
    log_release_marking(t);
    if (begun) {
        if (code == 0) {
            code = tm_commit(t);
        } else {
            tm_rollback(t);
        }
        set_server_process_field(process, kSpTransaction, kNoTransaction);
    }
    if (code == 0) remove_slot(slot);
    return code;
}

}  // namespace

ResultCode logical_transaction_info(const LogIdentity* owner, int32_t position, int direction,
                                    int32_t length, const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (direction == 0 && length == kLogicalEntrySize) {
        const LogicalEntry entry = load_entry(bytes);
        RecoverySlot* slot = find_slot(*owner);
        if (slot == nullptr && (slot = make_slot(*owner)) == nullptr) return kServerNoMemory;
        uint8_t record[kCollectedSize];
        std::memcpy(record, bytes, kLogicalEntrySize);
        store_le32(record + kLogicalEntrySize, static_cast<uint32_t>(position));
        ResultCode code = append(slot, record);
        if (code == 0) code = rm_hold_recovered(entry.database);
        return code;
    }
    if (direction == 1 && length == kLogicalEntrySize) {
        // A committed owner's entry: a deleted row's record is freed afterwards.
        const LogicalEntry entry = load_entry(bytes);
        if (entry.row >= 0) return kOk;
        unfinished.push_back({*owner, position, entry});
        return rm_hold_recovered(entry.database);
    }
    if (direction == 1 && length == kDoneMarkSize) {
        const LogIdentity marked{static_cast<int32_t>(load_le32(bytes + kMarkRestartId)),
                                 static_cast<int32_t>(load_le32(bytes + kMarkLogNumber)),
                                 static_cast<int32_t>(load_le32(bytes + kMarkFirst))};
        const auto low = static_cast<int32_t>(load_le32(bytes + kMarkLow));
        const auto high = static_cast<int32_t>(load_le32(bytes + kMarkHigh));
        std::erase_if(unfinished, [&](const Unfinished& u) {
            return u.owner == marked && u.position > low && u.position <= high;
        });
        RecoverySlot* slot = find_slot(marked);
        if (slot == nullptr) return kOk;
        return drop_range(slot, low, high);
    }
    if (direction == 1 && length == kOldDoneMarkSize) {
        // The older mark names the owner by its log slot bit and first position only.
        const uint32_t lsn = load_le32(bytes);
        for (int32_t i = 0; i < slot_capacity; ++i) {
            RecoverySlot& s = slots[i];
            if (s.in_use && static_cast<uint32_t>(s.owner.log_number & 1) == (lsn >> 31) &&
                static_cast<uint32_t>(s.owner.first) == (lsn & 0x7FFFFFFF)) {
                remove_slot(&s);
                break;
            }
        }
    }
    return kOk;
}

ResultCode logical_recover_dbs() {
    ResultCode code = kOk;
    for (int32_t i = 0; i < slot_capacity && code == 0; ++i) {
        if (slots[i].in_use) code = redo_rollback(&slots[i]);
    }
    if (code == 0) code = finish_committed_owners();
    if (code != 0) {
        // Nothing is dropped: the crash makes the next start collect and perform it again.
        free_all_slots();
        rm_crash(code);
        return code;
    }
    free_all_slots();
    code = rm_release_recovered();
    if (code != 0) rm_crash(code);
    return code;
}

void logical_recovery_reset() {
    free_all_slots();
}

int logical_recovery_slots() {
    return slots_used;
}

}  // namespace qx
