// CREATE VARIABLE, COUNTER, CHAR / UNICODE SEQUENCE and COLLATING SEQUENCE (code 43) and
// SET VARIABLE (code 44, sent to the data server).
#include <cstdio>
#include <cstring>

#include "client/ddl/ddl_statements.h"
#include "client/ddl/definitions/ddl_records.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/services/dictionary_services.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/type_keywords.h"
#include "values/literal_algebra.h"
#include "values/token_stream.h"

namespace qx::client {

namespace {

// Runs the statements that create a server-side variable and that assign one. Creation first
// settles the type and a three-letter class from the keywords, then checks the name through
// create_object, reads the initial value or collating sequence, and sends one flat record holding
// the value and the statement's source text. Assignment looks the variable up in the dictionary,
// converts the new value to the stored type and sends it straight to the data server. Both parse
// by moving one shared token cursor, so the order of reads is the grammar. Errors are raised where
// they are found, and the executors then just return kExecutorDone.
constexpr uint8_t kCreateVariableCode = 43;
constexpr size_t kType = 120;        // TypeWord
constexpr size_t kClass = 124;       // char[4]
constexpr size_t kText = 128;        // reference: the source text
constexpr size_t kNull = 132;        // u8
constexpr size_t kValue = 136;       // the type's length
// Inclusive limit: a type of length 2048 passes allowed_type and one of 2049 is refused. The error
// item there spells the number out as text, so change both together.
constexpr uint32_t kMaxVariableSize = 2048;
constexpr TypeWord kCounterType = make_type_word(kTypeInt, 0, 4);
constexpr TypeWord kSequenceType = make_type_word(kTypeVarchar, 0, 514);
// The length must equal the size of Collation::table, because the whole table is copied into a
// value field of this length.
constexpr TypeWord kCollationType = make_type_word(kTypeBin, 0, 512);

constexpr uint8_t kSetVariableCode = 44;
constexpr size_t kSetObject = 52;  // ObjectWord
constexpr size_t kSetType = 56;    // TypeWord
constexpr size_t kSetNull = 60;    // u8
constexpr size_t kSetValue = 64;
constexpr uint32_t kSetAnswerSize = 152;

// Raises its own error before returning false, so the caller just ends the statement. The type
// code is tested before the length, so a type failing both reports the illegal type.
bool allowed_type(TypeWord type) {
    const uint32_t code = type_code(type);
    if (code == kTypeObjname || code == 17 || code == 18 || code >= 21) {
        vm::i_error(kIllegalSystemVariableType);
        return false;
    }
    if (type_length(type) > kMaxVariableSize) {
        vm::i_error_with_item(kSystemVariableTooLarge, "2048");
        return false;
    }
    return true;
}

// "=" and the value converted to the type; *value null for NULL or no value.
bool initial_value(TypeWord type, Literal** value) {
    *value = nullptr;
    // Having no "=" is a success: *value stays null and the record is later flagged as NULL,
    // exactly as for an explicit NULL.
    if (!vm::at_token(kUnitEqual)) return true;
    vm::i_next_token();
    Literal* given = vm::expression(0);
    if (given == nullptr) return false;
    // NULL is caught before the conversion, so a null result from convert_literal can only mean
    // failure.
    if (literal_is_null(given)) {
        free_literal(given);
        return true;
    }
    *value = convert_literal(type, given);
    // The given literal is not touched after the conversion; this function treats it as handed
    // over and passes ownership of the converted one to the caller.
    return *value != nullptr;
}

// The equivalence classes and positions of a collating sequence (512 bytes).
struct Collation {
    // Two halves indexed by character code: bytes 0-255 hold the equivalence class and bytes
    // 256-511 the position. Entry 0 stays 0 in both, since character 0 is refused.
    uint8_t table[512] = {};
    bool seen[256] = {};
    // Counting starts at 1, so 0 remains the mark of the unused character 0.
    int next_class = 1;
    int next_position = 1;
};

// Enters one character. A group above 0 gives it that shared class, while group 0 takes a fresh
// one; the position advances in both cases, so members of one class still differ in position.
bool add_character(Collation* c, uint8_t ch, int group) {
    if (ch == 0) {
        vm::i_error(kZeroCollatingCharacter);
        return false;
    }
    // One seen array serves the whole sequence, so a character repeated in a different group is
    // refused as well.
    if (c->seen[ch]) {
        char item[32];
        std::snprintf(item, sizeof item, "'%c' (%d)", ch, ch);
        vm::i_error_with_item(kCollationCharRepeated, item);
        return false;
    }
    c->seen[ch] = true;
    c->table[ch] = static_cast<uint8_t>(group > 0 ? group : c->next_class++);
    c->table[256 + ch] = static_cast<uint8_t>(c->next_position++);
    return true;
}

// One element's characters; group 0: each its own class.
bool collation_element(Collation* c, int group) {
    // The literal is owned here and is freed at the single exit below, unless integer_value has
    // taken it over first.
    Literal* value = vm::expression(0);
    if (value == nullptr) return false;
    bool ok = true;
    if (literal_is_null(value)) {
        vm::i_error(kValueIsNull);
        ok = false;
    } else {
        const uint32_t code = type_code(value->type);
        const uint8_t* bytes = literal_value(value);
        size_t length = type_length(value->type);
        // Variable-length values begin with a two-byte little-endian count. The type's length is
        // replaced by that count and the pointer is moved past it.
        if (code == kTypeVarchar || code == kTypeVarbin) {
            length = load_le16(bytes);
            bytes += 2;
        }
        // A number names a character by its code. The pointer is cleared before the call because
        // integer_value gets the literal, and the free at the end would otherwise release it
        // again.
        if (code == kTypeInt || code == kTypeWord) {
            int32_t n = 0;
            Literal* counted = value;
            value = nullptr;
            ok = vm::integer_value(counted, &n) && add_character(c, static_cast<uint8_t>(n), group);
        } else if (code == kTypeChar || code == kTypeVarchar || code == kTypeBin || code == kTypeVarbin) {
            for (size_t i = 0; ok && i < length; ++i) {
                // For fixed CHAR a zero byte ends the text. In the other string types a zero byte
                // goes on to add_character and is reported as an error.
                if (code == kTypeChar && bytes[i] == 0) break;
                ok = add_character(c, bytes[i], group);
            }
        } else {
            vm::i_error(kCollationTypeIllegal);
            ok = false;
        }
    }
    if (value != nullptr) free_literal(value);
    return ok;
}

// Reads the parenthesised list and completes the table. For = (('a', 'A'), 'b'), both 'a' and 'A'
// get class 1 with positions 1 and 2, 'b' gets class 2 and position 3, and the first unlisted
// character gets class 3 and position 4.
bool collation(Collation* c) {
    vm::i_next_token();  // =
    vm::i_next_token();  // (
    for (;;) {
        if (vm::at_token(kUnitLeftParen)) {
            vm::i_next_token();
            // The class is reserved before the members are read, so they share it and the next
            // element outside the parentheses gets the following number.
            const int group = c->next_class++;
            for (;;) {
                if (!collation_element(c, group)) return false;
                if (!vm::at_token(kUnitComma)) break;
                vm::i_next_token();
            }
            vm::i_next_token();  // )
        } else if (!collation_element(c, 0)) {
            return false;
        }
        if (!vm::at_token(kUnitComma)) break;
        vm::i_next_token();
    }
    // Characters the statement left out follow the listed ones in code order, each in a class of
    // its own. The loop starts at 1 to leave character 0 at zero.
    for (int ch = 1; ch < 256; ++ch) {
        if (c->seen[ch]) continue;
        c->table[ch] = static_cast<uint8_t>(c->next_class++);
        c->table[256 + ch] = static_cast<uint8_t>(c->next_position++);
    }
    return true;
}

// Copies the text with a closing NUL to the given offset and points the reference field at it. The
// caller must have reserved length + 1 bytes there.
void put_text_reference(uint8_t* record, size_t field, size_t at, const char* text, size_t length) {
    std::memcpy(record + at, text, length);
    record[at + length] = '\0';
    put_reference(record, field, at);
}

}  // namespace

intptr_t c_create_variable_stat(const char* text) {
    vm::i_next_token();  // CREATE
    TypeWord type = 0;
    // Three-letter class stored in the record: Usr, Cnt, Cha, Uni or Seq. c_set_variable_stat
    // later compares the class it reads back with "Seq".
    const char* kind = "Usr";
    bool collating = false;
    if (vm::at_token(kUnitExtended, kExtCollating)) {
        collating = true;
        kind = "Seq";
        type = kCollationType;
        vm::i_next_token();
        vm::i_next_token();  // SEQUENCE
    } else if (vm::at_token(kUnitChar) || vm::at_token(kUnitUnicode)) {
        kind = vm::at_token(kUnitChar) ? "Cha" : "Uni";
        type = kSequenceType;
        vm::i_next_token();
        vm::i_next_token();  // SEQUENCE
    } else {
        // The keyword is remembered before the cursor moves on, since COUNTER may be followed by
        // the optional word VARIABLE.
        const bool counter = vm::at_token(kUnitExtended, kExtCounter);
        if (counter) kind = "Cnt";
        vm::i_next_token();  // VARIABLE or COUNTER
        if (counter && vm::at_token(kUnitExtended, kExtVariable)) vm::i_next_token();
        if (!vm::data_type(0, &type)) return kExecutorDone;
    }
    if (vm::at_token(kUnitExtended, kExtVariable)) vm::i_next_token();
    DdlObject variable;
    uint8_t privileges[4] = {};
    // The name is checked after the type has been read, as it follows the type in the statement.
    // Nothing has been allocated yet, so the early returns have nothing to free.
    const int check = create_object(&variable, privileges);
    if (check == kCheckForeign) return foreign_statement(variable);
    if (check == kCheckFailed) return kExecutorDone;
    // A collating sequence skips this test because its type is fixed by the code and not by the
    // user.
    if (!collating && !allowed_type(type)) return kExecutorDone;
    // The whole type word is compared, so a counter must be the four-byte integer type; a
    // different integer length is refused too.
    if (std::strcmp(kind, "Cnt") == 0 && type != kCounterType) {
        vm::i_error(kFunctionNotImplemented);
        return kExecutorDone;
    }
    Collation table;
    Literal* value = nullptr;
    if (collating ? !collation(&table) : !initial_value(type, &value)) return kExecutorDone;
    const size_t text_length = text != nullptr ? std::strlen(text) : 0;
    const size_t value_length = type_length(type);
    // The size is the fixed part, the value at the type's full length, the text and its NUL. A
    // four-byte type with 20 characters of text gives 136 + 4 + 20 + 1 = 161 bytes, with the text
    // starting at 140.
    uint8_t* record = new_create_record(kCreateVariableCode, kValue + value_length + text_length + 1, variable);
    if (record == nullptr) {
        if (value != nullptr) free_literal(value);
        return kExecutorDone;
    }
    store_le32(record + kType, type);
    // Only the three letters are copied; the fourth byte of the field keeps what new_create_record
    // put there.
    std::memcpy(record + kClass, kind, 3);
    if (collating) {
        std::memcpy(record + kValue, table.table, sizeof table.table);
    } else if (value != nullptr) {
        std::memcpy(record + kValue, literal_value(value), value_bytes(value));
        free_literal(value);
    } else {
        record[kNull] = 1;
    }
    // A missing text is stored as an empty string, so the reference is filled in either way.
    put_text_reference(record, kText, kValue + value_length, text != nullptr ? text : "", text_length);
    send_definition(variable, record);
    return kExecutorDone;
}

intptr_t c_set_variable_stat(const char*) {
    vm::i_next_token();  // SET
    vm::i_next_token();  // VARIABLE
    DdlObject variable;
    // Asks for a variable on which the user holds the update privilege. A foreign database is
    // answered through foreign_statement, like in the create statement.
    const int check = use_statement_object(&variable, kObjectVariable, kPrivilegeUpdate);
    if (check == kCheckForeign) return foreign_statement(variable);
    if (check == kCheckFailed) return kExecutorDone;
    Dictionary dictionary = variable.alias->entry;
    const uint8_t* head = get_object_ptr(dictionary, variable.object);
    TypeWord type = 0;
    int16_t setting = 0;
    uint8_t flag = 0;
    char kind[4] = "";
    if (head != nullptr) ret_variable_class(head, kind);
    // A missing head stops the test before get_variable_info is called, and both failures report
    // the same unknown object.
    if (head == nullptr || get_variable_info(dictionary, variable.object, &type, &setting, &flag) != kOk) {
        vm::i_error_with_item(kUnknownDatabaseObject, variable.name);
        return kExecutorDone;
    }
    // A collating sequence is fixed when it is created, so SET refuses it before reading the
    // value.
    if (std::strcmp(kind, "Seq") == 0) {
        vm::i_error(kCollationNotSet);
        return kExecutorDone;
    }
    vm::i_next_token();  // =
    Literal* value = vm::expression(0);
    if (value == nullptr) return kExecutorDone;
    if (literal_is_null(value)) {
        free_literal(value);
        value = nullptr;
    } else if ((value = convert_literal(type, value)) == nullptr) {
        return kExecutorDone;
    }
    uint8_t* record = new_record(kSetVariableCode, kSetValue + type_length(type) + 1);
    if (record == nullptr) {
        if (value != nullptr) free_literal(value);
        return kExecutorDone;
    }
    store_le32(record + ddl_record::kDatabase, variable.alias->server_database_id);
    store_le32(record + kSetObject, variable.object);
    store_le32(record + kSetType, type);
    if (value != nullptr) {
        std::memcpy(record + kSetValue, literal_value(value), value_bytes(value));  // the NUL stays
        free_literal(value);
    } else {
        // The value area keeps its full size for NULL; this flag alone tells the two cases apart.
        record[kSetNull] = 1;
    }
    send_to_dataserver(variable.alias->connection, record, kSetAnswerSize, nullptr, nullptr, 0, 0);
    return kExecutorDone;
}

}  // namespace qx::client
