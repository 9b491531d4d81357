/*
 * Turns names read from the running statement into dictionary objects, columns and connections.
 * The database part of a name picks an alias, and the alias's dictionary entry is then searched
 * for the object. search_object returns its code without raising it, so that use_object can try
 * several owners and raise one error at the end. column_of_table_reference chains these steps and
 * adds the column and privilege lookups; ref_dbms_brand stands apart and works on the process's
 * connections.
 */
#include "dal/names/references.h"

#include <cstring>

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/process/error_texts.h"
#include "dal/services/client_services.h"
#include "dal/vm/statement_operands.h"
#include "datadic/connections/privilege_checks.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

constexpr char kCommonOwner[] = "Common";
constexpr char kSystemOwner[] = "System";
constexpr uint8_t kDefaultDbmsSetting = 2;

// The listed masks have a code of their own; another combination, such as domain with view, gets
// the general one.
int16_t kind_error(uint32_t kind) {
    switch (kind) {
        case kObjectTable: return kTableRequired;
        case kObjectDomain: return kDomainRequired;
        case kObjectTable | kObjectDomain: return kTableOrDomainRequired;
        case kObjectTable | kObjectView: return kTableOrViewRequired;
        case kObjectVariable: return kVariableObjectExpected;
        default: return kWrongObjectType;
    }
}

// -12100 to -12061: the privilege codes end just before the rule violation.
bool is_access_error(int16_t code) {
    return (code >= kBadPassword && code < kRuleViolation) || code == kUnknownLogin ||
           code == kCommandPrivilegeViolation || code == kObjectPrivilegeViolation;
}

bool is_kind_error(int16_t code) {
    return code >= kTableRequired && code <= kWrongObjectType;
}

// The alias of a database name, else the default.
DatabaseAlias* alias_of(const char* database, DatabaseAlias* default_alias) {
    if (database[0] != '\0') {
        DatabaseAlias* alias = find_database_alias(database);
        // An unknown name does not fall back to the default alias; the caller gets null.
        if (alias == nullptr) i_error_with_item(kUnknownDatabaseAlias, database);
        return alias;
    }
    if (default_alias == nullptr) i_error(kNoDatabaseOpen);
    return default_alias;
}

}  // namespace

int rate(int16_t code) {
    if (code == 0) return 0;
    if (code == kUnknownDatabaseObject) return 1;
    if (is_kind_error(code)) return 2;
    if (is_access_error(code)) return 4;
    return 3;
}

int16_t analyse_error(int16_t kept, int16_t code) {
    // The strict comparison keeps the earlier code on a tie. As 0 ranks lowest, the first real
    // error replaces an empty kept.
    return rate(code) > rate(kept) ? code : kept;
}

int16_t search_object(const dd::OpenDatabaseEntry* entry, uint32_t* object, const char* owner,
                      const char* name, uint32_t kind, uint32_t* rights) {
    const int16_t code = dd_resolve_object(entry, object, owner, name);
    if (code != 0) return code;
    // The kind is tested before access, so an object of the wrong kind is reported as such even
    // when the user has no rights on it.
    if (kind != 0 && (*object & kObjectKindMask & kind) == 0) return kind_error(kind);
    uint32_t asked = rights != nullptr ? *rights : 0;
    const int16_t access = dd::dd_check_access(entry, *object, 0, &asked);
    if (rights != nullptr) *rights = asked;
    return access;
}

int use_object(DatabaseAlias* alias, uint32_t* object, char* owner, const char* name,
               uint32_t kind, uint32_t* rights) {
    const dd::OpenDatabaseEntry* entry = alias->entry;
    // With an owner given there is one try, and its error is raised without ranking.
    if (owner[0] != '\0') {
        const int16_t code = search_object(entry, object, owner, name, kind, rights);
        if (code == 0) return 1;
        i_error_with_item(code, db_bang_a_dot_b(alias->database_name, owner, name));
        return 0;
    }
    const char* tries[3];
    int n = 0;
    // The user goes in first when set, so n ends as 3, or as 2 when the user is empty or Common;
    // tries[0] is filled either way.
    if (alias->server_name[0] != '\0' && objname_cmp(alias->server_name, kCommonOwner) != 0)
        tries[n++] = alias->server_name;
    tries[n++] = kCommonOwner;
    tries[n++] = kSystemOwner;
    int16_t kept = 0;
    const char* kept_owner = tries[0];
    for (int i = 0; i < n; ++i) {
        const int16_t code = search_object(entry, object, tries[i], name, kind, rights);
        if (code == 0) {
            objname_cpy(owner, tries[i]);
            return 1;
        }
        // If the user's try gives an unknown object (rank 1), Common an access error (4) and
        // System an unknown object (1), the access error is kept and the message names Common.
        if (analyse_error(kept, code) != kept) {
            kept = code;
            kept_owner = tries[i];
        }
    }
    i_error_with_item(kept, db_bang_a_dot_b(alias->database_name, kept_owner, name));
    return 0;
}

DatabaseAlias* object_reference(DatabaseAlias* default_alias, char* owner, char* name) {
    char database[kObjectNameSize];
    if (!object_names(database, owner, name)) return nullptr;
    return alias_of(database, default_alias);
}

int column_of_table_reference(DatabaseAlias* default_alias, TableColumn* column) {
    std::memset(column, 0, sizeof *column);
    char parts[4][kObjectNameSize] = {};
    int count = 0;
    bool bang = false;
    for (;;) {
        if (!name_reference(parts[count])) return 0;
        ++count;
        const uint8_t kind = token_code();
        // The loop ends on the token after the last part, which stays current for the caller. A
        // bang after the second part or later also ends it.
        if (count == 4 || (kind != kUnitDot && !(kind == kUnitBang && count == 1))) break;
        if (kind == kUnitBang) bang = true;
        i_next_token();
    }
    const int first = bang ? 1 : 0;
    // A table and a column are the least accepted: db!tab.col leaves 3 - 1 = 2 parts and passes,
    // db!col leaves 1 and fails.
    if (count - first < 2) {
        i_error_with_item(kIdentifierExpected, parts[count - 1]);
        return 0;
    }
    objname_cpy(column->column_name, parts[count - 1]);
    objname_cpy(column->table_name, parts[count - 2]);
    if (count - first == 3) objname_cpy(column->owner, parts[count - 3]);
    column->alias = alias_of(bang ? parts[0] : "", default_alias);
    if (column->alias == nullptr) return 0;
    uint32_t rights = 0;
    // An owner left empty by the memset makes use_object search the default owners and write back
    // the one that matched.
    if (!use_object(column->alias, &column->table, column->owner, column->table_name, 0, &rights))
        return 0;
    const int16_t code = dd_resolve_column(column->alias->entry, column->table,
                                           &column->column, column->column_name);
    if (code != 0) {
        i_error_with_item(code, column->column_name);
        return 0;
    }
    int any = 0;
    // The search above asked for no particular privilege (0), so whether the user has one at all
    // is settled here.
    dd::dd_any_access(column->alias->entry, column->table, &any, &column->privileges);
    if (!any) {
        i_error(kDbaOrCreatorRequired);
        return 0;
    }
    return 1;
}

DbmsConnection* ref_dbms_brand() {
    DalProcess* p = current.process;
    const uint8_t kind = token_code();
    if (at_name_token() || kind == kTokenPushedName || kind == kTokenPushedValue) {
        char brand[kObjectNameSize];
        if (!dbms_brand(brand)) return nullptr;
        // An open connection of that name wins over the special meaning of the default name.
        if (DbmsConnection* connection = find_connection(p, brand)) return connection;
        if (p->settings.setting11 == kDefaultDbmsSetting) {
            char dummy[kObjectNameSize];
            load_dummy_dbms(dummy, sizeof dummy);
            if (dummy[0] != '\0' && objname_cmp(dummy, brand) == 0) {
                if (p->current_connection == nullptr) i_error(kNoOpenConnection);
                return p->current_connection;
            }
        }
        i_error_with_item(kUnknownDbmsBrand, brand);
        return nullptr;
    }
    if (p->current_connection == nullptr) i_error(kNoOpenConnection);
    return p->current_connection;
}

}  // namespace qx::vm
