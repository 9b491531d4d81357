/*
 * Puts the halt, shut-down and crash of the server behind one privilege test. Each action calls
 * sa_command first and hands a refusal back unchanged, before anything else has happened. Delays
 * come in seconds, are capped at kMaxHaltDelay and are passed on in milliseconds.
 */
#include "server/admin/server_words.h"

#include "common/base/byte_order.h"
#include "common/base/session_block.h"
#include "comms/connections/server_signalling.h"
#include "query/process/server_process.h"
#include "server/connections/connection_info.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

Result32 sa_command(ServerProcess* process) {
    ConnectionSessionBlock* session = nullptr;
    const Result32 error = ComInfo(static_cast<int32_t>(process->connection), &session, nullptr);
    if (error != 0) return error;
    if (session == nullptr) return make_result(kCommandPrivilegeViolation, kSaRequired);
    // Read as a signed 16-bit value; a level other than 1, higher or lower, is refused.
    const auto level = static_cast<int16_t>(load_le16(session->bytes + session_block::kPrivilege));
    return level == 1 ? 0 : make_result(kCommandPrivilegeViolation, kSaRequired);
}

Result32 halt_server(ServerProcess* process, int32_t delay, const char* text) {
    const Result32 allowed = sa_command(process);
    if (allowed != 0) return allowed;
    if (delay > kMaxHaltDelay) delay = kMaxHaltDelay;
    if (text != nullptr) inform_all_connections(static_cast<int32_t>(process->connection), text);
    if (delay < 0) {
        rm_delayed_halt(0);
    } else {
        // A delay of 0 becomes 1 because rm_delayed_halt(0) is the cancelling call. The cap keeps
        // the product within 32 bits: 172800 * 1000 = 172,800,000.
        rm_delayed_halt(delay == 0 ? 1 : static_cast<uint32_t>(delay) * 1000u);
    }
    return 0;
}

Result32 shutdown_trnmgr(ServerProcess* process, int32_t delay) {
    const Result32 allowed = sa_command(process);
    if (allowed != 0) return allowed;
    if (delay > kMaxHaltDelay) delay = kMaxHaltDelay;
    // Unlike in halt_server, a negative delay counts as 0 here.
    return make_result(rm_shutdown(delay <= 0 ? 0 : static_cast<uint32_t>(delay) * 1000u));
}

Result32 crash_trnmgr(ServerProcess* process) {
    const Result32 allowed = sa_command(process);
    if (allowed != 0) return allowed;
    rm_crash(kTmDown);
    return 0;
}

}  // namespace qx
