/*
 * Runs the statements that create, alter and drop users and groups and that change group
 * membership. Each entry point checks the body's length and records, refuses the databases where
 * the statement is not allowed, opens a UserStatement and then handles the items in order,
 * stopping at the first error. An item is looked up with find_user, which leaves its row current
 * and locked in the users accessor; the alter and drop steps work on that row. Users and groups
 * share SysUsers and are told apart by the kind column, so a name can belong to only one of them.
 */
#include "datadic/ddl/users/user_statements.h"

#include <string.h>

#include <cstring>
#include <initializer_list>

#include "common/base/byte_order.h"
#include "common/base/session_block.h"
#include "common/base/statement_codes.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/dictionary_lookups.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/object_ids.h"
#include "datadic/ddl/users/logins.h"
#include "datadic/ddl/users/user_rows.h"
#include "datadic/ddl/users/statement_context.h"
#include "datadic/ddl/users/user_steps.h"
#include "datadic/memory/dictionary_orders.h"

namespace qx::dd {
namespace {

namespace sb = session_block;

constexpr size_t kName = kObjectNameSize;

// Bodies.
constexpr size_t kDatabase = 0;
constexpr size_t kCount = 8;
constexpr size_t kItems = 12;
// Item i starts at 12 + 84 * i and its last field, the password, fills bytes 72 to 83. The
// password of the second item is therefore at 12 + 84 + 72 = 168.
constexpr size_t kItemSize = 84;
constexpr size_t kItemLogin = 0;
constexpr size_t kItemChangesName = 32;
constexpr size_t kItemChangesPassword = 33;
constexpr size_t kItemChangesAbort = 34;
constexpr size_t kItemUserName = 36;
constexpr size_t kItemAbortTime = 68;
constexpr size_t kItemPassword = 72;
constexpr size_t kItemPasswordSize = 12;
constexpr size_t kGroupName = 4;
constexpr size_t kMemberCount = 36;
constexpr size_t kMembers = 40;

// The stored form of an item's password (invariant 3: the field is wiped).
void stored_form_of(uint8_t* item, const char* login, char* form) {
    // The field may use all 12 bytes without a NUL; the zeroed tail behind it ends the text and
    // gives _lookup room to work in. The form must have space for kStoredFormSize bytes.
    char text[kItemPasswordSize + kStoredFormSize] = {};
    std::memcpy(text, item + kItemPassword, kItemPasswordSize);
    _lookup(text, sizeof text, login);
    std::memcpy(form, text, kStoredFormSize);
    explicit_bzero(text, sizeof text);
    explicit_bzero(item + kItemPassword, kItemPasswordSize);
}

// Needs a count already checked against the body length, because it writes at offsets computed
// from it.
void wipe_passwords(uint8_t* body, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        explicit_bzero(body + kItems + i * kItemSize + kItemPassword, kItemPasswordSize);
    }
}

// Invariant 1: a new user row of the item, a member of "public".
Result32 create_user(UserStatement* s, uint8_t* item, const char* login) {
    UserRow row;
    Result32 code = dd_new_ID(entry_dictionary(s->entry), kUserCounter, &row.id);
    if (code != 0) return code;
    objname_cpy(row.login_name, login);
    objname_cpy(row.user_name, name_at(item, kItemUserName));
    // The login passed here is the one just put into the row, and alter_user passes the row's
    // login as well, so both use the spelling that is stored.
    stored_form_of(item, login, row.password);
    row.password_length = kStoredFormLength;
    // The change flags are not looked at for a new user: user name, password and abort time are
    // all taken from the item.
    row.abort_time = static_cast<int32_t>(load_le32(item + kItemAbortTime));
    row.flag_word = s->current_id;
    // Copies four bytes, which "DBA" and "Usr" fill exactly with their NUL. kKindAdministrator is
    // only three bytes long and could not be copied this way.
    std::memcpy(row.kind, s->master() ? kKindDba : kKindUser, sizeof row.kind);
    fill_user_row(s->users, row);
    code = new_row(s->users);
    // kStmtCreateUser makes an existing membership a success instead of an error.
    if (code == 0) code = chk_member(s->members, row.id, kPublicGroupId, kStmtCreateUser);
    return code;
}

// Invariant 2 and the changes the item asks for.
Result32 alter_user(UserStatement* s, uint8_t* item, UserRow* row) {
    if (row->id == kSystemUserId && s->level != kLevelAdministrator) return make_result(kSystemUserReadOnly);
    const bool name = item[kItemChangesName] != 0;
    const bool password = item[kItemChangesPassword] != 0;
    const bool abort = item[kItemChangesAbort] != 0;
    const bool own = s->own_login(*row);
    // Without privileges the login must be the caller's own and neither the user name nor the
    // abort time may change. An own item asking only for a new password passes; one that also sets
    // the abort time is refused as a whole.
    if (!s->privileged && (!own || name || abort)) return s->refused();
    if (password) {
        // The name comes from the row and not from the item, since find_user ignores case and the
        // item may spell the login differently.
        stored_form_of(item, row->login_name, row->password);
        row->password_length = kStoredFormLength;
    }
    if (name) objname_cpy(row->user_name, name_at(item, kItemUserName));
    if (abort) row->abort_time = static_cast<int32_t>(load_le32(item + kItemAbortTime));
    // Works on the buffer find_user left behind; nothing may move the users accessor between that
    // lookup and update_row.
    change_user_row(s->users, *row);
    const Result32 code = update_row(s->users);
    if (code != 0 || !s->master() || !own) return code;
    // The session follows an ALTER of its own login in the Master.
    if (name) {
        // Clearing the whole field first keeps the tail of a longer old name from remaining after
        // a shorter new one.
        std::memset(s->session() + sb::kUserName, 0, sb::kNameSize);
        objname_cpy(reinterpret_cast<char*>(s->session() + sb::kUserName), row->user_name);
    }
    // The session gets the effective time while the row keeps what was given: a 0 stays 0 in the
    // row and becomes 1800 here.
    if (abort) store_le32(s->session() + sb::kAbortTime, static_cast<uint32_t>(effective_abort_time(*row)));
    return 0;
}

Result32 modify_user_item(UserStatement* s, uint8_t* item, int kind) {
    char login[kName];
    objname_cpy(login, name_at(item, kItemLogin));
    // Creation is refused before the lookup. ALTER cannot be decided yet, because an unprivileged
    // user may still change the password of the own login, so alter_user decides once the row is
    // known.
    if (kind == kStmtCreateUser && !s->privileged) return s->refused();
    UserRow row;
    Result32 code = 0;
    const bool found = find_user(s->users, login, false, &row, &code);
    if (code != 0) return code;
    if (!found) return kind == kStmtCreateUser ? create_user(s, item, login) : make_result(kUnknownUser);
    // CREATE USER reports the name as taken by a group, whereas ALTER USER treats a group as if no
    // such user existed.
    if (is_kind(row, kKindGroup)) return make_result(kind == kStmtCreateUser ? kGroupExists : kUnknownUser);
    if (kind == kStmtCreateUser) return make_result(kUserExists);
    return alter_user(s, item, &row);
}

// Whether the dictionary has an object the user created.
bool owns_objects(const UserStatement* s, int32_t id) {
    // Looks through the objects of the memory dictionary by their creator field. Without a
    // dictionary the answer is false, and empty slots of the order are skipped.
    const MemoryDictionary* d = entry_dictionary(s->entry);
    if (d == nullptr) return false;
    const DicAddress* objects = id_order(d);
    for (uint16_t i = 0; i < dic_count(d); ++i) {
        if (objects[i] != 0 && static_cast<int32_t>(dic_field32(d, objects[i], dic::kObjCreator)) == id) {
            return true;
        }
    }
    return false;
}

// The row read by find_user, and what names its id.
Result32 drop_user_or_group(UserStatement* s, const UserRow& row, bool group) {
    // Deletes the row find_user left current, so this has to come before any other use of the
    // users accessor. The rows naming the id follow, and the first failure ends the sequence.
    Result32 code = delete_row(s->users);
    if (code == 0) code = delete_privileges(s->privileges, row.id);
    if (code == 0) code = delete_column_privs(s->column_privileges, row.id);
    // A user is removed from the member column, a group from the group column.
    if (code == 0) code = delete_member_entry(s->members, row.id, !group);
    return code;
}

Result32 create_group(UserStatement* s, const char* name) {
    UserRow row;
    Result32 code = dd_new_ID(entry_dictionary(s->entry), kUserCounter, &row.id);
    if (code != 0) return code;
    objname_cpy(row.login_name, name);
    // A group has no user name of its own, so the column holds that of its creator. The password
    // stays empty with length 0.
    objname_cpy(row.user_name, s->current_name);
    row.flag_word = s->current_id;
    std::memcpy(row.kind, kKindGroup, sizeof row.kind);
    fill_user_row(s->users, row);
    return new_row(s->users);
}

Result32 modify_group_item(UserStatement* s, const char* name, int kind) {
    if (!s->privileged) return s->refused();
    UserRow row;
    Result32 code = 0;
    const bool found = find_user(s->users, name, false, &row, &code);
    if (code != 0) return code;
    // False for a missing name as well as for a user, which lets the DROP GROUP branch test both
    // cases at once.
    const bool group = found && is_kind(row, kKindGroup);
    switch (kind) {
        case kStmtCreateGroup:
            if (found) return make_result(group ? kGroupExists : kUserExists);
            return create_group(s, name);
        case kStmtDropUser:
            if (!found || group) return make_result(kUnknownUser);
            if (row.id == kSystemUserId || s->own_login(row)) return make_result(kRemoveSelfOrSystem);
            // Checked before anything is deleted, as objects would otherwise name a creator that
            // no longer exists.
            if (owns_objects(s, row.id)) return make_result(kUserOwnsObjects);
            return drop_user_or_group(s, row, false);
        default:  // DROP GROUP
            if (!group) return make_result(kUnknownGroup);
            if (row.id == kPublicGroupId) return make_result(kCannotDropPublic);
            return drop_user_or_group(s, row, true);
    }
}

}  // namespace

Result32 dd_modify_user(uint8_t* body, size_t length, int kind) {
    if (length < kItems) return make_result(kQueryStructureBad);
    const size_t count = load_le16(body + kCount);
    if (!good_records(body, length, kItems, count, kItemSize, {kItemLogin}, {kItemUserName})) {
        return make_result(kQueryStructureBad);
    }
    Result32 code = 0;
    if (static_cast<int32_t>(load_le32(body + kDatabase)) == kModelDatabaseId) {
        code = make_result(kUserInModelDatabase);
    } else {
        UserStatement s;
        code = begin_user_statement(&s, body, false);
        for (size_t i = 0; code == 0 && i < count; ++i) {
            code = modify_user_item(&s, body + kItems + i * kItemSize, kind);
        }
    }
    // Covers what the items did not wipe themselves: those after a failed one, those of a refused
    // statement and those whose password flag was not set.
    wipe_passwords(body, count);
    return code;
}

Result32 dd_modify_group(uint8_t* body, size_t length, int kind) {
    if (length < kItems) return make_result(kQueryStructureBad);
    const size_t count = load_le16(body + kCount);
    if (!good_records(body, length, kItems, count, kName, {0})) return make_result(kQueryStructureBad);
    if (kind == kStmtCreateGroup && static_cast<int32_t>(load_le32(body + kDatabase)) == kMasterDatabaseId) {
        return make_result(kGroupInMasterDatabase);
    }
    UserStatement s;
    // The flag is true for the two drops, the statements that go on to delete from the privilege
    // tables.
    Result32 code = begin_user_statement(&s, body, kind != kStmtCreateGroup);
    for (size_t i = 0; code == 0 && i < count; ++i) {
        code = modify_group_item(&s, name_at(body, kItems + i * kName), kind);
    }
    return code;
}

Result32 dd_user_in_group(uint8_t* body, size_t length, int kind) {
    if (length < kMembers || !good_name(body, kGroupName, length)) return make_result(kQueryStructureBad);
    const size_t count = load_le16(body + kMemberCount);
    if (!good_records(body, length, kMembers, count, kName, {0})) return make_result(kQueryStructureBad);
    if (static_cast<int32_t>(load_le32(body + kDatabase)) == kMasterDatabaseId) {
        return make_result(kGroupInMasterDatabase);
    }
    UserStatement s;
    Result32 code = begin_user_statement(&s, body, false);
    if (code != 0) return code;
    if (!s.privileged) return s.refused();
    // The group is copied out of the buffer because the member lookups below move the same
    // accessor.
    UserRow group;
    const bool found = find_user(s.users, name_at(body, kGroupName), false, &group, &code);
    if (code != 0) return code;
    if (!found || !is_kind(group, kKindGroup)) return make_result(kUnknownGroup);
    for (size_t i = 0; code == 0 && i < count; ++i) {
        UserRow member;
        // An unknown member name leaves code at 0 and is skipped without an error. A read or lock
        // failure sets code, and the loop condition then ends the loop after this continue.
        if (!find_user(s.users, name_at(body, kMembers + i * kName), false, &member, &code)) continue;
        // Members handled before this one have already been written when the statement is refused
        // here.
        if (is_kind(member, kKindDba) || is_kind(member, kKindGroup)) return make_result(kOperationNotAllowed);
        code = chk_member(s.members, member.id, group.id, kind);
    }
    return code;
}

}  // namespace qx::dd
