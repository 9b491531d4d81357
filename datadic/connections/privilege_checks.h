// The privilege checks a client asks of an open database: any access to an object,
// the session user's privileges on it, the command privileges and DESCRIBE
// PRIVILEGES. Privileges are not served yet: every check fails closed.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"
#include "values/row_layout.h"

namespace qx::dd {

// Whether the session user may use the object at all, and the privilege bits held on
// it. Now: no access, no bits.
void dd_any_access(const OpenDatabaseEntry* entry, uint32_t object_word, int* any_access,
                   uint32_t* privileges);
// 0 when the session user holds the privileges asked for in *privileges (the column
// 0 for the object). Now: kObjectPrivilegeViolation.
ResultCode dd_check_access(const OpenDatabaseEntry* entry, uint32_t object_word, int16_t column_id,
                           uint32_t* privileges);
// The four bytes of the command privileges. Now: all zero.
void dd_command_privileges(const OpenDatabaseEntry* entry, uint8_t privileges[4]);
// The result columns and the page of DESCRIBE PRIVILEGES (the caller's). Now: none,
// kDatabaseNotOpen.
ResultCode dd_describe_privileges(const OpenDatabaseEntry* entry, int32_t* column_count,
                                  ColumnDescriptor** descriptors, uint8_t** page,
                                  uint32_t object_word);

}  // namespace qx::dd
