// The first databases of a new installation: the Master (database 1, folder
// "Master") and the model (database 2, folder "Model") with all their system tables,
// the rows that describe those tables, user 1 (login "system", user name "System")
// and the group "public" (created by "System"), the object-id counters, the
// collating sequences (bootstrap/system_sequences.h) and, in the Master, the rows of the model database, the root device, the
// model's partition and the default locations.
//
// Invariants:
// 1. Everything is made in the caller's current transaction: its rollback (or a crash
//    before its commit) leaves no file of either database, so the next cold start
//    makes both whole again.
// 2. An existing Master (its SysTables pair on its location) is never rewritten: the
//    call changes nothing. A file of either database that exists already fails the
//    call with the create error; no existing file is overwritten.
// 3. User 1 gets eleven random characters as its stored password; logins match no
//    password against a row of user 1 at all (datadic/ddl/users/logins.h), so the
//    built-in user enters only with the program's password of the run.
#pragma once

#include "common/base/result_code.h"

namespace qx::dd {

inline constexpr int32_t kSystemUser = 1;
inline constexpr int32_t kPublicGroup = 2;
inline constexpr int32_t kAbortTime = 1800;

// Declares the model's name and folder ("Model", registry kinds 0 and 1) and its
// data, index and blob locations on device 1, as the first databases place them. The
// restart declares them so before it recovers a first start that was killed.
Result32 declare_model_database();

// Makes both databases unless the Master exists; the Master's location (device 1,
// folder "Master") must be declared. master_path: the path of the root device.
Result32 dd_create_first_databases(const char* master_path);

}  // namespace qx::dd
