// Database variables: CREATE, SET and DROP VARIABLE, the system variables other parts
// of the server create, and the raw transfer of a variable's value.
//
// 1. A SysVariables row keeps the declared type as client type code, maximum client
//    size and scale; the value is the varbinary(2048) column, written by converting
//    the value into it after clearing its bytes; a NULL value sets the null byte only.
// 2. CREATE VARIABLE takes the kinds "Usr", "Cnt", "Seq", "Uni" and "Cha"; "Par" rows
//    are the server's parameters and come only from `create_sysvariable` (-12292).
// 3. SET VARIABLE: a "Par" variable only for a level-1 session (-552 with -12071);
//    "Usr" and "Cnt" for the creator, the DBA byte or UPDATE on it (-551 with
//    -12077); "Seq", "Uni" and "Cha" are kept by the dictionary and never set
//    ((128 << 16) | -12292); another system variable (an object-id counter) -12292.
// 4. A "Par" value is applied to the server before its row is written; when the
//    statement then does not commit, the previous stored value is applied again
//    (`dd_parameter_statement_ended`), so server and row stay in step.
// 5. Every failure on SysVariables carries -12534 high; the tables opened here are
//    closed on every path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/access/accessor.h"
#include "datadic/connections/connection_records.h"
#include "values/type_word.h"

namespace qx::dd {

// SysVariables columns.
enum : int {
    kVariableId = 2,
    kVariableDefinition = 3,
    kVariableKind = 4,
    kVariableClientType = 5,
    kVariableScale = 6,
    kVariableSize = 8,
    kVariableValue = 9,
};
inline constexpr size_t kVariableValueMax = 2048;
inline constexpr size_t kVariableDefinitionMax = 2048;
// The value column's type: varbinary(2048).
inline constexpr TypeWord kVariableValueType = make_type_word(kTypeVarbin, 0, kVariableValueMax + 2);

// The description of a system variable (also the SET VARIABLE body from its word on):
// database id, ObjectWord, TypeWord, NULL flag, the value at 16 in the form of its type.
struct SystemVariable {
    int32_t database = 0;
    uint32_t word = 0;
    TypeWord type = 0;
    bool null = false;
    const uint8_t* value = nullptr;
};

// Executors of StatementCodes 43, 44 and 45 (ds_update_isam's signature).
Result32 dd_create_variable(uint8_t* body, size_t length, int code);
Result32 dd_set_variable(uint8_t* body, size_t length, int code);
Result32 dd_drop_variable(uint8_t* body, size_t length, int code);

// SET VARIABLE's steps on an open SysVariables accessor: the row read with a lock, the
// type checked (-12496), a "Par" applied through set_sys_parameter, the NULL flag and
// the value stored, the row rewritten. `value` is the NULL flag byte, the value at 4.
Result32 set_variable(SystemTableAccessor* variables, uint32_t word, TypeWord type, const uint8_t* value);

// Invariant 4: the data server tells the end of the SET VARIABLE it ran for the
// connection; a statement that did not commit has the previous value applied again (a
// failing restore is logged at level 1).
void dd_parameter_statement_ended(int32_t connection, bool committed);

// The SysObjects row ("Var", owner "System", creator 1, the description's id) and the
// SysVariables row of the kind and definition text. 0 or the failure.
Result32 create_sysvariable(const char* name, const char* kind, const char* definition,
                            const SystemVariable& variable);

// The raw value of a variable through SysVariables of the database (lock mode 5).
// Reading: *length in the buffer's size (none: unbounded) and out the stored length,
// 0 for NULL; a shorter buffer -12495. Writing: `length` above the variable's maximum
// size -12495, negative for the maximum size; no buffer stores NULL.
Result32 transfer_sysvariable(int32_t database, int32_t id, int32_t* length, uint8_t* buffer, bool read);
Result32 read_sysvariable(int32_t database, int32_t id, int32_t* length, uint8_t* buffer);
Result32 write_sysvariable(int32_t database, int32_t id, int32_t length, const uint8_t* buffer);

// Whether a default of the entry's database (a DEFAULT of kind 3) names the variable
// as its counter.
bool is_variable_used(const OpenDatabaseEntry* entry, int32_t id);

}  // namespace qx::dd
