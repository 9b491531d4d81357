// The process table, cursor handles and the run queue.
//
// Invariants:
//  1. A cursor handle is serial << 16 | table slot (u32); it resolves only while the
//     slot holds a process of that serial, so a reused slot's old handle names nothing.
//  2. The table grows by 16 slots; a free slot is null.
//  3. A process is on the run queue at most once (`queued`); a process waiting for a
//     lock is off the queue until server_process_signal puts it back.
//  4. A process is unlinked from the run queue before it is reset or killed.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/prepare/kept_queries.h"
#include "query/process/server_process.h"

namespace qx {

inline constexpr int32_t kProcessTableGrowth = 16;

// State EMPTY, transactions 255, serial = counter + 1, entered in the table with its
// handle; -12596 when the record or a slot cannot be had (nothing is left).
ResultCode create_server_process(ServerProcess** out, void* dictionary_connection,
                                 uint32_t connection);
void reset_server_process(ServerProcess* process);
// Reset, hand ticks and plan to the heir, free the plan and the kept SELECTs, tag -1,
// out of the table, freed.
void kill_server_process(ServerProcess* process);
void move_stats(ServerProcess* process);

// Tag and serial check of a process pointer.
bool valid_server_process(const ServerProcess* process);
ServerProcess* find_related_process(const ServerProcess* process);
// The process of that serial, or null.
ServerProcess* process_by_serial(uint32_t serial);
// The kept SELECTs of every process in the table: entries, heap bytes; hits of every
// process since the start, ended ones included.
KeptQueryFigures all_kept_query_figures();

ResultCode list_insert(ServerProcess* process);
void list_delete(ServerProcess* process);
ServerProcess* list_index(int32_t slot);

uint32_t server_process_to_cursor(const ServerProcess* process);
ServerProcess* server_cursor_to_process(uint32_t handle);

void load_queue_entry(ServerProcess* process);
ServerProcess* get_process_queue_entry();
void remove_process_queue_entry(ServerProcess* process);

// Frees the table once it is empty.
void release_process_table();

}  // namespace qx
