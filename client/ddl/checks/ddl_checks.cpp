/*
 * Settles, before a record is built, which database a data-definition statement addresses and
 * whether the user may go on. Names at the current token go through resolve_name, which sorts the
 * outcome into failed, foreign or own brand; an own-brand name then goes on to the client's
 * dictionary copy. The functions share the state in current: the default alias, the query database
 * and the token position. Names must therefore be checked in the order the statement gives them,
 * the new object first, because create_object sets the query database that use_statement_object
 * compares with.
 */
#include "client/ddl/checks/ddl_checks.h"

#include <cstdio>
#include <strings.h>

#include "client/connections/dbms_connection.h"
#include "client/dictionary/dictionary_accessors.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/references.h"
#include "dal/process/dal_process.h"
#include "dal/process/error_texts.h"
#include "dal/process/session_result.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_operands.h"
#include "values/literal.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

constexpr uint32_t kSystemUserId = 1;

// The entry is part of the test because the checks behind kCheckOwnBrand read alias->entry without
// testing it again. An own-brand connection that lacks its link or entry counts as foreign.
bool own_brand(const DatabaseAlias* alias) {
    const DbmsConnection* c = alias->connection;
    return c != nullptr && c->own_brand && c->link != nullptr && alias->entry != nullptr;
}

// The alias of the name at the current token; its kind by rule 2.
int resolve_name(DdlObject* target) {
    target->alias = vm::object_reference(current.process->default_alias, target->owner, target->name);
    if (target->alias == nullptr) return kCheckFailed;
    if (target->alias->connection == nullptr) {
        vm::i_error(kNoOpenConnection);
        return kCheckFailed;
    }
    return own_brand(target->alias) ? kCheckOwnBrand : kCheckForeign;
}

// The creator, DBA or REFERENCE.
bool has_reference_access(const DdlObject& target) {
    // Raises nothing, so check_reference_access and dd_use_object can each word their own refusal.
    // The bit tested has the same value as kPrivilegeResource, so held must be a word of object
    // privileges, not of command privileges.
    int all = 0;
    uint32_t held = 0;
    vm::dd_any_access(target.alias->entry, target.object, &all, &held);
    return all || (held & kPrivilegeReference) != 0;
}

const char* qualified_name(const DdlObject& target) {
    return db_bang_a_dot_b(target.alias->database_name, target.owner, target.name);
}

}  // namespace

// Call it after kCheckForeign, when alias and connection are known not to be null. The executor
// returns the pointer itself as its result.
intptr_t foreign_statement(const DdlObject& target) {
    return reinterpret_cast<intptr_t>(target.alias->connection);
}

int default_database(DatabaseAlias** alias) {
    *alias = current.process->default_alias;
    if (*alias == nullptr) {
        vm::i_error(kNoDatabaseOpen);
        return kCheckFailed;
    }
    if ((*alias)->connection == nullptr) {
        vm::i_error(kNoOpenConnection);
        return kCheckFailed;
    }
    // Runs before the kind is worked out, so the query database is set for a foreign connection
    // too.
    vm::setup_query_database(*alias);
    return own_brand(*alias) ? kCheckOwnBrand : kCheckForeign;
}

// Fills privileges for an own-brand database; after a foreign or unresolved name the caller's
// bytes are unchanged. For a user ANN with RESOURCE but not DBA, T and ANN.T pass the creator test
// and BOB.T is refused.
int create_object(DdlObject* target, uint8_t privileges[4]) {
    const int kind = resolve_name(target);
    if (kind == kCheckFailed) return kind;
    vm::setup_query_database(target->alias);
    if (kind == kCheckForeign) return kind;
    const DatabaseAlias* alias = target->alias;
    vm::dd_command_privileges(alias->entry, privileges);
    const bool dba = privileges[kCommandPrivilegeDba] != 0;
    // An empty owner has to be filled in before the lookup below, and put_create_body later copies
    // it into the record.
    if (target->owner[0] == '\0') {
        objname_cpy(target->owner, alias->server_name);
    } else if (objname_cmp(target->owner, alias->server_name) != 0 && !dba) {
        vm::i_error_with_2_items(kIllegalCreatorName, target->owner, alias->server_name);
        return kCheckFailed;
    }
    // The server lets a DBA create without the resource byte; so does the client.
    if (privileges[kCommandPrivilegeResource] == 0 && !dba) {
        vm::i_sql_error(make_result(kCommandPrivilegeViolation, kResourceRequired), kErrorClassClient);
        return kCheckFailed;
    }
    uint32_t existing = 0;
    // Zero means the name was found, so a successful lookup is the refusal here. The word found is
    // not kept: target->object stays 0, which send_definition takes as the sign of a new object.
    if (vm::dd_resolve_object(alias->entry, &existing, target->owner, target->name) == 0) {
        vm::i_error_with_item(kObjectExists, db_bang_a_dot_b(alias->database_name, target->owner, target->name));
        return kCheckFailed;
    }
    return kCheckOwnBrand;
}

int use_statement_object(DdlObject* target, uint32_t type, uint32_t rights) {
    const int kind = resolve_name(target);
    if (kind != kCheckOwnBrand) return kind;
    DatabaseAlias* alias = target->alias;
    const DatabaseAlias* statement = current.query_database;
    // Aliases are compared by pointer. Without a query database there is nothing to compare with
    // and the name passes.
    if (statement != nullptr && alias != statement) {
        vm::i_error_with_2_items(kIllegalDatabase, alias->database_name, statement->database_name);
        return kCheckFailed;
    }
    uint32_t asked = rights;
    return vm::use_object(alias, &target->object, target->owner, target->name, type, &asked) ? kCheckOwnBrand
                                                                                            : kCheckFailed;
}

bool check_reference_access(const DdlObject& target) {
    if (has_reference_access(target)) return true;
    vm::i_sql_error_with_item(make_result(kObjectPrivilegeViolation, kReferencePrivilegeRequired), kErrorClassClient,
                              qualified_name(target));
    return false;
}

int dd_use_object(DdlObject* target, uint32_t type, uint32_t rights) {
    const int kind = use_statement_object(target, type, rights);
    if (kind != kCheckOwnBrand || has_reference_access(*target)) return kind;
    const char* item = qualified_name(*target);
    // The kind comes from the object found and not from type, which may be 0 for any type.
    if ((target->object & kObjectKindMask) == kObjectDomain)
        vm::i_error_with_item(kObjectPrivilegeViolation, item);
    else
        vm::i_error_with_item(kDbaOrCreatorRequired, item);
    return kCheckFailed;
}

// Sets the query database from the name instead of comparing with it, as use_statement_object
// does. It asks for no rights, so testing ownership is left to the caller.
int find_object(DdlObject* target, uint32_t type) {
    const int kind = resolve_name(target);
    if (kind == kCheckFailed) return kind;
    vm::setup_query_database(target->alias);
    if (kind == kCheckForeign) return kind;
    uint32_t rights = 0;
    return vm::use_object(target->alias, &target->object, target->owner, target->name, type, &rights)
               ? kCheckOwnBrand
               : kCheckFailed;
}

// A look ahead: resolve_name moves the token, so the start is put back on every outcome, and the
// column reference can then be read in full.
int column_database(DdlObject* target) {
    const uint8_t* start = current.token;
    const int kind = resolve_name(target);
    current.token = start;
    return kind;
}

// Makes the same call as has_reference_access but looks at all alone, so holding REFERENCE does
// not help here.
bool check_dba_or_creator(DatabaseAlias* alias, uint32_t object) {
    int all = 0;
    uint32_t held = 0;
    vm::dd_any_access(alias->entry, object, &all, &held);
    if (all) return true;
    vm::i_sql_error(make_result(kCommandPrivilegeViolation, kDbaOrCreatorRequired), kErrorClassClient);
    return false;
}

bool check_user_is_creator(DatabaseAlias* alias, uint32_t object) {
    const uint8_t* head = get_object_ptr(alias->entry, object);
    // This test comes before the DBA check, so being DBA does not get past it: for an object with
    // info 1 and creator "SYSTEM", user ann is refused, while user System goes on to
    // check_dba_or_creator. A null head skips the test.
    if (head != nullptr && get_object_info(alias->entry, object) == kSystemUserId &&
        strcasecmp(ret_object_creator(head), "system") == 0 &&
        strcasecmp(alias->entry->user_name, "system") != 0) {
        vm::i_error_with_item(kSystemOwnedObject, db_bang_a_dot_b(alias->database_name, ret_object_creator(head),
                                                                  ret_object_name(head)));
        return false;
    }
    return check_dba_or_creator(alias, object);
}

// TABLE and DEFAULT have unit codes of their own; the other keywords share kUnitExtended and
// differ in their ext code, hence the table below. On 0 the token has not moved, so the caller can
// still read it another way.
uint32_t object_type() {
    if (vm::at_token(kUnitTable)) {
        vm::i_next_token();
        return kObjectTable;
    }
    if (vm::at_token(kUnitDefault)) {
        vm::i_next_token();
        return kObjectDefault;
    }
    struct Keyword {
        uint8_t ext;
        uint32_t type;
    };
    static constexpr Keyword kKeywords[] = {
        {kExtView, kObjectView}, {kExtDomain, kObjectDomain}, {kExtRule, kObjectRule},
        {kExtKey, kObjectKey},   {kExtIndex, kObjectIndex},   {kExtVariable, kObjectVariable},
    };
    for (const Keyword& k : kKeywords) {
        if (vm::at_token(kUnitExtended, k.ext)) {
            vm::i_next_token();
            return k.type;
        }
    }
    return 0;
}

// The buffer must hold kObjectNameSize bytes; it is left untouched when 0 is returned.
int user_name(char* buffer) {
    if (vm::at_token(kUnitExtended, kExtPublic)) {
        vm::i_next_token();
        objname_cpy(buffer, "Public");
        return 1;
    }
    Literal* value = vm::character_expression(0);
    if (value == nullptr) return 0;
    // The value is a u16 length followed by the characters, so the length bounds the copy: 03 00
    // 'A' 'N' 'N' gives "ANN". snprintf cuts a longer name to the buffer and adds the NUL.
    const uint16_t length = load_le16(literal_value(value));
    std::snprintf(buffer, kObjectNameSize, "%.*s", static_cast<int>(length),
                  reinterpret_cast<const char*>(literal_value(value) + 2));
    free_literal(value);
    return 1;
}

}  // namespace qx::client
