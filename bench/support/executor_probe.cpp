/*
 * Swaps the registered executor table for a merged one, in which a probe's slot wins and the
 * client's table fills the rest. The constructor saves the client's table function before it
 * registers probe_table; the destructor registers the saved one again. The state is shared by the
 * whole process, so one probe may be in place at a time: a second would save probe_table as the
 * client's function.
 */
#include "bench/support/executor_probe.h"

#include "dal/services/client_services.h"

namespace qx::bench {

namespace {

const vm::StatementExecutor* (*g_client_table)() = nullptr;
vm::StatementExecutor g_probes[kStatementCodes] = {};
vm::StatementExecutor g_table[kStatementCodes] = {};

// Asked once per statement: the client's table is read once, not once per slot.
const vm::StatementExecutor* probe_table() {
    const vm::StatementExecutor* client = g_client_table != nullptr ? g_client_table() : nullptr;
    for (int i = 0; i < kStatementCodes; ++i)
        g_table[i] = g_probes[i] != nullptr ? g_probes[i] : client != nullptr ? client[i] : nullptr;
    return g_table;
}

}  // namespace

ExecutorProbe::ExecutorProbe(std::initializer_list<std::pair<int, vm::StatementExecutor>> slots) {
    g_client_table = DalClientServicesPoint::current().statement_executors;
    // Codes index the tables directly, so each must be from 0 to kStatementCodes - 1.
    for (const auto& [code, executor] : slots) g_probes[code] = executor;
    DalClientServices probe{};
    probe.statement_executors = probe_table;
    register_dal_client_services(probe);
}

ExecutorProbe::~ExecutorProbe() {
    DalClientServices client{};
    client.statement_executors = g_client_table;
    register_dal_client_services(client);
    for (vm::StatementExecutor& p : g_probes) p = nullptr;
    g_client_table = nullptr;
}

vm::StatementExecutor ExecutorProbe::client_executor(int code) {
    const vm::StatementExecutor* client = g_client_table != nullptr ? g_client_table() : nullptr;
    return client != nullptr ? client[code] : nullptr;
}

}  // namespace qx::bench
