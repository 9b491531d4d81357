// GEN_Reset: the GEN state of a forked child.
//
// A publisher's child takes the service over: the queue becomes its own (new_q_pid),
// it makes its own wake-up pipe (republish_process), and only then does the
// ServiceRecord name it. Nothing else of the parent's is removed or freed (its pipe,
// its blocks, the messages waiting in the queue). Any other child drops what it
// inherited without end messages and without freeing blocks: they are the parent's.
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/gen/ipc_channels.h"
#include "comms/pool/block_pool.h"
#include "comms/queues/message_queues.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/wakeup/signal_pipe.h"

namespace qx {

using namespace gen;

int32_t GEN_Reset(int32_t index) {
    GenProcessState& g = gen_process;
    LogFormat(kLogDebug, "(%s),Reset Called!, my msg q: %d, my pid = %d\n", now_text(), g.my_msg_q,
              static_cast<int>(g.my_pid));
    if (g.my_engine_no != 0) {
        LogFormat(kLogError, "(%s),Reset Called for an engine!\n", now_text());
        return kInternalError;
    }
    if (get_my_pid() == g.my_pid) return 0;

    if (g.server > 0) {
        const int32_t services = g.server;
        g.server = 0;
        if (!init_environment(0)) {
            g.server = services;
            return kNoResources;
        }
        bool taken = new_q_pid(g.my_msg_q) != 0;
        if (taken) {
            republish_process();
            g.my_pid = get_my_pid();
        }
        const int32_t service_id =
            index >= 0 && index < kGenIndexes ? g.publish_rec[index].service_id : 0;
        bool named = taken && (service_id == 0 ||
                               set_service_info(service_id, nullptr, nullptr, kNoServiceType,
                                                g.my_pid, g.my_msg_q) != 0);
        // The reference of this call goes back either way: the services hold theirs.
        de_init_environment();
        g.server = services;
        if (!named) return kPublishFailed;
    } else {
        while (g.records != nullptr) drop_record(g.records, true);
        while (g.rec_queue != nullptr) delete_queued_rec(g.rec_queue);
        if (g.init_env_cnt > 0) {
            g.my_msg_q = -1;  // the parent's queue
            unpublish_process();
            detach_shmemman();
            deinit_shared_resources();
        }
        g.access_cnt = 0;
        g.init_env_cnt = 0;
        g.my_pid = get_my_pid();
    }
    LogFormat(kLogDebug, "(%s),Reset Parrent, my msg q: %d, my pid = %d\n", now_text(), g.my_msg_q,
              static_cast<int>(g.my_pid));
    return 0;
}

}  // namespace qx
