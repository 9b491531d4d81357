// The fan-out: when this process serves kChannelsPerProcess TCP connections and one
// more arrives, it forks; the child takes the listener over, the parent serves out
// its connections and ends after the last.
#include <unistd.h>

#include "common/base/result_code.h"
#include "comms/gen/gen_protocol.h"
#include "kuv/bridge/bridge.h"

namespace qx::kuv {

int32_t fork_me() {
    pid_t child = ::fork();
    if (child < 0) return -1;
    // The child drops the GEN channels and the queue it inherited; the parent's stay.
    if (GEN_Reset(kGenIndexKuv) != 0) return kNoResources;
    if (child > 0) {
        i_am_published = 0;
        return 1;
    }
    i_am_published = 1;
    // The inherited records' channels are the parent's: only our memory goes.
    while (records != nullptr) {
        BridgeRecord* record = records;
        records = record->next;
        forget_record(record);
    }
    while (drop_list != nullptr) {
        BridgeRecord* record = drop_list;
        drop_list = record->next;
        forget_record(record);
    }
    relay_counts = RelayCounts{};
    return 0;
}

}  // namespace qx::kuv
