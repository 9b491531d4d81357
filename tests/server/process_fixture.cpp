/*
 * Runs server processes by hand, with no network and no real tables behind them. The setup
 * registers a manual clock and a scripted row source; a test then makes a process, gives it the
 * scripted selection and queues it, and the queue functions take entries one by one and let
 * do_process advance them. Each row call uses up one script step and may move the clock. Clock and
 * script pointer are shared by the whole file, so one fixture can be active at a time.
 */
#include "tests/server/process_fixture.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/process/ticks_and_wait.h"
#include "query/process/query_server_services.h"
#include "server/core/server_admin_install.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"

namespace qx::test {

uint32_t process_clock = 0;

namespace {

constexpr uint32_t kRequestLength = 72;

ScriptedSelection* scripted = nullptr;

uint32_t manual_clock() {
    return process_clock;
}

ResultCode scripted_row(Selection* selection, uint8_t* row) {
    ScriptedSelection* s = scripted;
    if (s == nullptr || s->next_step >= s->script.size()) return kEndOfData;
    // The step is used up before its code is looked at, so a slice end or a lock wait is returned
    // once and the next call goes on with the following step. The clock moves even when the step
    // returns a code.
    const ScriptStep& step = s->script[s->next_step++];
    process_clock += step.ticks;
    if (step.code != 0) return step.code;
    std::memset(row, 0x5A, static_cast<size_t>(step.length));
    selection->current_row_length = step.length;
    selection->rows++;
    return 0;
}

ResultCode scan_ended(VirtualTableScan*) {
    if (scripted != nullptr) scripted->closes++;
    return 0;
}

// The request stays at the start of the area; nodes go after it.
void keep_request(ServerProcess* process) {
    uint32_t length = load_le32(process_request(process) + statement_header::kLength);
    // Rounded up to a multiple of 8: a length of 72 stays 72, 73 would become 80.
    process->arena.used = kStatementAreaStart + ((length + 7u) & ~7u);
}

char state_letter(int16_t state) {
    static const char kLetters[] = "-COPGDRKEXL";
    return state >= 0 && state <= 10 ? kLetters[state] : '?';
}

}  // namespace

void ProcessTest::SetUp() {
    heap_baseline_ = heap_.live();
    process_clock = 1000;
    register_tick_source({manual_clock});
    ServerGlobal& g = server_global;
    g.process_serial = 0;
    g.run_length = 0;
    g.run_head = g.run_tail = nullptr;
    g.current_process = nullptr;
    g.flags = 0;
    g.table_lock_switch = 0;
    std::memcpy(g.instance_tag, kInstanceTag, kInstanceTagSize);
    g.time_slice = kDefaultTimeSlice;
    install_server_processes();
    install_server_admin();
    QueryServerServices services;
    services.return_virtual_row = scripted_row;
    register_query_server_services(services);
    scripted = &rows_;
}

void ProcessTest::TearDown() {
    // Processes are killed while the services they use are still registered, and the heap is
    // compared last, after the table is released.
    kill_every_process();
    EXPECT_EQ(server_global.processes_in_use, 0);
    release_process_table();
    ServerMemFreeService();
    uninstall_server_processes();
    uninstall_server_admin();
    unregister_tick_source();
    scripted = nullptr;
    EXPECT_EQ(heap_.live(), heap_baseline_) << "server heap not back at its baseline";
}

ServerProcess* make_request_process(uint8_t code, uint32_t connection) {
    ServerProcess* process = nullptr;
    EXPECT_EQ(create_server_process(&process, nullptr, connection), 0);
    uint8_t* request = process_request(process);
    store_le32(request + statement_header::kLength, kRequestLength);
    request[statement_header::kStatementCode] = code;
    keep_request(process);
    return process;
}

void give_selection(ServerProcess* process, ScriptedSelection* rows) {
    rows->top.kind = kSelVirtualScan;
    rows->top.virtual_scan = &rows->scan;
    rows->scan.state = rows;
    rows->scan.terminate = scan_ended;
    rows->set.selection = &rows->top;
    rows->query.table_set = &rows->set;
    process->query = &rows->query;
}

void start_request(ServerProcess* process, int16_t state) {
    keep_request(process);
    process->state = state;
    process->flags |= kProcClientWaits;
    load_queue_entry(process);
}

std::string run_queue() {
    std::string trace;
    // The bound ends the loop if a process keeps queueing itself again; the overlong trace then
    // fails the test's comparison.
    for (int guard = 0; guard < 1000; ++guard) {
        ServerProcess* process = get_process_queue_entry();
        if (process == nullptr) break;
        // Noted before the step, because do_process changes the state and a kill step ends the
        // process.
        trace += state_letter(process->state);
        do_process(process);
    }
    return trace;
}

ServerProcess* run_queue_step() {
    ServerProcess* process = get_process_queue_entry();
    if (process != nullptr) do_process(process);
    return process;
}

void kill_every_process() {
    ServerGlobal& g = server_global;
    for (int32_t i = 0; i < g.process_capacity; ++i) {
        ServerProcess* process = g.process_table[i];
        if (process == nullptr) continue;
        // Called directly instead of through the queue, so processes that wait unqueued are killed
        // too. State and flag are set as kill_cursors leaves them.
        process->state = kStateKillProcess;
        process->flags &= static_cast<uint8_t>(~kProcClientWaits);
        do_process(process);
    }
}

}  // namespace qx::test
