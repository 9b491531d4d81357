// What the statements of users, groups and privileges share: the checked names of a
// body, and the statement's database, tables and current user (the README's
// invariants 1, 2 and 6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "common/base/result_code.h"
#include "common/base/session_block.h"
#include "common/text/object_names.h"
#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/connection_records.h"
#include "datadic/ddl/request_record.h"
#include "datadic/ddl/users/user_rows.h"

namespace qx::dd {

// A name of the body: inside it with its NUL within its 32 bytes; a name that names
// a user or group (not a user name) is not empty either.
bool good_name(const uint8_t* body, size_t at, size_t length, bool may_be_empty = false);
// `count` records of `size` bytes from `first` inside the body, each with its names
// (and user names, which may be empty).
bool good_records(const uint8_t* body, size_t length, size_t first, size_t count, size_t size,
                  std::initializer_list<size_t> names, std::initializer_list<size_t> user_names = {});
inline const char* name_at(const uint8_t* body, size_t at) {
    return reinterpret_cast<const char*>(body + at);
}

// The statement's database, tables and current user.
struct UserStatement {
    DictionaryRequest* request = nullptr;
    OpenDatabaseEntry* entry = nullptr;
    int32_t database = 0;
    SystemTableAccessor* users = nullptr;
    SystemTableAccessor* members = nullptr;
    SystemTableAccessor* privileges = nullptr;
    SystemTableAccessor* column_privileges = nullptr;
    int16_t level = 0;
    char session_login[kObjectNameSize] = {};
    bool privileged = false;
    int32_t current_id = 0;
    char current_name[kObjectNameSize] = {};

    UserStatement() = default;
    UserStatement(const UserStatement&) = delete;
    UserStatement& operator=(const UserStatement&) = delete;
    ~UserStatement() {
        exit_table(column_privileges);
        exit_table(privileges);
        exit_table(members);
        exit_table(users);
    }
    uint8_t* session() const { return request->session->bytes; }
    bool master() const { return database == kMasterDatabaseId; }
    // -552 with -12071 in the Master, -12074 elsewhere.
    Result32 refused() const {
        return make_result(kCommandPrivilegeViolation, master() ? kSaRequired : kDbaRequired);
    }
    bool own_login(const UserRow& row) const { return objname_cmp(row.login_name, session_login) == 0; }
};

// The request, the database of the body (i32 at 0) resolved on the request's
// connection, SysUsers and SysMembers (and SysPrivileges, SysColumnPrivs) opened, the
// current user found: a level-1 session, or a user of kind "SA" in the Master and
// "DBA" elsewhere, is privileged; another user continues not privileged; any other
// failure is the result.
Result32 begin_user_statement(UserStatement* s, const uint8_t* body, bool with_privileges);

}  // namespace qx::dd
