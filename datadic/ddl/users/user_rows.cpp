/*
 * Moves user and membership data between plain structs and the catalogue columns of a row held in
 * an accessor's buffer. The row functions bind that buffer anew on entry and then get or put
 * columns, so they leave the table itself untouched: the caller positions the accessor before a
 * read and calls new_row or update_row after a write. The fill functions clear the buffer and
 * build a whole row, while change_user_row and count_user_access rely on the current row already
 * being there.
 */
#include "datadic/ddl/users/user_rows.h"

#include <cstring>

#include "datadic/catalogue/catalogue.h"
#include "datadic/catalogue/catalogue_row.h"

namespace qx::dd {
namespace {

CatalogueRow bound(SystemTableAccessor* accessor, int table) {
    CatalogueRow row;
    bind_catalogue_row(&row, table, table_row_buffer(accessor));
    return row;
}

// Shared by new and changed rows, so a column added here is also rewritten by every ALTER USER.
void put_user_columns(CatalogueRow* r, const UserRow& row) {
    put_text(r, kUserNameColumn, row.user_name);
    put_bytes(r, kPasswordColumn, row.password, row.password_length);
    put_int(r, kAbortTimeColumn, row.abort_time);
}

}  // namespace

void read_user_row(SystemTableAccessor* users, UserRow* row) {
    CatalogueRow r = bound(users, kSysUsers);
    *row = UserRow{};
    row->id = get_int(&r, kUserIdColumn);
    get_text(&r, kLoginNameColumn, row->login_name, sizeof row->login_name);
    row->flag_word = get_int(&r, kFlagWordColumn);
    get_text(&r, kKindColumn, row->kind, sizeof row->kind);
    row->resource = get_int(&r, kResourceColumn) != 0;
    get_text(&r, kUserNameColumn, row->user_name, sizeof row->user_name);
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    get_bytes(&r, kPasswordColumn, &bytes, &length);
    // A length below kStoredFormSize is kept as it is and a longer one is cut to
    // kStoredFormLength, which bounds the copy into the fixed password array.
    row->password_length = length < kStoredFormSize ? length : kStoredFormLength;
    std::memcpy(row->password, bytes, row->password_length);
    row->abort_time = get_int(&r, kAbortTimeColumn);
    row->accesses = get_int(&r, kAccessesColumn);
}

void fill_user_row(SystemTableAccessor* users, const UserRow& row) {
    clear_row(users);
    CatalogueRow r = bound(users, kSysUsers);
    put_int(&r, kUserIdColumn, row.id);
    put_text(&r, kLoginNameColumn, row.login_name);
    put_int(&r, kFlagWordColumn, row.flag_word);
    put_stamp(&r, kCreatedColumn);
    put_text(&r, kKindColumn, row.kind);
    put_int(&r, kResourceColumn, row.resource ? 1 : 0);
    put_user_columns(&r, row);
    put_int(&r, kAccessesColumn, 0);
    put_null(&r, kLastAccessColumn);  // no access yet
    put_null(&r, kSpareColumn);
}

void change_user_row(SystemTableAccessor* users, const UserRow& row) {
    CatalogueRow r = bound(users, kSysUsers);
    put_user_columns(&r, row);
}

void count_user_access(SystemTableAccessor* users) {
    CatalogueRow r = bound(users, kSysUsers);
    put_stamp(&r, kLastAccessColumn);
    // The new count derives from the one in the buffer, so the row must have been read first; a
    // stored 4 becomes 5.
    put_int(&r, kAccessesColumn, get_int(&r, kAccessesColumn) + 1);
}

bool is_kind(const UserRow& row, const char* kind) {
    return std::strcmp(row.kind, kind) == 0;
}

int32_t effective_abort_time(const UserRow& row) {
    return row.abort_time != 0 ? row.abort_time : kDefaultAbortTime;
}

void fill_member_row(SystemTableAccessor* members, int32_t member, int32_t group) {
    clear_row(members);
    CatalogueRow r = bound(members, kSysMembers);
    put_int(&r, kMemberColumn, member);
    put_int(&r, kGroupColumn, group);
}

int32_t member_of_row(SystemTableAccessor* members) {
    CatalogueRow r = bound(members, kSysMembers);
    return get_int(&r, kMemberColumn);
}

int32_t group_of_row(SystemTableAccessor* members) {
    CatalogueRow r = bound(members, kSysMembers);
    return get_int(&r, kGroupColumn);
}

}  // namespace qx::dd
