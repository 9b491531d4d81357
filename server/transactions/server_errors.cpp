/*
 * Turns registered error codes into an error cursor for the current process and sends it; the form
 * chooses between the three latest codes and the transaction manager's down reason.
 */
#include "server/transactions/server_errors.h"

#include "common/log/error_registry.h"
#include "server/answers/error_answers.h"
#include "server/core/server_global.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

ResultCode prev_result(int n) {
    return static_cast<ResultCode>(get_previous_error(n));
}

ResultCode server_error(int form, const char* name) {
    ServerProcess* process = server_global.current_process;
    if (process == nullptr) return kBadProcessState;
    if (form == kTransactionManagerForm) {
        // Bit 0 of rm_state set means the manager runs, so the code is 0 and rm_down_error() is
        // not asked.
        const ResultCode down = (rm_state & 1) != 0 ? 0 : rm_down_error();
        prepare_error_desc_answer(process, name, make_result(down), 0, 0);
    } else {
        prepare_error_desc_answer(process, name, make_result(prev_result(0)), make_result(prev_result(1)),
                                  make_result(prev_result(2)));
    }
    send_answer_to_client(process);
    return 0;
}

}  // namespace qx
