// The ISAM layer's entries in the registration points. The row services speak in
// records of the undo log (a row number, a key with its mark); the adapters here make
// them the table's current or locked record for the one call and put it back after.
#include "isam/hooks/isam_install.h"

#include <algorithm>
#include <cstring>

#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_operations.h"
#include "isam/words/stop_words.h"

namespace qx {

namespace {

IsamTable* isam_of(OpenTable* table) { return reinterpret_cast<IsamTable*>(table); }

// The error an Is* operation kept, as its primary code: the undo compares plain codes.
ResultCode kept_error() {
    uint16_t function = 0;
    ResultCode error = 0;
    IsErrReq(&function, &error);
    return static_cast<ResultCode>(primary_error(error));
}

ResultCode undo_IsLkCurr(OpenTable* table, int32_t row) {
    IsamTable* t = isam_of(table);
    if (t == nullptr) return kBadIsamHandle;
    t->position.record = row;
    return IsLkCurr(t) ? kOk : kept_error();
}

ResultCode undo_IsDel(OpenTable* table) { return IsDel(isam_of(table)) ? kOk : kept_error(); }

ResultCode undo_DSread(OpenTable* table, int32_t row, void* buffer, int32_t size, int32_t* length) {
    uint32_t n = 0;
    const ResultCode code =
        DSread(isam_of(table), row, static_cast<uint8_t*>(buffer), size > 0 ? static_cast<uint32_t>(size) : 0, &n);
    *length = static_cast<int32_t>(n);
    return code;
}

ResultCode undo_IndSave(OpenTable* table, int32_t row, const void* data) {
    IsamTable* t = isam_of(table);
    const int32_t locked = t->locked_record;
    t->locked_record = row;
    ResultCode code = 0;
    for (int i = 0; i < t->index_count && code == 0; ++i) code = IndSave(t, i, static_cast<const uint8_t*>(data));
    t->locked_record = locked;
    return code;
}

// The key of the undo log in key-buffer form: a nullable key takes the mark at its
// mark component, its value emptied when the mark is set.
ResultCode undo_IndNew(OpenTable* table, int index, const void* key, int mark, int32_t, int32_t row) {
    IsamTable* t = isam_of(table);
    if (index < 0 || index >= t->index_count) return kBadIndexNumber;
    const IndexDescriptor& d = t->indexes[index];
    const uint32_t length = type_length(d.type);
    auto* buffer = static_cast<uint8_t*>(sql_calloc(1, length + 1u));
    if (buffer == nullptr) return kIsamNoMemory;
    std::memcpy(buffer, key, length);
    if (nullable_code(type_code(d.type)) && d.components != nullptr && d.column_offset >= 2 && d.components[0].key_offset < length) {
        buffer[d.components[0].key_offset] = static_cast<uint8_t>(mark);
        const KeyComponent& value = d.components[1];
        if (mark != 0 && value.key_offset < length) {
            std::memset(buffer + value.key_offset, 0, std::min(type_length(value.type), length - value.key_offset));
        }
    }
    const int32_t locked = t->locked_record;
    t->locked_record = row;
    const ResultCode code = IndNew(t, index, buffer);
    t->locked_record = locked;
    sql_free(buffer);
    return code;
}

}  // namespace

void install_isam() {
    install_stop_words();
    install_isam_table_services();
}

void uninstall_isam() {
    uninstall_stop_words();
    uninstall_isam_table_services();
}

void install_isam_row_undo(RowUndoServices services) {
    services.IsLkCurr = &undo_IsLkCurr;
    services.IsDel = &undo_IsDel;
    services.DSread = &undo_DSread;
    services.IndSave = &undo_IndSave;
    services.IndNew = &undo_IndNew;
    register_row_undo(services);
}

}  // namespace qx
