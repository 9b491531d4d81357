/*
 * Forces one process back to idle by settling its pending state before the interpreter is aborted.
 * The state tests run in sequence, not as alternatives, because leaving one state can lead into
 * the next. The caller's interpreter context is set aside meanwhile and put back at the end.
 */
#include "dal/process/session_reset.h"

#include "common/base/result_code.h"
#include "comms/connections/net_api.h"
#include "dal/output/output_queue.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/services/client_services.h"
#include "server/core/idle_functions.h"

namespace qx {

int16_t cl_reset(DalProcess* p) {
    if (p == nullptr) return kOk;
    const InterpreterContext saved = current;
    current.process = p;
    if (p->state == kProcessWaiting) {
        const int32_t connection = current_connection_index();
        // A negative index means there is no connection to reset. The loop below also ends when
        // give_up_time returns 0, so the process may still be waiting when it is aborted.
        if (connection >= 0) NetReset(connection, prepare_idle_func(0));
        while (p->state == kProcessWaiting && give_up_time()) continue;
    }
    if (p->state == kProcessAnswerReady) process_result(1);
    if (p->state == kProcessSuspended && p->suspend_callback != nullptr) {
        while (p->state == kProcessSuspended) p->suspend_callback(p, p->suspend_argument, 1);
    }
    vm::abort_process();
    p->state = kProcessIdle;
    deselect_cursors();
    sync_abort_transactions();
    sync_service_deselect_later(0);
    cancel_communications();
    vm::drop_all_output();
    p->output_held = 0;
    current = saved;
    return kOk;
}

}  // namespace qx
