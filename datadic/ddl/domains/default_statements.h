// CREATE DEFAULT (35) and DROP DEFAULT (36) on the data server: SysDefaults rows.
//
// 1. A default belongs to a domain ("Dom", its id, a NULL column) or to a table
//    column ("Tab", the table id, the column number); an owner holds one default
//    (-601 for a second).
// 2. The kinds are stored as "Usr", "Now", "Ser" and "Lit". A serial default names an
//    existing variable ("Var" and its id); a literal stores its NULL flag and, when
//    not NULL, its bytes in the 128 cleared bytes of the value with their length.
// 3. Texts above 512 characters are ((length - 512) << 16) | -12287 and literals
//    above 128 bytes ((length - 128) << 16) | -12288, never cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {

Result32 dd_create_default(uint8_t* body, size_t length, int kind);
Result32 dd_drop_default(uint8_t* body, size_t length, int kind);

// The default (its head) of a column or domain that is being dropped: its SysDefaults
// row read with a row lock and deleted, then its SysObjects row ("Def"). A failure on
// SysDefaults is the ISAM code with -12539.
Result32 drop_dependent_default(const MemoryDictionary* dictionary, DicAddress def);

}  // namespace qx::dd
