// A session of the SQL client (the call-level API) for the benchmarks of the whole
// client: the client and the system library installed, the login made, and both
// undone at the end.
#pragma once

#include <cstdint>

namespace qx::bench {

// Installs the SQL client and the system library, then logs the user in to the server
// with _CLInit and the options; a null password is the built-in one of "system" (wiped
// after use). The session's handle, or 0 with a message naming the program on stderr.
int32_t open_client_session(const char* program, const char* server, const char* user = "system",
                            const char* password = nullptr, const char* options = "");
// Ends the session (none when 0) and uninstalls the SQL client.
void close_client_session(int32_t handle);

}  // namespace qx::bench
