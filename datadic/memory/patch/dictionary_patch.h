// Patching a database's MemoryDictionary after a data-definition statement, so that it
// stays what a fresh load of the system tables would give.
//
// 1. The statement is the whole StatementRecord (48-byte header, then the body);
//    `statement_length` bytes of it are readable. The answer is the statement's answer
//    (`answer_length` bytes); additions take the new object's id from it.
// 2. Bodies are read only through checked accessors: a record or count that does not
//    lie inside the statement gives kQueryStructureBad with nothing changed.
// 3. A patch raises *work_counter by 1 whether or not it failed, by 2 when a drop also
//    reset the drop counter. Statements that change no object leave it alone.
// 4. A patch failing half-way keeps what it changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// The connection the statement came through (datadic/connections/); null is the data
// server's own connection.
struct DictionaryConnection;

}  // namespace qx

namespace qx::dd {

// Applies the statement's patch to the dictionary of the database (body bytes 0-3) as
// the connection has it open (patch_connections.h; find_memory_dd until the
// connections register). 0, or a code with a secondary code in the high half.
Result32 dd_update_memory(int32_t* work_counter, DictionaryConnection* connection,
                          const uint8_t* statement, size_t statement_length, uint8_t* answer,
                          size_t answer_length);

}  // namespace qx::dd
