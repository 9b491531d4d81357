/*
 * Matches a login against the Master's SysUsers, and a session's user against one database's
 * SysUsers. Both paths test stored forms through row_matches and hand the identity back through
 * set_user. ds_access_database takes the level from the session block, so that word must be set
 * before the call. Once init_table succeeds, each function runs to a single exit_table at its end,
 * which is why failures inside set a result instead of returning. The built-in password's form is
 * the one thing kept between calls.
 */
#include "datadic/ddl/users/logins.h"

#include <string.h>

#include <cstring>

#include "common/base/byte_order.h"
#include "common/text/option_strings.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/passwords/builtin_password.h"

namespace qx::dd {
namespace {

namespace sb = session_block;

constexpr int kShared = 3;
constexpr int kExclusive = 5;

constexpr Result32 kGroupRefused = make_result(kUnknownLogin, kAccessGroupRow);
constexpr Result32 kPasswordRefused = make_result(kBadPassword, kOpenDatabasesFull);
constexpr Result32 kNoUserRefused = make_result(kUnknownLogin, kAccessNoUserRow);

constexpr char kSystemUserName[] = "System";
constexpr char kBuiltinLogin[] = "system";

// A null form counts as length 0, and the bound keeps the read within kStoredFormSize bytes when
// no NUL is found.
size_t form_length(const char* form) {
    return form != nullptr ? strnlen(form, kStoredFormSize) : 0;
}

// Invariant 1: the built-in password's stored form. Login names that name the
// built-in user differ only in case, and so share one salt: the form is made once a
// run, so that a login hashes only the password it was given.
bool is_builtin_password(const char* stored_form) {
    static char builtin_form[kStoredFormSize] = "";
    // An empty first byte means the form has not been made yet. A failure below leaves it empty,
    // so the next call tries again.
    if (builtin_form[0] == '\0') {
        char text[kBuiltinPasswordLength + 1];
        if (mpw(text, sizeof text) != 0) return false;
        // _lookup replaces the password in the buffer with its stored form, so the buffer must
        // hold at least kStoredFormSize bytes for the copy that follows.
        const bool made = _lookup(text, sizeof text, kBuiltinLogin) == 0;
        if (made) std::memcpy(builtin_form, text, kStoredFormSize);
        // Wiped before the result is tested, so a failed _lookup leaves no password on the stack
        // either. A plain memset of a dying local could be optimised away.
        explicit_bzero(text, sizeof text);
        if (!made) return false;
    }
    return stored_forms_equal(builtin_form, kStoredFormLength, stored_form, form_length(stored_form));
}

// Invariant 1 for a row.
bool row_matches(const UserRow& row, const char* stored_form) {
    return !is_kind(row, kKindGroup) && row.id != kSystemUserId &&
           stored_forms_equal(row.password, row.password_length, stored_form, form_length(stored_form));
}

// A null user is accepted, for callers that want no record filled in.
void set_user(UserRecord* user, int32_t id, const char* name, int32_t abort_time) {
    if (user == nullptr) return;
    user->id = id;
    objname_cpy(user->name, name);
    user->abort_time = abort_time != 0 ? abort_time : kDefaultAbortTime;
}

// The resource flag of a group the user belongs to; the SysMembers read error with
// -12549 high.
Result32 group_resource(int32_t database, SystemTableAccessor* users, int32_t user_id, bool* resource) {
    *resource = false;
    Result32 error = 0;
    SystemTableAccessor* members = init_table(database, kSysMembers, kShared, &error);
    if (members == nullptr) return error;
    // The scan stops at the first row of another user, so it relies on a user's rows being
    // adjacent in the order read.
    for (int found = find_row(members, 0, &user_id, &error);
         found == 1 && member_of_row(members) == user_id; found = next_row(members, &error)) {
        UserRow group;
        Result32 read = 0;
        // A group id without a SysUsers row leaves read at 0 and is passed over; a read error ends
        // the scan. The lookup uses the caller's accessor and so moves its current row.
        if (find_user_by_id(users, group_of_row(members), &group, &read) && group.resource) {
            *resource = true;
            break;
        }
        if (read != 0) {
            error = read;
            break;
        }
    }
    exit_table(members);
    return error;
}

}  // namespace

Result32 ds_get_high_priv(const char* login_name, const char* stored_form, UserRecord* user,
                          int16_t* level, bool local) {
    *level = kLevelNone;
    // The level 0 outcome is filled in first, so an error return or a scan without a match has
    // nothing to undo.
    set_user(user, 0, login_name, kDefaultAbortTime);
    // A name that ds_confirm accepts never reaches the table scan: with a wrong password or a
    // connection that is not local, it returns 0 at level 0.
    if (ds_confirm(login_name)) {
        if (local && is_builtin_password(stored_form)) {
            *level = kLevelAdministrator;
            set_user(user, kSystemUserId, kSystemUserName, kDefaultAbortTime);
        }
        return 0;
    }
    Result32 error = 0;
    SystemTableAccessor* users = init_table(kMasterDatabaseId, kSysUsers, kShared, &error);
    if (users == nullptr) return error;
    UserRow row;
    for (int found = first_row(users, &error); found == 1; found = next_row(users, &error)) {
        read_user_row(users, &row);
        // A row with the right name but another stored form does not end the scan, so a later row
        // of the same login can still match.
        if (objname_cmp(row.login_name, login_name) != 0 || !row_matches(row, stored_form)) continue;
        *level = is_kind(row, kKindAdministrator) ? kLevelAdministrator : kLevelMasterUser;
        set_user(user, row.id, row.user_name, row.abort_time);
        break;
    }
    exit_table(users);
    return error;
}

Result32 ds_access_database(int32_t database, char* login_name, const char* stored_form,
                            const ConnectionSessionBlock* session, UserRecord* user,
                            uint32_t* privileges) {
    *privileges = 0;
    const auto level = static_cast<int16_t>(load_le16(session->bytes + sb::kPrivilege));
    Result32 error = 0;
    SystemTableAccessor* users = init_table(database, kSysUsers, kExclusive, &error);
    if (users == nullptr) return error;
    UserRow row;
    const bool found = find_user(users, login_name, false, &row, &error);
    Result32 result = error;
    int32_t row_id = 0;
    if (result == 0 && found) {
        // Done before the checks, so a refused user's login_name is rewritten too.
        objname_cpy(login_name, row.login_name);
        // Tested ahead of the level, so a group's name is refused even to an administrator.
        if (is_kind(row, kKindGroup)) {
            result = kGroupRefused;
        } else if (level != kLevelAdministrator &&
                   (row.id == kSystemUserId || !row_matches(row, stored_form))) {
            result = kPasswordRefused;
        } else {
            set_user(user, row.id, row.user_name, row.abort_time);
            row_id = row.id;
            if (level == kLevelAdministrator) {
                *privileges = kAllPrivileges;
            } else {
                bool resource = row.resource || is_kind(row, kKindDba);
                // SysMembers is read only when the row itself does not settle the matter: a row of
                // kind "DBA" gets both privileges without it.
                if (!resource) result = group_resource(database, users, row.id, &resource);
                if (is_kind(row, kKindDba)) *privileges |= kDbaPrivilege;
                if (resource) *privileges |= kResourcePrivilege;
            }
        }
    } else if (result == 0) {
        if (level != kLevelAdministrator) {
            result = kNoUserRefused;
        } else {
            *privileges = kAllPrivileges;
            // The zero fill supplies the NUL when the session's name takes up all kObjectNameMax
            // bytes.
            char name[kObjectNameSize] = {};
            std::memcpy(name, session->bytes + sb::kUserName, kObjectNameMax);
            set_user(user, kSystemUserId, name,
                     static_cast<int32_t>(load_le32(session->bytes + sb::kAbortTime)));
            row_id = kSystemUserId;
        }
    }
    if (result == 0 && user != nullptr) {
        // The row of the access (user 1's for an administrator without a row of its own).
        UserRow counted;
        // Looked up again because group_resource may have left this accessor on a group's row, and
        // count_user_access is given no row, just the accessor. A row missing here fails the
        // access, so an administrator without a row depends on user 1's row being there.
        if (!find_user_by_id(users, row_id, &counted, &result)) {
            if (result == 0) result = isam_error(kSysUsersError);
        } else if (!is_table_ro(users)) {
            // With a read-only table this is skipped and result stays 0: the access succeeds
            // uncounted.
            count_user_access(users);
            result = update_row(users);
        }
    }
    exit_table(users);
    return result;
}

}  // namespace qx::dd
