// The transports a process adds are the set-up's own: "tcp" (items 231 and 233) and
// "ipc" from init_protocols, "adm" from start_admin and add_adm_protocol. The generic
// layer calls those directly. A test of the generic or Net layer may put a set of its
// own in their place (fake modules, or "tcp" alone) through this table, the way the
// socket layer's host calls are replaced; nothing in the product registers one, and a
// null member keeps the set-up's own behaviour.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"

namespace qx {

struct TransportSetServices {
    // Adds the external modules in place of "tcp" and "ipc": 0 or the failure.
    int32_t (*add_external)(char* name) = nullptr;
    // Removes a module of either kind in place of exit_protocol's own work; its result
    // is exit_protocol's.
    int32_t (*remove)(ProtocolModule* module) = nullptr;
    // 1 when an "adm" module is added, in place of the program kind's rule.
    int32_t (*start_admin)() = nullptr;
    // Fills the "adm" module in place of the GEN adapters.
    void (*fill_adm)(ProtocolModule* module) = nullptr;
};

// Copied.
void register_transport_set(const TransportSetServices& services);
// Back to the set-up's own transports.
void unregister_transport_set();
// The registered table (members null where the set-up's own serve).
const TransportSetServices& transport_set();

}  // namespace qx
