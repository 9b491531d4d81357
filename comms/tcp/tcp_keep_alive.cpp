// Keep-alives: a server tells each silent client that it is still there.
//
// A server channel counts the checks (one per kTcpKeepAliveInterval ticks) since it
// last received a data or out-of-band header; the peer's keep-alives do not count as
// traffic. A keep-alive goes out on checks 2 to 10, every 10th up to the 120th, then
// every 60th (the count wraps at 256, and check 0 sends too). Client channels send
// none.
#include "comms/tcp/tcp_state.h"
#include "common/log/protocol_log.h"

namespace qx {

bool keep_alive_due(uint8_t count) {
    if (count == 0) return true;
    if (count >= 2 && count <= 10) return true;
    if (count > 10 && count <= 120) return count % 10 == 0;
    return count > 120 && count % 60 == 0;
}

void check_channels(uint32_t now) {
    if (now - tcp_state.last_check <= kTcpKeepAliveInterval) return;
    tcp_state.last_check = now;
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel == nullptr || channel->status != 0 || channel->client) continue;
        ++channel->idle_checks;
        if (channel->active_kind >= 0) {
            continue_send(channel);
            continue;
        }
        // A keep-alive cut short goes on at the next check, due or not.
        if (channel->keep_alive_progress == 0 && !keep_alive_due(channel->idle_checks)) continue;
        int32_t error = send_keep_alive(channel);
        if (error != 0) {
            LogFormat(kLogError, "%s: Connection killed by check_channels() errno = %d.\n",
                      GetNow(), error);
            error_state(channel, error);
        }
    }
}

}  // namespace qx
