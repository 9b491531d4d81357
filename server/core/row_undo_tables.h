// The table cache's part of the logical undo log's row operations: a rolled-back user
// transaction's undo walk opens the tables of its entries through the open-table cache
// (no lock mode); the storage layer adds the files, the index keys and the row
// operations of the IsamTable. Part of install_data_server.
#pragma once

namespace qx {

void install_row_undo_tables();
void uninstall_row_undo_tables();

}  // namespace qx
