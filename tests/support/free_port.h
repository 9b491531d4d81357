// A port of the given IPv4 address that a port-0 bind got a moment ago; -1 when none.
#pragma once

namespace qx::test {

int free_port(const char* address = "127.0.0.1");

}  // namespace qx::test
