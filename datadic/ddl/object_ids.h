// Object ids from the counters in SysVariables: the last id handed out is the
// big-endian 32-bit number in the first four bytes of the counter row's value column
// (row offset 2082).
//
// 1. An id is taken under the row lock of the counter row; without an own transaction
//    the row stays locked by the caller's transaction until it ends.
// 2. With an own transaction the counter is read and written in a transaction of its
//    own, made the current process's for the length of the call, which takes the
//    SysVariables index file and then its data file exclusively without waiting and
//    commits before the call returns; on any failure it is rolled back, and the
//    process's own transaction is current again in every case.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/access/accessor.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {

// Counters (SysVariables ids).
inline constexpr int32_t kUserCounter = 2;
inline constexpr int32_t kDomainCounter = 3;
inline constexpr int32_t kTableCounter = 4;
inline constexpr int32_t kViewCounter = 5;
inline constexpr int32_t kKeyCounter = 6;
inline constexpr int32_t kDefaultCounter = 7;
inline constexpr int32_t kIndexCounter = 8;
inline constexpr int32_t kVariableCounter = 9;
inline constexpr int32_t kRuleCounter = 10;
inline constexpr int32_t kDatabaseCounter = 11;  // the Master's
inline constexpr int32_t kLocationCounter = 13;  // the Master's
inline constexpr int32_t kDeviceCounter = 14;    // the Master's

// The next id of the counter through an accessor of SysVariables (its row buffer is
// used). An own transaction is taken only when asked and the table-lock switch (item
// 324) is on. 0; a missing counter row or a failed read or rewrite: the ISAM code
// with -12534 high; with an own transaction also its begin, lock or commit failure
// with -12534 high.
Result32 new_ID(SystemTableAccessor* variables, int32_t counter, int32_t* id, bool own_transaction);
// The same through SysVariables of the database, opened exclusively.
Result32 dbID_new_ID(int32_t database, int32_t counter, int32_t* id);
// The same through SysVariables of the dictionary's database.
Result32 dd_new_ID(const MemoryDictionary* dictionary, int32_t counter, int32_t* id);

}  // namespace qx::dd
