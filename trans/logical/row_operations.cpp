// The row operations of the logical undo: delete an inserted row, put back the index
// entries of a deleted row, free a deleted row's record once its owner committed. At
// run time they lock as the ISAM layer would (and may wait); in recovery nobody else
// runs, so they take the files' sets and never wait.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/locks/lock_modes.h"
#include "trans/logical/logical_internal.h"
#include "trans/logical/row_undo_services.h"
#include "trans/ops/recoverable_sets.h"
#include "values/key_lengths.h"
#include "values/type_word.h"

namespace qx {

namespace {

// Objects 0 and 1 of a block file: its header and the free-space root.
constexpr uint32_t kHeaderObject = 0;
constexpr uint32_t kFreeSpaceObject = 1;
// Item header: own offset, payload length + 9, type.
constexpr int kItemOffset = 0;
constexpr int kItemLength = 4;
constexpr int kItemType = 6;
constexpr int kItemHeaderSize = 8;
constexpr uint8_t kItemDeleted = 1;
constexpr int32_t kRowBufferSize = 65536;

struct Files {
    uint32_t data;
    uint32_t index;
    int32_t granule;
};

ResultCode files_of(OpenTable* table, Files* f) {
    return row_undo_table_files(table, &f->data, &f->index, &f->granule);
}

ResultCode row_object_of(int32_t row, const Files& f, uint32_t* object) {
    const int64_t o = row_object(row, f.granule);
    if (o < 0) return kBadRecordHeader;
    *object = static_cast<uint32_t>(o);
    return kOk;
}

// The row read into a buffer of the server heap (freed by the caller); 0 or the code.
ResultCode read_row(OpenTable* table, int32_t row, uint8_t** data) {
    *data = static_cast<uint8_t*>(sql_malloc(kRowBufferSize));
    if (*data == nullptr) return kServerNoMemory;
    int32_t length = 0;
    std::memset(*data, 0, kRowBufferSize);
    const ResultCode code = row_undo_DSread(table, row, *data, kRowBufferSize, &length);
    if (code != 0) {
        sql_free(*data);
        *data = nullptr;
    }
    return code;
}

// One index's key of the row, added only when the index lacks it (IndexSave).
ResultCode index_save(OpenTable* table, int index, const uint8_t* data, int32_t row) {
    IndexKeyInfo info{};
    ResultCode code = row_undo_index_key(table, index, &info);
    if (code != 0) return code;
    const uint32_t length = type_length(info.type);
    const uint32_t kind = type_code(info.type);
    if (length == 0 || length > kRowBufferSize || info.value_offset < 0 ||
        info.value_offset + int64_t{length} > kRowBufferSize) {
        return kBadRecordHeader;
    }
    auto* key = static_cast<uint8_t*>(sql_calloc(1, length));
    if (key == nullptr) return kServerNoMemory;
    int mark = 0;
    if (kind == kKeyCompound) {
        mark = 3;
        code = row_undo_keyext(table, index, data, key);
    } else if (nullable_code(kind) && info.mark_offset >= 0 && info.mark_offset < kRowBufferSize) {
        // The mark and the value at their places in the key; a set mark empties the value.
        mark = data[info.mark_offset];
        code = row_undo_keyext(table, index, data, key);
    } else {
        std::memcpy(key, data + info.value_offset, length);
    }
    if (code == 0) {
        const int32_t key_length = static_cast<int32_t>(BTkeylen(key, info.type));
        code = row_undo_BTread(table, index, key, mark, key_length, row);
        if (code == kKeyNotFound) code = row_undo_IndNew(table, index, key, mark, key_length, row);
    }
    sql_free(key);
    return code;
}

}  // namespace

ResultCode undo_delete_row(TransactionHandle t, OpenTable* table, int32_t row, bool recovery) {
    Files f{};
    uint32_t object = 0;
    ResultCode code = files_of(table, &f);
    if (code == 0) code = row_object_of(row, f, &object);
    if (code != 0) return code;
    if (recovery) {
        code = undo_lock_set(t, f.index, kSetX);
        if (code == 0) code = undo_lock_set(t, f.data, kSetX);
    } else {
        code = undo_lock_set(t, f.index, kSetX);
        if (code == 0) code = undo_lock_object(t, f.data, kHeaderObject, kObjX);
        if (code == 0) code = undo_lock_object(t, f.data, kFreeSpaceObject, kObjX);
        if (code == 0) code = undo_lock_object(t, f.data, object, kObjX);
    }
    if (code != 0) return code;
    code = row_undo_IsLkCurr(table, row);
    if (code == 0) code = row_undo_IsDel(table);
    // In recovery a row that is gone already counts as deleted.
    return recovery && code == kBadRecordHeader ? kOk : code;
}

ResultCode undo_insert_index(TransactionHandle t, OpenTable* table, int32_t row, bool recovery) {
    const int32_t stored = row < 0 ? -row : row;
    Files f{};
    uint32_t object = 0;
    ResultCode code = files_of(table, &f);
    if (code == 0) code = row_object_of(row, f, &object);
    if (code != 0) return code;
    if (recovery) {
        code = undo_lock_set(t, f.index, kSetX);
        if (code == 0) code = undo_lock_set(t, f.data, kSetX);
    } else {
        code = undo_lock_set(t, f.index, kSetX);
        if (code == 0) code = undo_lock_object(t, f.data, object, kObjS);
    }
    if (code != 0) return code;
    uint8_t* data = nullptr;
    code = read_row(table, stored, &data);
    if (code != 0) return code;
    if (!recovery) {
        code = row_undo_IndSave(table, stored, data);
    } else {
        const int indexes = row_undo_index_count(table);
        for (int i = 0; i < indexes && code == 0; ++i) code = index_save(table, i, data, stored);
    }
    sql_free(data);
    return code;
}

ResultCode finish_free_row(TransactionHandle t, OpenTable* table, int32_t row) {
    Files f{};
    uint32_t object = 0;
    ResultCode code = files_of(table, &f);
    if (code == 0) code = row_object_of(row, f, &object);
    if (code == 0) code = undo_lock_object(t, f.data, kHeaderObject, kObjX);
    if (code == 0) code = undo_lock_object(t, f.data, kFreeSpaceObject, kObjX);
    if (code == 0) code = undo_lock_object(t, f.data, object, kObjS);
    if (code != 0) return code;
    // blkfree: the item must be a deleted item at its own offset.
    uint8_t header[kItemHeaderSize];
    code = rm_read(t, f.data, object, header, sizeof(header));
    if (code != 0) return code;
    if (load_le32(header + kItemOffset) != object || header[kItemType] != kItemDeleted) return kBadRecordHeader;
    const int32_t length = load_le16(header + kItemLength);
    if (length < 1) return kBadRecordHeader;
    const int32_t granules = (length - 1) / f.granule + 1;
    code = row_undo_BLKfsnew(table, object, granules);
    if (code == 0) code = row_undo_BLKhdupd(table, -1, granules);
    return code;
}

}  // namespace qx
