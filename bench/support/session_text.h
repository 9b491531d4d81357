// DAL text run in a session of the call-level API, for the benchmarks of the SQL client.
#pragma once

#include <cstdint>
#include <string>

namespace qx::bench {

// Sends the text and reads its items to the end; false on an error, whose details are
// printed on stderr after the program's name.
bool run_session_text(int32_t handle, const std::string& text, const char* program);

}  // namespace qx::bench
