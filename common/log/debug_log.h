// Debug log: a large buffer in front of the protocol log for bulk tracing.
//
// While it lives the log file is held open and messages collect in a 300000-byte
// buffer, written as one block and flushed once more than 199999 bytes wait. It is
// taken from the server heap, else from the system heap, and freed to the same.
#pragma once

#include <cstddef>

namespace qx {

inline constexpr size_t kDebugLogSize = 300000;
inline constexpr size_t kDebugLogFlushAbove = 199999;
inline constexpr size_t kDebugWorkspaceSize = 100000;

// Sets the logging level to 4 and creates the debug log if needed.
void init_debug_log();
// As init_debug_log; the write position in the buffer, or null when the debug log
// cannot be created. At least kDebugLogSize - kDebugLogFlushAbove bytes may be
// written there.
char* get_debug_log_buffer();
// The caller wrote count bytes at the write position (clamped to the room).
void set_debug_log_buffer(size_t count);
// The 100000-byte workspace (creating the debug log if needed), or null.
char* get_debug_workspace();
// Flushes, closes the file and frees the debug log.
void exit_debug_log();

}  // namespace qx
