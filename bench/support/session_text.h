// DAL text run in a session of the call-level API, for the benchmarks of the SQL client.
#pragma once

#include <cstdint>
#include <string>

namespace qx::bench {

// Sends the text and reads its items to the end; false on an error, whose details are
// printed on stderr after the program's name. With `items` the count of items read,
// with `last` the last one as text (empty when NULL).
bool run_session_text(int32_t handle, const std::string& text, const char* program, int64_t* items = nullptr,
                      std::string* last = nullptr);

}  // namespace qx::bench
