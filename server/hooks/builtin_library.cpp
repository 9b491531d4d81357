/*
 * Keeps one process-wide table of the built-in library's services, which starts with stand-by
 * functions so that callers can call its members without a null check.
 */
#include "server/hooks/builtin_library.h"

namespace qx {
namespace {

int no_gateway(int, const char*, int, const char*) {
    return 1;
}
int no_port(const char*, char*, int32_t* port) {
    if (port != nullptr) *port = 0;
    return 0;
}

constexpr BuiltinLibraryServices kDefaults = {no_gateway, no_port};
BuiltinLibraryServices current = kDefaults;

}  // namespace

void register_builtin_library(const BuiltinLibraryServices& s) {
    // A null member selects the default, even over a function registered earlier.
    current.ping_gateway = s.ping_gateway != nullptr ? s.ping_gateway : kDefaults.ping_gateway;
    current.GetHTTPPort = s.GetHTTPPort != nullptr ? s.GetHTTPPort : kDefaults.GetHTTPPort;
}

void unregister_builtin_library() {
    current = kDefaults;
}

const BuiltinLibraryServices& builtin_library() {
    return current;
}

}  // namespace qx
