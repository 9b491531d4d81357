// Opening and closing the data server (the order is listed in server_life.h).
#include <cstring>

#include "common/hooks/absent_services.h"
#include "common/hooks/settings_access.h"
#include "datadic/cache/table_cache.h"
#include "server/background/background_processes.h"
#include "server/connections/server_com.h"
#include "server/core/core_registrations.h"
#include "server/core/idle_functions.h"
#include "server/core/server_components.h"
#include "server/core/server_formats.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/core/server_settings.h"
#include "server/core/service_pass.h"
#include "server/core/service_routines.h"
#include "server/dispatch/slot_waits.h"
#include "server/dispatch/statement_dispatch.h"
#include "server/plans/process_traces.h"
#include "server/processes/process_install.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/startup/server_environment.h"
#include "server/statements/statement_queue.h"
#include "trans/archive/log_archiver.h"
#include "trans/cache/page_cache.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_manager.h"
#include "trans/logical/logical_log.h"
#include "trans/manager/transaction_manager.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"

namespace qx {

// The one record of the server's state. The open flag and the row-locking flag share its `flags`
// byte, so each is set and cleared by mask.
ServerGlobal server_global{};

namespace {

// The background processes that carry the transaction system's long work: in place
// before the components start.
void install_transaction_parts() {
    install_background_processes();
}

void uninstall_transaction_parts() {
    uninstall_background_processes();
}

// Undoes the components and everything before them.
void unwind_components() {
    // Shared by the failure paths of Open_Server and by Close_Server. It must run before
    // release_memory, because drop_service_routines returns its records to the server heap. After
    // a failed call_init the log signal has not been set yet, and clearing it changes nothing.
    call_exit();
    tm_set_log_signal(nullptr);
    uninstall_transaction_parts();
    drop_service_routines();
    drop_idle_functions();
    unregister_open_server_points();
}

void release_memory() {
    // The free-later list is threaded through blocks of the server heap, so it is emptied while
    // that heap still exists. Otherwise its head would outlast the heap, and the first pass of the
    // next server would follow it into released memory.
    ServerMemFreeService();
    exit_formats();
    ServerMemDeInit();
}

void start_settings_and_queues() {
    ServerGlobal& g = server_global;
    uint32_t slice = kDefaultTimeSlice;
    get_server_env(&slice, &g.table_lock_switch);
    // get_server_env does not bound the slice, so it is done here: with limits of 5 and 10000 ms,
    // a setting of 0.001 seconds becomes 5 and one of 20 seconds becomes 10000.
    g.time_slice = slice < kMinTimeSlice ? kMinTimeSlice : slice > kMaxTimeSlice ? kMaxTimeSlice : slice;
    set_row_locking(1);
    g.process_serial = 0;
    init_statement_queue();
    reset_slot_waiters();
    g.checkpoint_request = kCheckpointMarkerIdle;
    std::memcpy(g.instance_tag, kInstanceTag, kInstanceTagSize);
}

}  // namespace

bool Check_Server() {
    return (server_global.flags & kServerIsOpen) != 0;
}

Result32 Open_Server(int64_t size, void* block) {
    if (Check_Server()) return 0;
    ServerGlobal& g = server_global;
    // Wipes whatever an earlier server left, flags and counters included. The service report is
    // reset after it because it copies busy_ticks: an old mark of 500 against a new count of 20
    // would give a negative difference, reported as 0.
    g = ServerGlobal{};
    reset_service_report();
    const Result32 named = read_setting_text(kItemServerName, g.server_name, sizeof g.server_name);
    if (named != 0) return make_result(kServerNameNotFound, result_primary(named));
    read_my_brand();
    g.login_banner[0] = '\0';

    ResultCode code = ServerMemInit(size, block);
    // ServerMemInit has already left the heap when it fails, so there is nothing to release here.
    if (code != kOk) return make_result(code);
    code = init_formats();
    if (code != kOk) {
        release_memory();
        return make_result(code);
    }
    install_server_processes();
    Result32 result = InitServerCom();
    if (result != 0) {
        release_memory();
        return result;
    }
    register_open_server_points();
    install_transaction_parts();
    result = call_init();
    if (result != 0) {
        unwind_components();
        DeinitServerCom();
        release_memory();
        return result;
    }
    tm_set_log_signal(logical_transaction_info);
    start_settings_and_queues();
    code = LogicalLogInit();
    if (code == kOk) {
        code = static_cast<ResultCode>(restart_runtime_server());
        // unwind_components does not cover the logical log, so it is closed here, and only when
        // its own start had succeeded.
        if (code != kOk) LogicalLogDeInit();
    }
    if (code != kOk) {
        unwind_components();
        DeinitServerCom();
        release_memory();
        return make_result(code);
    }
    // Started after the last step that can fail, so no failure path above has to stop it.
    dd::start_isam_cache();  // Close_Server's exit_isam_cache takes it back
    // Set last: until now Check_Server says no, so yield_to_server runs no pass on a half-open
    // server and Close_Server returns at once.
    g.flags |= kServerIsOpen;
    return 0;
}

void Close_Server() {
    if (!Check_Server()) return;
    ServerGlobal& g = server_global;
    // The connections go first, then Finish_Work runs what is still queued, while the logical log,
    // the caches and the transaction manager are all still up to serve it.
    DropAllConnections();
    Finish_Work();
    LogicalLogDeInit();
    dd::exit_isam_cache();
    rm_shutdown(0);
    unwind_components();
    DeinitServerCom();
    drop_slot_waiters();
    release_process_table();
    // The capacity and the count are cleared with the pointer, so they do not describe a table
    // that is gone.
    g.process_table = nullptr;
    g.process_capacity = 0;
    g.processes_in_use = 0;
    release_memory();
    // Cleared only at the end, so Check_Server still reports an open server during the whole
    // closing.
    g.flags &= static_cast<uint8_t>(~kServerIsOpen);
}

void Finish_Work() {
    // An entry of one queue may add work to the other, so a single sweep is not enough: with one
    // statement that queues one process, the first round counts 2 and the second counts 0 and
    // returns. Failed entries are shown and counted like the others, and do not stop the loop.
    for (;;) {
        int done = 0;
        while (StatementEntry* entry = get_statement_queue_entry()) {
            ++done;
            const Result32 result = process_statement_queue_entry(entry);
            if (result != 0) show_process(entry->process, 1, 0, "");
        }
        while (ServerProcess* process = get_process_queue_entry()) {
            ++done;
            const Result32 result = do_process(process);
            if (result != 0) show_process(process, 0, 0, "");
        }
        if (done == 0) return;
    }
}

}  // namespace qx
