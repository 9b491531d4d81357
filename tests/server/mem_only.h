// The transports of a data server in a test: "mem" alone. The transport seam adds no
// external transport ("tcp", "ipc") and no "adm", so nothing listens on a port or
// publishes in the resource space; the caller's scoped object puts the seam back.
#pragma once

#include <cstdint>

#include "comms/setup/transport_set.h"

namespace qx::test {

inline void use_mem_only() {
    unregister_transport_set();
    register_transport_set(
        {[](char*) { return int32_t{0}; }, nullptr, [] { return int32_t{0}; }, nullptr});
}

}  // namespace qx::test
