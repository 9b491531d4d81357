// Error codes of table access. A failure on system table n (1..35) carries the ISAM
// code in the low half and -12551 + n in the high half; a user table's failure is the
// ISAM code alone. The codes -12550 .. -12521 have catalogue texts (tables 1..30).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

// -12551 + n for a system table number n, else 0.
ResultCode system_table_code(int32_t table);
// The code with the table's secondary code.
Result32 table_error(int32_t table, ResultCode code);
// The code with the secondary code of the table when it is a system table of the
// database (numbers above 19 outside the Master are user tables).
Result32 database_table_error(int32_t database, int32_t table, ResultCode code);
// table_error of the last ISAM error.
Result32 isam_table_error(int32_t table);
// The last ISAM error with the given secondary code.
Result32 isam_error(ResultCode secondary);
// The last ISAM error code.
ResultCode isam_code();

}  // namespace qx::dd
