// CREATE RULE (39) and DROP RULE (40): a rule is its SysObjects row and its SysRules
// row (owner, text and the stored expression). The data server's dictionary links the
// rule to its table or domain (the memory patch); the tree stays unprepared.
//
// 1. The limits come first, before any table is opened: a text above 1024 characters
//    ((excess << 16) | -12287), an expression whose length + 4 passes 1024
//    ((excess << 16) | -12288).
// 2. The owner kind is 0 (a domain) or 1 (a table) (-12823); the owner exists
//    ((id << 16) | -12034) and has no rule yet (-601: the dictionary links one); the
//    expression passes the load's checks (stored_trees.h).
// 3. CREATE and DROP need the owner's creator or the DBA byte (-552 with -12073): a
//    rule constrains the owner's rows.
// 4. The SysRules image: the expression's base address as two u16 halves, low half
//    first (as the load reads it), then the expression.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

Result32 dd_create_rule(uint8_t* body, size_t length, int kind);
Result32 dd_drop_rule(uint8_t* body, size_t length, int kind);

}  // namespace qx::dd
