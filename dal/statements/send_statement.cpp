/*
 * Turns the current instruction's token list into a statement record and sends it to a data
 * server. send_stat reserves the header at the front of a new list, copy_tokens walks the
 * instruction's tokens, copying plain ones and replacing names and pushed values through the add
 * functions, and the joined list becomes the record. The helpers share the Builder and the
 * process's embedded_index, which must start at 0 for each statement. A false result from a helper
 * stops the walk, and the partly built list is freed unsent.
 */
#include "dal/statements/send_statement.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_header.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/names/object_names.h"
#include "dal/names/statement_names.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/services/client_services.h"
#include "dal/statements/statement_records.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_executors.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

namespace header = statement_header;

constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);

// The token list of the current instruction.
const uint8_t* instruction_tokens(const Instruction* instruction) {
    // Instructions with an op from kOpClass to kOpEach keep the list in operand a, the others in
    // b; the range test depends on the order of the op codes.
    const bool in_a = instruction->op >= kOpClass && instruction->op <= kOpEach;
    return operand_pointer<uint8_t>(in_a ? instruction->a : instruction->b);
}

// A type missing here makes add_value raise kUnknownDbmsType, so a new token kind must be listed
// as well before its values can be sent.
bool has_token_kind(uint32_t code) {
    switch (code) {
        case kTypeBin:
        case kTypeVarbin:
        case kTypeObjname:
        case kTypeCstring:
        case kTypeChar:
        case kTypeVarchar:
        case kTypeTime:
        case kTypeDate:
        case kTypeDatetime:
        case kTypeBoolean:
        case kTypeWord:
        case kTypeInt:
        case kTypeReal:
        case kTypeMoney:
        case kTypeDecimal:
        case kTypeLongbin:
        case kTypeLongchar:
            return true;
        default:
            return false;
    }
}

// Collects the record; every add reports its own failure.
struct Builder {
    TokenList list{};
    const ConversionTable* table = nullptr;
    bool failed = false;

    bool check(int rc) {
        // The add functions answer 1 for success and 0 for no memory; other results are reported
        // as a size overflow.
        if (rc == 1) return true;
        i_error(rc == 0 ? kOutOfMemory : kSizeOverflow);
        failed = true;
        return false;
    }
};

// The next embedded value, read in place (rule 4); null for a missing one.
Literal* next_value() {
    DalProcess* p = current.process;
    // The increment makes successive pushed tokens, names and values alike, take values 0, 1, 2 in
    // list order, so each must be fetched exactly once.
    return get_local_value(static_cast<uint32_t>(p->embedded_index++), 1);
}

// Rule 3 for one value.
bool add_value(Builder* b, Literal* value) {
    if (value == nullptr) return b->check(add_null_token(&b->list, kOpenVarchar));
    if (literal_holds_reference(value) || !has_token_kind(type_code(value->type))) {
        i_error(kUnknownDbmsType);
        return false;
    }
    // A NULL blob has no content to place on the server and goes to the plain literal token below.
    if (is_blob(type_code(value->type)) && !literal_is_null(value)) {
        Literal* blob = value;
        // The server call works on the literal's own bytes, so one with other holders is copied
        // first and they keep the original.
        if (literal_count(value) > 1) {
            blob = copy_literal(value);
            if (blob == nullptr) return false;
        }
        int16_t error_class = kErrorClassClient;
        const int16_t code =
            sync_make_server_blob(current.query_database, literal_value(blob), &error_class);
        bool ok = code == 0;
        if (!ok)
            i_sql_error(static_cast<uint16_t>(code), error_class);
        else
            ok = b->check(add_literal_token(&b->list, blob, b->table));
        if (blob != value) free_literal(blob);
        return ok;
    }
    return b->check(add_literal_token(&b->list, value, b->table));
}

bool add_parts(Builder* b, const char* database, const char* owner, const char* table,
               const char* name) {
    return b->check(add_names(&b->list, database, owner, table, name));
}

// Rule 2 for a kind-6 token: the next value split into its parts.
bool add_value_name(Builder* b) {
    Literal* value = next_value();
    if (value == nullptr || literal_is_null(value)) {
        i_error(kNullOrEmptyString);
        return false;
    }
    // The value stays on the stack, so the conversion to VARCHAR is given a copy.
    Literal* copy = copy_literal(value);
    Literal* text = copy != nullptr ? basic_convert_literal(kOpenVarchar, copy) : nullptr;
    if (text == nullptr) return false;
    char parts[4][kObjectNameSize];
    // A VARCHAR value begins with a 2-byte length, followed by its characters: for a 10-character
    // name the text is bytes 2 to 11 and the length passed is 10.
    const auto* bytes = reinterpret_cast<const char*>(literal_value(text));
    const int ok = ascii_to_names(parts[0], parts[1], parts[2], parts[3], bytes + 2,
                                  load_value<uint16_t>(literal_value(text)), nullptr);
    free_literal(text);
    return ok && add_parts(b, parts[0], parts[1], parts[2], parts[3]);
}

// Rule 2 for kinds 5 and 7.
bool add_resolved_name(Builder* b, uint8_t kind, const char* text) {
    char parts[4][kObjectNameSize];
    if (kind == kTokenObjectName) {
        if (!current.process->names_from_variables) return add_parts(b, "", "", "", text);
        uint32_t type = kTypeVarchar;
        return resolve_name(text, parts[0], parts[1], parts[2], parts[3], &type) &&
               add_parts(b, parts[0], parts[1], parts[2], parts[3]);
    }
    Literal* instance = nullptr;
    Symbol* symbol = find_symbol(0, text, &instance, nullptr);
    // A name that finds no data variable is treated as an ordinary column name and sent unchanged
    // as the name part.
    if (symbol == nullptr || !is_data_symbol(symbol)) return add_parts(b, "", "", "", text);
    Literal* value = get_symbol_data(1, symbol, instance);
    if (value == nullptr) return false;  // an empty variable: -10016 was raised
    bool ok;
    if (!literal_holds_reference(value) && type_code(value->type) == kTypeObjname) {
        uint32_t type = kTypeObjname;
        ok = resolve_name(text, parts[0], parts[1], parts[2], parts[3], &type) &&
             add_parts(b, parts[0], parts[1], parts[2], parts[3]);
    } else {
        // A variable named like the column: its value stands in the column's place.
        ok = add_value(b, value);
    }
    free_literal(value);
    return ok;
}

bool copy_tokens(Builder* b, const uint8_t* p) {
    while (p != nullptr && *p != kTokenEnd) {
        const uint8_t kind = *p;
        const auto* text = reinterpret_cast<const char*>(p + 1);
        bool ok = true;
        switch (kind) {
            case kTokenLine:
                // Keeps current.line in step with the walk, so an error raised for a later token
                // finds the line it belongs to.
                current.line = load_value<uint16_t>(p + 1);
                ok = b->check(add_line_token(&b->list, current.line));
                break;
            case kTokenName:
                ok = b->check(add_name_token(&b->list, text));
                break;
            case kTokenExtended:
                ok = b->check(add_ext_token(&b->list, p[1]));
                break;
            case kTokenObjectName:
            case kTokenColumnName:
                ok = add_resolved_name(b, kind, text);
                break;
            case kTokenPushedName:
                ok = add_value_name(b);
                break;
            case kTokenPushedValue:
                ok = add_value(b, next_value());
                break;
            default:
                ok = b->check(add_res_token(&b->list, kind));
                break;
        }
        if (!ok) return false;
        // Steps by the source token, whatever number of tokens replaced it in the new list.
        p = step_token(p, nullptr);
    }
    return true;
}

}  // namespace

int add_names(TokenList* list, const char* database, const char* owner, const char* table,
              const char* name) {
    const char* parts[] = {owner, table, name};
    // Set once a part is written, so dots stand only between parts: database db, no owner, table t
    // and name c give db ! t . c, while c alone gives just c.
    bool any = false;
    if (database != nullptr && database[0] != '\0') {
        if (!add_name_token(list, database) || !add_res_token(list, kUnitBang)) return 0;
    }
    for (const char* part : parts) {
        if (part == nullptr || part[0] == '\0') continue;
        if (any && !add_res_token(list, kUnitDot)) return 0;
        if (!add_name_token(list, part)) return 0;
        any = true;
    }
    return 1;
}

int send_stat(DbmsConnection* connection, uint8_t marker, uint8_t cursor_kind) {
    if (connection == nullptr) {
        i_error(kNoOpenConnection);
        return 0;
    }
    DalProcess* p = current.process;
    const Instruction* instruction = current.instruction;
    Builder b;
    if (current.query_database != nullptr) b.table = current.query_database->conversion_table;
    p->embedded_index = 0;
    current.line = instruction->line;
    // The header first, so that the finished list is the whole record.
    uint8_t* prefix = alloc_token(&b.list, 0, header::kHeaderSize - 1);
    if (prefix == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    // The token's kind byte and its 47 payload bytes make up exactly the 48-byte header. It is
    // zeroed now and filled in after the list is joined, when the total length is known.
    std::memset(prefix, 0, header::kHeaderSize);
    if (!b.check(add_line_token(&b.list, current.line)) ||
        !copy_tokens(&b, instruction_tokens(instruction))) {
        free_token_list(&b.list);
        return 0;
    }
    uint32_t length = 0;
    uint8_t* record = get_token_list(&b.list, &length);
    if (record == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    // The length counts the header too, since the header was the first token of the list.
    store_le32(record + header::kLength, length);
    record[header::kStatementCode] = kStatementSend;
    record[header::kSubCode] = kBodyTokenList;
    return send_to_dataserver(connection, record, determine_result_size(instruction->sub, 0),
                              current.cursor, current.cursor_object, cursor_kind, marker);
}

int prepare_current_cursor() {
    const Instruction* instruction = current.instruction;
    const uint16_t offset = operand_a16(instruction);
    const char* name = "";
    if (offset != kCurrentCursorOffset) {
        // The offset counts bytes from the start of the instruction's own token list, and the name
        // is read in place from the token's text. A token of another kind leaves name at its
        // initial value.
        const uint8_t* list = instruction_tokens(instruction);
        const uint8_t* token = list != nullptr ? list + offset : nullptr;
        if (token != nullptr && (*token == kTokenName || *token == kTokenObjectName ||
                                 *token == kTokenColumnName))
            name = reinterpret_cast<const char*>(token + 1);
    }
    return prepare_cursor(name, &current.cursor, &current.cursor_object);
}

}  // namespace qx::vm
