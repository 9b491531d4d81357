// SysUsers and SysMembers rows as the statements of users and groups read and write
// them, by their catalogue columns (RowLayout places them: the login name at 8, the
// flag word at 40, the kind at 54, the resource flag at 58, the user name at 62, the
// stored password at 96 with its length at 94, the abort time at 108, the access
// count at 112, the last access at 118).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text/object_names.h"
#include "datadic/access/accessor.h"
#include "datadic/passwords/stored_form.h"

namespace qx::dd {

// UserKind texts.
inline constexpr char kKindAdministrator[] = "SA";
inline constexpr char kKindDba[] = "DBA";
inline constexpr char kKindUser[] = "Usr";
inline constexpr char kKindGroup[] = "Grp";

inline constexpr int32_t kSystemUserId = 1;
inline constexpr int32_t kPublicGroupId = 2;
inline constexpr int32_t kDefaultAbortTime = 1800;

// SysUsers columns.
enum UserColumn : int {
    kUserIdColumn = 1, kLoginNameColumn = 2, kFlagWordColumn = 3, kCreatedColumn = 4,
    kKindColumn = 5, kResourceColumn = 6, kUserNameColumn = 7, kPasswordColumn = 8,
    kAbortTimeColumn = 9, kAccessesColumn = 10, kLastAccessColumn = 11, kSpareColumn = 12,
};
// SysMembers columns.
inline constexpr int kMemberColumn = 1;
inline constexpr int kGroupColumn = 2;

struct UserRow {
    int32_t id = 0;
    char login_name[kObjectNameSize] = {};
    int32_t flag_word = 0;
    char kind[4] = {};
    bool resource = false;
    char user_name[kObjectNameSize] = {};
    char password[kStoredFormSize] = {};  // the stored form as stored
    size_t password_length = 0;           // its stored length (0..11)
    int32_t abort_time = 0;               // 0: 1800
    int32_t accesses = 0;
};

// The row in the accessor's buffer.
void read_user_row(SystemTableAccessor* users, UserRow* row);
// A new row in the accessor's buffer: every column written (created now, the access
// count 0, no last access).
void fill_user_row(SystemTableAccessor* users, const UserRow& row);
// Rewrites the columns a statement changes (user name, password, abort time) in the
// buffer, which holds the row.
void change_user_row(SystemTableAccessor* users, const UserRow& row);
// Last access now and one access more, in the buffer.
void count_user_access(SystemTableAccessor* users);

bool is_kind(const UserRow& row, const char* kind);
// The abort time a session takes from a row (0 gives 1800).
int32_t effective_abort_time(const UserRow& row);

// The SysMembers row {member, 0, group} in the accessor's buffer, and its fields.
void fill_member_row(SystemTableAccessor* members, int32_t member, int32_t group);
int32_t member_of_row(SystemTableAccessor* members);
int32_t group_of_row(SystemTableAccessor* members);

}  // namespace qx::dd
