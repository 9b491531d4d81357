// What the data server core calls of the parts of the data server built after it:
// connections and the statement queue, dispatch, server processes, their traces, and
// the dictionary's service and open-table cache. One table; each entry answers its
// default (in brackets) until the part that owns it registers, after which the part
// is called through here. Tests replace single entries.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "server/core/server_global.h"

namespace qx {

struct DataServerBridges {
    // ---- Connections and the statement queue ----
    // Registers the process layer's points before the server side of communications
    // starts. [nothing]
    void (*install_server_processes)() = nullptr;
    // Publishes the server and posts its accepts. [0: nothing published beyond the
    // ServiceRecord]
    Result32 (*InitServerCom)() = nullptr;
    // [nothing]
    void (*DeinitServerCom)() = nullptr;
    // Network completions; its result counts as work. [0]
    int32_t (*ServiceCom)() = nullptr;
    // [nothing to drop]
    void (*DropAllConnections)() = nullptr;
    // Every connection but the exception (0: none); 0 when all were handled.
    // [0: nothing to drop]
    Result32 (*DropRemoteConnections)(int32_t exception) = nullptr;
    // The next queued statement, or null. [null: nothing is queued]
    StatementEntry* (*get_statement_queue_entry)() = nullptr;

    // ---- Dispatch ----
    // 0 or a code the pass traces. [0; never reached]
    Result32 (*process_statement_queue_entry)(StatementEntry* entry) = nullptr;

    // ---- Server processes ----
    // Takes the first process off the run queue, or null. [null: the run queue stays
    // empty]
    ServerProcess* (*take_first_process)() = nullptr;
    // One step; 0 or a code the pass traces. [0]
    Result32 (*do_process)(ServerProcess* process) = nullptr;
    // The transaction system's wake-up of a process waiting for a lock. [nothing to
    // wake]
    void (*server_process_signal)(void* process, ResultCode code) = nullptr;
    // Releases the process table. [frees the table array; capacity and count 0]
    void (*release_process_table)() = nullptr;

    // ---- Traces ----
    // [nothing]
    void (*show_process)(ServerProcess* process, int from_queue, Result32 communication_error,
                         const char* prefix) = nullptr;

    // ---- Dictionary ----
    // The dictionary connections' service; work done. [0]
    int32_t (*dd_service)(int idle) = nullptr;
    // Closes the open-table cache. [nothing]
    void (*exit_isam_cache)() = nullptr;
};

// Registers the entries given (copied); a null member keeps what is there. Unregister
// restores every default.
void register_data_server_bridges(const DataServerBridges& bridges);
void unregister_data_server_bridges();

// The table with every member set.
const DataServerBridges& core_bridges();

}  // namespace qx
