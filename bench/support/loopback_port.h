// A free TCP port of 127.0.0.1 for the servers a benchmark starts.
#pragma once

namespace qx::bench {

// A port that a port-0 bind on 127.0.0.1 got a moment ago; 0 when none.
int free_loopback_port();

}  // namespace qx::bench
