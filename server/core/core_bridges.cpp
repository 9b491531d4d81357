/*
 * Holds the table of calls through which the core reaches the rest of the data server. It starts
 * with defaults that mostly do nothing and report no work; registering replaces single entries,
 * and unregistering puts the whole set of defaults back.
 */
#include "server/core/core_bridges.h"

#include "common/memory/server_memory.h"

namespace qx {
namespace {

void nothing() {}
Result32 succeed() {
    return 0;
}
int32_t no_work() {
    return 0;
}
Result32 nothing_to_drop(int32_t) {
    return 0;
}
StatementEntry* nothing_queued() {
    return nullptr;
}
Result32 not_reached(StatementEntry*) {
    return 0;
}
ServerProcess* run_queue_empty() {
    return nullptr;
}
Result32 no_step(ServerProcess*) {
    return 0;
}
void nothing_to_wake(void*, ResultCode) {}
// Clears the pointer and both counts along with the array, so nothing keeps referring to the freed
// table.
void free_process_table() {
    ServerGlobal& g = server_global;
    sql_free(g.process_table);
    g.process_table = nullptr;
    g.process_capacity = 0;
    g.processes_in_use = 0;
}
void no_trace(ServerProcess*, int, Result32, const char*) {}
int32_t no_dictionary_work(int) {
    return 0;
}

// The order must match the members of DataServerBridges; the compiler does not notice a swap
// between two entries of the same signature.
constexpr DataServerBridges kDefaults = {
    nothing,       succeed,          nothing,         no_work,
    nothing,       nothing_to_drop,  nothing_queued,
    not_reached,   run_queue_empty,  no_step,         nothing_to_wake,
    free_process_table, no_trace,    no_dictionary_work, nothing};

DataServerBridges current = kDefaults;

// Skips null, which keeps each entry callable without a check and lets several parts register
// their own entries in turn.
template <typename F>
void take(F& into, F given) {
    if (given != nullptr) into = given;
}

}  // namespace

void register_data_server_bridges(const DataServerBridges& b) {
    take(current.install_server_processes, b.install_server_processes);
    take(current.InitServerCom, b.InitServerCom);
    take(current.DeinitServerCom, b.DeinitServerCom);
    take(current.ServiceCom, b.ServiceCom);
    take(current.DropAllConnections, b.DropAllConnections);
    take(current.DropRemoteConnections, b.DropRemoteConnections);
    take(current.get_statement_queue_entry, b.get_statement_queue_entry);
    take(current.process_statement_queue_entry, b.process_statement_queue_entry);
    take(current.take_first_process, b.take_first_process);
    take(current.do_process, b.do_process);
    take(current.server_process_signal, b.server_process_signal);
    take(current.release_process_table, b.release_process_table);
    take(current.show_process, b.show_process);
    take(current.dd_service, b.dd_service);
    take(current.exit_isam_cache, b.exit_isam_cache);
}

void unregister_data_server_bridges() {
    current = kDefaults;
}

// Refers to the live table, so a reference kept by a caller also sees later registrations.
const DataServerBridges& core_bridges() {
    return current;
}

}  // namespace qx
