// SELECT, INSERT, UPDATE and DELETE.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/sql_grammar.h"
#include "dal/compiler/statements/statement_parts.h"

namespace qx::compiler {

namespace {

// sort: a column reference, or a literal (a column number) pushed as a value; then
// ASC or DESC.
void sort_item(int context) {
    if (unit()->code == kUnitLiteral)
        embedded_expr_value_expr(expr_flags(context));
    else
        column_reference(cond_flags(context));
    if (check_token(0, kUnitAsc) || check_token(0, kUnitDesc)) next_token();
}

// UPDATE [("(" names ")" | OF name {"," name})]
void update_mode() {
    next_token();  // UPDATE
    if (check_token(0, kUnitLeftParen)) {
        name_list();
    } else if (check_token(0, kUnitOf)) {
        next_token();
        for (;;) {
            identifier(kTokenName);
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
    }
}

// FOR mode of a SELECT: EXTRACT, READONLY, SCROLLING or SHARED, each optionally followed
// by an UPDATE mode, or UPDATE alone; anything else -12268.
void select_mode(uint8_t* kind, bool* extract) {
    next_token();  // FOR
    if (check_token(0, kUnitUpdate)) {
        update_mode();
        return;
    }
    if (check_token(0, kUnitExtract)) {
        *extract = true;
        *kind = kCursorScrollable;
    } else if (check_token(0, kUnitScrolling) || check_token(0, kUnitShared)) {
        *kind = kCursorScrollable;
    } else if (!check_token(0, kUnitReadonly)) {
        error_plus_token(kSelectModeExpected);
        return;
    }
    next_token();
    if (check_token(0, kUnitUpdate)) update_mode();
}

// NULL or a value; left out between two commas.
void insert_value(int context) {
    if (check_token(0, kUnitNull)) {
        next_token();
        return;
    }
    if (check_token(0, kUnitComma) || check_token(0, kUnitRightParen)) return;
    embedded_expression(expr_flags(context));
}

// The column an UPDATE sets: [table "."] name, plain names.
void set_column() {
    identifier(kTokenName);
    if (check_token(0, kUnitDot)) {
        next_token();
        identifier(kTokenName);
    }
}

// [WHERE (CURRENT OF cursor | condition)]; without a table the first form is required.
void where_clause(int context, bool table) {
    if (!table || check_token(0, kUnitWhere)) {
        match_token(kUnitWhere);
        if (!table || check_token(0, kUnitCurrent)) {
            match_token(kUnitCurrent);
            match_token(kUnitOf);
            defined_name();
            return;
        }
        search_condition(cond_flags(context) | kCondSubqueries);
    }
}

}  // namespace

void select_statement(int context) {
    data_statement();
    const bool from = query(cond_flags(context) | kCondTopQuery) != 0;
    if (check_token(0, kUnitOrder)) {
        next_token();
        match_token(kUnitBy);
        for (;;) {
            sort_item(context);
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
    }
    StatementOperands record{kCurrentCursorOffset, kCursorForwardOnly};
    bool extract = false;
    char cursor[kObjectNameSize] = "";
    if (check_token(0, kUnitFor)) select_mode(&record.cursor_kind, &extract);
    if (check_token(0, kUnitInto)) {
        next_token();
        current_identifier(cursor);
        record.into_offset = into_cursor();
        if (check_token(0, kUnitFor)) select_mode(&record.cursor_kind, &extract);
    }
    // In lenient syntax a SELECT with a FROM clause may end without ";".
    statement_end(context, from);
    generate_stat(kOpTry, &record, 57);  // SELECT
    if (extract || auto_extract()) generate_rest_cursor(64, cursor);  // EXTRACT
}

void insert_statement(int context) {
    next_token();  // INSERT
    data_statement();
    if (check_token(0, kUnitInto)) next_token();
    object_reference(cond_flags(context));
    if (check_token(0, kUnitLeftParen)) name_list();
    StatementOperands record{0, 0};
    if (check_token(0, kUnitValues)) {
        next_token();
        match_token(kUnitLeftParen);
        for (;;) {
            insert_value(context);
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
        match_token(kUnitRightParen);
        if (check_token(0, kUnitReturning)) {
            next_token();
            record = StatementOperands{kCurrentCursorOffset, kCursorScrollable};
            if (check_token(0, kUnitLeftParen)) name_list();
            if (check_token(0, kUnitInto)) {
                next_token();
                record.into_offset = into_cursor();
            }
        }
    } else {
        query(cond_flags(context));
    }
    statement_end(context, true);
    generate_stat(kOpTry, &record, 63);  // INSERT
}

void update_statement(int context) {
    next_token();  // UPDATE
    data_statement();
    const bool table = !check_token(0, kUnitSet);
    if (table) object_reference(cond_flags(context));
    match_token(kUnitSet);
    for (;;) {
        set_column();
        match_token(kUnitEqual);
        if (check_token(0, kUnitNull))
            next_token();
        else
            search_condition(cond_flags(context));
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    where_clause(context, table);
    statement_end(context, true);
    generate_stat(kOpTry, nullptr, 61);  // UPDATE
}

void delete_statement(int context) {
    next_token();  // DELETE
    data_statement();
    if (check_token(0, kUnitFrom)) next_token();
    const bool table = !check_token(0, kUnitWhere) && !check_token(0, kUnitSemicolon) &&
                       !check_token(0, kUnitEnd);
    if (table) object_reference(cond_flags(context));
    where_clause(context, table);
    statement_end(context, true);
    generate_stat(kOpTry, nullptr, 62);  // DELETE
}

}  // namespace qx::compiler
