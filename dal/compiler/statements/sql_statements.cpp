// The SQL, data-definition and administrative statements: the entry from the statement
// dispatch, the helpers the statement files share, server-procedure statements, REMOTE
// and SUPPRESS INDEX.
//
// None of these is translated here: the grammar checks the syntax, compiles the DAL
// values embedded in a statement to be pushed before it, and emits one statement
// instruction holding the token list, the StatementCode and, for the statements that
// make a cursor, its kind and the offset of the INTO cursor's name.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/sql_grammar.h"
#include "dal/compiler/statements/statement_parts.h"
#include "dal/compiler/statements/statements.h"
#include "dal/compiler/symbol_scopes.h"
#include "dal/process/dal_process.h"
#include "dal/settings/session_settings.h"

namespace qx::compiler {

namespace {

// Picks the grammar routine for a statement by its first unit, trying server procedures first, and
// supplies the clause helpers those routines share. The routines consume units strictly in order,
// and generate_stat is called only once the statement's units have been read. List loops ask
// failed() on each round, so a bad list ends instead of going round again. REMOTE re-enters the
// general statement dispatch, which can lead back into sql_statement while the outer call is still
// active.
constexpr int kMaxLoadedNames = 64;

// The keywords after which name "(" makes a server-procedure statement.
bool takes_server_procedure(const LexicalUnit* u) {
    switch (u->code) {
        case kUnitOpen:
        case kUnitClose:
        case kUnitUse:
        case kUnitDescribe:
        case kUnitSet:
            return true;
        case kUnitExtended:
            switch (u->ext) {
                case kExtCreate:
                case kExtDrop:
                case kExtAlter:
                case kExtRename:
                case kExtMount:
                case kExtUnmount:
                case kExtBackup:
                case kExtRestore:
                case kExtRecover:
                case kExtCheck:
                case kExtReorg:
                case kExtComment:
                case kExtAdd:
                case kExtRemove:
                case kExtGrant:
                case kExtRevoke:
                case kExtServer:
                case kExtTransaction:
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

// Server-procedure parameters: value expressions, or name "=" value; a ":" before the
// name also loads the DAL variable of that name (its name kept in loads).
void procedure_parameter(int context, char (*loads)[kObjectNameSize], int* load_count) {
    const bool colon = check_token(0, kUnitColonName) || check_token(0, kUnitColon);
    const int k = colon ? 1 : 0;
    if (is_name_unit(unit(k)) && check_token(k + 1, kUnitEqual)) {
        if (colon) {
            next_token();
            // The name is copied before identifier() moves past it. The bound must match the size
            // of the caller's array.
            if (*load_count < kMaxLoadedNames) current_identifier(loads[(*load_count)++]);
        }
        identifier(kTokenName);
        next_token();  // =
    }
    embedded_expr_value_expr(expr_flags(context));
}

// FOR EXTRACT | READONLY | SCROLLING after the INTO cursor of a server procedure.
void procedure_cursor_mode(uint8_t* kind, bool* extract) {
    next_token();  // FOR
    if (check_token(0, kUnitExtract)) {
        *extract = true;
    } else if (check_token(0, kUnitReadonly)) {
        *kind = kCursorForwardOnly;
    } else if (!check_token(0, kUnitScrolling)) {
        error_plus_token(kSelectModeExpected);
        return;
    }
    next_token();
}

}  // namespace

uint8_t object_kind(int context) {
    return strict_of(context) ? kTokenName : kTokenObjectName;
}

// Conditions and expressions have separate flag sets although both derive from the strict bit:
// this result is for calls such as database_name(), that of expr_flags() for
// embedded_expression(). They must not be swapped.
int cond_flags(int context) {
    return strict_of(context) ? kCondStrict : 0;
}

int expr_flags(int context) {
    return strict_of(context) ? kExprStrict : 0;
}

void defined_name() {
    identifier(kTokenName);
}

// The unit is rewritten in place, with ext cleared, before next_token() passes it on and yields
// the offset. A caller that needs the name's text has to copy it first. Without a name-like unit
// the error is reported and the result is 0.
uint16_t into_cursor() {
    LexicalUnit* u = unit();
    if (!is_name_unit(u)) {
        error_plus_token(kIdentifierExpected);
        return 0;
    }
    u->code = kTokenName;
    u->ext = 0;
    return static_cast<uint16_t>(next_token());
}

// Strict syntax ignores optional. Where the semicolon may be left out, one that is present is
// still consumed, so the next statement does not begin with it.
void statement_end(int context, bool optional) {
    if (optional && !strict_of(context) && !check_token(0, kUnitSemicolon)) return;
    match_token(kUnitSemicolon);
}

// Each option needs a flag of its own that lives as long as the whole option list. Callers return
// on true, before consuming the repeated keyword.
bool repeated(bool* seen) {
    if (*seen) {
        report_plus_token(kIllegalRepetition);
        return true;
    }
    *seen = true;
    return false;
}

// IN counts only with LOCATION right after it, so another use of IN is left alone. DATA and INDEX
// decide by themselves, and locations() then insists on LOCATION.
bool location_follows() {
    return check_ext(0, kExtData) || check_ext(0, kExtIndex) || check_token(0, kUnitLocation) ||
           (check_token(0, kUnitIn) && check_token(1, kUnitLocation));
}

// Accepts one plain location, or one DATA and one INDEX location in either order. For DATA
// LOCATION a INDEX LOCATION b the first round sets data, the second sets index, and the result is
// true; a third clause of any form is a repetition. No clause at all gives false without an error.
bool locations(int context) {
    bool plain = false;
    bool data = false;
    bool index = false;
    while (location_follows() && !failed()) {
        if (check_ext(0, kExtData) || check_ext(0, kExtIndex)) {
            bool* seen = check_ext(0, kExtData) ? &data : &index;
            if (plain || *seen) {
                report_plus_token(kIllegalRepetition);
                return index;
            }
            *seen = true;
            next_token();
        } else {
            // A plain location stands alone.
            if (plain || data || index) {
                report_plus_token(kIllegalRepetition);
                return index;
            }
            plain = true;
        }
        if (check_token(0, kUnitIn)) next_token();
        match_token(kUnitLocation);
        embedded_expression(expr_flags(context));
    }
    return index;
}

void required_database_name(int context) {
    database_name(cond_flags(context));
}

// At least one name is needed: for "()" identifier() is called on the closing parenthesis.
void name_list() {
    match_token(kUnitLeftParen);
    for (;;) {
        identifier(kTokenName);
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    match_token(kUnitRightParen);
}

bool restore_option_follows() {
    return check_token(0, kUnitFrom) || check_ext(0, kExtPartial) || check_ext(0, kExtUntil);
}

// Call this only after restore_option_follows() has said yes, because the last branch takes the
// unit at hand for UNTIL without testing it. One call reads one option, so the caller keeps seen
// across calls; preserve and with_index are not touched here.
void restore_option(int context, OptionsSeen* seen) {
    if (check_token(0, kUnitFrom)) {
        if (repeated(&seen->from)) return;
        next_token();
        embedded_expression(expr_flags(context));
    } else if (check_ext(0, kExtPartial)) {
        if (repeated(&seen->partial)) return;
        next_token();
    } else {
        if (repeated(&seen->until)) return;
        next_token();  // UNTIL
        // LOG takes two expressions in braces, TIME takes one expression and ERROR takes none.
        if (check_ext(0, kExtLog)) {
            next_token();
            match_token(kUnitLeftBrace);
            embedded_expression(expr_flags(context));
            match_token(kUnitComma);
            embedded_expression(expr_flags(context));
            match_token(kUnitRightBrace);
        } else if (check_token(0, kUnitTime)) {
            next_token();
            embedded_expression(expr_flags(context));
        } else {
            match_ext_token(kExtError);
        }
    }
}

void data_statement() {
    call_scope_flags |= kScopeDataStatement;
}

// Without a current process there are no settings to read, and the answer is false.
bool auto_extract() {
    const DalProcess* p = current.process;
    return p != nullptr && (p->settings.flag_byte & kFlagAutoExtract) != 0;
}

// With keyword false the caller must already have passed the first name, so that in both cases the
// parse continues at the name just before "(". RETURNING and INTO exclude each other, as INTO is
// tried only when RETURNING is absent.
void server_procedure(int context, bool keyword) {
    if (keyword) next_token();
    data_statement();
    identifier(kTokenName);
    match_token(kUnitLeftParen);
    char loads[kMaxLoadedNames][kObjectNameSize];
    int load_count = 0;
    // An empty list is legal, so the loop, which demands a parameter, is skipped for "()".
    if (!check_token(0, kUnitRightParen)) {
        for (;;) {
            procedure_parameter(context, loads, &load_count);
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
    }
    match_token(kUnitRightParen);
    // Both fields stay 0 unless an INTO cursor is given.
    StatementOperands record{0, 0};
    bool extract = false;
    char cursor[kObjectNameSize] = "";
    if (check_token(0, kUnitReturning)) {
        call_scope_flags |= kScopeReturning;
        next_token();
        for (;;) {
            identifier(kTokenName);
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
    } else if (check_token(0, kUnitInto)) {
        next_token();
        // Keeps the name for generate_rest_cursor() below; into_cursor() consumes the unit, so
        // this copy has to come first.
        current_identifier(cursor);
        record.into_offset = into_cursor();
        record.cursor_kind = kCursorScrollable;
        if (check_token(0, kUnitFor)) procedure_cursor_mode(&record.cursor_kind, &extract);
    }
    statement_end(context, false);
    // The loads go last, so each placeholder still finds its own value.
    for (int i = 0; i < load_count; ++i) generate_variable(kOpLoad, loads[i], 0);
    generate_stat(kOpSend, &record, 0);
    // FOR EXTRACT and the session setting together still lead to a single call, placed after the
    // send instruction.
    if (extract || auto_extract()) generate_rest_cursor(64, cursor);  // EXTRACT
}

void remote_statement(int context) {
    next_token();  // REMOTE
    // A count rather than a flag, so that the end of an inner REMOTE does not cancel the outer
    // one: nested twice, it goes to 2, back to 1 and then to its old value.
    ++cs.remote_depth;
    statement(context);
    --cs.remote_depth;
    generate_stat(kOpSend, nullptr, 0);
}

void suppress_statement(int context) {
    next_token();  // SUPPRESS
    match_ext_token(kExtIndex);
    defined_name();
    statement_end(context, false);
    generate_stat(kOpTry, nullptr, 89);  // SUPPRESS INDEX
}

// Only looks ahead before it is sure, so a result of 0 leaves the units untouched and the caller
// can go on from the same first unit. That first unit is not tested here; the caller must know it
// is a keyword that may be skipped.
int did_server_procedure(int context) {
    if (!is_name_unit(unit(1)) || !check_token(2, kUnitLeftParen)) return 0;
    server_procedure(context, true);
    return 1;
}

void sql_statement(int context) {
    const LexicalUnit* u = unit();
    // Has to run while CREATE is still the unit at hand, before anything is consumed.
    if (u->code == kUnitExtended && u->ext == kExtCreate) record_text_start();
    // Comes before the switch because these keywords also have statements of their own. DROP p(1)
    // is taken here; DROP TABLE t has t, not "(", as its third unit and goes on to
    // drop_statement().
    if (takes_server_procedure(u) && did_server_procedure(context)) return;
    switch (u->code) {
        case kUnitOpen: open_statement(context); return;
        case kUnitClose: close_statement(context); return;
        case kUnitUse: use_statement(context); return;
        case kUnitDescribe: describe_statement(context); return;
        case kUnitFetch: fetch_statement(context); return;
        case kUnitDeselect: deselect_statement(context); return;
        case kUnitCommit: transaction_statement(context, 86); return;
        case kUnitRollback: transaction_statement(context, 87); return;
        case kUnitSelect: select_statement(context); return;
        case kUnitUpdate: update_statement(context); return;
        case kUnitDelete: delete_statement(context); return;
        case kUnitInsert: insert_statement(context); return;
        case kUnitSet: set_variable_statement(context); return;
        case kUnitExtended:
            switch (u->ext) {
                case kExtCreate: create_statement(context); return;
                case kExtDrop: drop_statement(context); return;
                case kExtAlter: alter_statement(context); return;
                case kExtRename: rename_statement(context); return;
                case kExtComment: comment_statement(context); return;
                case kExtAdd:
                case kExtRemove: user_statement(context); return;
                case kExtGrant: grant_statement(context, false); return;
                case kExtRevoke: grant_statement(context, true); return;
                case kExtBegin: transaction_statement(context, 88); return;
                case kExtReorg: table_statement(context, 28); return;
                case kExtCheck: table_statement(context, 30); return;
                case kExtBackup:
                    // Only BACKUP TABLE goes with REORG and CHECK; every other BACKUP is a
                    // database statement.
                    if (check_token(1, kUnitTable)) {
                        table_statement(context, 29);
                        return;
                    }
                    database_statement(context);
                    return;
                case kExtMount:
                case kExtUnmount:
                case kExtRestore:
                case kExtRecover: database_statement(context); return;
                case kExtServer:
                case kExtTransaction: server_statement(context); return;
                case kExtSuppress: suppress_statement(context); return;
                case kExtRemote: remote_statement(context); return;
                default: break;
            }
            break;
        default:
            break;
    }
    // name name "(": a server procedure whose first name stays a plain name.
    if (is_name_unit(u) && is_name_unit(unit(1)) && check_token(2, kUnitLeftParen)) {
        identifier(kTokenName);
        server_procedure(context, false);
        return;
    }
    error_plus_token(-84);  // incorrect syntax
}

}  // namespace qx::compiler
