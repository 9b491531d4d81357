// The work list pass of NetService and the small queries of the Net* API.
#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/net_internal.h"
#include "comms/generic/gen_api.h"
#include "comms/tcp/tcp_api.h"
#include "common/base/result_code.h"

namespace qx {

int32_t NetService() {
    int32_t handled = GenService();
    // Only the connections queued when the pass began: one that is queued again
    // (a re-listen that failed) waits for the next pass instead of spinning here.
    int32_t pending = net_work_count();
    while (pending-- > 0) {
        int32_t index = net_take_work();
        if (index == 0) break;
        ConnectionControl* c = net_connection(index);
        if (c == nullptr) continue;
        ++handled;
        switch (c->state) {
            case kNetFailed:
                c->state = kNetFinished;
                if (c->callback != nullptr) {
                    c->callback(index, c->user_data, c->status, c->buffer, c->length);
                }
                break;
            case kNetRelisten:
                c->state = kNetListening;
                c->status = 0;
                if (GenListen(index, c->listen_external, generic_complete) != 0) {
                    c = net_connection(index);
                    if (c != nullptr) {
                        c->state = kNetRelisten;
                        net_do_work_later(index);
                    }
                }
                break;
            case kNetKilled: {
                // A synchronous NetOpen takes its own outcome.
                if (c->sync_open) break;
                NetCallback callback = c->callback;
                void* user_data = c->user_data;
                Result32 status = c->status;
                GenKill(index);
                net_free_connection(index);
                if (callback != nullptr) callback(index, user_data, status, nullptr, 0);
                break;
            }
            default:
                break;
        }
    }
    return handled;
}

int32_t NetServiceBeforeWait() {
    TCP_WaitFollows(true);
    const int32_t handled = NetService();
    TCP_WaitFollows(false);  // in case no TCP pass ran
    return handled;
}

int32_t NetServiceAt(uint32_t now, bool wait_follows) {
    TCP_PassTicks(true, now);
    TCP_WaitFollows(wait_follows);
    const int32_t handled = NetService();
    TCP_PassTicks(false, 0);  // in case no TCP pass ran
    TCP_WaitFollows(false);
    return handled;
}

const char* NetProtocol(int32_t index) {
    return net_connection(index) != nullptr ? GenProtocol(index) : nullptr;
}

int32_t NetExternal(int32_t index) {
    return net_connection(index) != nullptr ? GenExternal(index) : 1;
}

}  // namespace qx
