// Connection, database, cursor and transaction statements: OPEN, CLOSE and USE of
// DBMS connections, databases and tables, USE LOCATION, DESCRIBE, FETCH, DESELECT,
// COMMIT, ROLLBACK and BEGIN.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/sql_grammar.h"
#include "dal/compiler/statements/statement_parts.h"

namespace qx::compiler {

namespace {

// DESCRIBE: kind 2 and the INTO cursor, or the current one.
constexpr StatementOperands kDescribeCursor{kCurrentCursorOffset, kCursorScrollable};

bool at_share_word() {
    return check_token(0, kUnitShared) || check_token(0, kUnitExclusive);
}

bool at_access_word() {
    return check_token(0, kUnitUpdate) || check_token(0, kUnitReadonly);
}

// [[AS] USER expr [[WITH] PASSWORD expr]]
void login(int context) {
    // AS counts only when USER follows, so any other AS is left unread for the caller. WITH is
    // likewise taken only together with PASSWORD, and a password is looked for only after a user.
    if (!(check_token(0, kUnitUser) || (check_token(0, kUnitAs) && check_token(1, kUnitUser))))
        return;
    if (check_token(0, kUnitAs)) next_token();
    next_token();  // USER
    embedded_expression(expr_flags(context));
    if (check_token(0, kUnitWith) && check_token(1, kUnitPassword)) next_token();
    if (!check_token(0, kUnitPassword)) return;
    next_token();
    embedded_expression(expr_flags(context));
}

// Words that end a database name's place after DATABASE.
bool database_name_follows() {
    const LexicalUnit* u = unit();
    if (!is_expression_start(u)) return false;
    // These words open a later clause, so OPEN DATABASE ALIAS x has no database name even where
    // the word itself could begin an expression.
    switch (u->code) {
        case kUnitFor:
        case kUnitAs:
        case kUnitAlias:
        case kUnitFrom:
        case kUnitUser:
        case kUnitIn:
        case kUnitLocation:
            return false;
        // Extended words share one unit code and are told apart by ext; DATA and INDEX end the
        // name's place too.
        case kUnitExtended:
            return u->ext != kExtData && u->ext != kExtIndex;
        default:
            return true;
    }
}

void open_table(int context) {
    next_token();  // TABLE
    object_reference(cond_flags(context));
    // After FOR the share word is optional, but IMPORT or an access mode is required: FOR
    // EXCLUSIVE UPDATE passes, FOR EXCLUSIVE alone gives -84.
    if (check_token(0, kUnitFor)) {
        next_token();
        if (at_share_word()) next_token();
        if (check_ext(0, kExtImport) || at_access_word())
            next_token();
        else
            error_plus_token(-84);  // IMPORT or an access mode
    }
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 31);  // OPEN TABLE
}

// Reads the clauses in one fixed order: name, alias, location, login, FOR. Each may be missing,
// but one that comes out of order is not taken and is left for statement_end to meet.
void open_database(int context) {
    next_token();  // DATABASE
    if (database_name_follows()) required_database_name(context);
    if (check_token(0, kUnitAlias)) {
        next_token();
        defined_name();
    }
    if (check_token(0, kUnitLocation) || (check_token(0, kUnitIn) && check_token(1, kUnitLocation))) {
        if (check_token(0, kUnitIn)) next_token();
        next_token();
        embedded_expression(expr_flags(context));
    }
    login(context);
    // Both words are optional here, whereas OPEN TABLE insists on the second one, so FOR SHARED
    // alone is accepted.
    if (check_token(0, kUnitFor)) {
        next_token();
        if (at_share_word()) next_token();
        if (at_access_word()) next_token();
    }
    statement_end(context, false);
    generate_stat(kOpDoit, nullptr, 4);  // OPEN DATABASE
}

// [[OF] alias] of DESCRIBE TABLES, PRIVILEGES and LINKSETS.
void optional_alias(int context) {
    // After OF the alias is mandatory. Without OF, a semicolon, INTO or a unit that starts no
    // expression means there is none; INTO is tested by name so that DESCRIBE TABLES INTO c does
    // not read INTO as the alias.
    if (check_token(0, kUnitOf)) {
        next_token();
    } else if (check_token(0, kUnitInto) || check_token(0, kUnitSemicolon) ||
               !is_expression_start(unit())) {
        return;
    }
    name_reference(cond_flags(context), kDatabaseAliasExpected);
}

void describe_end(int context, uint8_t op, uint8_t code) {
    // A copy of the defaults. Without INTO the offset stays 0xFFFF, the current cursor; INTO
    // replaces the offset alone, so the cursor kind stays 2, scrollable, either way.
    StatementOperands record = kDescribeCursor;
    if (check_token(0, kUnitInto)) {
        next_token();
        record.into_offset = into_cursor();
    }
    statement_end(context, false);
    generate_stat(op, &record, code);
}

}  // namespace

void open_statement(int context) {
    next_token();  // OPEN
    if (check_token(0, kUnitTable)) {
        open_table(context);
        return;
    }
    // DATABASE is tested twice because a DBMS name may stand before it: OPEN DATABASE d skips the
    // name, OPEN x DATABASE d reads x first, and both arrive in open_database.
    if (!check_token(0, kUnitDatabase)) dbms_name(cond_flags(context));
    if (check_token(0, kUnitDatabase)) {
        open_database(context);
        return;
    }
    // This error returns before generate_stat, so no statement instruction is emitted for it.
    if (!check_token(0, kUnitDbms)) {
        error_plus_token(-84);  // DBMS or DATABASE
        return;
    }
    next_token();
    login(context);
    if (check_token(0, kUnitOption)) {
        next_token();
        embedded_expression(expr_flags(context));
    }
    statement_end(context, false);
    generate_stat(kOpDoit, nullptr, 1);  // OPEN DBMS
}

void close_statement(int context) {
    next_token();  // CLOSE
    if (check_token(0, kUnitTable)) {
        next_token();
        object_reference(cond_flags(context));
        statement_end(context, false);
        generate_stat(kOpTry, nullptr, 32);  // CLOSE TABLE
        return;
    }
    if (check_token(0, kUnitDatabase)) {
        next_token();
        // The alias may be left out here; USE DATABASE calls name_reference without this test.
        if (!check_token(0, kUnitSemicolon))
            name_reference(cond_flags(context), kDatabaseAliasExpected);
        statement_end(context, false);
        generate_stat(kOpDoit, nullptr, 5);  // CLOSE DATABASE
        return;
    }
    // The DBMS name is optional but the word DBMS is not: CLOSE DBMS and CLOSE x DBMS both go on
    // to match_token.
    if (!check_token(0, kUnitDbms)) dbms_name(cond_flags(context));
    match_token(kUnitDbms);
    statement_end(context, false);
    generate_stat(kOpDoit, nullptr, 2);  // CLOSE DBMS
}

void use_statement(int context) {
    next_token();  // USE
    if (check_token(0, kUnitLocation)) {
        // The value is computed and dropped: nothing keeps the place.
        next_token();
        push_expression(expr_flags(context));
        statement_end(context, false);
        // push_expression leaves its value on the machine's stack, and this pop removes it so that
        // the stack stays balanced. This path generates no statement operation.
        generate(kOpPop);
        return;
    }
    if (check_token(0, kUnitDatabase)) {
        next_token();
        name_reference(cond_flags(context), kDatabaseAliasExpected);
        statement_end(context, false);
        generate_stat(kOpDoit, nullptr, 6);  // USE DATABASE
        return;
    }
    // USE reads the DBMS name without the test that CLOSE makes, so the name cannot be left out.
    dbms_name(cond_flags(context));
    match_token(kUnitDbms);
    statement_end(context, false);
    generate_stat(kOpDoit, nullptr, 3);  // USE DBMS
}

// Tries the forms by their leading words and takes DATABASES last, because that form may begin
// with a DBMS name: a word that no earlier test claims is read as that name. Every form ends in
// describe_end, which handles INTO.
void describe_statement(int context) {
    next_token();  // DESCRIBE
    data_statement();
    if (check_token(0, kUnitDbms)) {
        next_token();
        describe_end(context, kOpDoit, 13);  // DESCRIBE DBMS
        return;
    }
    // The second unit is checked before OPEN is consumed, so an OPEN followed by anything else
    // falls through to the later tests with nothing lost.
    if (check_token(0, kUnitOpen) &&
        (check_token(1, kUnitDbms) || check_token(1, kUnitDatabases))) {
        next_token();
        const bool dbms = check_token(0, kUnitDbms);
        next_token();
        describe_end(context, kOpDoit, dbms ? 14 : 16);  // DESCRIBE OPEN DBMS / DATABASES
        return;
    }
    if (check_token(0, kUnitTables) || check_ext(0, kExtPrivileges) ||
        check_token(0, kUnitLinksets)) {
        // Chosen before next_token, because the deciding word is gone afterwards: TABLES gives 17
        // and LINKSETS 21.
        const uint8_t code = check_token(0, kUnitTables) ? 17 : check_token(0, kUnitLinksets) ? 21
                                                                                            : 19;
        next_token();
        optional_alias(context);
        describe_end(context, kOpTry, code);
        return;
    }
    if (check_token(0, kUnitColumns) ||
        (check_ext(0, kExtColumn) && check_ext(1, kExtPrivileges))) {
        // COLUMN PRIVILEGES is two units and COLUMNS is one, so the flag is taken first; it
        // decides whether a second unit is skipped and later which code is emitted.
        const bool privileges = check_ext(0, kExtColumn);
        next_token();
        if (privileges) next_token();
        if (check_token(0, kUnitOf)) next_token();
        object_reference(cond_flags(context));
        describe_end(context, kOpTry, privileges ? 20 : 18);  // COLUMN PRIVILEGES / COLUMNS
        return;
    }
    if (check_ext(0, kExtZones)) {
        next_token();
        describe_end(context, kOpTry, 19);  // DESCRIBE ZONES
        return;
    }
    // [dbms] DATABASES [[IN] LOCATION expr]
    if (!check_token(0, kUnitDatabases)) dbms_name(cond_flags(context));
    match_token(kUnitDatabases);
    if (check_token(0, kUnitLocation) || (check_token(0, kUnitIn) && check_token(1, kUnitLocation))) {
        if (check_token(0, kUnitIn)) next_token();
        next_token();
        embedded_expression(expr_flags(context));
    }
    describe_end(context, kOpTry, 15);  // DESCRIBE DATABASES
}

// One parser serves the three statements; the caller supplies the code, which is the only thing
// that tells them apart in the emitted instruction.
void transaction_statement(int context, uint8_t code) {
    next_token();  // COMMIT, ROLLBACK or BEGIN
    if (check_token(0, kUnitWork) || check_ext(0, kExtTransaction)) next_token();
    const bool named = check_token(0, kUnitFor);
    if (named) next_token();
    // After FOR a name is demanded. Without FOR it is read when anything but a semicolon is left:
    // COMMIT; names none, COMMIT WORK x names x.
    if (named || !check_token(0, kUnitSemicolon)) dbms_name(cond_flags(context));
    statement_end(context, false);
    generate_stat(kOpDoit, nullptr, code);
}

void fetch_statement(int context) {
    next_token();  // FETCH
    data_statement();
    // The row position is optional, and only ABSOLUTE and RELATIVE carry an expression. It comes
    // before OF: FETCH RELATIVE 2 OF c takes 2 as the position and c as the name.
    if (check_token(0, kUnitFirst) || check_token(0, kUnitLast) || check_token(0, kUnitNext) ||
        check_token(0, kUnitPrevious)) {
        next_token();
    } else if (check_token(0, kUnitAbsolute) || check_token(0, kUnitRelative)) {
        next_token();
        embedded_expr_value_expr(expr_flags(context));
    }
    if (check_token(0, kUnitOf)) {
        next_token();
        defined_name();
    }
    statement_end(context, false);
    generate_stat(kOpRest, nullptr, 59);  // FETCH
}

void deselect_statement(int context) {
    next_token();  // DESELECT
    // The name may be missing, but anything other than a semicolon here has to be one.
    if (!check_token(0, kUnitSemicolon)) defined_name();
    statement_end(context, false);
    generate_stat(kOpDoit, nullptr, 60);  // DESELECT
}

}  // namespace qx::compiler
