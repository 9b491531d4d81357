// A port of the given IPv4 address that a port-0 bind got a moment ago, claimed (as by
// claim_free_port) among test processes running side by side for the next 32 calls;
// -1 when none.
#pragma once

namespace qx::test {

int free_port(const char* address = "127.0.0.1");
// True when a listener could bind the port on every address now.
bool port_is_free(int port);
// Claims the port for this test process among test processes running side by side (a
// lock held until the descriptor is closed) when it is free now; the descriptor, or -1
// when another test holds it or it is in use.
int claim_free_port(int port);

}  // namespace qx::test
