/*
 * Reads names at the current token and moves past them, filling the caller's buffers. A name token
 * goes through name or identifiers, which may swap it for a variable's value in resolve_name; a
 * pushed value is taken as a literal and parsed as text. id_reference chooses between the two
 * ways, and object_names and column_reference put longer names together from such parts and the
 * separator tokens. The token position in current is shared, so calls must follow the order of the
 * parts in the statement.
 */
#include "dal/names/statement_names.h"

#include "common/base/result_code.h"
#include "common/text/object_names.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/object_names.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

bool resolves(uint8_t kind) {
    return kind == kTokenColumnName ||
           (kind == kTokenObjectName && current.process != nullptr &&
            current.process->names_from_variables);
}

void clear(char* buffer) {
    if (buffer != nullptr) buffer[0] = '\0';
}

// The parts of a value of the required type (rule 1).
int split_value(const Literal* value, const char* symbol_name, char* database, char* owner,
                char* table, char* name) {
    if (literal_is_null(value)) {
        i_error_with_item(kValueIsNull, symbol_name);
        return 0;
    }
    const auto* bytes = reinterpret_cast<const char*>(literal_value(value));
    switch (type_code(value->type)) {
        case kTypeObjname:
            return ascii_to_names(database, owner, table, name, bytes, -1, symbol_name);
        case kTypeChar:
            // The characters start at once here, with no length in front, so the length comes from
            // the type; blanks at the end are skipped by ascii_to_names.
            return ascii_to_names(database, owner, table, name, bytes,
                                  static_cast<int32_t>(type_length(value->type)), symbol_name);
        default:  // VARCHAR: its own u16 length
            return ascii_to_names(database, owner, table, name, bytes + 2,
                                  load_value<uint16_t>(literal_value(value)), symbol_name);
    }
}

}  // namespace

bool at_name_token() {
    const uint8_t kind = token_code();
    return kind == kTokenName || kind == kTokenObjectName || kind == kTokenColumnName;
}

int resolve_name(const char* symbol_name, char* database, char* owner, char* table, char* name,
                 uint32_t* type) {
    clear(database);
    clear(owner);
    clear(table);
    // Filled first, so that the early returns with 1 leave the name as written.
    objname_cpy(name, symbol_name);
    // Saved before *type is overwritten with the code found.
    const uint32_t wanted = *type;
    Literal* instance = nullptr;
    Symbol* symbol = find_symbol(0, symbol_name, &instance, nullptr);
    if (symbol == nullptr || !is_data_symbol(symbol)) {
        *type = 0;
        return 1;
    }
    // Once obtained, the literal has to be released on each way out.
    Literal* value = get_symbol_data(1, symbol, instance);
    if (value == nullptr) return 0;  // an empty variable (-10016) was raised
    if (literal_holds_reference(value)) {
        free_literal(value);
        *type = 0;
        return 1;
    }
    const uint32_t code = type_code(value->type);
    *type = code;
    int ok = 1;
    // The exception goes one way: with OBJNAME required, a CHAR value is not split, the name stays
    // as written and the result is 1.
    if (code == wanted || (code == kTypeChar && wanted == kTypeVarchar)) {
        // Parsing empties the name buffer first, so the copy keeps the error item intact even if
        // symbol_name lies in that buffer.
        char variable[kObjectNameSize];
        objname_cpy(variable, symbol_name);
        ok = split_value(value, variable, database, owner, table, name);
    }
    free_literal(value);
    return ok;
}

int name(char* buffer, uint32_t type) {
    clear(buffer);
    if (!at_name_token()) return 0;
    const uint8_t kind = token_code();
    // Taken before the advance, which moves current.token on.
    const char* text = reinterpret_cast<const char*>(current.token + 1);
    i_next_token();
    // The null buffers turn a variable's value of several parts, such as a.b, into an error.
    if (resolves(kind)) return resolve_name(text, nullptr, nullptr, nullptr, buffer, &type);
    objname_cpy(buffer, text);
    return 1;
}

int identifiers(char* database, char* owner, char* table, char* name) {
    clear(database);
    clear(owner);
    clear(table);
    clear(name);
    if (!at_name_token()) return 0;
    const uint8_t kind = token_code();
    const char* text = reinterpret_cast<const char*>(current.token + 1);
    i_next_token();
    if (resolves(kind)) {
        uint32_t type = kTypeVarchar;
        return resolve_name(text, database, owner, table, name, &type);
    }
    objname_cpy(name, text);
    return 1;
}

int names_expression(char* database, char* owner, char* table, char* name) {
    clear(database);
    clear(owner);
    clear(table);
    clear(name);
    Literal* value = character_expression(1);
    if (value == nullptr) return 0;
    const auto* bytes = reinterpret_cast<const char*>(literal_value(value));
    // The first two bytes hold the length, so the characters start at offset 2.
    const int ok = ascii_to_names(database, owner, table, name, bytes + 2,
                                  load_value<uint16_t>(literal_value(value)), nullptr);
    free_literal(value);
    return ok;
}

int id_reference(char* database, char* owner, char* table, char* name) {
    if (at_name_token()) return identifiers(database, owner, table, name);
    const uint8_t kind = token_code();
    if (kind == kTokenPushedName || kind == kTokenPushedValue)
        return names_expression(database, owner, table, name);
    // The buffers are emptied here because neither reader ran; the token itself is not passed.
    clear(database);
    clear(owner);
    clear(table);
    clear(name);
    i_error_with_item(kIdentifierExpected, "");
    return 0;
}

int name_reference(char* buffer) {
    return id_reference(nullptr, nullptr, nullptr, buffer);
}

namespace {

// A name token through name(), else a character expression as one name.
int one_name(char* buffer, uint32_t type) {
    if (at_name_token()) return name(buffer, type);
    clear(buffer);
    Literal* value = character_expression(1);
    if (value == nullptr) return 0;
    const auto* bytes = reinterpret_cast<const char*>(literal_value(value));
    // Unlike names_expression this does not split: a value a.b becomes the single name a.b.
    const int ok =
        ascii_to_name(buffer, bytes + 2, load_value<uint16_t>(literal_value(value)), nullptr);
    free_literal(value);
    return ok;
}

}  // namespace

int database_name(char* buffer) {
    return one_name(buffer, kTypeVarchar);
}

int dbms_brand(char* buffer) {
    return one_name(buffer, kTypeObjname);
}

int object_names(char* database, char* owner, char* name) {
    if (!id_reference(database, owner, nullptr, name)) return 0;
    for (;;) {
        const uint8_t kind = token_code();
        // The separator after a part tells its role. For db!own.tab, name holds db, then own, then
        // tab; the first two are moved to database and owner before the next read overwrites name.
        if (kind == kUnitBang) {
            objname_cpy(database, name);
        } else if (kind == kUnitDot) {
            objname_cpy(owner, name);
        } else {
            return 1;
        }
        i_next_token();
        if (!name_reference(name)) return 0;
    }
}

int column_reference(int* qualified, char* table, char* column) {
    *qualified = 0;
    clear(table);
    // A leading dot sets *qualified while table stays empty, so a caller can tell .col from col.
    if (token_code() == kUnitDot) {
        i_next_token();
        *qualified = 1;
        return name_reference(column);
    }
    if (!name_reference(column)) return 0;
    if (token_code() != kUnitDot) return 1;
    i_next_token();
    // The first name turned out to be the table, and must be moved before name_reference clears
    // column for the second.
    objname_cpy(table, column);
    *qualified = 1;
    return name_reference(column);
}

}  // namespace qx::vm
