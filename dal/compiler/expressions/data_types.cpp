// Data types: built-in type names with their sizes (DAL syntax in square brackets,
// SQL syntax in either brackets but always "[" "]" in the token list), class names,
// CURSOR, and the array mark.
#include "common/base/result_code.h"
#include "dal/compiler/compiler_state.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/symbol_scopes.h"

namespace qx::compiler {

namespace {

// kLength and kOptional differ only in SQL syntax, where a missing kLength size is reported.
// kDecimal allows a precision and a scale.
enum class SizeRule { kNone, kLength, kDecimal, kOptional };

struct BuiltinType {
    uint8_t code;
    TypeWord type;
    SizeRule dal;  // sizes in DAL syntax
    SizeRule sql;  // sizes in SQL syntax
};

// FLOAT is the one row whose two rules differ. The SQL rules of OBJNAME and GENERIC are not
// reached, since data_type rejects both before looking at sizes.
constexpr BuiltinType kTypes[] = {
    {kUnitBoolean, 0x100B, SizeRule::kNone, SizeRule::kNone},
    {kUnitSmallint, 0x200D, SizeRule::kNone, SizeRule::kNone},
    {kUnitInteger, 0x400D, SizeRule::kNone, SizeRule::kNone},
    {kUnitTinyint, 0x100C, SizeRule::kNone, SizeRule::kNone},
    {kUnitSmfloat, 0x400E, SizeRule::kNone, SizeRule::kNone},
    {kUnitFloat, 0x800E, SizeRule::kLength, SizeRule::kOptional},
    {kUnitReal10, 0xA00E, SizeRule::kNone, SizeRule::kNone},
    {kUnitReal12, 0xC00E, SizeRule::kNone, SizeRule::kNone},
    {kUnitDate, 0x4009, SizeRule::kNone, SizeRule::kNone},
    {kUnitTime, 0x4008, SizeRule::kNone, SizeRule::kNone},
    {kUnitTimestamp, 0x800A, SizeRule::kNone, SizeRule::kNone},
    {kUnitChar, 6, SizeRule::kLength, SizeRule::kLength},
    {kUnitVarchar, 7, SizeRule::kLength, SizeRule::kLength},
    {kUnitBinary, 2, SizeRule::kLength, SizeRule::kLength},
    {kUnitVarbinary, 3, SizeRule::kLength, SizeRule::kLength},
    {kUnitUnicode, 1, SizeRule::kLength, SizeRule::kLength},
    {kUnitDecimal, 0x7F0, SizeRule::kDecimal, SizeRule::kDecimal},
    {kUnitMoney, 0x7EF, SizeRule::kDecimal, SizeRule::kDecimal},
    {kUnitLongchar, 20, SizeRule::kNone, SizeRule::kNone},
    {kUnitLongbin, 19, SizeRule::kNone, SizeRule::kNone},
    {kUnitObjname, 4, SizeRule::kNone, SizeRule::kNone},
    {kUnitGeneric, 31, SizeRule::kNone, SizeRule::kNone},
};

const BuiltinType* find_type(uint8_t code) {
    for (const BuiltinType& t : kTypes)
        if (t.code == code) return &t;
    return nullptr;
}

// An opening "[" (or "(" in SQL syntax, written as "["); the closing one it wants.
uint8_t open_size(int dal_syntax) {
    // The result must be handed to close_size, so that a size opened with a parenthesis is also
    // closed with one and both are rewritten as brackets.
    if (check_token(0, kUnitLeftParen) && !dal_syntax) {
        change_token(kUnitLeftParen, kUnitLeftBracket);
        return kUnitRightParen;
    }
    match_token(kUnitLeftBracket);
    return kUnitRightBracket;
}

void close_size(uint8_t closing) {
    if (closing == kUnitRightParen)
        change_token(kUnitRightParen, kUnitRightBracket);
    else
        match_token(kUnitRightBracket);
}

bool size_opens(int dal_syntax) {
    // "[" directly followed by "]" is the array mark, not a size.
    if (check_token(0, kUnitLeftBracket)) return !check_token(1, kUnitRightBracket);
    return !dal_syntax && check_token(0, kUnitLeftParen);
}

// Sizes are value expressions pushed before the statement.
void size_value() {
    // Parsing at value-expression level stops at a comma, which leaves the separator between
    // precision and scale for data_type.
    embedded_expr_value_expr(0);
}

}  // namespace

// Fills type and size_kind and pushes any size expressions. On an unknown or refused type it
// reports the error and leaves the record untouched, so callers pass one already initialised.
void data_type(int dal_syntax, DeclarationRecord* record) {
    const LexicalUnit* u = unit();
    const BuiltinType* type = is_type_name(u) ? find_type(u->code) : nullptr;
    if (type == nullptr) {
        error_plus_token(kDataTypeExpected);
        return;
    }
    // The check comes before next_token because the message needs the unit's name.
    if (!dal_syntax && (type->code == kUnitObjname || type->code == kUnitGeneric)) {
        report_error(kDatabaseTypeRequired, u->name, nullptr);  // a type the database has not
        next_token();
        return;
    }
    record->type = type->type;
    record->size_kind = kSizeFixed;
    next_token();
    const SizeRule rule = dal_syntax ? type->dal : type->sql;
    switch (rule) {
        case SizeRule::kNone:
            return;
        case SizeRule::kLength:
        case SizeRule::kOptional:
            // Without a size the record keeps kSizeFixed. That is accepted in DAL syntax, and for
            // FLOAT in SQL syntax as well.
            if (!size_opens(dal_syntax)) {
                if (!dal_syntax && rule == SizeRule::kLength) report_expected(kUnitLeftBracket, 0);
                return;
            }
            {
                const uint8_t closing = open_size(dal_syntax);
                size_value();
                close_size(closing);
            }
            record->size_kind = kSizeOne;
            return;
        case SizeRule::kDecimal: {
            if (!size_opens(dal_syntax)) {
                // MONEY may go without a size in SQL syntax; DECIMAL may not.
                if (!dal_syntax && type->code == kUnitDecimal) report_expected(kUnitLeftBracket, 0);
                return;
            }
            const uint8_t closing = open_size(dal_syntax);
            bool precision = false;
            if (!check_token(0, kUnitComma)) {
                size_value();
                precision = true;
            } else if (!dal_syntax && type->code == kUnitDecimal) {
                report_plus_token(-84);  // DECIMAL needs its precision
            }
            bool scale = false;
            if (check_token(0, kUnitComma)) {
                next_token();
                size_value();
                scale = true;
            }
            close_size(closing);
            // [10,2] gives kSizeAndScale, [10] gives kSizeOne and [,2] gives kScaleOnly. The kind
            // tells how many sizes were pushed and what a single one means.
            record->size_kind = precision ? (scale ? kSizeAndScale : kSizeOne) : kScaleOnly;
            return;
        }
    }
}

// Accepts CURSOR, a built-in type in DAL syntax or a class name. Classes are recorded by name
// together with their symbol slot, whereas CURSOR has no slot and carries 0xFFFFFFFF instead.
void get_data_type(DeclarationRecord* record) {
    LexicalUnit* u = unit();
    if (u->code == kUnitCursor) {
        next_token();
        record->size_kind = kSizeClass;
        record->type = 0xFFFFFFFF;
        objname_cpy(record->class_name, "Cursor");
        return;
    }
    if (is_type_name(u)) {
        data_type(1, record);
        return;
    }
    if (!is_name_unit(u)) {
        error_plus_token(kDataTypeExpected);
        return;
    }
    if (u->code == kUnitExtended && u->ext == kExtClass) call_scope_flags |= kScopeClassType;
    objname_cpy(record->class_name, u->name);
    record->size_kind = kSizeClass;
    // Looked up before identifier() consumes the unit that holds the name.
    record->type = static_cast<TypeWord>(symbol_slot(u->name));
    identifier(kTokenName);
}

// The array mark comes after any size, so CHAR[10][] is an array of sized strings. The array field
// is written only when the mark is present; the caller must have cleared it.
void extended_data_type(DeclarationRecord* record) {
    get_data_type(record);
    if (check_token(0, kUnitLeftBracket) && check_token(1, kUnitRightBracket)) {
        next_token();
        next_token();
        record->array = 1;
    }
}

}  // namespace qx::compiler
