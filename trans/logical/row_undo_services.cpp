/*
 * Passes each row and index operation on to a function pointer in one shared table, which
 * register_row_undo fills and unregister_row_undo empties. Each pointer is tested on its own at
 * every call, so a partial registration works for the operations it supplies. Output parameters
 * are cleared before the test and so hold defined values even when nothing is registered.
 */
#include "trans/logical/row_undo_services.h"

#include "common/base/result_code.h"

namespace qx {

namespace {

RowUndoServices services{};

}  // namespace

// The whole table is copied, so the caller's struct need not outlive the call, and pointers left
// null replace earlier ones.
void register_row_undo(const RowUndoServices& registered) {
    services = registered;
}

void unregister_row_undo() {
    services = RowUndoServices{};
}

namespace rows {

ResultCode open_table(OpenTable** table, int32_t database, int32_t table_number) {
    *table = nullptr;
    // The null table set above is what tells use_table that there is nothing to keep or close.
    return services.open_table ? services.open_table(table, database, table_number) : kServerNotInitialized;
}
void close_table(int32_t database, int32_t table_number) {
    if (services.close_table) services.close_table(database, table_number);
}
ResultCode table_files(OpenTable* table, uint32_t* data_set, uint32_t* index_set, int32_t* granule) {
    *data_set = *index_set = 0;
    *granule = 0;
    return services.table_files ? services.table_files(table, data_set, index_set, granule)
                                : kServerNotInitialized;
}
int index_count(OpenTable* table) {
    // Without a service the count is 0, so a loop over the indexes makes no pass.
    return services.index_count ? services.index_count(table) : 0;
}
ResultCode index_key(OpenTable* table, int index, IndexKeyInfo* info) {
    *info = IndexKeyInfo{};
    return services.index_key ? services.index_key(table, index, info) : kServerNotInitialized;
}
ResultCode IsLkCurr(OpenTable* table, int32_t row) {
    return services.IsLkCurr ? services.IsLkCurr(table, row) : kServerNotInitialized;
}
// Takes no row: it acts on the one IsLkCurr made current, so undo_delete_row calls it only after
// that succeeded.
ResultCode IsDel(OpenTable* table) {
    return services.IsDel ? services.IsDel(table) : kServerNotInitialized;
}
ResultCode DSread(OpenTable* table, int32_t row, void* buffer, int32_t size, int32_t* length) {
    *length = 0;
    return services.DSread ? services.DSread(table, row, buffer, size, length) : kServerNotInitialized;
}
ResultCode IndSave(OpenTable* table, int32_t row, const void* data) {
    return services.IndSave ? services.IndSave(table, row, data) : kServerNotInitialized;
}
ResultCode BTread(OpenTable* table, int index, const void* key, int mark, int32_t length, int32_t row) {
    // The default differs from kKeyNotFound, so index_save does not go on to add a key it could
    // not look up.
    return services.BTread ? services.BTread(table, index, key, mark, length, row) : kServerNotInitialized;
}
ResultCode IndNew(OpenTable* table, int index, const void* key, int mark, int32_t length, int32_t row) {
    return services.IndNew ? services.IndNew(table, index, key, mark, length, row) : kServerNotInitialized;
}
ResultCode keyext(OpenTable* table, int index, const void* data, void* key) {
    return services.keyext ? services.keyext(table, index, data, key) : kServerNotInitialized;
}
ResultCode BLKfsnew(OpenTable* table, uint32_t offset, int32_t granules) {
    return services.BLKfsnew ? services.BLKfsnew(table, offset, granules) : kServerNotInitialized;
}
ResultCode BLKhdupd(OpenTable* table, int32_t records, int32_t free_granules) {
    return services.BLKhdupd ? services.BLKhdupd(table, records, free_granules) : kServerNotInitialized;
}

}  // namespace rows
}  // namespace qx
