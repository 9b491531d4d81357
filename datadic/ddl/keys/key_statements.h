// CREATE KEY (33), DROP KEY (34), CREATE INDEX (37) and DROP INDEX (38) on the data
// server: SysKeys and SysReferences, SysIndices and SysIndexComps rows. The B-trees of
// indexes are built and removed by the index processes, which reach these statements
// through the dispatch.
//
// 1. A key, a default or an index on a table changes what its owner's inserts do or
//    block: only the table's (or domain's) creator or the DBA byte creates one
//    (-552 with -12073), and only the object's creator or the DBA byte drops it.
// 2. Everything a load cannot read back is refused before any row (-12823): key kinds
//    0 to 2, actions 0 to 3, owner kinds 0 and 1, index columns at least one and none
//    twice; a key or index column the table lacks is -12238; a referenced table or a
//    key the dictionary lacks (id << 16) | -12034.
// 3. Keys are stored as "Pk", "Ck", "Fk", actions as "Rest", "Casc", "Null", "Def",
//    index kinds as "Uni", "Txt", "Dup".
// 4. DROP INDEX of an id below 20 (36 in the Master) is (id << 16) | -552.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

Result32 dd_create_key(uint8_t* body, size_t length, int kind);
Result32 dd_drop_key(uint8_t* body, size_t length, int kind);
Result32 dd_create_index(uint8_t* body, size_t length, int kind);
Result32 dd_drop_index(uint8_t* body, size_t length, int kind);

}  // namespace qx::dd
