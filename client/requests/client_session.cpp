/*
 * Keeps one record per process in a table indexed by slot plus one, so that slot -1 lands in entry
 * 0. A record counts only while its process pointer and creation stamp both match, so a slot
 * reused by another process finds nothing. client_session makes a missing record and replaces a
 * stale one, while the lookups return null and change nothing.
 */
#include "client/requests/client_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/dml/insert_cache.h"
#include "client/select/statement_cache.h"
#include "common/memory/small_objects.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"

namespace qx::client {

namespace {

// Entry slot + 1; the clone (slot -1) has entry 0.
std::vector<ClientSession*>& sessions() {
    static std::vector<ClientSession*> table;
    return table;
}

size_t entry_of(int16_t slot) {
    return static_cast<size_t>(slot + 1);
}

void free_session(ClientSession* s) {
    if (s == nullptr) return;
    free_statement_cache(s->statements);
    free_insert_cache(s->inserts);
    std::memset(s, 0, sizeof *s);
    free_memory(s);
}

}  // namespace

ClientSession* find_client_session(DalProcess* process) {
    if (process == nullptr || process->slot < -1) return nullptr;
    const size_t at = entry_of(process->slot);
    auto& table = sessions();
    if (at >= table.size() || table[at] == nullptr) return nullptr;
    ClientSession* s = table[at];
    if (s->process != process || s->creation_time != process->creation_time) return nullptr;
    return s;
}

ClientSession* client_session(DalProcess* process) {
    if (ClientSession* s = find_client_session(process)) return s;
    if (process == nullptr || process->slot < -1) return nullptr;
    const size_t at = entry_of(process->slot);
    auto& table = sessions();
    // Slot 5 needs entry 6, so a shorter table grows to 7 entries, the new ones null.
    if (at >= table.size()) table.resize(at + 1, nullptr);
    // A record left by a process that went without its close (a stale stamp) goes.
    free_session(table[at]);
    auto* s = static_cast<ClientSession*>(calloc_memory(1, sizeof(ClientSession)));
    // Stored even when null, because the entry must stop pointing at the record just freed.
    table[at] = s;
    if (s == nullptr) return nullptr;
    s->process = process;
    s->creation_time = process->creation_time;
    return s;
}

ClientSession* session_of_slot(int16_t slot, uint32_t creation_time) {
    if (slot < -1) return nullptr;
    const size_t at = entry_of(slot);
    auto& table = sessions();
    if (at >= table.size() || table[at] == nullptr) return nullptr;
    ClientSession* s = table[at];
    if (s->creation_time != creation_time) return nullptr;
    // The clone is looked up apart from the process array. A matching stamp is not enough: the
    // process now in the slot must be the recorded one.
    DalProcess* live = slot == -1 ? proc_clone.process
                                  : (slot < maximum_processes && process != nullptr ? process[slot] : nullptr);
    return live == s->process ? s : nullptr;
}

void drop_client_session(DalProcess* process) {
    ClientSession* s = find_client_session(process);
    if (s == nullptr) return;
    // The entry is cleared first, so that the table does not point at freed memory.
    sessions()[entry_of(process->slot)] = nullptr;
    free_session(s);
}

void drop_all_client_sessions() {
    for (ClientSession*& s : sessions()) {
        free_session(s);
        s = nullptr;
    }
    sessions().clear();
}

}  // namespace qx::client
