// Wiring of the ISAM layer into the registration points that its own trees and the
// layers below call: the duplicate lists and clusters into the B-trees' bridge, the
// stop words into the collations, and the row functions into the logical undo log's
// row services.
#pragma once

#include "trans/logical/row_undo_services.h"

namespace qx {

// Enters the duplicate-list and cluster operations into the B-trees' bridge, and the
// stop-word loading of word indexes into the collations' stop-word point.
void install_isam();
void uninstall_isam();

// Enters IsLkCurr, IsDel, DSread, IndSave and IndNew into the row services and registers
// them; the entries of the open-table cache (open_table, close_table, table_files,
// index_count, index_key) come in `services` from the data dictionary. Through these
// services an OpenTable is the IsamTable the open-table cache hands out.
void install_isam_row_undo(RowUndoServices services);

}  // namespace qx
