// The data server's global record: one per process, alive only in memory (native
// pointers, 64-bit counts; a figure that goes into a report or probe word is clamped
// to 32 bits there). The connection, dispatch and process layers fill the statement
// queue, run queue and process table through the fields laid out here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/conversion_control.h"

namespace qx {

struct ServerProcess;  // a data-server process; its layout belongs to the process layer
struct StatementEntry;  // a queueable statement (server/statements/statement_queue.h)

inline constexpr size_t kServerNameSize = 50;   // 49 characters and the NUL
inline constexpr size_t kLoginBannerSize = 32;
inline constexpr size_t kInstanceTagSize = 4;
inline constexpr char kInstanceTag[kInstanceTagSize + 1] = "Vorn";

// The flag word.
inline constexpr uint8_t kServerDatabaseOperation = 0x01;  // a database operation ran
inline constexpr uint8_t kServerIsOpen = 0x08;
inline constexpr uint8_t kServerRowLocking = 0x20;

// Time slice in milliseconds.
inline constexpr uint32_t kMinTimeSlice = 5;
inline constexpr uint32_t kMaxTimeSlice = 10000;
inline constexpr uint32_t kDefaultTimeSlice = 100;

// One half of the statement queue: entries linked through their native link.
struct StatementList {
    int32_t count;
    StatementEntry* first;
    StatementEntry* last;
};

struct ServerGlobal {
    char instance_tag[kInstanceTagSize];  // "Vorn", copied into every process
    char login_banner[kLoginBannerSize];  // copied into every login reply
    char server_name[kServerNameSize];    // item 302
    ConversionControl conversion;         // the server's formats; owns their texts
    uint8_t flags;                        // kServerIsOpen, kServerRowLocking, kServerDatabaseOperation
    uint32_t service_flags;               // events for the control layer (set_server_flags)
    uint32_t slice_deadline;              // tick at which the running process must yield
    uint32_t time_slice;                  // ms, kMinTimeSlice to kMaxTimeSlice
    int32_t table_lock_switch;            // item 324
    uint64_t busy_ticks;                  // ticks of passes that did work
    uint32_t process_serial;              // serial of the last process created
    uint64_t statements_prepared;
    ServerProcess* current_process;       // the process being run or dispatched
    uint32_t checkpoint_request;          // handed to the timed checkpoint
    int32_t run_length;                   // the run queue
    ServerProcess* run_head;
    ServerProcess* run_tail;
    StatementList* input_list;            // each points at list_a or list_b
    StatementList* working_list;
    StatementList list_a;
    StatementList list_b;
    ServerProcess** process_table;        // all processes
    int32_t process_capacity;
    int32_t processes_in_use;
    int32_t connection_count;             // client connections logged in
    uint64_t statement_bytes;             // received
    uint64_t answer_bytes;                // sent
    int32_t sys_database_location_id;     // highest SysPartitions id handed out, 0 unread
};

extern ServerGlobal server_global;

// Whether the server is open.
bool Check_Server();

}  // namespace qx
