// The DAL process (one session of the DAL runtime) and the interpreter context
// `current` that names the running one.
//
// Memory only. The process record holds, so far, its slot, its error record and its
// session settings; the stacks, connections, output queue and the rest join it with
// the runtime that uses them, after these fields.
#pragma once

#include <cstdint>

#include "dal/process/session_result.h"

namespace qx {

struct DalObject;
struct DatabaseAlias;
struct Instruction;
struct Symbol;  // a run-time symbol

// Settings of the session-settings statement, in the order the process keeps them.
struct SessionSettings {
    uint8_t setting1;   // DESCRIBE columns
    uint8_t setting3;   // string compatibility (kStringBreaksAllowed for the lexer)
    uint8_t setting5;   // API text buffers
    uint8_t flag_byte;  // low 4 bits setting 6; 0x10 setting 4 is 0; 0x20 set at creation;
                        // 0x40 setting 13; 0x80 setting 15
    uint16_t setting8;  // connections
    uint8_t setting11;  // DESCRIBE DBMS
    uint8_t setting12;  // connection options
};

// Setting 3: line breaks may stand inside string literals.
inline constexpr uint8_t kStringBreaksAllowed = 0x04;
inline constexpr uint8_t kDefaultSetting3 = 4;

struct DalProcess {
    int16_t slot;  // index in the process table; -1 for the clone
    SessionResult result;
    SessionSettings settings;
};

// The interpreter context: valid while a process runs (or compiles).
struct InterpreterContext {
    DalProcess* process;
    Instruction* instruction;
    uint16_t line;                  // current source line
    const uint8_t* token;           // read position in the current statement's token list
    Symbol* cursor;                 // cursor symbol prepared for the statement
    DalObject* cursor_object;       // its object
    DatabaseAlias* query_database;  // the database the statement works on
};

extern InterpreterContext current;

// Setting 3 of the running process, the default when none runs.
uint8_t current_string_setting();

}  // namespace qx
