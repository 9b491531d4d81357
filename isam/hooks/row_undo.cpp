// The ISAM layer's row services of the logical undo log. The services speak in records
// of the undo log (a row number, a key with its mark, an item's byte offset); the
// adapters here make them the table's current or locked record for the one call and put
// it back after, and turn offsets into blocks of the data file.
#include <algorithm>
#include <cstring>

#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "isam/blocks/block_file.h"
#include "isam/btree/tree_internal.h"
#include "isam/errors/isam_errors.h"
#include "isam/freespace/free_space.h"
#include "isam/hooks/isam_install.h"
#include "isam/lists/duplicate_lists.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_internal.h"

namespace qx {

namespace {

IsamTable* isam_of(OpenTable* table) { return reinterpret_cast<IsamTable*>(table); }

bool index_of(const IsamTable* t, int index) { return t != nullptr && index >= 0 && index < t->index_count; }

// The error an Is* operation kept, as its primary code: the undo compares plain codes.
ResultCode kept_error() {
    uint16_t function = 0;
    ResultCode error = 0;
    IsErrReq(&function, &error);
    return static_cast<ResultCode>(primary_error(error));
}

bool nullable_pair(const IndexDescriptor& d) {
    return nullable_code(type_code(d.type)) && d.components != nullptr && d.column_offset >= 2;
}

ResultCode undo_table_files(OpenTable* table, uint32_t* data_set, uint32_t* index_set, int32_t* granule) {
    const IsamTable* t = isam_of(table);
    if (t == nullptr) return kBadIsamHandle;
    *data_set = t->data_file->set_id;
    *index_set = t->index_file->set_id;
    *granule = t->data_file->granule;
    return kOk;
}

int undo_index_count(OpenTable* table) {
    const IsamTable* t = isam_of(table);
    return t != nullptr ? static_cast<int>(t->index_count) : 0;
}

// Compound keys are built whole (keyext); a nullable key takes its mark from the mark
// column and its value from the value column; other keys are the column's bytes.
ResultCode undo_index_key(OpenTable* table, int index, IndexKeyInfo* info) {
    const IsamTable* t = isam_of(table);
    if (!index_of(t, index)) return kBadIndexNumber;
    const IndexDescriptor& d = t->indexes[index];
    if (type_code(d.type) == kKeyCompound) {
        *info = IndexKeyInfo{d.type, 0, -1};
    } else if (nullable_pair(d)) {
        *info = IndexKeyInfo{d.type, d.components[1].record_offset, d.components[0].record_offset};
    } else {
        *info = IndexKeyInfo{d.type, d.column_offset, -1};
    }
    return kOk;
}

// The table of the open-table cache with its files' counters and index roots read
// again, as every Is* change does first: the handle may have been opened before a
// rollback brought back other files of the table (a DELETE of every row makes them
// anew), or another handle may have changed them since. Null with *code.
IsamTable* reloaded(OpenTable* table, ResultCode* code) {
    IsamTable* t = isam_of(table);
    *code = check_table(t);
    return *code == 0 ? t : nullptr;
}

ResultCode undo_IsLkCurr(OpenTable* table, int32_t row) {
    ResultCode code = 0;
    IsamTable* t = reloaded(table, &code);
    if (t == nullptr) return code;
    t->position.record = row;
    return IsLkCurr(t) ? kOk : kept_error();
}

ResultCode undo_IsDel(OpenTable* table) { return IsDel(isam_of(table)) ? kOk : kept_error(); }

ResultCode undo_DSread(OpenTable* table, int32_t row, void* buffer, int32_t size, int32_t* length) {
    *length = 0;
    ResultCode code = 0;
    IsamTable* t = reloaded(table, &code);
    if (t == nullptr) return code;
    uint32_t n = 0;
    code = DSread(t, row, static_cast<uint8_t*>(buffer), size > 0 ? static_cast<uint32_t>(size) : 0, &n);
    *length = static_cast<int32_t>(n);
    return code;
}

ResultCode undo_IndSave(OpenTable* table, int32_t row, const void* data) {
    ResultCode reload = 0;
    IsamTable* t = reloaded(table, &reload);
    if (t == nullptr) return reload;
    const int32_t locked = t->locked_record;
    t->locked_record = row;
    ResultCode code = 0;
    for (int i = 0; i < t->index_count && code == 0; ++i) code = IndSave(t, i, static_cast<const uint8_t*>(data));
    t->locked_record = locked;
    return code;
}

ResultCode undo_keyext(OpenTable* table, int index, const void* data, void* key) {
    const IsamTable* t = isam_of(table);
    if (!index_of(t, index)) return kBadIndexNumber;
    record_key_of(t, index, static_cast<const uint8_t*>(data), static_cast<uint8_t*>(key));
    return kOk;
}

// The key of the undo log in key-buffer form (freed by the caller): a nullable key
// takes the mark at its mark component, its value emptied when the mark is set.
ResultCode key_buffer(const IsamTable* t, int index, const void* key, int mark, uint8_t** out) {
    const IndexDescriptor& d = t->indexes[index];
    const uint32_t length = type_length(d.type);
    auto* buffer = static_cast<uint8_t*>(sql_calloc(1, length + 1u));
    if (buffer == nullptr) return kIsamNoMemory;
    std::memcpy(buffer, key, length);
    if (nullable_pair(d) && d.components[0].key_offset < length) {
        buffer[d.components[0].key_offset] = static_cast<uint8_t>(mark);
        const KeyComponent& value = d.components[1];
        if (mark != 0 && value.key_offset < length) {
            std::memset(buffer + value.key_offset, 0, std::min(type_length(value.type), length - value.key_offset));
        }
    }
    *out = buffer;
    return kOk;
}

// The operation on the key of the undo log in key-buffer form.
template <typename Operation>
ResultCode with_key_buffer(OpenTable* table, int index, const void* key, int mark, Operation operation) {
    ResultCode code = 0;
    IsamTable* t = reloaded(table, &code);
    if (t == nullptr) return code;
    if (!index_of(t, index)) return kBadIndexNumber;
    uint8_t* buffer = nullptr;
    code = key_buffer(t, index, key, mark, &buffer);
    if (code != 0) return code;
    code = operation(t, buffer);
    sql_free(buffer);
    return code;
}

ResultCode undo_IndNew(OpenTable* table, int index, const void* key, int mark, int32_t, int32_t row) {
    return with_key_buffer(table, index, key, mark, [&](IsamTable* t, const uint8_t* buffer) {
        const int32_t locked = t->locked_record;
        t->locked_record = row;
        const ResultCode code = IndNew(t, index, buffer);
        t->locked_record = locked;
        return code;
    });
}

// Whether the index holds the row's entry of the key: 0 yes, kKeyNotFound no. Equal
// keys in record order are found with the record as tie-break; a duplicate list is
// walked for the row. A unique index holding the key under any row counts as holding
// it (adding it would only be refused). A word index answers no: adding the words of a
// row they hold already changes nothing.
ResultCode entry_present(IsamTable* t, int index, const uint8_t* key, int32_t row) {
    if (is_word_index(t, index)) return kKeyNotFound;
    ResultCode code = INDinit(t, index);
    if (code != 0) return code;
    const int32_t root = t->indexes[index].root;
    if (tiebreak_index(t, index)) return BTread(root, index, t, search_keydata(t, index, key), row);
    code = BTread(root, index, t, search_keydata(t, index, key), -1);
    if (code != 0 || !non_unique(t, index)) return code;
    int32_t record = t->position.record;
    if (record == row) return kOk;
    code = BTpeekTopItem(t);
    if (code != 0) return code;
    const uint8_t* item = BTgetTopItem(t);
    if (item == nullptr) return kBadIsamHandle;
    const int32_t reference = item_record(item);
    if (reference >= 0) return kKeyNotFound;
    // BTread entered the list at its first record; the rest follow.
    int found = 1;
    while (found) {
        code = ITdnext(t, -reference, &record, &found);
        if (code != 0) return code;
        if (found && record == row) return kOk;
    }
    return kKeyNotFound;
}

ResultCode undo_BTread(OpenTable* table, int index, const void* key, int mark, int32_t, int32_t row) {
    return with_key_buffer(table, index, key, mark,
                           [&](IsamTable* t, const uint8_t* buffer) { return entry_present(t, index, buffer, row); });
}

// The data file's counters are reloaded first: another handle of the file may have
// changed them since this one last looked.
ResultCode undo_BLKfsnew(OpenTable* table, uint32_t offset, int32_t granules) {
    const IsamTable* t = isam_of(table);
    if (t == nullptr) return kBadIsamHandle;
    BlockFile* file = t->data_file;
    if (offset < 512 || granules < 1 || (offset - 512) % file->granule != 0) return kBadRecordHeader;
    const uint32_t block = (offset - 512) / file->granule + 1;
    const ResultCode code = DTroot(file);
    return code != 0 ? code : BLKfsnew(file, block, static_cast<uint32_t>(granules));
}

ResultCode undo_BLKhdupd(OpenTable* table, int32_t records, int32_t free_granules) {
    const IsamTable* t = isam_of(table);
    if (t == nullptr) return kBadIsamHandle;
    BlockFile* file = t->data_file;
    const ResultCode code = DTroot(file);
    if (code != 0) return code;
    file->items = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{file->items} + records));
    file->free = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{file->free} + free_granules));
    return BLKhdupd(file);
}

}  // namespace

void install_isam_row_undo(RowUndoServices services) {
    services.table_files = &undo_table_files;
    services.index_count = &undo_index_count;
    services.index_key = &undo_index_key;
    services.IsLkCurr = &undo_IsLkCurr;
    services.IsDel = &undo_IsDel;
    services.DSread = &undo_DSread;
    services.IndSave = &undo_IndSave;
    services.BTread = &undo_BTread;
    services.IndNew = &undo_IndNew;
    services.keyext = &undo_keyext;
    services.BLKfsnew = &undo_BLKfsnew;
    services.BLKhdupd = &undo_BLKhdupd;
    register_row_undo(services);
}

}  // namespace qx
