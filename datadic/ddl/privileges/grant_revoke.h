// GRANT (55) and REVOKE (56) from the dispatch of dictionary statements.
//
// Body: i32 database at 0, i32 sender's user id at 4 (not read: the grantor is the
// current user), i16 grant-option flag at 8, i16 level at 10 (0 command, 1 object
// privileges), PrivilegeWord at 12, ObjectWord at 16, i16 column count at 20, the
// reference of the i16 column numbers at 24, u16 grantee count at 28, grantee names of
// 32 bytes from 32.
//
// 1. The body is read through the checked statement reader: counts outside the image,
//    a level other than 0 or 1, more than 255 columns or a bad reference: -12823 and
//    nothing is written.
// 2. The grantor of every row written is the current user's id in the database.
// 3. A caller that is not privileged (level 1, or "SA" in the Master and "DBA"
//    elsewhere) grants no command privileges and revokes none (-552 with -12074, the
//    Master -12071); it grants object privileges only on what it created or holds the
//    grant option for, and revokes only rows it granted.
// 4. The object of an object privilege must exist when its kind is one the
//    dictionary holds; the rights a kind takes: tables and views SELECT, INSERT,
//    UPDATE, DELETE; domains REFERENCES; variables SELECT, UPDATE; procedures EXECUTE.
// 5. The statement stops at the first failing grantee; the rollback of the statement's
//    transaction undoes the rows of the earlier ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

Result32 dd_grant_revoke(uint8_t* body, size_t length, int kind);

}  // namespace qx::dd
