// COMMENT and RENAME: the two statements that change only a SysObjects or SysColumns
// row. Both follow the shared rules (statement_rules.h) and check everything before
// their one write.
//
// 1. COMMENT (body: database 0, ObjectWord 4, text length 8, column 12, text 14)
//    replaces the remark of the object's SysObjects row (column 0) or of its
//    SysColumns row (owner type of the object's kind, id, column); the old remark's
//    bytes are cleared over their stored length. The memory dictionary keeps no
//    remark.
// 2. RENAME (body: database 0, ObjectWord 4, new name 8) cuts the name at 31
//    characters in the statement itself, so the memory dictionary's patch reads the
//    name that was stored; only the SysObjects row changes (a table's files keep
//    their names).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

// COMMENT (22). A text over 120 characters: ((length - 120) << 16) | -12287; a word
// without kind bits, or a column of a kind without columns, -12034; a column the
// table or view lacks -12238 with -12543 high; rights as the shared rules; failures
// on SysObjects -12547 high, on SysColumns -12543 high.
Result32 dd_comment(uint8_t* body, size_t length, int kind);
// RENAME (47). A system object -12292; an empty name -12823; a name the owner uses
// -601; rights as the shared rules; failures -12547 high.
Result32 dd_rename_object(uint8_t* body, size_t length, int kind);

}  // namespace qx::dd
