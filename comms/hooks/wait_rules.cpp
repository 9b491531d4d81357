/*
 * Tells which protocols wait by polling the process's wait, and supplies that poll as an idle
 * function.
 */
#include "comms/hooks/wait_rules.h"

#include "common/process/ticks_and_wait.h"
#include "comms/protocol/protocol_names.h"

namespace qx {

bool waits_outside(int32_t number) {
    return number == kProtocolTcp || number == kProtocolPpc || number == kProtocolIpc ||
           number == kProtocolAdm;
}

int poll_process_wait() {
    go_to_sleep(0);
    return 0;
}

}  // namespace qx
