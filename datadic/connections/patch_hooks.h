// What the patches of the memory dictionary ask of the connections (their
// registration point, datadic/memory/patch/patch_connections.h): a connection's
// database, whether it is the data server's own, the login's level and format, and
// installing and closing databases. Entered with the first connection, taken out
// with the last.
#pragma once

namespace qx::dd {

void install_patch_hooks();
void uninstall_patch_hooks();

}  // namespace qx::dd
