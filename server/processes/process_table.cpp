/*
 * Holds the processes in a growing table of pointers, gives each a cursor handle and links the
 * runnable ones into a first-in, first-out run queue. The table, its counters and the queue's head
 * and tail live in server_global; a process carries its own slot, its link and its queued flag.
 * Creation allocates and resets a record, enters it in a slot and only then forms the handle,
 * since that needs the slot. Killing resets the record, hands statistics to an heir and clears
 * what still points at it before the memory is freed.
 */
#include "server/processes/process_table.h"

#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "common/memory/server_memory.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/plans/query_plans.h"

namespace qx {
namespace {

uint32_t server_tag() {
    uint32_t tag = 0;
    std::memcpy(&tag, server_global.instance_tag, sizeof(tag));
    return tag;
}

}  // namespace

// The separate test for kInstanceKilled refuses a killed record even if the server's own tag had
// that value. The serial bound is inclusive because the newest process carries the counter's
// current value.
bool valid_server_process(const ServerProcess* process) {
    return process != nullptr && process->instance_tag == server_tag() &&
           process->instance_tag != kInstanceKilled &&
           process->serial <= server_global.process_serial;
}

// Takes the lowest null slot. With all 16 slots of a first block in use the scan ends at slot 16,
// the table grows to 32 and the process gets slot 16.
ResultCode list_insert(ServerProcess* process) {
    ServerGlobal& g = server_global;
    int32_t slot = 0;
    while (slot < g.process_capacity && g.process_table[slot] != nullptr) ++slot;
    if (slot == g.process_capacity) {
        // A slot must fit the low 16 bits of a handle. Growing in steps of 16, a capacity of 65504
        // may still become 65520, but 65520 is above the limit of 65519 and is refused.
        if (g.process_capacity > 0xFFFF - kProcessTableGrowth) return kServerNoMemory;
        // The growth works on a local pointer, so the global table and its capacity change
        // together and only after success.
        void* table = g.process_table;
        size_t used = static_cast<size_t>(g.process_capacity) * sizeof(ServerProcess*);
        if (!sql_grow(&table, used, kProcessTableGrowth * sizeof(ServerProcess*))) {
            return kServerNoMemory;
        }
        g.process_table = static_cast<ServerProcess**>(table);
        g.process_capacity += kProcessTableGrowth;
    }
    g.process_table[slot] = process;
    g.processes_in_use++;
    process->table_slot = slot;
    return 0;
}

void list_delete(ServerProcess* process) {
    ServerGlobal& g = server_global;
    int32_t slot = process->table_slot;
    // The slot must hold this very process, so a second call, or one for a process that was not
    // entered (slot -1), leaves the count alone.
    if (slot < 0 || slot >= g.process_capacity || g.process_table[slot] != process) return;
    g.process_table[slot] = nullptr;
    g.processes_in_use--;
    process->table_slot = -1;
}

ServerProcess* list_index(int32_t slot) {
    const ServerGlobal& g = server_global;
    if (slot < 0 || slot >= g.process_capacity) return nullptr;
    return g.process_table[slot];
}

uint32_t server_process_to_cursor(const ServerProcess* process) {
    return process != nullptr ? process->cursor_handle : 0;
}

ServerProcess* server_cursor_to_process(uint32_t handle) {
    ServerProcess* process = list_index(static_cast<int32_t>(handle & 0xFFFF));
    // Comparing the whole handle catches a reused slot: serial 5 in slot 3 has handle 0x00050003,
    // and once serial 9 sits there the slot answers only to 0x00090003.
    if (process == nullptr || process->cursor_handle != handle) return nullptr;
    return process;
}

ServerProcess* process_by_serial(uint32_t serial) {
    const ServerGlobal& g = server_global;
    for (int32_t i = 0; i < g.process_capacity; ++i) {
        if (g.process_table[i] != nullptr && g.process_table[i]->serial == serial) {
            return g.process_table[i];
        }
    }
    return nullptr;
}

KeptQueryFigures all_kept_query_figures() {
    const ServerGlobal& g = server_global;
    KeptQueryFigures all;
    // Hits of ended processes are the starting sum; entries and bytes come from the processes now
    // in the table. most_entries is the largest count held by one process, not a sum.
    const KeptQueryFigures forgotten = forgotten_kept_query_hits();
    all.hits = forgotten.hits;
    all.projected_hits = forgotten.projected_hits;
    for (int32_t i = 0; i < g.process_capacity; ++i) {
        if (g.process_table[i] == nullptr) continue;
        const KeptQueryFigures f = kept_query_figures(g.process_table[i]);
        all.entries += f.entries;
        all.most_entries = std::max(all.most_entries, f.entries);
        all.bytes += f.bytes;
        all.hits += f.hits;
        all.projected_hits += f.projected_hits;
    }
    return all;
}

ServerProcess* find_related_process(const ServerProcess* process) {
    const ServerGlobal& g = server_global;
    for (int32_t i = 0; i < g.process_capacity; ++i) {
        ServerProcess* other = g.process_table[i];
        if (other != nullptr && other != process && other->connection == process->connection) {
            return other;
        }
    }
    return nullptr;
}

ResultCode create_server_process(ServerProcess** out, void* dictionary_connection,
                                 uint32_t connection) {
    *out = nullptr;
    auto* process = static_cast<ServerProcess*>(sql_calloc(1, sizeof(ServerProcess)));
    if (process == nullptr) return kServerNoMemory;
    ServerGlobal& g = server_global;
    process->instance_tag = server_tag();
    // The counter itself is raised only once the process is in the table, so a failed creation
    // uses up no serial.
    process->serial = g.process_serial + 1;
    process->state = kStateEmpty;
    process->transaction = kNoTransaction;
    process->lock_transaction = kNoTransaction;
    process->dictionary_table_slot = kNoTransaction;
    process->dictionary_connection = dictionary_connection;
    process->connection = connection;
    // Zero is a real slot, so the zeroed record needs -1 to say that it is in none.
    process->table_slot = -1;
    init_arena(&process->arena);
    process->arena.used = kProcessRecordSize;  // the reset zeroes the whole area
    reset_server_process(process);
    if (list_insert(process) != 0) {
        close_arena(&process->arena);
        sql_free(process);
        return kServerNoMemory;
    }
    g.process_serial = process->serial;
    process->cursor_handle = (process->serial << 16) | static_cast<uint32_t>(process->table_slot);
    *out = process;
    return 0;
}

void reset_server_process(ServerProcess* process) {
    // Must come before next is cleared below, or the queue would lose every process linked behind
    // this one.
    remove_process_queue_entry(process);
    process->error = 0;
    if (process->answer != nullptr) ServerMemFreeLater(process->answer);
    process->answer = nullptr;
    process->answer_size = 0;
    process->lazy_answer = nullptr;
    process->answer_zeroed = 0;
    process->answer_length = 0;
    process->row_offset = 0;
    // An undo handed over by the user transaction's end outlives the statement: the
    // process performs it between statements (step of kStateEmpty).
    const bool undo_pending = process->logical_log != 0;
    if (!undo_pending) process->undo_transaction = kNoTransaction;
    process->sub_transaction = 0;
    process->next = nullptr;
    process->table_list = nullptr;
    process->query = nullptr;
    process->request_checked = false;
    process->transaction = kNoTransaction;
    process->other_transaction = kNoTransaction;
    process->lock_transaction = kNoTransaction;
    process->commit_lsn = kNoCommitLsn;
    process->durable_code = 0;
    process->answer_held = false;
    process->rolled_back_user = false;
    process->program = nullptr;
    process->index_creation = nullptr;
    process->reorganisation = nullptr;
    process->done = 0;
    process->total = 0;
    process->refused_index = RefusedIndex{};
    // A statement received into the area reaches past `used` until it is prepared, and
    // the dictionary's statements never are: the next statement's arena starts clean.
    const uint32_t length = load_le32(process_request(process) + statement_header::kLength);
    // The arena's used size is stretched over the received statement so that the reset clears it
    // too. A length above kStatementAreaSize takes the full record size instead, which keeps a
    // wrong length word from reaching past the record.
    if (length > process->arena.used - kStatementAreaStart)
        process->arena.used = length > kStatementAreaSize ? kProcessRecordSize : kStatementAreaStart + length;
    if (process->arena.used > kProcessRecordSize) process->arena.used = kProcessRecordSize;
    reset_arena(&process->arena);
    process->state = kStateEmpty;
    process->run_status = 0;
    process->load_status = 0;
    // Three flags outlive the statement; row locking is taken anew from the server's setting at
    // each reset.
    uint8_t kept = process->flags & (kProcKept01 | kProcRecordPlan | kProcKept80);
    if (server_global.flags & kServerRowLocking) kept |= kProcRowLocking;
    process->flags = kept;
    // The process left the queue at the top of the reset, so it has to be queued again for its
    // pending undo to be performed.
    if (undo_pending) load_queue_entry(process);
}

void move_stats(ServerProcess* process) {
    // The heir is named by serial and looked up here, so one that has ended is simply not found. A
    // plan that moves is nulled in the giver, which keeps free_query_plan from freeing it under
    // the heir; if the heir has its own plan, this one stays and is freed with its process.
    if (process->statistics_heir == 0) return;
    ServerProcess* heir = process_by_serial(process->statistics_heir);
    if (heir == nullptr || heir == process) return;
    heir->ticks_used += process->ticks_used;
    if (heir->query_plan == nullptr) {
        heir->query_plan = process->query_plan;
        process->query_plan = nullptr;
    }
}

void kill_server_process(ServerProcess* process) {
    reset_server_process(process);
    // The reset queues a process again when an undo is pending, so it is unlinked a second time;
    // otherwise the queue would keep a pointer to freed memory.
    remove_process_queue_entry(process);
    move_stats(process);
    free_query_plan(process);
    forget_kept_queries(process);
    process->instance_tag = kInstanceKilled;
    list_delete(process);
    if (server_global.current_process == process) server_global.current_process = nullptr;
    close_arena(&process->arena);
    sql_free(process);
}

void load_queue_entry(ServerProcess* process) {
    if (process->queued) return;
    ServerGlobal& g = server_global;
    process->next = nullptr;
    if (g.run_tail != nullptr) {
        g.run_tail->next = process;
    } else {
        g.run_head = process;
    }
    g.run_tail = process;
    g.run_length++;
    process->queued = true;
}

ServerProcess* get_process_queue_entry() {
    ServerGlobal& g = server_global;
    ServerProcess* first = g.run_head;
    if (first == nullptr) return nullptr;
    g.run_head = first->next;
    if (g.run_head == nullptr) g.run_tail = nullptr;
    g.run_length--;
    first->next = nullptr;
    first->queued = false;
    return first;
}

void remove_process_queue_entry(ServerProcess* process) {
    if (!process->queued) return;
    ServerGlobal& g = server_global;
    ServerProcess* before = nullptr;
    for (ServerProcess* p = g.run_head; p != nullptr; before = p, p = p->next) {
        if (p != process) continue;
        if (before != nullptr) {
            before->next = p->next;
        } else {
            g.run_head = p->next;
        }
        // Removing the last entry moves the tail back to its predecessor, which is null when the
        // entry was alone and so agrees with the null head.
        if (g.run_tail == p) g.run_tail = before;
        g.run_length--;
        break;
    }
    process->next = nullptr;
    process->queued = false;
}

void release_process_table() {
    ServerGlobal& g = server_global;
    // While any process is in the table the call does nothing, so it can be repeated until the
    // last one has gone.
    if (g.processes_in_use != 0) return;
    sql_free(g.process_table);
    g.process_table = nullptr;
    g.process_capacity = 0;
}

}  // namespace qx
