/*
 * Pairs the client's installation and login with their undoing; a failed login leaves the client
 * installed, so close_client_session is still needed, with handle 0.
 */
#include "bench/support/client_session.h"

#include <string.h>

#include <cstdio>

#include "client/install/sql_client.h"
#include "dal/api/call_level_api.h"
#include "datadic/passwords/builtin_password.h"
#include "syslib/install/system_library.h"

namespace qx::bench {

int32_t open_client_session(const char* program, const char* server, const char* user,
                            const char* password, const char* options) {
    install_sql_client();
    syslib::install_system_library();
    char builtin[kBuiltinPasswordLength + 1] = {};
    int32_t h = 0;
    const bool no_builtin = password == nullptr && mpw(builtin, sizeof builtin) != 0;
    if (no_builtin ||
        _CLInit(&h, server, user, password != nullptr ? password : builtin, options) != 0) {
        std::fprintf(stderr, "%s: the session of %s did not log in\n", program, user);
        // Callers test only the handle, so whatever a failed login stored is dropped.
        h = 0;
    }
    // Unlike a plain memset, this wipe cannot be optimised away, and both outcomes reach it.
    explicit_bzero(builtin, sizeof builtin);
    return h;
}

void close_client_session(int32_t handle) {
    if (handle != 0) _CLEnd(handle);
    uninstall_sql_client();
}

}  // namespace qx::bench
