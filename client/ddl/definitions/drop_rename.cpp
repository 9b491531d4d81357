// DROP of one object (the compiler makes one statement per object named) and RENAME.
#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/statement_names.h"
#include "dal/process/error_texts.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"

namespace qx::client {

namespace {

// Executes DROP and RENAME statements for dictionary objects. The DROP executors differ only in
// the object type they pass to one shared routine, which finds the object, checks that the user
// created it, and sends a short record whose code depends on the object's kind. RENAME follows the
// same path of finding and checking, then also reads a new name and makes sure it is not taken
// before sending. A statement on a foreign object is handed over before the creator check.
constexpr size_t kDropCount = 52;   // u16: 1
constexpr size_t kDropObject = 56;  // ObjectWord
constexpr size_t kDropSize = 60;
constexpr uint8_t kRenameCode = 47;
constexpr size_t kRenameObject = 52;  // ObjectWord
constexpr size_t kRenameName = 56;    // char[32]
constexpr size_t kRenameSize = 88;

// Pairs an object kind bit with the record code that drops that kind.
struct DropCode {
    uint32_t type;
    uint8_t code;
};

constexpr DropCode kDropCodes[] = {
    {kObjectTable, 26}, {kObjectView, 42}, {kObjectDomain, 24}, {kObjectDefault, 36},
    {kObjectRule, 40},  {kObjectKey, 34},  {kObjectIndex, 38},  {kObjectVariable, 45},
};

// Kinds are matched as bits of the object word, and the first hit wins. Returns 0 for a kind that
// has no drop code, which the caller reports as a wrong object type.
uint8_t drop_code(uint32_t object) {
    for (const DropCode& d : kDropCodes)
        if ((object & kObjectKindMask & d.type) != 0) return d.code;
    return 0;
}

// DROP and the object's name; type 0 for DROP OBJECT.
intptr_t drop_object(uint32_t type) {
    vm::i_next_token();  // DROP
    DdlObject target;
    const int kind = find_object(&target, type);
    if (kind == kCheckForeign) return foreign_statement(target);
    if (kind == kCheckFailed) return kExecutorDone;
    if (!check_user_is_creator(target.alias, target.object)) return kExecutorDone;
    // The code comes from the object that was found, not from the requested type. That is what
    // lets DROP OBJECT, which passes 0, share this path: a name that turns out to be a view gets
    // code 42.
    const uint8_t code = drop_code(target.object);
    if (code == 0) {
        vm::i_error_with_item(kWrongObjectType, target.name);
        return kExecutorDone;
    }
    uint8_t* record = new_record(code, kDropSize);
    if (record == nullptr) return kExecutorDone;
    store_le32(record + ddl_record::kDatabase, target.alias->server_database_id);
    // The record has room for exactly one object word, 56 + 4 = 60 bytes, so the count is fixed.
    store_le16(record + kDropCount, 1);
    store_le32(record + kDropObject, target.object);
    send_definition(target, record);
    return kExecutorDone;
}

}  // namespace

intptr_t d_drop_domain_stat(const char*) {
    return drop_object(kObjectDomain);
}

intptr_t d_drop_table_stat(const char*) {
    return drop_object(kObjectTable);
}

intptr_t d_drop_key_stat(const char*) {
    return drop_object(kObjectKey);
}

intptr_t d_drop_default_stat(const char*) {
    return drop_object(kObjectDefault);
}

intptr_t d_drop_index_stat(const char*) {
    return drop_object(kObjectIndex);
}

intptr_t d_drop_rule_stat(const char*) {
    return drop_object(kObjectRule);
}

intptr_t d_drop_view_stat(const char*) {
    return drop_object(kObjectView);
}

intptr_t d_drop_variable_stat(const char*) {
    return drop_object(kObjectVariable);
}

intptr_t d_drop_object_stat(const char*) {
    return drop_object(0);
}

intptr_t d_rename_object_stat(const char*) {
    vm::i_next_token();  // RENAME
    // Must run before the lookup, since the type it reads from the statement restricts which
    // objects find_object accepts.
    const uint32_t type = object_type();
    DdlObject target;
    const int kind = find_object(&target, type);
    if (kind == kCheckForeign) return foreign_statement(target);
    if (kind == kCheckFailed) return kExecutorDone;
    if (!check_user_is_creator(target.alias, target.object)) return kExecutorDone;
    vm::i_next_token();  // TO
    char new_name[kObjectNameSize];
    if (!vm::name(new_name, 0)) {
        vm::i_error(kIdentifierExpected);
        return kExecutorDone;
    }
    uint32_t existing = 0;
    // Here a result of 0 means the name was found, so success of the lookup is the error case. The
    // search uses the target's owner, because a rename changes the name but not the owner.
    if (vm::dd_resolve_object(target.alias->entry, &existing, target.owner, new_name) == 0) {
        vm::i_error_with_item(kObjectExists, db_bang_a_dot_b(target.alias->database_name, target.owner, new_name));
        return kExecutorDone;
    }
    uint8_t* record = new_record(kRenameCode, kRenameSize);
    if (record == nullptr) return kExecutorDone;
    store_le32(record + ddl_record::kDatabase, target.alias->server_database_id);
    store_le32(record + kRenameObject, target.object);
    put_name(record + kRenameName, new_name);
    // Two descriptions go along with the record: the object under its new name, with the object
    // word cleared, and the original with its old name and word. The copy keeps target unchanged
    // for that second role.
    DdlObject renamed = target;
    objname_cpy(renamed.name, new_name);
    renamed.object = 0;
    send_definition(renamed, record, &target);
    return kExecutorDone;
}

}  // namespace qx::client
