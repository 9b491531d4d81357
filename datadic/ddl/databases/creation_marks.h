// The mark a CREATE DATABASE leaves in the data and index folders of the new database
// while it runs: a file holding the database id, on disk before any table is copied
// and removed once the creation has committed. Folders and table copies are written
// beside the log, so a CREATE undone by a crash (its row rolled back by the restart)
// leaves them behind, and with them its mark; the next CREATE whose folders hold a
// mark clears what the undone one made.
//
// 1. Only what a CREATE makes goes: the model's table files, the mark, an empty
//    "SysBlobs" folder and the folder itself when it is then empty.
// 2. A mark naming another database that has a SysDatabases row (a creation killed
//    after its commit) is removed alone: the folder holds that database.
// 3. UNMOUNT removes the database's marks, so files kept for a later MOUNT carry none.
// 4. Containers carry no mark.
// 5. At a restart the folders of the master folder are swept by the same rules, so a
//    database made in the default place is there with its row or not at all; folders
//    elsewhere (CREATE ... LOCATION) are cleared by the next CREATE that uses them.
// 6. Marks are written, read and removed through the device manager, so through the
//    file driver like every other file of the server: a power loss, or a fault, met
//    by the mark is the same as one met by a data set.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

inline constexpr const char* kCreationMarkName = "CREATING.tmp";

// Writes the mark into each folder of kinds 0 and 1, synced with its folder.
Result32 mark_creation(int32_t database);
// Clears what an undone creation left in the database's folders (rules 1 and 2).
Result32 clear_undone_creation(int32_t database, const char* name);
// Removes the database's marks.
void unmark_creation(int32_t database);
// Rule 5, inside a transaction that reads SysDatabases.
Result32 sweep_undone_creations();

}  // namespace qx::dd
