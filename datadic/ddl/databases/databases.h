// Databases: CREATE, DROP, MOUNT and UNMOUNT DATABASE, and whether a database is open.
//
// 1. The four operations take the session of the current dictionary request; a
//    session of level 0 is refused (-552) before anything changes, and so are bad
//    names and location paths (-12292) and locations given by a session below level 1
//    (-552 with -12071).
// 2. Rows change inside a server transaction of the current process
//    (begin_server_trans, end_server_trans): committed on success, rolled back on any
//    failure.
// 3. Names, locations, devices, folders and containers a failed CREATE or MOUNT made
//    are taken back after the rollback; what existed before is never touched.
// 4. Files of a dropped database are deleted only after the commit; a failed
//    deletion then is logged and the drop stays done.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx::dd {

// Steps of CREATE DATABASE a test may make fail (0: none).
enum CreateStep : int {
    kStepNone = 0, kStepRegistry, kStepLocations, kStepSysDatabases, kStepSysPartitions,
    kStepDataFolder, kStepIndexFolder, kStepBlobFolder, kStepTableCopy, kStepUser, kStepDates,
    kStepCheckpoint,
};
// The step fails with the code; for kStepTableCopy at its n-th copy (1-based).
void set_create_failure(CreateStep step, Result32 code, int nth = 1);

// 1 to 31 characters, no "/" and no NUL, not "." or "..".
bool good_database_name(const char* name);
// Absolute, without ".." components, at most 1023 bytes.
bool good_location_path(const char* path);

// -12038 when the database (by id, or by name without one) has an entry in the open
// databases of any dictionary connection.
Result32 x_use_database(const int32_t* database, const char* name);

Result32 dd_create_database(const char* name, const char* data_path, const char* index_path,
                            const char* blob_path);
Result32 dd_drop_database(const char* name);
Result32 dd_mount_database(const char* name, const char* data_path, const char* index_path,
                           const char* blob_path);
Result32 dd_unmount_database(const char* name);

// Steps, also used by the restart and the backup.
Result32 mount_database(int32_t database, const char* name, int32_t user_id, const char* user_name,
                        bool create);
Result32 unmount_database(const char* name, int32_t* database);
Result32 insert_user(int32_t database, const char* login_name, const char* user_name,
                     const char* stored_form);
Result32 update_object_dates(int32_t database);
Result32 do_set_bup_pending(int32_t database);

}  // namespace qx::dd
