// The DAL process (one session of the DAL runtime) and the interpreter context
// `current` that names the running one.
//
// Memory only. The process record holds its slot, its scheduling state, its error
// record and session settings, its value stack and call stack, its global symbols and
// their access table, its flags, its formats and the cache of its system variables;
// connections, aliases, the output queue and the rest join it with the runtime that
// uses them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dal/output/print_controls.h"
#include "dal/process/session_result.h"
#include "values/conversion_control.h"
#include "values/literal.h"

namespace qx {
struct ApiLog;
struct WorkFile;
}  // namespace qx

namespace qx {

struct CallFrame;
struct DalObject;
struct DalProcess;
struct DatabaseAlias;
struct DbmsConnection;  // the SQL client's; held here only as a pointer
struct Instruction;
struct OutputItem;
struct Program;
struct Symbol;  // a run-time symbol
struct SymbolDirectory;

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
inline constexpr uint8_t kFlagByteAtCreation = 0x20;

// Scheduling states.
inline constexpr int16_t kProcessIdle = 0;
inline constexpr int16_t kProcessRunning = 1;
inline constexpr int16_t kProcessWaiting = 2;
inline constexpr int16_t kProcessAnswerReady = 3;
inline constexpr int16_t kProcessSuspended = 4;

// Run flags; 0x10 to 0x80 are the error-control switches 2, 5, 4 and 3.
inline constexpr uint8_t kRunStopOnOutput = 0x01;
inline constexpr uint8_t kRunStopWhileWaiting = 0x02;
inline constexpr uint8_t kRunToBlock = 0x04;
inline constexpr uint8_t kRunBlocked = 0x08;
// Control flags.
inline constexpr uint8_t kControlErrorSwitch1 = 0x01;
inline constexpr uint8_t kControlBufferingOutput = 0x02;

// The value stack: the first entries live in the record, the rest in an overflow
// array grown in steps (dal/vm/value_stack.h has the rules).
inline constexpr uint32_t kInlineValues = 40;
inline constexpr uint32_t kOverflowStep = 32;

struct ValueStack {
    uint32_t count;
    uint32_t overflow_capacity;  // entries the overflow array holds
    Literal* inline_values[kInlineValues];
    Literal** overflow;  // entries 40 and up; null while there are at most 40
};

// The cache of the system variables the machine and the SQL client update, in the
// order the session keeps them. Three ways of holding: the value bytes of the current
// literal (updated in place), the current literal, and the symbol's literal slot (which
// follows every reassignment). Null: the process has no such variable.
struct SystemPointers {
    uint8_t* colcnt;
    uint8_t* rowsaffected;
    uint8_t* errorctl;
    Literal* rowcnt;
    Literal* connid;
    Literal* logintime;
    Literal* user;
    Literal** switch_value;  // $switch
    Literal** sqlcode;
    Literal** sqlcode2;
    Literal** maxrows;
    Literal** rowsperpage;
    Literal** locktimeout;
    Literal** aborttime;
    Literal** rowlocking;
    Literal** selectdistinct;
    Literal** dbmszone;
    Literal** dbmsbrand;
    Literal** dbmsprotocol;
    Literal** dbmscharset;
};

// A data server's message for the client: handed to the record's function with the
// user data (set through _CLConInfo with index -1; none by default).
struct ServerMessageRecord {
    void (*message)(uint32_t user_data, const char* text);
};
struct ServerMessageCallback {
    const ServerMessageRecord* record;
    uint32_t user_data;
};

// Called while a process is suspended (state 4) with its argument and the cancel flag;
// sets state 1 once its event has happened.
using ResumeCallback = int (*)(DalProcess* process, uintptr_t argument, int cancel);

// The direct output callback: (user data, output type, length, scale, flags, bytes, 0);
// 0 goes on, a positive result stops after this value, a negative one is raised.
using OutputCallback = int (*)(uint32_t user_data, int32_t type, uint32_t length, int32_t scale,
                               uint32_t flags, const uint8_t* data, int32_t reserved);

inline constexpr int kPasswordSize = 32;
// Statement records of at most this size are built in the process's own buffer.
inline constexpr size_t kInlineStatementSize = 80;
// Queued output of one process is bounded: value bytes and item headers.
inline constexpr size_t kMaxQueuedOutput = 16u << 20;
// File handles of a DAL program: slots 0 to 9.
inline constexpr int kDalFileSlots = 10;

struct DalProcess {
    char password[kPasswordSize];  // kept only with a user name; wiped when the process goes
    int16_t slot;   // index in the process table; -1 for the clone
    int16_t state;  // kProcess*
    uint32_t creation_time;  // ticks
    Instruction* saved_instruction;  // where the next slice starts; null: nothing to run
    ResumeCallback suspend_callback;
    uintptr_t suspend_argument;
    SessionResult result;
    SessionSettings settings;
    Program* api_program;  // the program received through the API

    // DBMS connections (the SQL client's records, reached through its registration)
    // and database aliases (dal/names/database_alias.h), each a list and the current
    // or default one.
    DbmsConnection* connections;
    DbmsConnection* current_connection;
    DatabaseAlias* aliases;
    DatabaseAlias* default_alias;
    // Kind-5 names of statements are also looked up as variables holding object
    // names. Clear at creation.
    uint8_t names_from_variables;

    // Call stack: frames one after another in one block (dal/vm/call_frames.h).
    uint8_t* call_stack;
    size_t call_stack_size;      // bytes the frames use
    size_t call_stack_capacity;  // bytes of the block
    size_t call_stack_counted;   // the frames at their documented sizes (the limit's)
    CallFrame* frame;            // the top frame; null without one

    // Global symbols.
    SymbolDirectory* globals;
    int16_t bucket_limit;  // entries a bucket holds before it splits
    Symbol** global_access;  // entry i - 1 holds the symbol of access index i
    uint32_t global_access_size;

    ValueStack stack;
    int32_t embedded_index;  // embedded values the running statement has consumed

    uint8_t run_flags;      // kRun*
    uint8_t control_flags;  // kControl*
    // Set while the process is freed: no finalize method runs in it any more
    // (dal/objects/garbage_collector.h, invariant 5).
    uint8_t ending;

    SystemPointers system;
    // The session's system classes, each counted (dal/objects/system_classes.h).
    DalObject* object_class;
    DalObject* class_class;
    DalObject* cursor_class;
    DalObject* array_class;
    Symbol* cursor_symbol;      // $cursor
    Symbol* errorstack_symbol;  // $errorstack

    ConversionControl formats;  // loaded into cc whenever the process runs

    // Output (dal/output/): the client's direct callback with its user data and the
    // buffer its values are handed over in; the output queue; the print controls.
    OutputCallback output_callback;
    uint32_t output_user_data;
    uint8_t* output_buffer;
    uint32_t output_buffer_size;
    OutputItem* output_first;
    OutputItem* output_last;
    uint8_t output_held;  // the API holds the first item's current value
    size_t output_bytes;  // queued value bytes and item headers (kMaxQueuedOutput)
    PrintControl print_controls[kPrintControls];
    ServerMessageCallback server_message;
    ApiLog* api_log;  // the API trace log (dal/api/api_trace_log.h), or null

    void* deferred_frees;  // chain of blocks freed later (free_later)

    // The program's open files by handle, null while a slot is free; opened and used by
    // the library's file functions, closed when the process goes.
    WorkFile* files[kDalFileSlots];

    // The inline statement record (dal/statements/statement_records.h): in use from
    // create_statement until free_stat, meanwhile create_statement takes the heap.
    uint8_t statement_buffer[kInlineStatementSize];
    uint8_t statement_buffer_in_use;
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
