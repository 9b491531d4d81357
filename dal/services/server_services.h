// What the DAL runtime asks of the data server and control layer that may share its
// process (a higher layer), reached through registration in the house shape.
//
// Defaults until registered: yield_to_server does nothing (no data server runs in
// this process); prepare_idle_func has no idle function for any protocol (null).
#pragma once

#include <cstdint>

namespace qx {

// Run while waiting on a connection; its result is the protocol layer's.
using IdleFunction = int (*)();

struct DalServerServices {
    // One service pass of the data server when it is open in this process.
    void (*yield_to_server)() = nullptr;
    // The idle function to use while waiting on a connection of the protocol.
    IdleFunction (*prepare_idle_func)(int32_t protocol) = nullptr;
};

// Register (copied; a null member keeps its default); unregister restores the defaults.
void register_dal_server_services(const DalServerServices& services);
void unregister_dal_server_services();

}  // namespace qx

namespace qx::vm {

void yield_to_server();
IdleFunction prepare_idle_func(int32_t protocol);

}  // namespace qx::vm
