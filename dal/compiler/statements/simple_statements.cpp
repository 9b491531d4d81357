// Assignments, expression statements, CALL, EXECUTE, the PRINT family, the control
// statements (PRINTCTL, ERRORCTL, VESKCTL, QXCTL), ERROR and UNDECLARE.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/statement_parts.h"
#include "dal/compiler/statements/statements.h"
#include "dal/compiler/symbol_scopes.h"

namespace qx::compiler {

namespace {

// Compiles the simple statements in two ways. Some push their values and generate instructions
// that work on the stack, such as kOpSetVar, kOpCallFunc and kOpPrint; others embed their
// expressions in the statement and end in generate_stat with a statement code. SET LOCAL and PRINT
// choose between the two by cs.remote_depth. Names needed after the ";" are copied with
// current_identifier before identifier() moves past them, and the strict setting from the context
// decides which syntax and which operands are used.
constexpr int kMaxErrorValues = 5;
// The size of the name arrays in call_statement and execute_statement; returning_names relies on
// it as its bound.
constexpr int kMaxReturning = 64;

// RETURNING var {"," var}: the names, in order; their count.
int returning_names(char (*names)[kObjectNameSize]) {
    next_token();  // RETURNING
    int n = 0;
    for (;;) {
        // Tested before the write, so the indexes stay within 0 to 63: 64 names fit and a 65th is
        // reported.
        if (n == kMaxReturning) {
            report_plus_token(-84);  // more results than a call can return
            return n;
        }
        current_identifier(names[n]);
        identifier(kTokenName);
        // A name that failed to parse is not counted.
        if (failed()) return n;
        ++n;
        if (!check_token(0, kUnitComma)) return n;
        next_token();
    }
}

// The results of a call or EXECUTE stored from the last to the first, or dropped.
void store_results(char (*names)[kObjectNameSize], int n) {
    generate_local(kOpExpr, n, 0);
    // The last result is on top of the stack, so for RETURNING a, b, c the stores go to c, b and
    // then a. Each store is followed by its own kOpPop, which uncovers the next result.
    for (int i = n - 1; i >= 0; --i) {
        generate_variable(kOpSetVar, names[i], 0);
        generate(kOpPop);
    }
}

// A value of a control parameter: a name directly followed by "," or ";", or a value
// expression.
void control_value() {
    // Looks one token ahead without consuming anything. A name before "=" takes the other branch,
    // and the "=" must be left there for control_parameters to find.
    if (is_name_unit(unit()) && (check_token(1, kUnitComma) || check_token(1, kUnitSemicolon)))
        identifier(kTokenName);
    else
        embedded_expr_value_expr(0);
}

void control_parameters() {
    // The list may not be empty, but it may begin with a comma, which leaves out the first
    // parameter.
    if (!check_token(0, kUnitComma) && !is_expression_start(unit())) {
        report(kControlParameterExpected);
        return;
    }
    for (;;) {
        // A parameter may be missing, a value, or a value with "=" and a second one. In "a = 1,,b"
        // the first pass takes a and 1, the second nothing, and the third b.
        if (is_expression_start(unit())) control_value();
        if (check_token(0, kUnitEqual)) {
            next_token();
            control_value();
        }
        if (!check_token(0, kUnitComma) || failed()) return;
        next_token();
    }
}

// An optional cursor name kept in the statement's tokens.
void optional_cursor() {
    // A missing name is no error; the caller goes on to match the ";".
    if (is_name_unit(unit())) identifier(kTokenName);
}

}  // namespace

void assignment_statement(int context) {
    if (check_token(0, kUnitSet)) next_token();
    if (check_ext(0, kExtLocal)) {
        // In REMOTE nothing is pushed: the name and the expression stay in the statement, which is
        // generated as a whole.
        if (cs.remote_depth > 0) {
            // SET LOCAL inside REMOTE: the executor assigns the local variable.
            call_scope_flags |= kScopeRemoteSetLocal;
            next_token();
            identifier(kTokenName);
            if (check_token(0, kUnitEqual) || check_token(0, kUnitAssign)) next_token();
            embedded_expression(strict_of(context));
            match_token(kUnitSemicolon);
            generate_stat(kOpEval, nullptr, 70);  // SET LOCAL
            return;
        }
        // Outside REMOTE the word LOCAL is passed over, and the statement compiles like any other
        // assignment.
        next_token();
    }
    char name[kObjectNameSize];
    current_identifier(name);
    identifier(kTokenName);
    // Copied because the unit moves on, while the choice of operand at the end still depends on
    // this token.
    const uint8_t c = unit()->code;
    if (c == kUnitIncrement || c == kUnitDecrement) {
        next_token();
        match_token(kUnitSemicolon);
        // The operand is 1 to increment and 255, the byte pattern of -1, to decrement. No value is
        // pushed for this form.
        generate_variable(kOpAdjVar, name, c == kUnitIncrement ? 1 : 255);
        return;
    }
    // Strict syntax refuses "=", so the operand 3 in the last line arises only in lenient syntax.
    if (c == kUnitEqual && strict_of(context)) {
        report_expected(kUnitAssign, 0);
        return;
    }
    if (c != kUnitEqual && c != kUnitAssign) {
        report_expected(kUnitAssign, 0);
        return;
    }
    next_token();
    push_expression(strict_of(context));
    match_token(kUnitSemicolon);
    generate_variable(kOpSetVar, name, c == kUnitEqual ? 3 : 1);
}

void expression_statement(int context) {
    // kExprAssign is added for an expression standing as a statement; the kOpExpr with count 0
    // then drops its value.
    push_expression(strict_of(context) | kExprAssign);
    match_token(kUnitSemicolon);
    generate_local(kOpExpr, 0, 0);
}

void call_statement(int context) {
    const int strict = strict_of(context);
    if (check_token(0, kUnitCall)) next_token();
    char name[kObjectNameSize];
    current_identifier(name);
    identifier(kTokenName);
    bool method = false;
    if (check_token(0, kUnitColonName)) {
        // The object the method is called on.
        Pending object{};
        // The object is pushed before the arguments, and name is then reused for the method. For
        // an object o with method m and arguments (1, 2), o is pushed first, name becomes m and
        // count is 2, without the object.
        object.kind = strict ? kPendingVariable : kPendingColvar;
        objname_cpy(object.name, name);
        generate_push_value(&object);
        next_token();
        current_identifier(name);
        identifier(kTokenName);
        method = true;
    }
    // Stays 0 when the parentheses are left out, which is allowed.
    int32_t count = 0;
    if (check_token(0, kUnitLeftParen)) {
        next_token();
        count = expr_list(strict);
        match_token(kUnitRightParen);
    }
    char names[kMaxReturning][kObjectNameSize];
    int n = 0;
    const bool returning = check_token(0, kUnitReturning);
    // The names are read now but stored into only after the call has been generated, since the
    // results do not exist before.
    if (returning) n = returning_names(names);
    match_token(kUnitSemicolon);
    generate_call(method ? kOpCallMeth : kOpCallFunc, name, count, strict, returning ? 4 : 1);
    if (returning)
        store_results(names, n);
    else
        generate_local(kOpExpr, 0, 0);
}

void execute_statement(int context) {
    const int strict = strict_of(context);
    // Must see the EXECUTE keyword, so it runs before next_token(); when it returns true there is
    // nothing left to do here.
    if (did_server_procedure(context)) return;
    next_token();  // EXECUTE
    // The operand for generate_exec: 0 for FILE, 2 for FROM, and 1 for the other forms.
    uint8_t mode = 1;
    if (check_token(0, kUnitProcedure)) {
        report(kFunctionNotImplemented);  // EXECUTE PROCEDURE is not implemented
        return;
    }
    if (check_token(0, kUnitFile)) {
        mode = 0;
        next_token();
        embedded_expression(strict);
        // IN is optional before LOCATION and is passed over only when LOCATION follows it.
        if (check_token(0, kUnitIn) && check_token(1, kUnitLocation)) next_token();
        if (check_token(0, kUnitLocation)) {
            next_token();
            embedded_expression(strict);
        }
    } else if (check_token(0, kUnitImmediate)) {
        next_token();
        embedded_expression(strict);
        if (check_token(0, kUnitIn)) {
            next_token();
            dbms_name(strict);
        }
    } else if (check_token(0, kUnitIn)) {
        // Here the dbms name precedes the expression; in the IMMEDIATE form it follows, so the two
        // cannot share one sequence.
        next_token();
        dbms_name(strict);
        embedded_expression(strict);
    } else if (check_token(0, kUnitFrom)) {
        mode = 2;
        next_token();
        embedded_expression(strict);
    } else {
        embedded_expression(strict);
    }
    // Only FILE in strict syntax leaves the flag unset.
    if (mode != 0 || !strict) call_scope_flags |= kScopeExecute;
    char names[kMaxReturning][kObjectNameSize];
    int n = 0;
    const bool returning = check_token(0, kUnitReturning);
    if (returning) n = returning_names(names);
    match_token(kUnitSemicolon);
    generate_exec(strict, mode);
    if (returning)
        store_results(names, n);
    else
        generate_local(kOpExpr, 0, 0);
}

void print_statement(int context) {
    const int strict = strict_of(context);
    next_token();
    // Stays 0 when no "/" follows the keyword.
    int64_t channel = 0;
    if (check_token(0, kUnitSlash)) {
        next_token();
        const LexicalUnit* u = unit();
        if (u->code != kUnitLiteral || u->literal == nullptr ||
            type_code(u->literal->type) != kTypeInt) {
            report(kFunctionNotImplemented);  // only an INTEGER literal may follow "/"
            return;
        }
        const uint8_t* value = literal_value(u->literal);
        // The literal is stored in the width of its type, so it is loaded with that width and
        // sign-extended: a one-byte 5 gives 5 and a one-byte 0xFF gives -1.
        switch (type_length(u->literal->type)) {
            case 1: channel = load_value<int8_t>(value); break;
            case 2: channel = load_value<int16_t>(value); break;
            default: channel = load_value<int32_t>(value); break;
        }
        next_token();
    }
    int32_t count = 0;
    for (;;) {
        // Embedded values stay with the statement, while pushed ones wait on the stack for
        // kOpPrint, which is told their number by count. At least one value is needed in both
        // cases.
        if (cs.remote_depth > 0)
            embedded_expression(strict);
        else
            push_expression(strict);
        ++count;
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    match_token(kUnitSemicolon);
    if (cs.remote_depth > 0)
        generate_stat(kOpEval, nullptr, 72);  // PRINT in REMOTE
    else
        generate_local(kOpPrint, count, channel);
}

void printrow_statement(int) {
    next_token();
    optional_cursor();
    match_token(kUnitSemicolon);
    generate_stat(kOpDoit, nullptr, 73);  // PRINTROW
}

void printall_statement(int) {
    next_token();
    optional_cursor();
    match_token(kUnitSemicolon);
    Instruction* rest = generate_stat(kOpRest, nullptr, 74);  // PRINTALL
    // The loop's instruction gets its own copy of the tokens held by the first one; if no
    // instruction was generated, the copy is null.
    uint8_t* copy = rest != nullptr ? copy_tokens(operand_pointer<uint8_t>(rest->b)) : nullptr;
    // Taken before generate_each, so that the jump returns to that instruction. The order is
    // kOpRest, each, kOpBlk, jump back to each; the exit target of each is set last, to the place
    // after the jump, which is not known earlier.
    Instruction* top = cs.open;
    Instruction* each = generate_each(58, copy);  // next page
    generate(kOpBlk);
    generate_jump(top);
    set_b_target(each, cs.open);
}

void printf_statement(int context) {
    next_token();
    match_token(kUnitLeftParen);
    for (;;) {
        // At least one expression is required between the parentheses.
        embedded_expression(strict_of(context));
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    match_token(kUnitRightParen);
    match_token(kUnitSemicolon);
    generate_stat(kOpEval, nullptr, 75);  // PRINTF
}

void printinfo_statement(int) {
    next_token();
    optional_cursor();
    match_token(kUnitSemicolon);
    generate_stat(kOpEval, nullptr, 76);  // PRINTINFO
}

// The caller supplies the statement code, so statements with the same parameter syntax share this
// body.
void control_statement(int, uint8_t code) {
    next_token();
    control_parameters();
    match_token(kUnitSemicolon);
    generate_stat(kOpEval, nullptr, code);
}

void errorctl_statement(int context) {
    // Only looks ahead: the short form needs an integer literal directly followed by ";".
    // Otherwise nothing has been consumed and control_statement can start from the keyword.
    const LexicalUnit* value = unit(1);
    if (value->code == kUnitLiteral && value->literal != nullptr &&
        type_code(value->literal->type) == kTypeInt && check_token(2, kUnitSemicolon)) {
        const uint8_t* bytes = literal_value(value->literal);
        bool zero = true;
        // Testing byte by byte works for any integer width: a two-byte 256 has one zero byte and
        // one that is not, so it counts as nonzero.
        for (uint32_t i = 0; i < type_length(value->literal->type); ++i)
            if (bytes[i] != 0) zero = false;
        // The keyword, the literal and the ";", all checked above, so no match_token is needed.
        next_token();
        next_token();
        next_token();
        generate(zero ? kOpErrctl0 : kOpErrctl1);
        return;
    }
    control_statement(context, 77);  // ERRORCTL
}

void error_statement(int context) {
    next_token();
    int values = 0;
    if (!check_token(0, kUnitSemicolon)) {
        for (;;) {
            // Tested before each value: after five values and another comma the sixth is reported
            // without being parsed. ERROR with no values skips the loop.
            if (values == kMaxErrorValues) {
                report_plus_token(-84);  // at most five values
                return;
            }
            embedded_expression(strict_of(context));
            ++values;
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
    }
    match_token(kUnitSemicolon);
    generate_stat(kOpEval, nullptr, 90);  // ERROR
}

void undeclare_statement(int) {
    next_token();
    // Marks the whole call scope, not just this statement.
    call_scope_flags |= kScopeUndeclare;
    for (;;) {
        identifier(kTokenName);
        if (!check_token(0, kUnitComma) || failed()) break;
        next_token();
    }
    match_token(kUnitSemicolon);
    generate_stat(kOpEval, nullptr, 69);  // UNDECLARE
}

void compound_statement(int context) {
    next_token();
    statement_list(context);
    match_token(kUnitRightBrace);
}

// Strictness is added only to the context passed down to the inner statements; the caller's own
// context is unchanged after the closing brace.
void void_block(int context) {
    next_token();  // VOID
    next_token();  // {
    statement_list(context | kContextStrict);
    match_token(kUnitRightBrace);
}

}  // namespace qx::compiler
