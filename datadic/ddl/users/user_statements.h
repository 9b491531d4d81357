// The statements of users and groups (StatementCodes 48 to 54), executed by the data
// server inside the dispatch of the statement, in its transaction: a statement that
// fails at its n-th item answers that item's code and leaves the rollback of the
// earlier ones to the transaction.
//
// Bodies (offsets from the body, after the 48-byte header; all checked to lie inside
// the image, names holding their NUL within 32 bytes, else -12823 with nothing done):
//   CREATE USER 48, ALTER USER 49: u32 database 0, i32 sender's id 4, u16 count 8,
//     84-byte items from 12: login name char[32] 0; change flags 32 (user name),
//     33 (password), 34 (abort time); user name char[32] 36; i32 abort time 68;
//     password char[12] 72, the plain text up to its first NUL.
//   DROP USER 50, CREATE GROUP 53, DROP GROUP 54: u32 database 0, i32 sender's id 4,
//     u16 count 8, names char[32] from 12.
//   ADD USER TO GROUP 51, REMOVE USER FROM GROUP 52: u32 database 0, group char[32] 4,
//     u16 count 36, names char[32] from 40.
//
// 1. The current user is the session's login in that database (its SysUsers row; a
//    level-1 session without one is user 1 with the session's user name). Its id is
//    the flag word of the rows it creates, whatever the body says; the user name of
//    a group it creates is its user name.
// 2. Rights: a level-1 session, or a user of kind "SA" in the Master and "DBA"
//    elsewhere, may do everything; any other user only ALTER its own login's
//    password (else -552 with -12071 in the Master, -12074 elsewhere). User 1 is
//    altered only by a level-1 session (-12302).
// 3. The password fields of the body are wiped once read, whatever the outcome.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

// CREATE USER (48) and ALTER USER (49).
Result32 dd_modify_user(uint8_t* body, size_t length, int kind);
// DROP USER (50), CREATE GROUP (53) and DROP GROUP (54).
Result32 dd_modify_group(uint8_t* body, size_t length, int kind);
// ADD USER TO GROUP (51) and REMOVE USER FROM GROUP (52).
Result32 dd_user_in_group(uint8_t* body, size_t length, int kind);

}  // namespace qx::dd
