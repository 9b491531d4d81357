// The table cache's part of the logical undo log's row operations: a rolled-back user
// transaction's undo walk opens the tables of its entries through the open-table cache
// (no lock mode) and reads their files and index count from the IsamTable; the
// storage layer adds the index keys and the row operations. Part of install_data_server.
#pragma once

namespace qx {

void install_row_undo_tables();
void uninstall_row_undo_tables();

}  // namespace qx
