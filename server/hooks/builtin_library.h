// Registration point of the built-in library's services that the control layer uses:
// the administration gateway's ping and the web port of a server name. The built-in
// library installs them (install_builtin_library on its side); until then the gateway
// never answers and no web port is configured.
#pragma once

#include <cstdint>

namespace qx {

struct BuiltinLibraryServices {
    // 0 when the gateway answers within the tries, else non-zero. Default: 1 at once.
    int (*ping_gateway)(int tries, const char* protocol, int zero, const char* brand) = nullptr;
    // Non-zero with the port when a web port is configured for the name. Default: 0.
    int (*GetHTTPPort)(const char* name, char* buffer, int32_t* port) = nullptr;
};

// Registers (copied; null members keep their defaults); unregister restores them.
void register_builtin_library(const BuiltinLibraryServices& services);
void unregister_builtin_library();

// The registered services with every member set.
const BuiltinLibraryServices& builtin_library();

}  // namespace qx
