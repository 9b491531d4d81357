/*
 * Provides the table scans that the user, group and privilege code builds on. The find functions
 * leave the accessor on a locked row, so that a caller can update or delete it without searching
 * again. The deletions share delete_matching, which takes a test on the current row and removes
 * rows until none matches. Results travel two ways: the find functions return whether a row was
 * found and put the error in *code, while the others return the error itself.
 */
#include "datadic/ddl/users/user_steps.h"

#include <cstring>

#include "common/base/statement_codes.h"
#include "datadic/access/table_errors.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"
#include "datadic/connections/privilege_words.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx::dd {
namespace {

// SysPrivileges and SysColumnPrivs: the grantor and grantee columns.
constexpr int kPrivilegeGrantor = 3;
constexpr int kPrivilegeGrantee = 4;
constexpr int kColumnPrivilegeGrantor = 4;
constexpr int kColumnPrivilegeGrantee = 5;

// Either column is enough, so dropping a user also removes the privileges that user granted to
// others.
bool names_id(SystemTableAccessor* table, int table_number, int grantor, int grantee, int32_t id) {
    CatalogueRow row;
    bind_catalogue_row(&row, table_number, table_row_buffer(table));
    return get_int(&row, grantor) == id || get_int(&row, grantee) == id;
}

// Deletes the rows that match, the scan starting again from the first row after each
// deletion. The end of the table is success.
template <typename Match>
Result32 delete_matching(SystemTableAccessor* table, Match match) {
    // Each round deletes one row or returns, so the loop ends when no match is left. The match
    // reads the accessor's buffer and must therefore look at this same table.
    for (;;) {
        Result32 error = 0;
        int found = first_row(table, &error);
        while (found == 1 && !match()) found = next_row(table, &error);
        if (found != 1) return error;
        const Result32 deleted = delete_row(table);
        if (deleted != 0) return deleted;
    }
}

}  // namespace

bool find_user(SystemTableAccessor* users, const char* name, bool check, UserRow* row,
               Result32* code) {
    *code = 0;
    Result32 error = 0;
    for (int found = first_row(users, &error); found == 1; found = next_row(users, &error)) {
        // Every scanned row overwrites *row, so after a false result it may hold some other user
        // and must not be used.
        read_user_row(users, row);
        if (objname_cmp(row->login_name, name) != 0) continue;
        const Result32 locked = lock_row(users);
        if (locked != 0) {
            *code = locked;
            return false;
        }
        if (!check) return true;
        if (is_kind(*row, kKindGroup)) {
            *code = make_result(kUnknownUser);
        } else if (users->database == kMasterDatabaseId) {
            if (!is_kind(*row, kKindAdministrator)) *code = make_result(kCommandPrivilegeViolation, kSaRequired);
        } else if (!is_kind(*row, kKindDba)) {
            *code = make_result(kCommandPrivilegeViolation, kDbaRequired);
        }
        // True even when the check has set *code: the name exists but is a group or lacks the
        // rights. With check, callers have to test both the result and *code.
        return true;
    }
    *code = error != 0 ? error : (check ? make_result(kUnknownUser) : 0);
    return false;
}

bool find_user_by_id(SystemTableAccessor* users, int32_t id, UserRow* row, Result32* code) {
    *code = 0;
    // The id is the key here, so no scan is needed; a missing id returns false with *code as
    // find_row left it.
    if (find_row(users, 0, &id, code) != 1) return false;
    const Result32 locked = lock_row(users);
    if (locked != 0) {
        *code = locked;
        return false;
    }
    read_user_row(users, row);
    return true;
}

Result32 chk_member(SystemTableAccessor* members, int32_t member, int32_t group, int kind) {
    Result32 error = 0;
    bool exists = false;
    // Starts at the first row of the member and stops at the first row of another one, which
    // relies on the rows coming in member order.
    for (int found = find_row(members, 0, &member, &error); found == 1 && member_of_row(members) == member;
         found = next_row(members, &error)) {
        if (group_of_row(members) == group) {
            exists = true;
            break;
        }
    }
    // Tested before exists is trusted, because a failed read also ends the loop and would look
    // like a missing membership.
    if (error != 0) return make_result(kUnknownGroup, result_primary(error));
    if (kind == kStmtRemoveUserFromGroup) return exists ? delete_row(members) : 0;
    // ADD reports a membership that is already there; CREATE USER accepts it and writes nothing.
    if (exists) return kind == kStmtAddUserToGroup ? make_result(kAlreadyMember) : 0;
    fill_member_row(members, member, group);
    return new_row(members);
}

Result32 delete_privileges(SystemTableAccessor* privileges, int32_t id) {
    return delete_matching(privileges, [&] {
        return names_id(privileges, kSysPrivileges, kPrivilegeGrantor, kPrivilegeGrantee, id);
    });
}

Result32 delete_column_privs(SystemTableAccessor* column_privileges, int32_t id) {
    return delete_matching(column_privileges, [&] {
        return names_id(column_privileges, kSysColumnPrivs, kColumnPrivilegeGrantor,
                        kColumnPrivilegeGrantee, id);
    });
}

Result32 delete_object_privileges(SystemTableAccessor* table, int table_number, uint32_t word) {
    const char* type = object_type_text(dic::word_kind(word));
    const auto id = static_cast<int32_t>(dic::word_id(word));
    return delete_matching(table, [&] {
        CatalogueRow row;
        bind_catalogue_row(&row, table_number, table_row_buffer(table));
        char text[8] = {};
        get_text(&row, 1, text, sizeof text);
        // Id and type text must both match, as the id without its type does not identify an
        // object. Four characters take in the NUL of a three-letter type.
        return get_int(&row, 2) == id && std::strncmp(text, type, 4) == 0;
    });
}

Result32 delete_member_entry(SystemTableAccessor* members, int32_t id, bool by_member) {
    // One column is compared: for a dropped user the memberships held, for a dropped group the
    // members it had.
    return delete_matching(members, [&] {
        return (by_member ? member_of_row(members) : group_of_row(members)) == id;
    });
}

Result32 isam_result(int32_t table) {
    return isam_table_error(table);
}

}  // namespace qx::dd
