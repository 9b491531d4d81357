/*
 * Finds a class hook by name, asking the cursor hooks first and then the socket hooks.
 */
#include "syslib/cursors/cursor_natives.h"

#include "client/cursors/cursor_class.h"
#include "syslib/sockets/socket_class.h"

namespace qx::syslib {

SystemHook system_hook(const char* name) {
    if (SystemHook hook = client::cursor_hook(name)) return hook;
    return socket_hook(name);
}

}  // namespace qx::syslib
