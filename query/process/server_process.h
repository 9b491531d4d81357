// The data server's record of one request, with the memory of its statement.
//
// Execution reads and writes this record far more than the server does, so it is
// declared here, below the server; the server keeps its life cycle, states and queues
// (server/processes/). Native record: pointers and 64-bit sizes; the received
// statement image starts the arena's area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/statement_header.h"
#include "query/process/process_arena.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct QueryTableSet;
struct QueryHeader;
struct PlanRow;
struct KeptQueries;
struct CommandProgram;

// Process flags.
inline constexpr uint8_t kProcKept01 = 0x01;        // kept over resets
inline constexpr uint8_t kProcRecordPlan = 0x02;
inline constexpr uint8_t kProcClientWaits = 0x04;   // answers allowed
inline constexpr uint8_t kProcOwnTransaction = 0x08;
inline constexpr uint8_t kProcTableExclusive = 0x20;  // rows changed under table locks
inline constexpr uint8_t kProcRowLocking = 0x40;
inline constexpr uint8_t kProcKept80 = 0x80;        // kept over resets

// States.
enum ProcessState : int16_t {
    kStateEmpty = 0,
    kStateCollectTables = 1,
    kStateOpenTables = 2,
    kStatePrepProcess = 3,
    kStateGetSetLocks = 4,
    kStateDoProcess = 5,
    kStateResetProcess = 6,
    kStateKillProcess = 7,
    kStateEndUserTrans = 8,
    kStateDropConnection = 9,
    kStateLoadRows = 10,
};

inline constexpr uint32_t kInstanceKilled = 0xFFFFFFFFu;

// The unique index that refused a row of the request (-803), which its answer names.
struct RefusedIndex {
    int32_t database;
    uint32_t table;  // the table's ObjectWord; 0 none
    int16_t index;   // its index number (the position in the dictionary's index array)
};

struct ServerProcess {
    uint32_t instance_tag;        // the server's tag; kInstanceKilled once killed
    ServerProcess* next;          // run-queue link
    bool queued;                  // on the run queue
    uint32_t serial;              // above the server's counter: invalid
    uint32_t cursor_handle;       // serial << 16 | table slot
    int32_t table_slot;
    uint8_t flags;                // kProc*
    uint32_t error;               // primary low half, secondary high half
    uint32_t answer_length;
    uint8_t* answer;              // ServerAnswer, from the server heap
    size_t answer_size;
    // A page answer allocated without clearing: only its first `answer_zeroed` bytes
    // are written or zero. Applies while `answer` is still `lazy_answer`.
    uint8_t* lazy_answer;
    size_t answer_zeroed;
    size_t row_offset;            // where the next row goes in a page answer
    int32_t ticks_of_last_answer;
    uint32_t max_row_size;        // room one row needs in a page
    int16_t state;                // ProcessState
    int32_t run_status;           // set_answer: -1 error, 0 idle, 1 slice, 2 lock, 3 load, 4 done
    int32_t load_status;          // load_rows: -1 error, 0 none, 1 slice, 2 room, 3 full, 4 end
    uint32_t dictionary_version;
    void* dictionary_connection;
    QueryTableSet* table_list;
    QueryHeader* query;           // the statement's query once decoded; null none
    bool request_checked;         // a SELECT whose trees passed the arrival check, unchanged since
    uint32_t logical_log;         // logical-log root to execute before the end; 0 none
    uint32_t dictionary_table_slot;
    uint32_t transaction;         // TransactionHandle; kNoTransaction
    uint32_t other_transaction;   // the user's while a system transaction is current
    uint32_t undo_transaction;    // the logical undo's; kNoTransaction
    int16_t sub_transaction;      // 0 none
    uint32_t lock_transaction;    // kNoTransaction
    void* dictionary_context;
    int32_t start_ticks;
    int32_t ticks_used;
    uint32_t statistics_heir;     // serial of the heir of ticks and plan; 0 none
    PlanRow* query_plan;
    uint32_t connection;          // connection index of the client
    uint32_t commit_lsn;          // last commit made for this request; kNoCommitLsn none
    int16_t durable_code;         // the log wait's report for a held answer
    bool answer_held;             // an answer waits for its commit to be durable
    bool rolled_back_user;        // this request rolled back the user transaction
    CommandProgram* program;      // the command program it builds or runs; null none
    void* index_creation;         // a CREATE INDEX's IndexCreationState; null none
    void* reorganisation;         // a REORG TABLE's ReorgState; null none
    uint32_t done;                // progress of long work: units done of `total`
    uint32_t total;               // 0 and 0 when idle
    RefusedIndex refused_index;   // cleared by every reset
    KeptQueries* kept_queries;    // SELECTs taken into use before (prepare/kept_queries.h); null none
    ProcessArena arena;           // the statement area and the heap blocks of the request
};

// The received statement image of a process.
inline uint8_t* process_request(ServerProcess* process) {
    return process->arena.area;
}

// The StatementCode of its request.
inline uint8_t process_statement_code(const ServerProcess* process) {
    return process->arena.area[statement_header::kStatementCode];
}

// The NodeAllocator pair of a process being prepared: memory from the arena of the
// current ServerProcess (null without one, or when the heap is exhausted); freeing
// does nothing, the memory goes with the next reset of the process.
void* proc_alloc(size_t n);
void proc_free(void* memory);

// The login name of the current process's connection, NUL-terminated in a buffer of
// `size` bytes (empty without one); nothing is written when size is 0.
void login_name(char* name, size_t size);

// The database id of the table behind a relation number: the QueryObject of that
// number in the current process's first table set, the first one when the number is
// out of range; 0 without a process or a table set.
uint32_t relation_database(int16_t relation);

// `count` zero-filled records of T from the arena (proc_alloc: 0 bytes count as 4).
template <typename T>
T* arena_array(size_t count) {
    return static_cast<T*>(proc_alloc(sizeof(T) * count));
}

}  // namespace qx
