// CREATE INDEX (code 37) and CREATE KEY (code 33).
#include <vector>

#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/select/column_id_group.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/references.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

// Executes CREATE INDEX and CREATE KEY. Each executor reads its leading keywords, settles the new
// object's name, then resolves the table, column or domain it is built on and checks it against
// the dictionary. Only after these checks is a create record allocated, sized from the collected
// column or table list, filled at fixed offsets and sent together with the object it is built on.
// Tokens are consumed strictly left to right, so the parsing steps cannot be reordered.
constexpr uint8_t kCreateIndexCode = 37;
constexpr size_t kIndexOnTable = 120;     // u8: 1 table index, 0 domain index
constexpr size_t kSuppressZero = 121;     // u8
constexpr size_t kSuppressNull = 122;     // u8
constexpr size_t kIndexKind = 123;        // u8: 2 FULLTEXT
constexpr size_t kIndexDomain = 124;      // ObjectWord
constexpr size_t kIndexTable = 128;       // ObjectWord
constexpr size_t kIndexCount = 132;       // u16 n
constexpr size_t kIndexColumns = 134;     // n u16
// A domain index ends right after kIndexDomain, 124 + 4 = 128. The table, count and column fields
// lie beyond that end and may be written only for a table index.
constexpr size_t kDomainIndexSize = 128;
constexpr uint8_t kFulltextIndex = 2;

constexpr uint8_t kCreateKeyCode = 33;
constexpr size_t kKeyTable = 120;     // ObjectWord
constexpr size_t kKeyColumn = 124;    // u16 column id, u16 0
constexpr size_t kKeyKind = 128;      // u16
constexpr size_t kKeyOnDelete = 130;  // u8
constexpr size_t kKeyOnUpdate = 131;  // u8
constexpr size_t kKeyCount = 132;     // u16 n
constexpr size_t kKeyTables = 136;    // n ObjectWords
constexpr uint16_t kPrimaryKey = 0;
constexpr uint16_t kCandidateKey = 1;
constexpr uint16_t kForeignKey = 2;

}  // namespace

intptr_t c_create_index_stat(const char*) {
    vm::i_next_token();  // CREATE
    bool fulltext = false;
    bool suppress_zero = false;
    bool suppress_null = false;
    if (vm::at_token(kUnitExtended, kExtFulltext)) {
        fulltext = true;
        vm::i_next_token();
    }
    vm::i_next_token();  // INDEX
    // FULLTEXT is accepted before or after INDEX, and SUPPRESS options may repeat in either order.
    // After SUPPRESS, a word other than ZERO is taken as NULL.
    for (;;) {
        if (vm::at_token(kUnitExtended, kExtFulltext)) {
            fulltext = true;
            vm::i_next_token();
        } else if (vm::at_token(kUnitExtended, kExtSuppress)) {
            vm::i_next_token();
            if (vm::at_token(kUnitExtended, kExtZero)) suppress_zero = true;
            else suppress_null = true;
            vm::i_next_token();
        } else {
            break;
        }
    }
    DdlObject index;
    uint8_t privileges[4] = {};
    const int kind = create_object(&index, privileges);
    if (kind == kCheckForeign) return foreign_statement(index);
    if (kind == kCheckFailed) return kExecutorDone;
    vm::i_next_token();  // ON
    uint32_t type = 0;
    if (vm::at_token(kUnitTable)) {
        type = kObjectTable;
        vm::i_next_token();
    } else if (vm::at_token(kUnitExtended, kExtDomain)) {
        type = kObjectDomain;
        vm::i_next_token();
    }
    DdlObject on;
    // The lookup is not limited to a kind, because TABLE and DOMAIN are optional words; the kind
    // found is checked against the syntax just below.
    if (use_statement_object(&on, 0, 0) != kCheckOwnBrand) return kExecutorDone;
    const bool by_columns = vm::at_token(kUnitLeftParen);
    // A column list or the word TABLE demands a table; in other cases the object must be a domain.
    // So ON t without either is refused when t is a table. The rights differ too: a table index
    // needs the DBA or the table's creator, a domain index only reference access.
    if (by_columns || type == kObjectTable) {
        if ((on.object & kObjectKindMask) != kObjectTable) {
            vm::i_error_with_item(kTableRequired, on.name);
            return kExecutorDone;
        }
        if (!check_dba_or_creator(on.alias, on.object)) return kExecutorDone;
    } else if ((on.object & kObjectKindMask) != kObjectDomain) {
        vm::i_error_with_item(kDomainRequired, on.name);
        return kExecutorDone;
    } else if (!check_reference_access(on)) {
        return kExecutorDone;
    }
    std::vector<int16_t> ids;
    if (by_columns && !column_id_group(on.alias->entry, on.object, 0, &ids)) return kExecutorDone;
    const bool on_table = (on.object & kObjectKindMask) == kObjectTable;
    // Two indexed columns give 134 + 2 * 2 = 138 bytes. ON TABLE without a column list leaves ids
    // empty and yields 134 bytes with a count of 0.
    const size_t length = on_table ? kIndexColumns + 2 * ids.size() : kDomainIndexSize;
    uint8_t* record = new_create_record(kCreateIndexCode, length, index);
    if (record == nullptr) return kExecutorDone;
    record[kIndexOnTable] = on_table ? 1 : 0;
    record[kSuppressZero] = suppress_zero ? 1 : 0;
    record[kSuppressNull] = suppress_null ? 1 : 0;
    record[kIndexKind] = fulltext ? kFulltextIndex : 0;
    if (on_table) {
        store_le32(record + kIndexTable, on.object);
        store_le16(record + kIndexCount, static_cast<uint16_t>(ids.size()));
        for (size_t i = 0; i < ids.size(); ++i)
            store_le16(record + kIndexColumns + 2 * i, static_cast<uint16_t>(ids[i]));
    } else {
        store_le32(record + kIndexDomain, on.object);
    }
    send_definition(index, record, &on);
    return kExecutorDone;
}

namespace {

// ON UPDATE / ON DELETE and the action: CASCADE 1, RESTRICT 0, SET NULL 2, SET DEFAULT 3.
void referential_actions(uint8_t* on_update, uint8_t* on_delete) {
    while (vm::at_token(kUnitExtended, kExtOn)) {
        vm::i_next_token();
        // A word other than UPDATE selects the delete action. Both targets start at 0 in the
        // caller, so an event that is not mentioned stays RESTRICT, and a repeated event keeps its
        // last action.
        uint8_t* action = vm::at_token(kUnitUpdate) ? on_update : on_delete;
        vm::i_next_token();  // UPDATE or DELETE
        if (vm::at_token(kUnitExtended, kExtCascade)) {
            *action = 1;
        } else if (vm::at_token(kUnitExtended, kExtRestrict)) {
            *action = 0;
        } else {
            vm::i_next_token();  // SET
            *action = vm::at_token(kUnitNull) ? 2 : 3;
        }
        // Consumes the action's last word, whichever branch ran. ON UPDATE CASCADE ON DELETE SET
        // NULL thus leaves 1 in on_update and 2 in on_delete.
        vm::i_next_token();
    }
}

// Gives error texts an empty name when a table's primary column could not be found.
const char* column_name_of(const uint8_t* column) {
    return column != nullptr ? ret_column_name(column) : "";
}

// The referenced tables of a foreign key on a column of the domain.
bool referenced_tables(const DdlObject& key, const uint8_t* domain, std::vector<uint32_t>* tables) {
    // REFERENCES is optional. Without it the list stays empty and the key is created with a table
    // count of 0.
    if (!vm::at_token(kUnitExtended, kExtReferences)) return true;
    vm::i_next_token();
    for (;;) {
        DdlObject target;
        if (use_statement_object(&target, kObjectTable, 0) != kCheckOwnBrand) return false;
        Dictionary dictionary = target.alias->entry;
        const uint8_t* head = get_object_ptr(dictionary, target.object);
        // A table can be referenced only through its primary key, so one without such a key is
        // rejected before its primary column is looked up.
        if (head == nullptr || ret_primary_key(head) == 0) {
            vm::i_error_with_2_items(kTargetHasNoPrimaryKey, key.name, target.name);
            return false;
        }
        const uint8_t* primary = ret_primary_column_ptr(dictionary, target.object);
        const uint8_t* primary_domain = primary != nullptr ? ret_column_domain(primary) : nullptr;
        if (primary_domain == nullptr) {
            vm::i_error_with_2_items(kTargetColumnNotOnDomain, key.name, column_name_of(primary));
            return false;
        }
        // The two columns are compared by domain object, not by data type: two CHAR columns on
        // different domains do not match.
        if (ret_object_id(primary_domain) != ret_object_id(domain)) {
            vm::i_error_with_2_items(kPrimaryKeyDomainMismatch, key.name, column_name_of(primary));
            return false;
        }
        // The list is short and keeps the written order, so a linear scan is enough to reject a
        // table named twice.
        for (uint32_t seen : *tables) {
            if (seen == target.object) {
                vm::i_error_with_2_items(kDuplicateTableReference, key.name, target.name);
                return false;
            }
        }
        tables->push_back(target.object);
        if (!vm::at_token(kUnitComma)) return true;
        vm::i_next_token();
    }
}

}  // namespace

intptr_t c_create_key_stat(const char*) {
    vm::i_next_token();  // CREATE
    // Candidate is the default and also covers UNIQUE, which is a complete form by itself; the
    // other forms are followed by the word KEY, hence the extra token skipped below.
    uint16_t key_kind = kCandidateKey;
    if (vm::at_token(kUnitExtended, kExtPrimary)) key_kind = kPrimaryKey;
    else if (vm::at_token(kUnitExtended, kExtForeign)) key_kind = kForeignKey;
    const bool unique = vm::at_token(kUnitExtended, kExtUnique);
    vm::i_next_token();
    if (!unique) vm::i_next_token();  // KEY
    DdlObject key;
    uint8_t privileges[4] = {};
    const int kind = create_object(&key, privileges);
    if (kind == kCheckForeign) return foreign_statement(key);
    if (kind == kCheckFailed) return kExecutorDone;
    vm::i_next_token();  // ON
    if (vm::at_token(kUnitExtended, kExtColumn)) vm::i_next_token();
    TableColumn column;
    if (!vm::column_of_table_reference(current.process->default_alias, &column)) return kExecutorDone;
    // Key and column must belong to the same database alias. The code below relies on this when it
    // looks up the column's table in the key's dictionary.
    if (column.alias != key.alias) {
        vm::i_error_with_2_items(kIllegalDatabase, column.alias->database_name, key.alias->database_name);
        return kExecutorDone;
    }
    const DdlObject table = column_table(column);
    Dictionary dictionary = key.alias->entry;
    const int16_t column_id = column.column.column_id;
    const uint8_t* head = get_object_ptr(dictionary, column.table);
    const uint8_t* described = get_column_description(dictionary, column.table, column_id);
    if (head == nullptr || described == nullptr) {
        vm::i_error_with_item(kUnknownColumn, column.column_name);
        return kExecutorDone;
    }
    // Null when the column was declared with a plain data type. Primary and candidate keys accept
    // that; a foreign key does not, as it is matched to its targets by domain.
    const uint8_t* domain = ret_column_domain(described);
    std::vector<uint32_t> tables;
    uint8_t on_update = 0;
    uint8_t on_delete = 0;
    if (key_kind == kPrimaryKey) {
        // A table has at most one primary key, whichever column holds it, so the test is on the
        // table and the error names the existing key.
        if (const uint32_t primary = ret_primary_key(head)) {
            vm::i_error_with_2_items(kPrimaryKeyExists, key.name, get_object_name(dictionary, primary));
            return kExecutorDone;
        }
    } else if (key_kind == kCandidateKey) {
        // Both kinds are passed, so a column that already carries the primary key cannot get a
        // candidate key as well.
        if (ret_key_ptr(head, column_id, kPrimaryKey, kCandidateKey) != nullptr) {
            vm::i_error_with_2_items(kCandidateKeyExists, key.name, column.column_name);
            return kExecutorDone;
        }
    } else {
        if (domain == nullptr) {
            vm::i_error_with_2_items(kColumnNotOnDomain, key.name, column.column_name);
            return kExecutorDone;
        }
        // The limit is per column: another column of the same table may have its own foreign key.
        if (ret_key_ptr(head, column_id, kForeignKey, kForeignKey) != nullptr) {
            vm::i_error_with_2_items(kForeignKeyExists, key.name, column.column_name);
            return kExecutorDone;
        }
        // REFERENCES comes before the ON clauses, so the tables must be read first. Both action
        // pointers have the same type, and swapping them would compile unnoticed.
        if (!referenced_tables(key, domain, &tables)) return kExecutorDone;
        referential_actions(&on_update, &on_delete);
    }
    // The server reads the actions and the count of every key.
    const size_t length = kKeyTables + 4 * tables.size();
    // A foreign key on two tables takes 136 + 4 * 2 = 144 bytes. The other kinds have no tables
    // but still get 136, enough to hold the action and count fields.
    uint8_t* record = new_create_record(kCreateKeyCode, length, key);
    if (record == nullptr) return kExecutorDone;
    store_le32(record + kKeyTable, column.table);
    store_le16(record + kKeyColumn, static_cast<uint16_t>(column_id));
    store_le16(record + kKeyKind, key_kind);
    if (key_kind == kForeignKey) {
        record[kKeyOnDelete] = on_delete;
        record[kKeyOnUpdate] = on_update;
        store_le16(record + kKeyCount, static_cast<uint16_t>(tables.size()));
        for (size_t i = 0; i < tables.size(); ++i) store_le32(record + kKeyTables + 4 * i, tables[i]);
    }
    send_definition(key, record, &table);
    return kExecutorDone;
}

}  // namespace qx::client
