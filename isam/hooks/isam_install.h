// Wiring of the ISAM layer into the registration points of the layers below: the stop
// words into the collations, the row functions into the logical undo log's row
// services, and the tables and blob files into backup and restore.
#pragma once

#include "trans/logical/row_undo_services.h"

namespace qx {

// Enters the stop-word loading of word indexes into the collations' stop-word point
// and the table services of backup and restore (install_isam_table_services).
void install_isam();
void uninstall_isam();

// Enters the sequential scan, the blob columns of rows, the blob files and their
// enumeration into the table services of backup and restore (trans/backup); the row
// size and the blob columns come from the table description's point
// (blobs/blob_columns.h), an OpenTable is the IsamTable the open-table cache hands out.
void install_isam_table_services();
void uninstall_isam_table_services();

// Enters the table's files and indexes (table_files, index_count, index_key) and the
// row operations (IsLkCurr, IsDel, DSread, IndSave, BTread, IndNew, keyext, BLKfsnew,
// BLKhdupd) into the row services and registers them (hooks/row_undo.cpp); the
// open-table cache's entries (open_table, close_table) come in `services` from the
// data dictionary. Through these services an OpenTable is the IsamTable the
// open-table cache hands out.
void install_isam_row_undo(RowUndoServices services);

}  // namespace qx
