// The system variables the SQL client reads and writes in the running session
// (SystemPointers of dal/process/dal_process.h): integers, flags and texts read from
// their literals, the login's values written in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {
struct DalProcess;
struct Literal;
}

namespace qx::client {

// The integer value of a literal slot; false when it is missing or NULL.
bool system_integer(Literal* const* slot, int32_t* value);
// The text of a character literal slot (cut to size - 1); false when missing or NULL.
bool system_text(Literal* const* slot, char* buffer, size_t size);
// $connid, $logintime (8 bytes) and $user (at most 31 characters), marked not NULL.
void set_login_values(DalProcess* process, uint32_t connection_id, const uint8_t* login_time,
                      const char* user);
// $rowsaffected.
void set_rows_affected(DalProcess* process, uint32_t rows);

}  // namespace qx::client
