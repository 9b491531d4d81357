// The host's lookup of a host name, the default of socket_resolve (socket_calls.point).
#pragma once

#include <netinet/in.h>

namespace qx {

// The first IPv4 address of the name: 0, or -1 with errno EHOSTUNREACH.
int host_resolve(const char* host, struct in_addr* address);

}  // namespace qx
