// CREATE INDEX and DROP INDEX as statements of a server process: the table their
// request names, the drop's preparation and its step over time slices, and the end of
// a drop when the process releases its tables.
//
// Rules:
// 1. A DROP INDEX request names exactly one index (count 1, else -12457); its object
//    must be an index on a table of the request's database (-12034 otherwise).
// 2. The drop's state lives in the first table set (QueryTableSet::state) from the
//    preparation until the walk is complete (ended with apply 1) or the process
//    releases its tables (ended with apply 0); the table's descriptors change only
//    after the whole tree is deleted.
// 3. Both statements hold their table's files with lock modes 5 (exclusive set and
//    object locks).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;
struct QueryObject;

namespace drop_index_body {
inline constexpr int kDatabase = 48;   // u32
inline constexpr int kCount = 52;      // u16, 1
inline constexpr int kIndex = 56;      // u32 the index's ObjectWord
inline constexpr int kEnd = 60;
}  // namespace drop_index_body

inline constexpr uint8_t kExclusiveModes = 0x55;  // set and object lock mode 5

// The table of a CREATE INDEX (its ObjectWord at 128) or DROP INDEX (the table of the
// index at 56) request, lock modes 5.
ResultCode request_index_table(ServerProcess* process, QueryObject* entry);

// PREP_PROCESS of DROP INDEX.
ResultCode prep_drop_index_stat(ServerProcess* process);
// DO_PROCESS of DROP INDEX: 0, -12892 (next slice) or the error.
ResultCode pro_drop_index(ServerProcess* process);

// Installs the preparations of codes 37 and 38.
void install_index_operators();

}  // namespace qx
