// SysPrivileges and SysColumnPrivs rows by their catalogue columns: the object (type
// text and id), grantor, grantee, column, and the privilege and grant-option flags as
// a PrivilegeWord.
#pragma once

#include <cstdint>

#include "datadic/access/accessor.h"

namespace qx::dd {

// Which table a row belongs to.
enum class PrivilegeTable { Object, Column };

struct PrivilegeRow {
    uint32_t object = 0;   // ObjectWord (kind from the type text)
    int16_t column = 0;    // SysColumnPrivs only
    int32_t grantor = 0;
    int32_t grantee = 0;
    uint32_t bits = 0;     // privileges and grant options
};

// The row in the accessor's buffer.
void read_privilege_row(SystemTableAccessor* table, PrivilegeTable kind, PrivilegeRow* row);
// A whole row into the accessor's buffer (flags the table does not hold are dropped).
void fill_privilege_row(SystemTableAccessor* table, PrivilegeTable kind, const PrivilegeRow& row);

// The four tables a user's rights come from, opened together.
struct PrivilegeTables {
    SystemTableAccessor* users = nullptr;
    SystemTableAccessor* members = nullptr;
    SystemTableAccessor* privileges = nullptr;
    SystemTableAccessor* column_privileges = nullptr;
};

// Opens the four with the lock mode; 0 or the failure (nothing kept open).
Result32 open_privilege_tables(int32_t database, int lock_mode, PrivilegeTables* tables);
void close_privilege_tables(PrivilegeTables* tables);

}  // namespace qx::dd
