// Logins and database access: the privilege level a login gets from the Master's
// SysUsers, and the check of a user who opens a database.
//
// 1. A stored form matches only an equal stored form of 11 characters
//    (stored_forms_equal); groups and rows of user id 1 never match, whatever is
//    given: the built-in user enters only with this run's password (mpw), and only
//    over a connection of this process.
// 2. A login the Master does not know, or whose password is wrong, succeeds at level
//    0 with user id 0 and the login name as given for user name: it then passes no
//    check of the system user (ds_confirm) and gets no user's number.
// 3. Nothing here keeps or logs a password text; stored forms are compared, never
//    shown.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/base/session_block.h"
#include "common/text/object_names.h"
#include "datadic/connections/privilege_words.h"

namespace qx::dd {

// Privilege levels of a session.
inline constexpr int16_t kLevelNone = 0;
inline constexpr int16_t kLevelAdministrator = 1;
inline constexpr int16_t kLevelMasterUser = 2;

// A user as a login or a database knows it.
struct UserRecord {
    int32_t id = 0;
    char name[kObjectNameSize] = {};
    int32_t abort_time = 0;
};

// The level and user of a login: "system" with this run's password over a connection
// of this process (local) is level 1, user 1, "System", 1800; else the first Master
// user row of that login name (case ignored) whose stored form matches gives level 1
// for kind "SA" and 2 otherwise, with its id, user name and abort time (0: 1800);
// anything else level 0 (invariant 2). 0, or a SysUsers read error other than the end
// with -12550 high (or the failure to open it).
Result32 ds_get_high_priv(const char* login_name, const char* stored_form, UserRecord* user,
                          int16_t* level, bool local);

// The access of a session to a database: its SysUsers row of the login name (case
// ignored; the name takes the row's spelling, login_name holds 32 bytes). A group:
// -922 with -3 high; a user below level 1 whose stored form does not match, or a row
// of user id 1: -12100 with -2 high; no row: level 1 passes as user 1 with the
// session's user name and abort time, anything else -922 with -30 high. *privileges:
// all for level 1, else the DBA and resource bytes of kind "DBA", the resource byte
// of a user or of one of its groups with the resource flag. With `user` the row's
// last access becomes now and its access count rises by 1 (unless the table is read
// only). 0 or the code; table failures carry their table's code high.
Result32 ds_access_database(int32_t database, char* login_name, const char* stored_form,
                            const ConnectionSessionBlock* session, UserRecord* user,
                            uint32_t* privileges);

}  // namespace qx::dd
