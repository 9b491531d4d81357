// Names in SQL positions: plain names become name tokens (kind 3 in strict syntax,
// 5 in lenient syntax for objects, 7 for unqualified columns); a cursor column or a
// ":"-prefixed DAL variable is compiled as a DAL expression whose value supplies the
// name (placeholder 6).
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"

namespace qx::compiler {

namespace {

uint8_t object_kind(int flags) {
    return (flags & kCondStrict) ? kTokenName : kTokenObjectName;
}

// Only strictness carries over, because the two flag sets reuse the same bits: kCondSubqueries and
// kExprAssign are both 0x04, so flags passed on unchanged would make "=" an assignment inside the
// embedded expression.
int dal_flags(int flags) {
    return (flags & kCondStrict) ? kExprStrict : 0;
}

bool dal_name_follows() {
    const LexicalUnit* u = unit();
    return u->code == kUnitArrow || u->code == kUnitColon || u->code == kUnitColonName ||
           (is_name_unit(u) && check_token(1, kUnitArrow));
}

// expr_postfix may leave a variable or cursor column pending in p, so generate_push_value has to
// load it before exit_expression closes the expression.
void dal_name(int flags) {
    enter_expression();
    Pending p{};
    expr_postfix(dal_flags(flags), &p);
    generate_push_value(&p);
    exit_expression(kTokenPushedName);
}

// The switch narrows what is_expression_start lets through, so that these words are reported as a
// missing database name instead of being taken for one.
bool cannot_be_database(const LexicalUnit* u) {
    if (!is_expression_start(u)) return true;
    switch (u->code) {
        case kUnitFor:
        case kUnitAs:
        case kUnitAlias:
        case kUnitFrom:
        case kUnitUser:
        case kUnitIn:
        case kUnitLocation:
            return true;
        case kUnitExtended:
            return u->ext == kExtData || u->ext == kExtIndex;
        default:
            return false;
    }
}

}  // namespace

void name_reference(int flags, int16_t error_code) {
    // Tested before the plain-name case, since the cursor name in front of an arrow is itself a
    // name unit and would be saved alone, leaving the arrow unread.
    if (dal_name_follows()) {
        dal_name(flags);
        return;
    }
    if (is_name_unit(unit())) {
        identifier(object_kind(flags));
        return;
    }
    error_plus_token(error_code);
}

void id_reference(int flags) {
    name_reference(flags, kIdentifierExpected);
}

void object_reference(int flags) {
    name_reference(flags, kIdentifierExpected);
    // Takes at most three parts: in a.b.c.d the loop runs for b and c and leaves ".d" to the
    // caller. Just the first part can be a DAL value.
    for (int parts = 1; parts < 3 && check_token(0, kUnitDot) && !failed(); ++parts) {
        next_token();
        identifier(object_kind(flags));
    }
}

void column_reference(int flags) {
    if (check_token(0, kUnitDot)) {
        next_token();
        identifier(kTokenName);
        return;
    }
    if (!check_token(1, kUnitDot)) {
        identifier((flags & kCondStrict) ? kTokenName : kTokenColumnName);
        return;
    }
    identifier(object_kind(flags));
    for (int parts = 1; parts < 3 && check_token(0, kUnitDot) && !failed(); ++parts) {
        next_token();
        // The name after the last "." is the column, a plain name.
        identifier(check_token(1, kUnitDot) ? object_kind(flags) : kTokenName);
    }
}

void column_of_table_reference(int flags) {
    identifier(object_kind(flags));
    int parts = 1;
    match_token(kUnitDot);
    identifier(check_token(1, kUnitDot) ? object_kind(flags) : kTokenName);
    // The first dot is mandatory and two names are already read, so parts is 2 on entry and the
    // loop can add two more, up to a.b.c.d.
    for (++parts; parts < 4 && check_token(0, kUnitDot) && !failed(); ++parts) {
        next_token();
        identifier(check_token(1, kUnitDot) ? object_kind(flags) : kTokenName);
    }
}

void database_name(int flags) {
    const LexicalUnit* u = unit();
    if (cannot_be_database(u)) {
        error_plus_token(kDatabaseNameExpected);
        return;
    }
    // A name followed by one of these units begins a DAL expression, so it falls through to
    // embedded_expression instead of being saved alone.
    if (is_name_unit(u) && !check_token(1, kUnitArrow) && !check_token(1, kUnitColonName) &&
        !check_token(1, kUnitLeftParen) && !check_token(1, kUnitLeftBracket)) {
        identifier(object_kind(flags));
        return;
    }
    embedded_expression(dal_flags(flags));
}

void dbms_name(int flags) {
    const LexicalUnit* u = unit();
    // Names are tested before is_expression_start and no words are excluded, so a keyword that
    // counts as a name is accepted here even where database_name refuses it.
    if (is_name_unit(u) && !check_token(1, kUnitArrow) && !check_token(1, kUnitColonName) &&
        !check_token(1, kUnitLeftParen) && !check_token(1, kUnitLeftBracket)) {
        identifier(object_kind(flags));
        return;
    }
    if (!is_expression_start(u)) {
        error_plus_token(kBrandNameExpected);
        return;
    }
    embedded_expression(dal_flags(flags));
}

}  // namespace qx::compiler
