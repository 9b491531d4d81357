// The statement dispatch and statement lists.
//
// The dispatch looks at the first unit and at most two more to decide what a
// statement is; the SQL, data-definition, administrative, server-procedure and REMOTE
// statements leave through sql_statement.
#include "dal/compiler/statements/statements.h"

#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/statement_parts.h"
#include "dal/compiler/symbol_scopes.h"

namespace qx::compiler {

namespace {

// Drives compilation one statement at a time: subprogram() compiles the outermost list and then
// resolves labels, statement_list() opens a symbol scope and loops, and statement() picks the
// routine. The order of its rules counts, because some keywords can also serve as names and the
// same leading units can start a call, a declaration or an SQL statement. A context equal to
// kClassBody narrows the choice: declarations pass, while statements such as calls and assignments
// are refused with a syntax error.
bool in_class(int context) {
    return context == kClassBody;
}

// Extended keywords that start an SQL-side statement in rule 4 of the dispatch.
bool is_sql_keyword(uint8_t ext) {
    switch (ext) {
        case kExtAdd:
        case kExtRemove:
        case kExtGrant:
        case kExtRevoke:
        case kExtRename:
        case kExtAlter:
        case kExtBackup:
        case kExtCheck:
        case kExtComment:
        case kExtMount:
        case kExtReorg:
        case kExtRestore:
        case kExtSuppress:
        case kExtRemote:
        case kExtUnmount:
        case kExtRecover:
            return true;
        default:
            return false;
    }
}

// STATIC is not listed because it can also open a block; statement() looks at the next unit to
// tell the two apart.
bool is_declaration_keyword(uint8_t ext) {
    switch (ext) {
        case kExtPublic:
        case kExtGlobal:
        case kExtNative:
        case kExtClass:
        case kExtPrivate:
        case kExtProtected:
        case kExtVoid:
        case kExtFinal:
        case kExtAbstract:
            return true;
        default:
            return false;
    }
}

// A statement that a class body does not accept.
bool refused_in_class(int context) {
    if (!in_class(context)) return false;
    error_plus_token(-84);  // incorrect syntax
    return true;
}

void to_sql(int context) {
    if (refused_in_class(context)) return;
    sql_statement(context);
}

// Rules 4 and 5's last resort.
void expression_or_server_procedure(int context, bool name_name_paren) {
    if (refused_in_class(context)) return;
    if (name_name_paren)
        sql_statement(context);
    else
        expression_statement(context);
}

// The class check between the two switches divides the cases: those that need their own check, or
// pass without one as DECLARE does, stand above it, and one test covers everything below.
void keyword_statement(int context, bool name_name_paren) {
    const LexicalUnit* u = unit();
    switch (u->code) {
        case kUnitLeftBrace:
            if (!refused_in_class(context)) compound_statement(context);
            return;
        case kUnitSemicolon:
            // An empty statement: the semicolon is consumed and nothing is generated.
            if (!refused_in_class(context)) next_token();
            return;
        case kUnitOpen:
        case kUnitClose:
        case kUnitUse:
        case kUnitDescribe:
        case kUnitFetch:
        case kUnitDeselect:
        case kUnitCommit:
        case kUnitRollback:
        case kUnitSelect:
        case kUnitUpdate:
        case kUnitDelete:
        case kUnitInsert:
            to_sql(context);
            return;
        case kUnitSet:
            if (refused_in_class(context)) return;
            // SET p( is the same look-ahead that did_server_procedure() makes, so the two must
            // agree. SET x = 1 has "=" as its third unit and is an assignment.
            if (check_ext(1, kExtVariable) || (is_name_unit(unit(1)) && check_token(2, kUnitLeftParen)))
                sql_statement(context);
            else
                assignment_statement(context);
            return;
        case kUnitProcedure:
        case kUnitDeclare:
            declare_stat(context);
            return;
        case kUnitReturn:
            return_statement(context);
            return;
        default:
            break;
    }
    if (refused_in_class(context)) return;
    switch (u->code) {
        case kUnitBreak: break_statement(context); return;
        case kUnitContinue: continue_statement(context); return;
        case kUnitExecute: execute_statement(context); return;
        case kUnitPrint: print_statement(context); return;
        case kUnitPrintall: printall_statement(context); return;
        case kUnitPrintctl: control_statement(context, 78); return;
        case kUnitPrintf: printf_statement(context); return;
        case kUnitPrintinfo: printinfo_statement(context); return;
        case kUnitPrintrow: printrow_statement(context); return;
        case kUnitErrorctl: errorctl_statement(context); return;
        case kUnitGoto: goto_statement(context); return;
        case kUnitIf: if_statement(context); return;
        case kUnitFor: for_statement(context); return;
        case kUnitLabel: label_statement(context); return;
        case kUnitWhile: while_statement(context); return;
        case kUnitUndeclare: undeclare_statement(context); return;
        case kUnitSwitch: switch_statement(context); return;
        case kUnitCall: call_statement(context); return;
        case kUnitDo: do_statement(context); return;
        default: expression_or_server_procedure(context, name_name_paren); return;
    }
}

}  // namespace

void statement(int context) {
    // Statements can contain statements, so each level holds a guard until it returns. When the
    // guard refuses, no unit is consumed.
    NestingGuard guard;
    if (!guard.ok) return;
    save_tokens();
    const LexicalUnit* u = unit();
    const uint8_t c = u->code;
    // 1. A built-in type name other than CURSOR.
    if (is_type_name(u)) {
        declare_stat(context);
        return;
    }
    // 2. Extended keywords that decide at once.
    if (c == kUnitExtended) {
        switch (u->ext) {
            case kExtCreate:
            case kExtDrop:
            case kExtBegin:
            case kExtServer:
            case kExtTransaction:
                // "BEGIN;" alone is held back here. It then passes rule 3, where begin_or_error
                // keeps it from becoming a call, and reaches to_sql() in rule 4.
                if (u->ext != kExtBegin || !check_token(1, kUnitSemicolon)) {
                    to_sql(context);
                    return;
                }
                break;
            case kExtVeskctl:
            case kExtQxctl:
                if (!refused_in_class(context)) control_statement(context, 79);
                return;
            case kExtError:
                // Strict syntax always takes ERROR as the statement. In lenient syntax it is one
                // only before ";" or an expression; otherwise the later rules decide.
                if (strict_of(context) || check_token(1, kUnitSemicolon) ||
                    is_expression_start(unit(1))) {
                    if (!refused_in_class(context)) error_statement(context);
                    return;
                }
                break;
            case kExtLocal:
                if (!refused_in_class(context)) assignment_statement(context);
                return;
            case kExtVoid:
                // Only a brace right after VOID makes a block; anything else is a declaration.
                if (check_token(1, kUnitLeftBrace)) {
                    if (!refused_in_class(context)) void_block(context);
                } else {
                    declare_stat(context);
                }
                return;
            default:
                break;
        }
    }
    // 3. A name-like unit with the next one or two.
    bool name_name_paren = false;
    if (is_name_unit(u)) {
        const LexicalUnit* u1 = unit(1);
        const uint8_t c1 = u1->code;
        // Must precede the declaration test below: "OPEN c;" is also a name, a name and a
        // semicolon, and would be taken for a variable c of class OPEN.
        if ((c == kUnitOpen || c == kUnitClose) && is_name_unit(u1)) {
            to_sql(context);
            return;
        }
        if (is_name_unit(u1)) {
            const uint8_t c2 = unit(2)->code;
            if (c2 == kUnitLeftParen) {
                // Inside a class body "T f(" declares a member; elsewhere the same three units are
                // a server procedure.
                if (in_class(context)) {
                    declare_stat(context);
                    return;
                }
                // An extended first unit goes on to rule 4, which may still know it as an SQL or
                // declaration keyword, as in "PUBLIC f(". The flag matters there when it is
                // neither.
                name_name_paren = true;
                if (c != kUnitExtended) {
                    sql_statement(context);
                    return;
                }
            } else if ((c2 == kUnitSemicolon || c2 == kUnitComma || c2 == kUnitEqual ||
                        c2 == kUnitAssign) &&
                       !(c == kUnitExtended && is_sql_keyword(u->ext))) {
                // GRANT DBA, RESOURCE ... is no declaration of a class GRANT.
                declare_stat(context);
                return;
            }
        }
        // Without this test "BEGIN;" would compile as a call of a procedure named BEGIN.
        const bool begin_or_error =
            c == kUnitExtended && (u->ext == kExtBegin || u->ext == kExtError);
        if (!name_name_paren) {
            // One name before "(" is a declaration without a type in a class body, and a call
            // everywhere else.
            if (c1 == kUnitLeftParen) {
                if (in_class(context))
                    declare_stat(context);
                else
                    call_statement(context);
                return;
            }
            if (c1 == kUnitReturning) {
                if (!refused_in_class(context)) call_statement(context);
                return;
            }
            // Only empty brackets mark an array type, as in "T[] x". An index, as in "a[1]", is
            // not decided here and goes on to the later rules.
            if (c1 == kUnitLeftBracket && check_token(2, kUnitRightBracket)) {
                declare_stat(context);
                return;
            }
            if (c1 == kUnitSemicolon && !begin_or_error) {
                if (!refused_in_class(context)) call_statement(context);
                return;
            }
            if (c1 == kUnitEqual || c1 == kUnitIncrement || c1 == kUnitDecrement ||
                c1 == kUnitAssign) {
                if (!refused_in_class(context)) assignment_statement(context);
                return;
            }
        }
    }
    // 4. The remaining extended keywords.
    if (c == kUnitExtended) {
        if (is_sql_keyword(u->ext) || u->ext == kExtCreate || u->ext == kExtDrop ||
            u->ext == kExtBegin || u->ext == kExtServer || u->ext == kExtTransaction) {
            to_sql(context);
            return;
        }
        if (is_declaration_keyword(u->ext)) {
            declare_stat(context);
            return;
        }
        if (u->ext == kExtStatic) {
            if (check_token(1, kUnitLeftBrace))
                static_block(context);
            else
                declare_stat(context);
            return;
        }
        expression_or_server_procedure(context, name_name_paren);
        return;
    }
    // 5. Keywords.
    keyword_statement(context, name_name_paren);
}

// The unit that ends the list is not consumed, so the caller must check that it is the one it
// expects, as subprogram() does. A list without statements is accepted.
void statement_list(int context) {
    if (!cg_push_symbol_table()) report(kOutOfMemory);
    for (;;) {
        const uint8_t c = unit()->code;
        if (failed() || c == kUnitEnd || c == kUnitRightBrace || c == kUnitCase ||
            c == kUnitDefault)
            break;
        statement(context);
    }
    int32_t inner = 0;
    int32_t outer = 0;
    // Generated only when the scope added locals. The operand is the outer level itself, not the
    // difference: with inner 5 and outer 3 it is 3.
    if (cg_pop_symbol_table(&inner, &outer) && inner > outer)
        generate_local(kOpPopLocals, outer, 0);
}

void subprogram(int context) {
    statement_list(context);
    // No block or SWITCH is open at this level, so a list that stopped at "}", CASE or DEFAULT has
    // ended before the program did.
    if (!check_token(0, kUnitEnd)) report(kMisplacedListEnd);  // misplaced statement list terminator
    // Runs after the whole list, since a GOTO can name a label that is compiled later.
    resolve_labels(context);
}

}  // namespace qx::compiler
