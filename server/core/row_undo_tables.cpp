#include "server/core/row_undo_tables.h"

#include "datadic/cache/table_cache.h"
#include "isam/hooks/isam_install.h"
#include "trans/logical/row_undo_services.h"

namespace qx {

namespace {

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

}  // namespace

void install_row_undo_tables() {
    RowUndoServices s;
    s.open_table = &open_undo_table;
    s.close_table = &close_undo_table;
    install_isam_row_undo(s);
}

void uninstall_row_undo_tables() {
    unregister_row_undo();
}

}  // namespace qx
