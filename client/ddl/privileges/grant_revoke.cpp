// GRANT privileges [ON object [(columns)]] TO users [WITH GRANT OPTION] (code 55) and
// REVOKE ... FROM users (code 56), sent as statement trees (the column ids travel as
// an array).
#include <vector>

#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "client/select/column_id_group.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/error_texts.h"
#include "dal/process/session_result.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "datadic/connections/connection_records.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

// Parses GRANT and REVOKE with one routine and sends the result as a statement tree. The first
// keyword list decides between command privileges, which concern the database as a whole, and
// object privileges, which need an object and may have a column list. Object privileges are
// checked against the kind of object and against the user's right to pass them on before the user
// names are read. The record then carries the privilege bits, the object and the names, and the
// column ids follow in a separate array.
constexpr uint8_t kGrantCode = 55;
constexpr uint8_t kRevokeCode = 56;
constexpr size_t kUserId = 52;       // u32
constexpr size_t kGrantOption = 56;  // u16
constexpr size_t kObjectLevel = 58;  // u16: 1 object privileges, 0 command privileges
constexpr size_t kPrivileges = 60;   // privilege word
constexpr size_t kObject = 64;       // ObjectWord
constexpr size_t kColumnCount = 68;  // u16
constexpr size_t kUserCount = 76;    // u16
constexpr size_t kUsers = 80;        // n names
// Object kind used in the switch of allowed_privileges, next to the kinds defined elsewhere.
constexpr uint32_t kObjectProcedure = 512;

// What ALL stands for on a table or view. It includes DELETE, which the column set below leaves
// out because deleting concerns whole rows.
constexpr uint32_t kTablePrivileges = kPrivilegeSelect | kPrivilegeInsert | kPrivilegeUpdate | kPrivilegeDelete;
constexpr uint32_t kColumnPrivileges = kPrivilegeSelect | kPrivilegeInsert | kPrivilegeUpdate;

// The privileges an object of the kind takes; 0 for none.
uint32_t allowed_privileges(uint32_t object) {
    // The mask leaves just the kind bits of the object word, so the object's own number does not
    // disturb the comparison.
    switch (object & kObjectKindMask) {
        case kObjectTable:
        case kObjectView: return kTablePrivileges;
        case kObjectDomain: return kPrivilegeReference;
        case kObjectVariable: return kPrivilegeSelect | kPrivilegeUpdate;
        case kObjectProcedure: return kPrivilegeExecute;
        default: return 0;
    }
}

// Pairs a token, given by its code and extension, with the privilege bit it stands for.
struct Keyword {
    uint8_t code;
    uint8_t ext;
    uint32_t bit;
};

// Privileges without an ON clause. They are tried first, and finding none of them is what selects
// the object form.
constexpr Keyword kCommandKeywords[] = {
    {kUnitExtended, kExtDba, kPrivilegeDba},
    {kUnitExtended, kExtResource, kPrivilegeResource},
    {kUnitExtended, kExtSa, kPrivilegeSa},
};

// Privileges that need an ON clause. Whether the object's kind accepts them is checked later, in
// grant_or_revoke.
constexpr Keyword kObjectKeywords[] = {
    {kUnitSelect, 0, kPrivilegeSelect},   {kUnitInsert, 0, kPrivilegeInsert},
    {kUnitUpdate, 0, kPrivilegeUpdate},   {kUnitDelete, 0, kPrivilegeDelete},
    {kUnitExtended, kExtReference, kPrivilegeReference}, {kUnitExecute, 0, kPrivilegeExecute},
};

// A comma list of the keywords: their bits, 0 when the first is none of them.
template <size_t N>
uint32_t keyword_list(const Keyword (&keywords)[N]) {
    // Bits are joined with OR, so a repeated keyword changes nothing. SELECT, UPDATE ON yields the
    // select and update bits and leaves the cursor at ON.
    uint32_t bits = 0;
    for (;;) {
        uint32_t bit = 0;
        for (const Keyword& k : keywords)
            if (vm::at_token(k.code, k.ext)) bit = k.bit;
        // With no match on the first word nothing has been consumed, so the caller can try another
        // table at the same token.
        if (bit == 0) return bits;
        bits |= bit;
        vm::i_next_token();
        if (!vm::at_token(kUnitComma)) return bits;
        vm::i_next_token();
    }
}

intptr_t grant_or_revoke(uint8_t code) {
    vm::i_next_token();  // GRANT or REVOKE
    DatabaseAlias* alias = nullptr;
    int check = default_database(&alias);
    // For a foreign database the connection itself is returned as the result of the statement.
    if (check == kCheckForeign) return reinterpret_cast<intptr_t>(alias->connection);
    if (check == kCheckFailed) return kExecutorDone;
    DdlObject target;
    // Preset to the default database for command privileges, which name no object. For object
    // privileges find_object works on this same target.
    target.alias = alias;
    uint32_t privileges = keyword_list(kCommandKeywords);
    const bool objects = privileges == 0;
    std::vector<int16_t> columns;
    if (objects) {
        bool all = false;
        // ALL cannot be turned into bits yet, because its meaning depends on the kind of object,
        // which is named after ON.
        if (vm::at_token(kUnitAll)) {
            all = true;
            vm::i_next_token();
            if (vm::at_token(kUnitExtended, kExtPrivileges)) vm::i_next_token();
        } else {
            privileges = keyword_list(kObjectKeywords);
        }
        vm::i_next_token();  // ON
        check = find_object(&target, 0);
        if (check == kCheckForeign) return foreign_statement(target);
        if (check == kCheckFailed) return kExecutorDone;
        const uint32_t allowed = allowed_privileges(target.object);
        const char* item = db_bang_a_dot_b(target.alias->database_name, target.owner, target.name);
        // Tested first, so that an object without privileges gets its own message and ALL cannot
        // turn into an empty set.
        if (allowed == 0) {
            vm::i_error_with_item(kNoObjectPrivileges, item);
            return kExecutorDone;
        }
        if (all) privileges = allowed;
        // Bits outside the allowed set are an error and are not dropped. INSERT on a variable
        // leaves the insert bit over, as a variable takes just select and update.
        if ((privileges & ~allowed) != 0) {
            vm::i_sql_error_with_item(make_result(kObjectPrivilegeViolation, kInvalidPrivilege), kErrorClassClient,
                                      item);
            return kExecutorDone;
        }
        if (vm::at_token(kUnitLeftParen)) {
            // Column lists are for base tables; a view is refused here although it takes the same
            // privileges as a table.
            if ((target.object & kObjectKindMask) != kObjectTable) {
                vm::i_error_with_item(kNoColumnPrivileges, item);
                return kExecutorDone;
            }
            // DELETE cannot be limited to columns. ALL on a table brings the delete bit with it,
            // so ALL with a column list ends here too.
            if ((privileges & ~kColumnPrivileges) != 0) {
                vm::i_error(kColumnPrivilegeKind);
                return kExecutorDone;
            }
            // Fills in the column ids and is given the grant-option form of the privileges, the
            // same form the branch without columns checks.
            if (!column_id_group(target.alias->entry, target.object, grant_option_of(privileges), &columns))
                return kExecutorDone;
        } else {
            // The user must hold the right to pass these privileges on, not merely the privileges,
            // so the bits are mapped to their grant-option form. A nonzero answer refuses the
            // statement.
            uint32_t wanted = grant_option_of(privileges);
            if (vm::dd_check_access(target.alias->entry, target.object, 0, &wanted) != 0) {
                vm::i_sql_error_with_item(make_result(kObjectPrivilegeViolation, kGrantPrivilegeRequired),
                                          kErrorClassClient, item);
                return kExecutorDone;
            }
        }
    }
    vm::i_next_token();  // TO or FROM
    std::vector<std::vector<char>> users;
    for (;;) {
        // A zeroed buffer of full name size, so each entry can be handed to put_name as an
        // ordinary string.
        std::vector<char> name(kObjectNameSize, '\0');
        if (!user_name(name.data())) return kExecutorDone;
        users.push_back(name);
        if (!vm::at_token(kUnitComma)) break;
        vm::i_next_token();
    }
    bool grant_option = false;
    // The option belongs to GRANT; for REVOKE the word WITH is left unread and the flag stays 0.
    if (code == kGrantCode && vm::at_token(kUnitWith)) {
        grant_option = true;
        vm::i_next_token();
        vm::i_next_token();  // GRANT
        vm::i_next_token();  // OPTION
    }
    DdlTree tree;
    // The names follow the fixed part at 32 bytes each: two users give 80 + 64 = 144 bytes.
    start_tree(&tree, code, kUsers + kObjectNameSize * users.size());
    uint8_t* record = tree.record.data();
    store_le32(record + ddl_record::kDatabase, target.alias->server_database_id);
    // The id of the user issuing the statement, not of those receiving the privileges, who travel
    // by name.
    store_le32(record + kUserId, static_cast<uint32_t>(target.alias->entry->user_id));
    store_le16(record + kGrantOption, grant_option ? 1 : 0);
    // Tells how the privilege word is to be read: 1 for object privileges, 0 for command
    // privileges.
    store_le16(record + kObjectLevel, objects ? 1 : 0);
    store_le32(record + kPrivileges, privileges);
    store_le32(record + kObject, target.object);
    store_le16(record + kColumnCount, static_cast<uint16_t>(columns.size()));
    store_le16(record + kUserCount, static_cast<uint16_t>(users.size()));
    for (size_t i = 0; i < users.size(); ++i) put_name(record + kUsers + kObjectNameSize * i, users[i].data());
    // Two bytes per column id, in the order column_id_group delivered them. With no column list
    // the array is empty and the count in the record is 0.
    std::vector<uint8_t> array(2 * columns.size());
    for (size_t i = 0; i < columns.size(); ++i) store_le16(array.data() + 2 * i, static_cast<uint16_t>(columns[i]));
    send_tree(target, tree, nullptr, nullptr, &array);
    return kExecutorDone;
}

}  // namespace

// The leading keyword is still the current token here; grant_or_revoke steps over it for both
// statements.
intptr_t c_grant_stat(const char*) {
    return grant_or_revoke(kGrantCode);
}

intptr_t c_revoke_stat(const char*) {
    return grant_or_revoke(kRevokeCode);
}

}  // namespace qx::client
