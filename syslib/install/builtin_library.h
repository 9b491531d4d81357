// Wiring the built-in library's gateway services into the control layer:
// install_builtin_library registers BuiltinLibraryServices (the gateway's ping and
// the web port of a server name). qxds calls it with install_system_library; a
// program without the library keeps the point's defaults (no gateway, no web port).
#pragma once

namespace qx::syslib {

void install_builtin_library();

}  // namespace qx::syslib
