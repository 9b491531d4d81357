// The operand records of the trigger programs' run-time ops (the client's trigger
// generator makes them; free_commands frees them):
//   71 stat   a: the statement (the client's record, sent once), b: StatCommand;
//             without a statement, a command of kind kStatAddRows, kStatNoteError or
//             kStatSetRows counts the rows the program's statement changed and ends
//             it with the result it would have without the trigger, or with the last
//             error reported (trigger_ops.cpp)
//   72 strig  a: StatCommand (the alias and the cursor of the rows), b: the INSERT
//             record whose VALUES form it builds per row; the result becomes a of
//             the following op 71
//   73 itrig  b: ItrigRecord
//   63 utrig  a: the UPDATE record (borrowed: the following op 71 owns it)
#pragma once

#include <cstdint>

#include "common/text/object_names.h"

namespace qx::vm {

// Kinds of an op 71 without a statement.
inline constexpr int32_t kStatAddRows = -1;  // rows += $rowsaffected
inline constexpr int32_t kStatSetRows = -2;  // $rowsaffected = tally->rows
inline constexpr int32_t kStatNoteError = -3;  // an error reported goes to the tally

// The statement command record of op 71.
struct StatCommand {
    char cursor[kObjectNameSize];  // the cursor variable, "" none
    int32_t cursor_kind;           // 2 scrollable (the extracted before rows)
    char alias[kObjectNameSize];
    uint32_t rows;                 // kStatAddRows: the rows counted so far
    StatCommand* tally;            // kStatSetRows, kStatNoteError: the counting command
    // kStatSetRows: the session's result and $sqlcode2 when the statement started, which
    // it ends with ($sqlcode 0) unless an error was reported meanwhile;
    // kStatAddRows: the last error reported after a send or a call of the trigger.
    int16_t code;
    int16_t secondary;
    int32_t sqlcode2;
};

// The record of op 73.
struct ItrigRecord {
    char cursor[kObjectNameSize];  // the statement's own RETURNING cursor
    uint16_t count;
    int16_t* ids;  // count column ids from 1 (small-object memory)
};

}  // namespace qx::vm
