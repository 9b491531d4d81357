// Inserting, updating and deleting records with their index entries (IsNew, IsUpd,
// IsDel, delete_index). Refusals come before the first write (invariant 1); IsNew
// removes what it made when a later step fails (invariant 2).
#include <cstring>

#include "common/base/crash_point.h"
#include "common/memory/server_memory.h"
#include "isam/blocks/block_format.h"
#include "isam/btree/btree.h"
#include "isam/rows/row_internal.h"

namespace qx {

namespace {

// The stored form's work buffer and the keys of the new record; a row's usual
// compressed form fits the buffer inside, a longer one takes the heap.
struct Change {
    KeySet keys;
    uint8_t* work = nullptr;
    uint8_t small[1024];
    ~Change() {
        free_keys(&keys);
        if (work != small) sql_free(work);
    }
};

ResultCode prepare(IsamTable* table, const uint8_t* record, Change* change, const uint8_t** payload,
                   uint32_t* length) {
    ResultCode code = alloc_keys(table, &change->keys);
    if (code != 0) return code;
    record_keys(table, record, &change->keys);
    if (table->compressed != 0) {
        const uint32_t capacity = stored_capacity(table);
        change->work = capacity <= sizeof change->small ? change->small : static_cast<uint8_t*>(sql_malloc(capacity));
        if (change->work == nullptr) return kIsamNoMemory;
    }
    return stored_form(table, record, change->work, payload, length);
}

// Keeps the new record's keys as the locked record's.
void keep_keys(IsamTable* table, const KeySet& keys) {
    for (int i = 0; i < table->index_count; ++i) {
        IndexDescriptor& d = table->indexes[i];
        if (d.key_buffer != nullptr) std::memcpy(d.key_buffer, keys.keys[i], type_length(d.type));
        table->null_marks[i] = keys.marks[i];
    }
}

// A row change reads the headers once: its own writes keep the roots and counters in
// memory current, so the tree calls within it do not read them again. A failure
// reads them again for the undo.
struct RootsRead {
    IsamTable* table;
    explicit RootsRead(IsamTable* t) : table(t) { table->roots_read = true; }
    ~RootsRead() { table->roots_read = false; }
    RootsRead(const RootsRead&) = delete;
    RootsRead& operator=(const RootsRead&) = delete;
};

ResultCode insert_row(IsamTable* table, const uint8_t* record) {
    ResultCode code = BTroot(table);
    if (code != 0) return code;
    RootsRead roots(table);
    Change change;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    code = prepare(table, record, &change, &payload, &length);
    if (code != 0) return code;
    SavedPosition saved;
    save_position(table, &saved);
    // A unique index holding the key refuses the row before anything is written; the
    // search's path serves the key's insertion (the data item changes no tree).
    KeyPath paths[kTableIndexes];
    for (int i = 0; i < table->index_count && code == 0; ++i) {
        if (unique_index(table, i)) code = unique_free(table, i, change.keys.keys[i], -1, &paths[i]);
    }
    uint32_t block = 0;
    if (code == 0) code = BLK_new(table->data_file, &block, payload, length, blkfmt::kItemData);
    if (code != 0) {
        restore_position(table, saved, -1, -1);
        return code;
    }
    QX_CRASH_POINT("isam.new.after_record");
    const int32_t record_number = static_cast<int32_t>(block);
    int made = 0;
    for (; made < table->index_count; ++made) {
        code = entry_new(table, made, change.keys.keys[made], record_number, &paths[made]);
        if (code != 0) break;
        if (made == 0) QX_CRASH_POINT("isam.new.mid_entries");
    }
    if (code != 0) {
        // All or nothing: the entries made go again in reverse order, then the item.
        table->roots_read = false;
        ResultCode undone = 0;
        for (int i = made - 1; i >= 0 && undone == 0; --i) {
            undone = entry_del(table, i, change.keys.keys[i], record_number);
        }
        if (undone == 0) blkdelet(table->data_file, block);
        restore_position(table, saved, -1, -1);
        return code;
    }
    table->locked_record = record_number;
    table->locked_length = table->record_length;
    keep_keys(table, change.keys);
    restore_position(table, saved, -1, -1);
    return kOk;
}

ResultCode update_row(IsamTable* table, const uint8_t* record) {
    if (table->locked_record < 0) return kRecordNotLocked;
    ResultCode code = BTroot(table);
    if (code != 0) return code;
    RootsRead roots(table);
    Change change;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    code = prepare(table, record, &change, &payload, &length);
    if (code != 0) return code;
    const int32_t old_block = table->locked_record;
    bool changed[kTableIndexes] = {};
    for (int i = 0; i < table->index_count; ++i) {
        const IndexDescriptor& d = table->indexes[i];
        if (d.key_buffer == nullptr) return kBadIsamHandle;
        changed[i] = key_changed(table, i, d.key_buffer, table->null_marks[i], change.keys.keys[i], change.keys.marks[i]);
    }
    SavedPosition saved;
    save_position(table, &saved);
    // An equal key of another record in a unique index refuses the change first.
    for (int i = 0; i < table->index_count && code == 0; ++i) {
        if (changed[i] && unique_index(table, i)) code = unique_free(table, i, change.keys.keys[i], old_block);
    }
    if (code != 0) {
        restore_position(table, saved, -1, -1);
        return code;
    }
    uint32_t block = static_cast<uint32_t>(old_block);
    code = BLK_write(table->data_file, &block, payload, length, blkfmt::kItemData);
    const int32_t new_block = static_cast<int32_t>(block);
    table->locked_record = -1;
    if (code == 0) QX_CRASH_POINT("isam.upd.after_rewrite");
    const bool moved = new_block != old_block;
    for (int i = 0; i < table->index_count && code == 0; ++i) {
        if (!changed[i] && !moved) continue;
        code = entry_del(table, i, table->indexes[i].key_buffer, old_block);
        if (code == 0) code = entry_new(table, i, change.keys.keys[i], new_block);
    }
    restore_position(table, saved, old_block, code == 0 ? new_block : old_block);
    return code;
}

// The locked record's kept entries out of every index.
ResultCode remove_entries(IsamTable* table) {
    ResultCode code = 0;
    for (int i = 0; i < table->index_count && code == 0; ++i) {
        if (table->indexes[i].key_buffer == nullptr) return kBadIsamHandle;
        code = entry_del(table, i, table->indexes[i].key_buffer, table->locked_record);
    }
    return code;
}

ResultCode delete_row(IsamTable* table) {
    if (table->locked_record < 0) return kRecordNotLocked;
    ResultCode code = BTroot(table);
    if (code != 0) return code;
    RootsRead roots(table);
    SavedPosition saved;
    save_position(table, &saved);
    code = remove_entries(table);
    if (code == 0) QX_CRASH_POINT("isam.del.after_entries");
    if (code == 0) code = blkdelet(table->data_file, static_cast<uint32_t>(table->locked_record));
    // Forgotten even on failure: a second call must not find granules another row took.
    table->locked_record = -1;
    restore_position(table, saved, -1, -1);
    return code;
}

}  // namespace

int IsNew(IsamTable* table, const uint8_t* record) {
    ClrIsErr();
    ResultCode code = check_table(table);
    if (code == 0) code = insert_row(table, record);
    return is_result(kFnIsNew, code);
}

int IsUpd(IsamTable* table, const uint8_t* record) {
    ClrIsErr();
    ResultCode code = check_table(table);
    if (code == 0 && table->locked_record < 0) code = kRecordNotLocked;
    if (code == 0) code = update_row(table, record);
    return is_result(kFnIsUpd, code);
}

int IsDel(IsamTable* table) {
    ClrIsErr();
    ResultCode code = check_table(table);
    if (code == 0 && table->locked_record < 0) code = kRecordNotLocked;
    if (code == 0) code = delete_row(table);
    return is_result(kFnIsDel, code);
}

ResultCode delete_index(IsamTable* table) {
    ResultCode code = check_table(table);
    if (code == 0 && table->locked_record < 0) code = kRecordNotLocked;
    if (code == 0) code = BTroot(table);
    if (code != 0) return code;
    SavedPosition saved;
    save_position(table, &saved);
    code = remove_entries(table);
    restore_position(table, saved, -1, -1);
    return code;
}

}  // namespace qx
