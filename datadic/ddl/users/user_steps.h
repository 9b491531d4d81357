// The steps the statements of users and groups share: finding a user by login name,
// memberships, and deleting what names a dropped user or group.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/access/accessor.h"
#include "datadic/ddl/users/user_rows.h"

namespace qx::dd {

// Scans SysUsers for the row of the login name (case ignored), locks it and reads it
// into *row. Returns whether it was found. *code: without check 0, or a read error
// with -12550 high; with check also -12032 for a group or a name not found, and
// -552 with -12071 (Master: the row is not "SA") or -12074 (elsewhere: not "DBA")
// for a user without the rights, the row then found and read.
bool find_user(SystemTableAccessor* users, const char* name, bool check, UserRow* row,
               Result32* code);
// The user row of an id (keyed read, locked). Whether it was found; *code a read error.
bool find_user_by_id(SystemTableAccessor* users, int32_t id, UserRow* row, Result32* code);

// The membership of member in group by kind: 48 (CREATE USER) and 51 (ADD) insert
// {member, 0, group}, ADD answering -12028 when it exists; 52 (REMOVE) locks and
// deletes it (nothing when it does not exist). A read failure is -12031 with the ISAM
// code high; a write failure the SysMembers error.
Result32 chk_member(SystemTableAccessor* members, int32_t member, int32_t group, int kind);
// Deletes every SysPrivileges row naming the id as grantee or grantor.
Result32 delete_privileges(SystemTableAccessor* privileges, int32_t id);
// Deletes every SysColumnPrivs row naming the id as grantee or grantor.
Result32 delete_column_privs(SystemTableAccessor* column_privileges, int32_t id);
// Deletes every row of SysPrivileges or SysColumnPrivs (table_number) that names the
// object (type text and id).
Result32 delete_object_privileges(SystemTableAccessor* table, int table_number, uint32_t word);
// Deletes every SysMembers row with the id as member (by_member) or as group.
Result32 delete_member_entry(SystemTableAccessor* members, int32_t id, bool by_member);
// The last ISAM error with the system table's code high.
Result32 isam_result(int32_t table);

}  // namespace qx::dd
