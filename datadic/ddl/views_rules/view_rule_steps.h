// Steps CREATE and DROP of views and rules share: the checked reading of their bodies
// (a zero-terminated text, a drop body), the limits' answers, the failure code of
// their tables and the deletion of a row by its key.
//
// 1. Every write of these statements (the SysObjects row, each inserted or deleted
//    row) asks the executors' one test switch of failing writes first
//    (`injected_write`, tables/row_steps.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/access/accessor.h"
#include "datadic/ddl/objects/statement_rules.h"
#include "datadic/memory/patch/statement_body.h"

namespace qx::dd {

// The zero-terminated text the reference at body `field` names: its statement offset
// and length. The reader is marked bad when the text or its zero is not inside.
size_t body_text(StatementBody* body, size_t field, size_t* length);

// The statement of a drop body (database 0, a count of 1 at 4, since the memory patch
// drops as many words as it says, the ObjectWord at 8; else -12823), its database begun (the Master -12292 when refused
// there), and the object of the word when it is of `kind` and in the dictionary
// ((id << 16) | -12034 otherwise): *id and *object.
Result32 begin_drop(uint8_t* body, size_t length, uint32_t kind, bool not_in_master, DictionaryStatement* s,
                    uint32_t* id, DicAddress* object);

// (excess << 16) | code, the excess kept within the high half.
Result32 over_limit(ResultCode code, size_t length, size_t limit);

// The result's primary code with the table's code as secondary; 0 stays 0.
Result32 with_table_code(Result32 result, ResultCode secondary);

// Reads the row of the key with a row lock and deletes it. 1 deleted, 0 not there
// (nothing changed), -1 failed with *error.
int delete_keyed_row(SystemTableAccessor* a, const void* key, Result32* error);

}  // namespace qx::dd
