// The dispatch of dictionary statements: every DDL and DCL statement the data server
// executes within its dispatch, against the system tables of its database and then
// the memory dictionary, inside the statement's transaction (which the data server
// commits or rolls back by the result).
//
// 1. The request is the one the data server fills around the call (dictionary_request
//    point); the statement's kind is its byte 46.
// 2. Code 5 runs CLOSE DATABASE, 22 COMMENT, 23 to 27 the statements of domains and
//    tables, 33 to 38 those of keys, defaults and indexes, 39 to 42 those of rules and
//    views, 43 to 45 CREATE, SET and DROP VARIABLE, 47 RENAME, 48 to 54 the statements
//    of users and groups, 55 and 56 GRANT and REVOKE; every other code (6 to 21, 28 to
//    32, 46, anything outside 5..56) answers -12456.
// 3. A negative result, or an operation that left no answer, is answered with type 21
//    carrying the result. After a non-negative result the memory dictionary follows
//    (dd_update_memory, with the request's dictionary connection); its failure is the
//    result (-12591 reported as -12592) and replaces the answer by a type-21 one.
// 4. Once the memory dictionary was given the statement the request says so
//    (memory_patched): should the statement's transaction then not commit, the data
//    server rebuilds the database's dictionary from its tables (dd_restore_dictionary).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/ddl/request_record.h"

namespace qx::dd {

// Executes the current request's statement. Its result (0 or a code with a secondary
// code high); the request holds the answer (none only when memory ran out).
Result32 ds_update_isam();
// Invariant 3: the steps after the operation gave `result`. The final result.
Result32 dictionary_after_steps(DictionaryRequest* request, Result32 result);

}  // namespace qx::dd
