// CREATE DEFAULT name ON {DOMAIN d | [COLUMN] table.column} AS {USER | NOW | SERIAL v |
// value} (code 35): the source text follows the fixed part.
#include <cstring>

#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "client/dictionary/dictionary_accessors.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/references.h"
#include "dal/process/dal_process.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "values/literal_algebra.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

constexpr uint8_t kCreateDefaultCode = 35;
// The statement's own fields start here, at ddl_record::kBody, behind the common body.
constexpr size_t kType = 120;       // TypeWord of the value
constexpr size_t kOnColumn = 124;   // u16: 1 column default, 0 domain default
constexpr size_t kKind = 126;       // u16
// Not the creator name at ddl_record::kOwner, but the object the default belongs to.
constexpr size_t kOwner = 128;      // domain or table ObjectWord
constexpr size_t kColumn = 132;     // u16 column id, u16 0
constexpr size_t kText = 136;       // reference: the source text
// Holds the counter's u32 object word for a SERIAL default and a one-byte null flag for a value
// default. USER and NOW need neither, so their source text starts here.
constexpr size_t kCounterOrNull = 140;
constexpr size_t kLiteral = 144;
// Measured with value_bytes, so the two length bytes of a VARCHAR count: 126 data bytes fit, 127
// make 129 and are refused.
constexpr size_t kMaxLiteral = 128;

// The numbers are stored in the record's kKind field, so they are part of its layout.
enum DefaultKind : uint16_t { kUserDefault = 1, kNowDefault = 2, kCounterDefault = 3, kValueDefault = 4 };

// What the default is for.
struct Target {
    bool column = false;
    uint32_t owner = 0;
    DdlObject on;  // the owner: its table or the domain
    int16_t column_id = 0;
    // The type a given value is converted to, and the type word stored in the record.
    TypeWord type = 0;
    // Whether the owner accepts nulls; DEFAULT ... AS NULL is refused when it does not.
    bool nulls = true;
};

// Fills the target after the last check has passed. The domain must belong to the statement's
// database, so create_object has to run first.
bool domain_target(Target* t) {
    DdlObject domain;
    if (dd_use_object(&domain, kObjectDomain, 0) != kCheckOwnBrand) return false;
    int count = 0;
    const uint8_t* head = get_domain_ptr(domain.alias->entry, domain.object, &count, nullptr);
    // The default is a single value, so the domain must have exactly one part.
    if (head == nullptr || count != 1) {
        vm::i_error(kSimpleDomainRequired);
        return false;
    }
    if (ret_domain_default(head) != nullptr) {
        vm::i_error_with_item(kDefaultExists, domain.name);
        return false;
    }
    t->owner = domain.object;
    t->on = domain;
    t->type = ret_domain_type(head);
    t->nulls = ret_domain_missing(head) != 0;
    return true;
}

bool column_target(Target* t) {
    TableColumn column;
    if (!vm::column_of_table_reference(current.process->default_alias, &column)) return false;
    // Relies on create_object having set the query database: the refusal below reads its name
    // without a null test.
    const DatabaseAlias* statement = current.query_database;
    if (column.alias != statement) {
        vm::i_error_with_2_items(kIllegalDatabase, column.alias->database_name, statement->database_name);
        return false;
    }
    const uint8_t* described = get_column_description(column.alias->entry, column.table, column.column.column_id);
    // A column with component columns is refused, since one default value cannot fill several
    // parts.
    if (described == nullptr || nr_of_comp_cols(described) != 0) {
        vm::i_error(kSimpleColumnExpected);
        return false;
    }
    if (ret_simple_column_default(described) != nullptr) {
        vm::i_error_with_item(kDefaultExists, column.column_name);
        return false;
    }
    t->column = true;
    t->owner = column.table;
    // Kept for send_definition, so that a refusal about the existing object can name the table.
    t->on = column_table(column);
    t->column_id = column.column.column_id;
    t->type = ret_simple_column_type(described);
    t->nulls = ret_simple_column_missing(described) != 0;
    return true;
}

bool counter_variable(uint32_t* word) {
    DdlObject counter;
    // Both rights are asked for together, and the variable must be in the database of the new
    // default.
    if (use_statement_object(&counter, kObjectVariable, kPrivilegeSelect | kPrivilegeUpdate) != kCheckOwnBrand)
        return false;
    const uint8_t* head = get_object_ptr(counter.alias->entry, counter.object);
    // Starts empty, so an object whose head is not found fails the comparison below and is refused
    // like a variable of another class.
    char kind[4] = "";
    if (head != nullptr) ret_variable_class(head, kind);
    if (std::strcmp(kind, "Cnt") != 0) {
        vm::i_error(kCounterVariableRequired);
        return false;
    }
    *word = counter.object;
    return true;
}

}  // namespace

// Returns the connection for a foreign database and kExecutorDone otherwise, after a refusal as
// well as after sending. CREATE, DEFAULT, ON and AS are stepped over untested, so the token list
// must already match the syntax.
intptr_t c_create_default_stat(const char* text) {
    vm::i_next_token();  // CREATE
    vm::i_next_token();  // DEFAULT
    DdlObject name;
    uint8_t privileges[4] = {};
    const int check = create_object(&name, privileges);
    if (check == kCheckForeign) return foreign_statement(name);
    if (check == kCheckFailed) return kExecutorDone;
    vm::i_next_token();  // ON
    Target target;
    if (vm::at_token(kUnitExtended, kExtDomain)) {
        vm::i_next_token();
        if (!domain_target(&target)) return kExecutorDone;
    } else {
        // The word COLUMN is optional; without it the token is already the column reference.
        if (vm::at_token(kUnitExtended, kExtColumn)) vm::i_next_token();
        if (!column_target(&target)) return kExecutorDone;
    }
    vm::i_next_token();  // AS
    uint16_t kind = kValueDefault;
    uint32_t counter = 0;
    Literal* value = nullptr;
    bool null = false;
    if (vm::at_token(kUnitUser)) {
        kind = kUserDefault;
        vm::i_next_token();
    } else if (vm::at_token(kUnitExtended, kExtNow)) {
        kind = kNowDefault;
        vm::i_next_token();
    } else if (vm::at_token(kUnitExtended, kExtSerial)) {
        kind = kCounterDefault;
        vm::i_next_token();
        if (!counter_variable(&counter)) return kExecutorDone;
    } else {
        Literal* given = vm::expression(0);
        if (given == nullptr) return kExecutorDone;
        // A null is settled before the conversion: value stays null, and the flag byte in the
        // record tells the null default from a real value.
        if (literal_is_null(given)) {
            free_literal(given);
            if (!target.nulls) {
                vm::i_error(kDefaultNullNotAllowed);
                return kExecutorDone;
            }
            null = true;
        } else if ((value = convert_literal(target.type, given)) == nullptr) {
            // The value's type is the owner's from here on, which is why the size is tested after
            // the conversion and not on the literal as written.
            return kExecutorDone;
        } else if (value_bytes(value) > kMaxLiteral) {
            free_literal(value);
            vm::i_error_with_item(kDefaultLiteralTooLong, "128");
            return kExecutorDone;
        }
    }
    const size_t n = value != nullptr ? value_bytes(value) : 0;
    // Where the source text starts: 140 for USER and NOW, 144 for SERIAL or a null value, and 144
    // + 4 = 148 for a four-byte value.
    const size_t at = kind == kUserDefault || kind == kNowDefault ? kCounterOrNull : kLiteral + n;
    const size_t text_length = text != nullptr ? std::strlen(text) : 0;
    // The extra byte is the text's closing NUL, supplied by the zero fill; a null text thus
    // becomes an empty one.
    uint8_t* record = new_create_record(kCreateDefaultCode, at + text_length + 1, name);
    if (record == nullptr) {
        if (value != nullptr) free_literal(value);
        return kExecutorDone;
    }
    store_le32(record + kType, target.type);
    store_le16(record + kOnColumn, target.column ? 1 : 0);
    store_le16(record + kKind, kind);
    store_le32(record + kOwner, target.owner);
    // For a domain the column id stays 0 from the zero fill.
    if (target.column) store_le16(record + kColumn, static_cast<uint16_t>(target.column_id));
    if (kind == kCounterDefault) store_le32(record + kCounterOrNull, counter);
    if (kind == kValueDefault) record[kCounterOrNull] = null ? 1 : 0;
    if (value != nullptr) {
        // Copies the n bytes measured above, for a VARCHAR its length and data without the unused
        // rest. The literal can be freed once they are in the record.
        std::memcpy(record + kLiteral, literal_value(value), n);
        free_literal(value);
    }
    if (text_length > 0) std::memcpy(record + at, text, text_length);
    // Must be given the same offset the text was copied to.
    put_reference(record, kText, at);
    // The new default has no object word, so its name goes out as the one that may be taken, and
    // target.on as the existing object. The record is not touched after this call.
    send_definition(name, record, &target.on);
    return kExecutorDone;
}

}  // namespace qx::client
