// ADD, ALTER and REMOVE USER, groups and their members (codes 48-54). The user entries
// carry passwords: every buffer holding one is wiped before it is freed, and no
// password reaches an error item.
#include <cstdio>
#include <cstring>
#include <string.h>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/statement_names.h"
#include "dal/process/session_result.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/connection_records.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

// Adds, alters and removes users and groups, and changes group membership. The statements parse
// into a list of UserEntry values, check for administrator rights once the text has been read, and
// then send one record. ADD and ALTER USER send full entries with creator, password and abort
// time, while the others send names alone. Lists that may hold passwords are kept in UserList,
// whose destructor wipes them on every return path. Rights are judged by a different privilege
// byte in the Master database than in other databases.
constexpr uint8_t kAddUserCode = 48;
constexpr uint8_t kAlterUserCode = 49;
constexpr uint8_t kRemoveUserCode = 50;
constexpr uint8_t kAddToGroupCode = 51;
constexpr uint8_t kCreateGroupCode = 53;
constexpr uint8_t kDropGroupCode = 54;
// Offsets for user entries and plain name lists. The member records below start with the group
// name at the same offset 52 instead, so the two layouts must not be mixed.
constexpr size_t kUserId = 52;     // u32
constexpr size_t kCount = 56;      // u16
constexpr size_t kEntries = 60;
constexpr size_t kEntrySize = 84;
constexpr size_t kGroupName = 52;     // char[32]
constexpr size_t kMemberCount = 84;   // u16
constexpr size_t kMembers = 88;

// User entry.
constexpr size_t kEntryName = 0;
// Three flag bytes say which details the statement gave, so that ALTER can leave the others as
// they are.
constexpr size_t kCreatorGiven = 32;
constexpr size_t kPasswordGiven = 33;
constexpr size_t kAbortGiven = 34;
constexpr size_t kEntryCreator = 36;
constexpr size_t kEntryAbortTime = 68;
constexpr size_t kEntryPassword = 72;
constexpr size_t kMaxPassword = 8;
constexpr uint32_t kDefaultAbortTime = 1800;
constexpr int32_t kSystemUserId = 1;
// Room reserved in the entry lists before parsing starts, so that up to 64 entries are stored
// without moving the vector's buffer.
constexpr size_t kEntryRoom = 64;

// A parsed user in memory; put_entry turns it into the 84-byte wire form. Everything starts at
// zero, so unused names and passwords read as empty strings.
struct UserEntry {
    char name[kObjectNameSize] = {};
    bool creator_given = false;
    bool password_given = false;
    bool abort_given = false;
    char creator[kObjectNameSize] = {};
    uint32_t abort_time = 0;
    // One byte longer than the longest password, so it stays terminated and put_entry can measure
    // it with strlen.
    char password[kMaxPassword + 1] = {};
};

// Wipes the entries' passwords when they go.
struct UserList {
    std::vector<UserEntry> list;
    // explicit_bzero is used because a plain memset on memory about to be freed may be optimised
    // away.
    ~UserList() {
        for (UserEntry& e : list) explicit_bzero(e.password, sizeof e.password);
    }
};

// The Master's users are the server's: there every login has the DBA byte, and the
// server asks for the administrator's.
bool master(const DatabaseAlias* alias) {
    return alias->server_database_id == kMasterDatabaseId;
}

bool dba(const DatabaseAlias* alias) {
    // Starts at zero, so a privilege that the call does not fill in counts as not held.
    uint8_t privileges[4] = {};
    vm::dd_command_privileges(alias->entry, privileges);
    // Picks the byte to test: the SA privilege in the Master database, the DBA privilege
    // elsewhere.
    return privileges[master(alias) ? kCommandPrivilegeSa : kCommandPrivilegeDba] != 0;
}

void dba_required(const DatabaseAlias* alias) {
    vm::i_sql_error(make_result(kCommandPrivilegeViolation, master(alias) ? kSaRequired : kDbaRequired),
                    kErrorClassClient);
}

// Test and error in one step, for statements that need the right without exception. ALTER USER
// calls dba and dba_required separately because it lets users change their own password.
bool require_dba(const DatabaseAlias* alias) {
    if (dba(alias)) return true;
    dba_required(alias);
    return false;
}

// PASSWORD's text: trailing NULs ignored, at most 8 characters.
bool password_detail(UserEntry* e) {
    Literal* value = vm::character_expression(1);
    if (value == nullptr) return false;
    // The value starts with a two-byte length, and the text follows it. Text 'abc' padded with
    // five NULs has length 8 and is trimmed to 3.
    uint8_t* bytes = literal_value(value) + 2;
    size_t length = load_le16(literal_value(value));
    while (length > 0 && bytes[length - 1] == 0) --length;
    // A password of eight characters fits and one of nine does not. The result is kept so that the
    // literal is wiped and freed before the error is raised.
    const bool fits = length <= kMaxPassword;
    if (fits) std::memcpy(e->password, bytes, length);
    // A value no variable holds is wiped before it goes.
    if (literal_count(value) == 0) explicit_bzero(bytes, load_le16(literal_value(value)));
    free_literal(value);
    if (!fits) vm::i_error(kPasswordTooLong);
    e->password_given = fits;
    return fits;
}

// CREATOR name, PASSWORD text, ABORT TIME n in any order.
bool user_details(UserEntry* e) {
    // Runs until a token is none of the three keywords, so having no details at all is a success.
    // The flags record what was given.
    for (;;) {
        if (vm::at_token(kUnitExtended, kExtCreator)) {
            vm::i_next_token();
            if (!vm::name(e->creator, 0)) {
                vm::i_error(kIdentifierExpected);
                return false;
            }
            // Refused while parsing, before the rights are checked and before a record exists.
            if (objname_cmp(e->creator, "System") == 0) {
                vm::i_error(kSystemCreatorReserved);
                return false;
            }
            e->creator_given = true;
        } else if (vm::at_token(kUnitPassword)) {
            vm::i_next_token();
            if (!password_detail(e)) return false;
        } else if (vm::at_token(kUnitExtended, kExtAbort)) {
            vm::i_next_token();
            vm::i_next_token();  // TIME
            int32_t seconds = 0;
            if (!vm::integer_expression(&seconds)) return false;
            // Zero, one and negative times are errors, so 2 is the smallest accepted. The test
            // also makes the cast to unsigned below harmless.
            if (seconds <= 1) {
                vm::i_error(kBadAbortTime);
                return false;
            }
            e->abort_time = static_cast<uint32_t>(seconds);
            e->abort_given = true;
        } else {
            return true;
        }
    }
}

// Writes one entry at its place in the record. The flags are written as 0 or 1, and the creator
// and time are stored even when not given.
void put_entry(uint8_t* at, const UserEntry& e) {
    put_name(at + kEntryName, e.name);
    at[kCreatorGiven] = e.creator_given ? 1 : 0;
    at[kPasswordGiven] = e.password_given ? 1 : 0;
    at[kAbortGiven] = e.abort_given ? 1 : 0;
    put_name(at + kEntryCreator, e.creator);
    store_le32(at + kEntryAbortTime, e.abort_time);
    // Copies the characters without a NUL; the bytes behind them stay as new_record left them. The
    // field has 12 bytes up to the entry's end, so eight characters leave room.
    std::memcpy(at + kEntryPassword, e.password, std::strlen(e.password));
}

// A record of the code and length for the alias's database (u32 at 48) with n names
// of 32 bytes from `names_at` and their u16 count at `count_at`.
uint8_t* names_record(uint8_t code, const DatabaseAlias* alias, size_t count_at, size_t names_at,
                      const std::vector<UserEntry>& names) {
    // Serves both layouts: the caller says where the count and names go, and fills in the fields
    // between the database id and the count itself.
    uint8_t* record = new_record(code, names_at + kObjectNameSize * names.size());
    if (record == nullptr) return nullptr;
    store_le32(record + ddl_record::kDatabase, alias->server_database_id);
    store_le16(record + count_at, static_cast<uint16_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) put_name(record + names_at + kObjectNameSize * i, names[i].name);
    return record;
}

int send_for(DatabaseAlias* alias, uint8_t* record) {
    // send_definition takes a DdlObject, but these statements name no object, so just the alias is
    // set.
    DdlObject target;
    target.alias = alias;
    return send_definition(target, record);
}

int send_users(DatabaseAlias* alias, uint8_t code, uint32_t user_id, const std::vector<UserEntry>& entries) {
    // Two entries give 60 + 2 * 84 = 228 bytes, with the second one starting at 144.
    const size_t length = kEntries + kEntrySize * entries.size();
    uint8_t* record = new_record(code, length);
    // Nothing is sent without a record; the callers ignore the result in either case.
    if (record == nullptr) return 0;
    store_le32(record + ddl_record::kDatabase, alias->server_database_id);
    store_le32(record + kUserId, user_id);
    store_le16(record + kCount, static_cast<uint16_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) put_entry(record + kEntries + kEntrySize * i, entries[i]);
    return send_for(alias, record);
}

// user {"," user}.
bool user_names(std::vector<UserEntry>* names) {
    for (;;) {
        // A fresh entry per round; only its name is used, so no password can be in these lists.
        UserEntry e;
        if (!user_name(e.name)) return false;
        names->push_back(e);
        if (!vm::at_token(kUnitComma)) return true;
        vm::i_next_token();
    }
}

// u32 database, u32 user id, u16 n, n names (50, 53, 54).
intptr_t name_list_statement(uint8_t code) {
    DatabaseAlias* alias = nullptr;
    const int check = default_database(&alias);
    // A foreign database is recognised before the names are read, and its connection is returned
    // as the result.
    if (check == kCheckForeign) return reinterpret_cast<intptr_t>(alias->connection);
    if (check == kCheckFailed) return kExecutorDone;
    std::vector<UserEntry> names;
    // The names are read first, so a syntax error is reported before a missing right.
    if (!user_names(&names) || !require_dba(alias)) return kExecutorDone;
    uint8_t* record = names_record(code, alias, kCount, kEntries, names);
    if (record == nullptr) return kExecutorDone;
    // names_record does not know this field, as the member records have the group name there, so
    // it is added here.
    store_le32(record + kUserId, static_cast<uint32_t>(alias->entry->user_id));
    send_for(alias, record);
    return kExecutorDone;
}

}  // namespace

intptr_t c_add_user_stat(const char*) {
    vm::i_next_token();  // ADD
    vm::i_next_token();  // USER
    DatabaseAlias* alias = nullptr;
    const int check = default_database(&alias);
    if (check == kCheckForeign) return reinterpret_cast<intptr_t>(alias->connection);
    if (check == kCheckFailed) return kExecutorDone;
    UserList entries;
    entries.list.reserve(kEntryRoom);  // no copies of passwords left behind by growth
    for (;;) {
        UserEntry e;
        // The details are read only if the name was, and both results are kept so that the entry
        // can be stored and wiped before returning.
        const bool read = user_name(e.name) && user_details(&e);
        // Stored even when reading failed: the list's destructor then wipes its copy, while the
        // local one is wiped on the next line.
        entries.list.push_back(e);
        explicit_bzero(e.password, sizeof e.password);
        if (!read) return kExecutorDone;
        if (!vm::at_token(kUnitComma)) break;
        vm::i_next_token();
    }
    if (!require_dba(alias)) return kExecutorDone;
    // Fills in what the statement left out: creator Common and an abort time of 1800. The flags
    // are then all set, since a new user has no earlier values to keep; a missing password is sent
    // as an empty one.
    for (UserEntry& e : entries.list) {
        if (!e.creator_given) objname_cpy(e.creator, "Common");
        if (!e.abort_given) e.abort_time = kDefaultAbortTime;
        e.creator_given = e.password_given = e.abort_given = true;
    }
    send_users(alias, kAddUserCode, static_cast<uint32_t>(alias->entry->user_id), entries.list);
    return kExecutorDone;
}

intptr_t c_alter_user_stat(const char*) {
    vm::i_next_token();  // ALTER
    DatabaseAlias* alias = nullptr;
    const int check = default_database(&alias);
    if (check == kCheckForeign) return reinterpret_cast<intptr_t>(alias->connection);
    if (check == kCheckFailed) return kExecutorDone;
    // The name used when the statement has no USER. User id 1 becomes System, which the check
    // further down refuses.
    const char* own = alias->entry->user_id == kSystemUserId ? "System" : alias->connection->user;
    UserList entries;
    entries.list.reserve(kEntryRoom);
    // Without USER the first entry is the current user's own, so a user can write the details
    // straight after ALTER.
    bool named = vm::at_token(kUnitUser);
    if (named) vm::i_next_token();
    for (;;) {
        UserEntry e;
        bool read = true;
        if (named) read = user_name(e.name);
        else objname_cpy(e.name, own);
        read = read && user_details(&e);
        entries.list.push_back(e);
        explicit_bzero(e.password, sizeof e.password);
        if (!read) return kExecutorDone;
        if (!vm::at_token(kUnitComma)) break;
        vm::i_next_token();
        // After a comma a name is required, even if the first entry went without one.
        named = true;
    }
    const bool is_dba = dba(alias);
    // The whole list is checked before anything is sent, so one refused entry stops the statement
    // for the others too.
    for (const UserEntry& e : entries.list) {
        if (objname_cmp(e.name, "System") == 0) {
            vm::i_error(kSystemUserReadOnly);
            return kExecutorDone;
        }
        // Without administrator rights an entry passes only if it names the user's own login and
        // gives a password. A list with a second user in it is therefore refused.
        const bool own_password = objname_cmp(e.name, alias->connection->user) == 0 && e.password_given;
        if (!is_dba && !own_password) {
            dba_required(alias);
            return kExecutorDone;
        }
    }
    // The user id field is 0 here, where ADD USER sends the id of the current user. The flags go
    // out as parsed, without defaults.
    send_users(alias, kAlterUserCode, 0, entries.list);
    return kExecutorDone;
}

intptr_t c_remove_user_stat(const char*) {
    vm::i_next_token();  // REMOVE
    vm::i_next_token();  // USER
    return name_list_statement(kRemoveUserCode);
}

intptr_t c_create_group_stat(const char*) {
    vm::i_next_token();  // CREATE
    vm::i_next_token();  // GROUP
    return name_list_statement(kCreateGroupCode);
}

intptr_t c_drop_group_stat(const char*) {
    vm::i_next_token();  // DROP
    vm::i_next_token();  // GROUP
    return name_list_statement(kDropGroupCode);
}

intptr_t c_add_remove_to_from_group_stat(const char*) {
    // Must be read before the cursor leaves the first word. Removing members uses the next code,
    // 51 + 1 = 52.
    const uint8_t code = vm::at_token(kUnitExtended, kExtAdd) ? kAddToGroupCode : kAddToGroupCode + 1;
    vm::i_next_token();  // ADD or REMOVE
    vm::i_next_token();  // USER
    DatabaseAlias* alias = nullptr;
    const int check = default_database(&alias);
    if (check == kCheckForeign) return reinterpret_cast<intptr_t>(alias->connection);
    if (check == kCheckFailed) return kExecutorDone;
    std::vector<UserEntry> names;
    // The members come before the group in the text, so they are collected first; the rights are
    // checked once both have been read.
    if (!user_names(&names)) return kExecutorDone;
    vm::i_next_token();  // TO or FROM
    char group[kObjectNameSize] = {};
    if (!user_name(group) || !require_dba(alias)) return kExecutorDone;
    // Uses the member layout, with the count at 84 and the names from 88. Two members give 88 + 64
    // = 152 bytes.
    uint8_t* record = names_record(code, alias, kMemberCount, kMembers, names);
    if (record == nullptr) return kExecutorDone;
    // The group name takes the 32 bytes from 52 up to the count at 84, so this record has no place
    // for a user id.
    put_name(record + kGroupName, group);
    send_for(alias, record);
    return kExecutorDone;
}

}  // namespace qx::client
