/*
 * Parses ALTER, REORG, BACKUP, CHECK, OPEN and CLOSE TABLE from the token stream and turns each
 * into a binary request for the database server. A request function consumes the keywords,
 * resolves the table, makes its permission checks and returns a TableRequest; the t_ functions at
 * the end send its record. A null record means that there is nothing to send, either because a
 * check or the parse failed or because the table belongs to another brand, and then the result is
 * the request's foreign value. Token order matters throughout: each helper expects the stream at
 * its own first token and leaves it just past its last.
 */
#include "client/tables/table_statements.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/ddl/checks/ddl_checks.h"
#include "client/ddl/definitions/ddl_records.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/requests/dictionary_requests.h"
#include "client/requests/request_queue.h"
#include "client/select/column_id_group.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_header.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/references.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/process/error_texts.h"
#include "dal/services/dictionary_services.h"
#include "dal/statements/statement_records.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/type_keywords.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

namespace header = statement_header;

// Each code is used twice, once when the record is created and again when it is sent, so both uses
// for a statement must name the same constant.
constexpr uint8_t kAlterCode = 27;
constexpr uint8_t kReorgCode = 28;
constexpr uint8_t kBackupCode = 29;
constexpr uint8_t kCheckCode = 30;
constexpr uint8_t kOpenCode = 31;
constexpr uint8_t kCloseCode = 32;

// Sizes are whole records, header included, and follow from the offsets below. A drop ends after
// the two-byte column id at 60, which gives 62; a rename adds a 32-byte name at 62, which gives
// 94; an add is 108 bytes before any component ids.
constexpr size_t kTableRecordSize = 60;
constexpr size_t kDropSize = 62;
constexpr size_t kRenameSize = 94;
constexpr size_t kAddSize = 108;
constexpr size_t kReorgSize = 152;

// ALTER TABLE body.
constexpr size_t kAlterKind = 56;
constexpr size_t kAlterColumn = 60;
constexpr size_t kRenameName = 62;
// The new name sits at 64 in an add but at 62 in a rename, so a reader must look at the action
// before it picks the offset.
constexpr size_t kAddName = 64;
constexpr size_t kAddDefinition = 96;
constexpr size_t kAddType = 100;
constexpr size_t kAddNulls = 104;
constexpr size_t kAddComponents = 106;
// The component ids start where the fixed part ends: this offset equals kAddSize, and each id
// takes two bytes.
constexpr size_t kAddIds = 108;
constexpr int16_t kActionAdd = 0;
constexpr int16_t kActionDrop = 1;
constexpr int16_t kActionRename = 2;
// These values are written into the add record and also compared with the kind the dictionary
// reports for a column, so they must stay equal to the dictionary's own. A composite without a
// domain is sent with 0 instead.
constexpr int16_t kDefinitionType = 1;
constexpr int16_t kDefinitionDomain = 2;

// REORG TABLE body.
constexpr size_t kReorgDatabase = 48;
constexpr size_t kReorgOwner = 80;
constexpr size_t kReorgTable = 112;
constexpr size_t kReorgNamed = 144;

// OPEN TABLE body.
constexpr size_t kOpenSharing = 57;
constexpr size_t kOpenAccess = 58;
constexpr uint8_t kAccessReadOnly = 1;
constexpr uint8_t kAccessUpdate = 2;
constexpr uint8_t kAccessImport = 3;
constexpr uint8_t kSharingShared = 2;
constexpr uint8_t kSharingExclusive = 3;

// Tested as a mask of alternatives when a table is opened for update or import: holding one of the
// three is enough.
constexpr uint32_t kPrivilegesModifying = kPrivilegeInsert | kPrivilegeUpdate | kPrivilegeDelete;
constexpr uint32_t kPrivilegesChecked = kPrivilegeSelect | kPrivilegeUpdate | kPrivilegeDelete;

// Makes a record whose body starts with the server's database id and then the table id four bytes
// on. Null when the record can't be created. open_table_request reads the table id back from that
// place.
uint8_t* table_record(uint8_t code, size_t size, const DatabaseAlias* alias, uint32_t table) {
    uint8_t* record = vm::create_statement(code, size);
    if (record == nullptr) return nullptr;
    store_le32(record + header::kBody, alias->server_database_id);
    store_le32(record + header::kBody + 4, table);
    return record;
}

// A column name token into the buffer; 0 after -113.
int column_name(char* buffer) {
    return vm::name(buffer, 0);
}

// Only kUnknownColumn counts as absent; with any other code from the lookup the name is treated as
// in use.
bool column_exists(const DatabaseAlias* alias, uint32_t table, const char* name, DictionaryColumn* column) {
    return vm::dd_resolve_column(alias->entry, table, column, name) != kUnknownColumn;
}

// The existing column, or 0 after its error (raised naming it).
int16_t existing_column(const DatabaseAlias* alias, uint32_t table, const char* name) {
    DictionaryColumn column{};
    const int16_t code = vm::dd_resolve_column(alias->entry, table, &column, name);
    if (code != 0) {
        vm::i_error_with_item(code, name);
        return 0;
    }
    // Callers take 0 as failure, so a usable column id is never 0 here.
    return column.column_id;
}

// True when the name is free in the table; otherwise kColumnExists has been raised with the name.
bool new_column_name(const DatabaseAlias* alias, uint32_t table, const char* name) {
    DictionaryColumn column{};
    if (!column_exists(alias, table, name, &column)) return true;
    vm::i_error_with_item(kColumnExists, name);
    return false;
}

// The word COLUMN is optional, so the stream stays where it is when another token comes next.
void skip_column_keyword() {
    if (vm::at_token(kUnitExtended, kExtColumn)) vm::i_next_token();
}

// Decides whether a domain follows the column list of a composite: it may start with a name, a
// colon or an arrow. The token is only looked at, not consumed.
bool at_domain_reference() {
    return vm::at_name_token() || vm::at_token(kUnitColon) || vm::at_token(kUnitArrow);
}

// Each listed column against the composite domain's components, in order.
bool columns_fit_domain(const DatabaseAlias* alias, uint32_t table, uint32_t domain,
                        const std::vector<int16_t>& ids) {
    int components = 0;
    const uint8_t* d = get_domain_ptr(alias->entry, domain, &components, nullptr);
    if (d == nullptr) return false;
    if (components == 1) {
        vm::i_error(kSimpleDomainRequired);
        return false;
    }
    // The counts must agree before the loop, which indexes ids by the domain's component number.
    if (static_cast<size_t>(components) != ids.size()) {
        vm::i_error(kComponentCountMismatch);
        return false;
    }
    for (int i = 0; i < components; ++i) {
        TypeWord type = 0;
        const uint8_t* nested = get_comp_info(d, i, &type);
        ColumnComp comp{};
        get_column_comp(&comp, alias->entry, table, ids[static_cast<size_t>(i)]);
        // A component that is itself a domain needs a column defined on that same domain, not
        // merely one of the same data type. A plain component needs a column defined directly by a
        // type, with an identical type word.
        const bool fits = nested != nullptr ? comp.kind == kDefinitionDomain && comp.word == ret_object_id(nested)
                                            : comp.kind == kDefinitionType && comp.word == type;
        if (!fits) {
            // The column's name is fetched only here, because the ids carry no text and the error
            // has to name the offending column.
            char name[kObjectNameSize] = "";
            get_column_name(name, alias->entry, table, ids[static_cast<size_t>(i)]);
            vm::i_error_with_item(kComponentTypeMismatch, name);
            return false;
        }
    }
    return true;
}

// "(" columns ")" [domain]: the composite's record.
uint8_t* composite_column(DatabaseAlias* alias, uint32_t table, const char* name) {
    std::vector<int16_t> ids;
    // The list is resolved to column ids first, since the domain check and the record size both
    // depend on them.
    if (!column_id_group(alias->entry, table, 0, &ids)) return nullptr;
    int16_t kind = 0;
    uint32_t domain = 0;
    if (at_domain_reference()) {
        DdlObject target;
        if (dd_use_object(&target, kObjectDomain, 0) != kCheckOwnBrand) return nullptr;
        if (!columns_fit_domain(alias, table, target.object, ids)) return nullptr;
        kind = kDefinitionDomain;
        domain = target.object;
    }
    // Two more bytes for each listed column: three columns give 108 + 6 = 114 bytes, with the ids
    // at 108, 110 and 112.
    uint8_t* record = table_record(kAlterCode, kAddSize + 2 * ids.size(), alias, table);
    if (record == nullptr) return nullptr;
    put_name(record + kAddName, name);
    store_le16(record + kAddDefinition, static_cast<uint16_t>(kind));
    store_le32(record + kAddType, domain);
    store_le16(record + kAddNulls, 1);
    store_le16(record + kAddComponents, static_cast<uint16_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) store_le16(record + kAddIds + 2 * i, static_cast<uint16_t>(ids[i]));
    return record;
}

// A data type or a simple domain, then [NOT] NULL: kind, word and whether NULL is
// allowed. 0 after the error.
int column_type(int16_t* kind, uint32_t* word, bool* nulls) {
    *nulls = true;
    // A leading name is taken as a domain, anything else as a data type. The domain also supplies
    // the starting answer on whether NULL is allowed.
    if (vm::at_name_token()) {
        DdlObject target;
        if (dd_use_object(&target, kObjectDomain, 0) != kCheckOwnBrand) return 0;
        const uint8_t* domain = get_object_ptr(target.alias->entry, target.object);
        if (domain == nullptr) return 0;
        // A domain with several components can't define a single column; those belong to the
        // parenthesised form that composite_column handles.
        if (ret_domain_comp(domain) != 1) {
            vm::i_error_with_item(kSimpleDomainRequired, target.name);
            return 0;
        }
        *kind = kDefinitionDomain;
        *word = target.object;
        *nulls = ret_domain_missing(domain) != 0;
    } else {
        TypeWord type = 0;
        if (!vm::data_type(0, &type)) return 0;
        *kind = kDefinitionType;
        *word = type;
    }
    if (vm::at_token(kUnitNot)) {
        vm::i_next_token();  // NOT
        vm::i_next_token();  // NULL
        *nulls = false;
    } else if (vm::at_token(kUnitNull)) {
        // An explicit NULL is consumed but does not override the domain: a domain that disallows
        // NULL still yields nulls = false.
        vm::i_next_token();
    }
    return 1;
}

// Sends the record if there is one and returns the foreign value either way, so a failed request
// and one for another brand both pass through without a send.
intptr_t send_table_request(const TableRequest& r, uint8_t code) {
    if (r.record != nullptr) send_to_dataserver(r.connection, r.record, determine_result_size(code, 0), nullptr, nullptr, 0, code);
    return r.foreign;
}

}  // namespace

// Handles the rest of ALTER TABLE ... DROP. The name is resolved to an id before the record is
// made, so the early returns have no record to release, and the server gets the id rather than the
// name.
uint8_t* drop_column(DatabaseAlias* alias, uint32_t table) {
    skip_column_keyword();
    char name[kObjectNameSize] = "";
    if (!column_name(name)) return nullptr;
    const int16_t column = existing_column(alias, table, name);
    if (column == 0) return nullptr;
    uint8_t* record = table_record(kAlterCode, kDropSize, alias, table);
    if (record == nullptr) return nullptr;
    store_le16(record + kAlterKind, static_cast<uint16_t>(kActionDrop));
    store_le16(record + kAlterColumn, static_cast<uint16_t>(column));
    return record;
}

// Both names are checked before the record is created. The old column still exists at that point,
// so renaming a column to its own present name is refused as a duplicate.
uint8_t* rename_column(DatabaseAlias* alias, uint32_t table) {
    skip_column_keyword();
    char name[kObjectNameSize] = "";
    if (!column_name(name)) return nullptr;
    const int16_t column = existing_column(alias, table, name);
    if (column == 0) return nullptr;
    vm::i_next_token();  // TO
    char new_name[kObjectNameSize] = "";
    if (!column_name(new_name) || !new_column_name(alias, table, new_name)) return nullptr;
    uint8_t* record = table_record(kAlterCode, kRenameSize, alias, table);
    if (record == nullptr) return nullptr;
    store_le16(record + kAlterKind, static_cast<uint16_t>(kActionRename));
    store_le16(record + kAlterColumn, static_cast<uint16_t>(column));
    put_name(record + kRenameName, new_name);
    return record;
}

uint8_t* append_column(DatabaseAlias* alias, uint32_t table) {
    skip_column_keyword();
    char name[kObjectNameSize] = "";
    if (!column_name(name) || !new_column_name(alias, table, name)) return nullptr;
    // A parenthesis after the name means a composite built from existing columns; otherwise a type
    // or a simple domain must follow.
    if (vm::at_token(kUnitLeftParen)) return composite_column(alias, table, name);
    int16_t kind = 0;
    uint32_t word = 0;
    bool nulls = true;
    if (!column_type(&kind, &word, &nulls)) return nullptr;
    // A new column has to accept NULL, whether the restriction came from NOT NULL or from the
    // domain. This is why the record below can store 1 for nulls unconditionally.
    if (!nulls) {
        vm::i_error(kNewColumnNotNullable);
        return nullptr;
    }
    uint8_t* record = table_record(kAlterCode, kAddSize, alias, table);
    if (record == nullptr) return nullptr;
    store_le16(record + kAlterKind, static_cast<uint16_t>(kActionAdd));
    put_name(record + kAddName, name);
    store_le16(record + kAddDefinition, static_cast<uint16_t>(kind));
    store_le32(record + kAddType, word);
    store_le16(record + kAddNulls, 1);
    return record;
}

// Finds the table, requires the user to be its creator and hands the rest of the statement to the
// function for the action. The connection and table are filled in before the action is parsed; the
// record stays null if the action fails or is none of those tested.
TableRequest alter_table_request() {
    TableRequest r;
    vm::i_next_token();  // ALTER
    vm::i_next_token();  // TABLE
    DdlObject target;
    const int kind = find_object(&target, kObjectTable);
    if (kind == kCheckForeign) r.foreign = foreign_statement(target);
    if (kind != kCheckOwnBrand || !check_user_is_creator(target.alias, target.object)) return r;
    r.connection = target.alias->connection;
    r.table = target;
    if (vm::at_token(kUnitExtended, kExtDrop)) {
        vm::i_next_token();
        r.record = drop_column(target.alias, target.object);
    } else if (vm::at_token(kUnitExtended, kExtAdd) || vm::at_token(kUnitExtended, kExtAppend)) {
        vm::i_next_token();
        r.record = append_column(target.alias, target.object);
    } else if (vm::at_token(kUnitExtended, kExtRename)) {
        vm::i_next_token();
        r.record = rename_column(target.alias, target.object);
    }
    return r;
}

// Shared front end of BACKUP, CHECK, OPEN and CLOSE. It resolves the table reference, then checks
// the connection, the brand, the privilege and, on request, that the user is DBA or creator. The
// record is made last, so each earlier return leaves it null.
TableRequest use_table(uint8_t code, uint32_t privilege, bool creator_check) {
    TableRequest r;
    vm::i_next_token();  // BACKUP, CHECK, OPEN or CLOSE
    vm::i_next_token();  // TABLE
    char owner[kObjectNameSize] = "";
    char name[kObjectNameSize] = "";
    DatabaseAlias* alias = vm::object_reference(current.process->default_alias, owner, name);
    if (alias == nullptr) return r;
    if (alias->connection == nullptr) {
        vm::i_error(kNoOpenConnection);
        return r;
    }
    vm::setup_query_database(alias);
    if (!alias->connection->own_brand) {
        // For another brand the connection pointer itself is the result, and the dictionary lookup
        // and privilege checks below are skipped.
        r.foreign = reinterpret_cast<intptr_t>(alias->connection);
        return r;
    }
    uint32_t table = 0;
    // A copy, because use_object takes the rights by address.
    uint32_t rights = privilege;
    if (!vm::use_object(alias, &table, owner, name, kObjectTable, &rights)) return r;
    if (creator_check && !check_dba_or_creator(alias, table)) return r;
    r.record = table_record(code, kTableRecordSize, alias, table);
    r.connection = alias->connection;
    r.alias = alias;
    return r;
}

// Unlike the other statements, REORG sends the database, owner and table as names, so it builds
// its record without table_record.
TableRequest reorg_table_request() {
    TableRequest r;
    DalProcess* p = current.process;
    vm::i_next_token();  // REORG
    vm::i_next_token();  // TABLE
    char database[kObjectNameSize] = "";
    char owner[kObjectNameSize] = "";
    char name[kObjectNameSize] = "";
    if (!vm::object_names(database, owner, name)) return r;
    // A database name that matches no alias leaves alias null, and the current connection is used.
    // With an alias, the connection is the alias's own, even when that is null, and the statement
    // then ends with kNoOpenConnection.
    DatabaseAlias* alias = database[0] != '\0' ? vm::find_database_alias(database) : p->default_alias;
    DbmsConnection* connection = alias != nullptr ? alias->connection : p->current_connection;
    if (connection == nullptr) {
        vm::i_error(kNoOpenConnection);
        return r;
    }
    if (!connection->own_brand) {
        r.foreign = reinterpret_cast<intptr_t>(connection);
        return r;
    }
    uint32_t table = 0;
    if (alias != nullptr) {
        // Replaces the name typed in the statement, which may be empty or an alias, with the
        // database name from the dictionary.
        vm::dd_database_name(alias->entry, database, sizeof database);
        uint32_t rights = 0;
        // The owner found is sent: the data server looks the table up by its owner.
        if (!vm::use_object(alias, &table, owner, name, kObjectTable, &rights) ||
            !check_dba_or_creator(alias, table))
            return r;
    } else if (owner[0] == '\0') {
        // Without an alias there is no dictionary lookup to find the owner, so an omitted one gets
        // this default.
        objname_cpy(owner, "System");
    }
    uint8_t* record = vm::create_statement(kReorgCode, kReorgSize);
    if (record == nullptr) return r;
    put_name(record + kReorgDatabase, database);
    put_name(record + kReorgOwner, owner);
    put_name(record + kReorgTable, name);
    // 0 when the table was found and checked through an alias, 1 when the names go to the server
    // just as the statement gave them, apart from the default owner.
    store_le32(record + kReorgNamed, alias != nullptr ? 0 : 1);
    r.record = record;
    r.connection = connection;
    return r;
}

// PROTECTED and SHARED mean the same here, and shared is also the result when no mode is written,
// in which case no token is consumed.
uint8_t shared_mode() {
    if (vm::at_token(kUnitExtended, kExtProtected) || vm::at_token(kUnitShared)) {
        vm::i_next_token();
        return kSharingShared;
    }
    if (vm::at_token(kUnitExclusive)) {
        vm::i_next_token();
        return kSharingExclusive;
    }
    return kSharingShared;
}

// Update is the default, so the word UPDATE is only skipped when present.
uint8_t access_mode() {
    if (vm::at_token(kUnitReadonly)) {
        vm::i_next_token();
        return kAccessReadOnly;
    }
    if (vm::at_token(kUnitExtended, kExtImport)) {
        vm::i_next_token();
        return kAccessImport;
    }
    if (vm::at_token(kUnitUpdate)) vm::i_next_token();
    return kAccessUpdate;
}

// use_table is called with no privilege because the one needed depends on the access mode, which
// is only known after FOR has been parsed. The rights are therefore checked here, with the record
// already made, and each refusal must free it and set it to null so that nothing is sent.
TableRequest open_table_request() {
    TableRequest r = use_table(kOpenCode, 0, false);
    if (r.record == nullptr) return r;
    if (!vm::at_token(kUnitFor)) {
        vm::free_stat(r.record);
        r.record = nullptr;
        return r;
    }
    vm::i_next_token();  // FOR
    const uint8_t sharing = shared_mode();
    const uint8_t access = access_mode();
    const DatabaseAlias* alias = r.alias;
    // use_table returns the alias but not the table id as a field, so the id is taken from the
    // record.
    const uint32_t table = load_le32(r.record + header::kBody + 4);
    int all = 0;
    uint32_t held = 0;
    vm::dd_any_access(alias->entry, table, &all, &held);
    const char* name = get_object_name(alias->entry, table);
    const bool reading = access == kAccessReadOnly;
    // Read-only access needs SELECT; update and import need one of INSERT, UPDATE or DELETE. A
    // user holding only SELECT can thus open for READONLY but not for UPDATE, and one holding only
    // INSERT the reverse.
    const bool allowed = all != 0 || (held & (reading ? kPrivilegeSelect : kPrivilegesModifying)) != 0;
    if (!allowed) {
        vm::free_stat(r.record);
        r.record = nullptr;
        if (reading)
            vm::i_sql_error_with_item(make_result(kObjectPrivilegeViolation, kSelectPrivilegeRequired), kErrorClassClient,
                                      name);
        else
            vm::i_error_with_item(kObjectPrivilegeViolation, name);
        return r;
    }
    r.record[kOpenSharing] = sharing;
    r.record[kOpenAccess] = access;
    return r;
}

// ALTER goes to the data dictionary rather than through send_table_request, and takes along the
// texts that an error from the server may need.
intptr_t t_alter_table_stat(const char*) {
    const TableRequest r = alter_table_request();
    if (r.record == nullptr) return r.foreign;
    // Rule 6.
    char column[kObjectNameSize] = "";
    const auto action = static_cast<int16_t>(load_le16(r.record + kAlterKind));
    // Only add and rename introduce a name that could already be taken; for a drop the text stays
    // empty.
    if (action == kActionAdd || action == kActionRename) {
        const size_t at = action == kActionAdd ? kAddName : kRenameName;
        objname_cpy(column, reinterpret_cast<const char*>(r.record + at));
    }
    // The items hold plain pointers into this string and the column buffer, so both must live
    // until the send has returned.
    const std::string table = db_bang_a_dot_b(r.table.alias->database_name, r.table.owner, r.table.name);
    RefusalItems items;
    items.taken = column;
    items.object = table.c_str();
    send_to_data_dictionary(r.connection, r.record, kAlterCode, items);
    return r.foreign;
}

intptr_t t_reorg_table_stat(const char*) {
    return send_table_request(reorg_table_request(), kReorgCode);
}

// BACKUP asks for SELECT and also for the user to be DBA or creator; the other users of use_table
// skip that second check.
intptr_t t_backup_table_stat(const char*) {
    return send_table_request(use_table(kBackupCode, kPrivilegeSelect, true), kBackupCode);
}

intptr_t t_check_table_stat(const char*) {
    return send_table_request(use_table(kCheckCode, kPrivilegesChecked, false), kCheckCode);
}

intptr_t t_open_table_stat(const char*) {
    return send_table_request(open_table_request(), kOpenCode);
}

// CLOSE asks for no privilege and no creator check; resolving the table is enough.
intptr_t t_close_table_stat(const char*) {
    return send_table_request(use_table(kCloseCode, 0, false), kCloseCode);
}

}  // namespace qx::client
