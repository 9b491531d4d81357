#include "server/core/row_undo_tables.h"

#include "datadic/cache/table_cache.h"
#include "isam/hooks/isam_install.h"
#include "trans/logical/row_undo_services.h"

namespace qx {

namespace {

IsamTable* isam_of(OpenTable* table) {
    return reinterpret_cast<IsamTable*>(table);
}

// A table marked altered answers kObjectInUse with the use counted and the table given.
ResultCode open_undo_table(OpenTable** table, int32_t database, int32_t table_number) {
    IsamTable* isam = nullptr;
    const ResultCode code = result_primary(dd::open_table(&isam, database, table_number, 0));
    *table = reinterpret_cast<OpenTable*>(isam);
    return code;
}

void close_undo_table(int32_t database, int32_t table_number) {
    dd::close_table(database, table_number);
}

ResultCode undo_table_files(OpenTable* table, uint32_t* data_set, uint32_t* index_set, int32_t* granule) {
    const IsamTable* isam = isam_of(table);
    *data_set = isam->data_file->set_id;
    *index_set = isam->index_file->set_id;
    *granule = isam->data_file->granule;
    return kOk;
}

int undo_index_count(OpenTable* table) {
    return static_cast<int>(isam_of(table)->index_count);
}

}  // namespace

void install_row_undo_tables() {
    RowUndoServices s;
    s.open_table = &open_undo_table;
    s.close_table = &close_undo_table;
    s.table_files = &undo_table_files;
    s.index_count = &undo_index_count;
    install_isam_row_undo(s);
}

void uninstall_row_undo_tables() {
    unregister_row_undo();
}

}  // namespace qx
