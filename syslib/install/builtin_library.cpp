#include "syslib/install/builtin_library.h"

#include "common/text/object_names.h"
#include "common/text/strings.h"
#include "server/hooks/builtin_library.h"
#include "syslib/webgateway/gateway_ping.h"
#include "syslib/webgateway/http_port.h"

namespace qx::syslib {

namespace {

constexpr size_t kServiceBuffer = 41;  // a service name: 40 characters and the NUL

// The control layer names no server: the gateway's own published name is meant.
int ping_for_control(int seconds, const char* protocol, int, const char* brand) {
    return ping_gateway(seconds, protocol, nullptr, brand);
}

// The control layer's name stays as it is: the port's text goes over a copy. Its
// buffer holds a service name (the control layer's is 256 bytes).
int port_for_control(const char* name, char* buffer, int32_t* port) {
    char copy[kObjectNameSize];
    max_strcpy(sizeof copy, copy, name != nullptr ? name : "");
    return GetHTTPPort(copy, sizeof copy, buffer, kServiceBuffer, port);
}

}  // namespace

void install_builtin_library() {
    BuiltinLibraryServices services;
    services.ping_gateway = ping_for_control;
    services.GetHTTPPort = port_for_control;
    register_builtin_library(services);
}

}  // namespace qx::syslib
