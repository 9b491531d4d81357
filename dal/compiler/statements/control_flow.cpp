// Control-flow statements: IF, WHILE, DO, FOR, FOR EACH, SWITCH, BREAK, CONTINUE,
// LABEL, GOTO and RETURN. Forward jumps are patched through the instructions the
// emission returned; a target may be the still-open instruction.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/compiler/statements/statement_parts.h"
#include "dal/compiler/statements/statements.h"
#include "dal/compiler/symbol_scopes.h"

namespace qx::compiler {

namespace {

// In strict syntax the condition is always in parentheses. In lenient syntax a "(" after the keyword is the statement's own parenthesis only
// when the text has the shape of a cast; otherwise it belongs to the condition.
bool own_parenthesis() {
    // Only looks ahead and consumes nothing. IF (a) b has the shape of a cast, so the parenthesis
    // encloses the condition. In IF (a + 1) * 2 = c the unit after the name closes nothing, so the
    // "(" is left to the expression.
    if (!check_token(0, kUnitLeftParen)) return false;
    const LexicalUnit* u = unit(1);
    if (!is_name_unit(u) && !is_type_name(u)) return false;
    if (check_token(2, kUnitLeftBracket) && check_token(3, kUnitRightBracket)) return true;
    return check_token(2, kUnitRightParen) && is_expression_start(unit(3));
}

// FOR's init and step: an assignment or "++"/"--" on a name.
void for_clause(int context) {
    char name[kObjectNameSize];
    current_identifier(name);
    if (name[0] == '\0') {
        error_plus_token(-84);  // incorrect syntax
        return;
    }
    next_token();
    // Copied because next_token moves on while c still has to pick the operation below.
    const uint8_t c = unit()->code;
    if (c == kUnitIncrement || c == kUnitDecrement) {
        next_token();
        // 255 is minus one in a byte, so one operation serves both directions.
        generate_variable(kOpAdjVar, name, c == kUnitIncrement ? 1 : 255);
        return;
    }
    // Strict syntax does not assign with "=". This test has to come before the next one, which
    // lets "=" through.
    if (c == kUnitEqual && strict_of(context)) {
        report_expected(kUnitAssign, 0);
        return;
    }
    if (c != kUnitEqual && c != kUnitAssign) {
        error_plus_token(-84);  // incorrect syntax
        return;
    }
    next_token();
    push_expression(strict_of(context));
    generate_variable(kOpSetVar, name, c == kUnitEqual ? 3 : 1);
}

// Emits the cursor reset once and then the loop: next row, body, jump back to next row. CONTINUE
// returns to the row instruction, whose b target is the place after the loop.
void for_each(int context) {
    next_token();  // EACH
    call_scope_flags |= kScopeDataStatement;
    save_tokens();
    const LexicalUnit* u1 = unit(1);
    const uint8_t c1 = u1->code;
    // A name is consumed here only if the following unit does not continue it, as a call, an index
    // or an assignment would.
    if (is_name_unit(unit()) && c1 != kUnitEqual && c1 != kUnitAssign && c1 != kUnitIncrement &&
        c1 != kUnitDecrement && c1 != kUnitLeftParen && c1 != kUnitLeftBracket &&
        c1 != kUnitArrow && c1 != kUnitColonName && c1 != kUnitColon)
        identifier(kTokenName);
    Instruction* doit = generate_stat(kOpDoit, nullptr, 65);  // cursor reset
    // free_operands releases the token list of the reset and that of the row instruction
    // separately, so sharing one list would free it twice.
    uint8_t* copy = doit != nullptr ? copy_tokens(operand_pointer<uint8_t>(doit->b)) : nullptr;
    // Taken after the reset, or each turn would reset the cursor again.
    Instruction* top = cs.open;
    Instruction* each = generate_each(66, copy);  // next row
    JumpEntry breaks;
    JumpEntry continues;
    push_break(&breaks);
    push_cont(&continues);
    statement(context);
    generate_jump(top);
    pop_cont(top);
    set_b_target(each, cs.open);
    pop_break();
}

}  // namespace

void statement_condition(int context) {
    if (strict_of(context) || own_parenthesis()) {
        match_token(kUnitLeftParen);
        push_expression(strict_of(context));
        match_token(kUnitRightParen);
    } else {
        push_expression(strict_of(context));
    }
}

// With ELSE the code is: test, false branch to ELSE, first part, jump to the end, ELSE part. A
// nested IF sees a following ELSE first, so ELSE belongs to the nearest IF.
void if_statement(int context) {
    next_token();
    statement_condition(context);
    Instruction* fbr = generate_fbr(nullptr);
    statement(context);
    if (check_token(0, kUnitElse)) {
        next_token();
        // Emitted before the false branch is patched; the other way round, a false condition would
        // land on this jump and skip the ELSE part.
        Instruction* jump = generate_jump(nullptr);
        set_target(fbr, cs.open);
        statement(context);
        set_target(jump, cs.open);
    } else {
        set_target(fbr, cs.open);
    }
}

void while_statement(int context) {
    next_token();
    // Taken before the condition is emitted, so that the closing jump and CONTINUE both evaluate
    // it again.
    Instruction* top = cs.open;
    statement_condition(context);
    Instruction* fbr = generate_fbr(nullptr);
    JumpEntry breaks;
    JumpEntry continues;
    push_break(&breaks);
    push_cont(&continues);
    statement(context);
    generate_jump(top);
    pop_cont(top);
    set_target(fbr, cs.open);
    pop_break();
}

void do_statement(int context) {
    next_token();
    Instruction* top = cs.open;
    JumpEntry breaks;
    JumpEntry continues;
    push_break(&breaks);
    push_cont(&continues);
    statement(context);
    match_token(kUnitWhile);
    // CONTINUE must reach the test, not the top, or it would repeat the body unchecked. This place
    // is unknown while the body is compiled, so the jumps wait in the chain until pop_cont.
    Instruction* test = cs.open;
    statement_condition(context);
    Instruction* fbr = generate_fbr(nullptr);
    generate_jump(top);
    match_token(kUnitSemicolon);
    pop_cont(test);
    set_target(fbr, cs.open);
    pop_break();
}

// The step precedes the body in the text and is emitted there, though it runs afterwards. A full
// FOR becomes: init, test, false branch to the end, jump to body, step, jump to test, body, jump
// to step.
void for_statement(int context) {
    next_token();
    if (check_token(0, kUnitEach)) {
        for_each(context);
        return;
    }
    if (!check_token(0, kUnitLeftParen)) {
        error_plus_token(-84);  // incorrect syntax
        return;
    }
    next_token();
    if (!check_token(0, kUnitSemicolon)) for_clause(context);
    match_token(kUnitSemicolon);
    Instruction* loop = cs.open;
    Instruction* fbr = nullptr;
    const bool has_condition = !check_token(0, kUnitSemicolon);
    if (has_condition) {
        push_expression(strict_of(context));
        fbr = generate_fbr(nullptr);
    }
    match_token(kUnitSemicolon);
    Instruction* step = nullptr;
    Instruction* to_body = nullptr;
    const bool has_step = !check_token(0, kUnitRightParen);
    if (has_step) {
        to_body = generate_jump(nullptr);
        step = cs.open;
        for_clause(context);
        // Without a condition there is nothing to test again, and the step runs straight on into
        // the body that follows it.
        if (has_condition) generate_jump(loop);
    }
    match_token(kUnitRightParen);
    Instruction* body = cs.open;
    set_target(to_body, body);
    JumpEntry breaks;
    JumpEntry continues;
    push_break(&breaks);
    push_cont(&continues);
    statement(context);
    // Where the next turn starts, and so where CONTINUE goes: the step if there is one, else the
    // test, else the body. FOR (;;) takes the body and has no false branch, so the loop itself
    // never ends.
    Instruction* again = has_step ? step : (has_condition ? loop : body);
    generate_jump(again);
    pop_cont(again);
    set_target(fbr, cs.open);
    pop_break();
}

// Each label is a test followed by its body. A failed test goes on to the next test; a body that
// ends without BREAK jumps over the next test into the next body. With labels 1 and 2 and the
// value 1, both bodies run unless the first breaks.
void switch_statement(int context) {
    next_token();
    statement_condition(context);
    generate(kOpSwit);
    match_token(kUnitLeftBrace);
    JumpEntry breaks;
    push_break(&breaks);
    Instruction* last_test = nullptr;
    Instruction* last_jump = nullptr;
    const int label_flags = strict_of(context) | kExprCaseLabel;
    while (check_token(0, kUnitCase) && !failed()) {
        next_token();
        set_target(last_test, cs.open);
        push_expression(label_flags);
        if (check_token(0, kUnitColonName) && !strict_of(context))
            next_token();
        else if (check_token(0, kUnitColonName))
            error_plus_token(-84);  // ":" before a name ends no label in strict syntax
        else
            match_token(kUnitColon);
        last_test = generate_case();
        set_target(last_jump, cs.open);
        statement_list(context);
        last_jump = generate_jump(nullptr);
    }
    set_target(last_test, cs.open);
    // Reached when no label matched or when there are none. The last body's jump is aimed behind
    // it, so that path enters DEFAULT without this pop.
    generate(kOpPop);
    set_target(last_jump, cs.open);
    // DEFAULT is accepted only after the last CASE; a CASE behind it fails at the right brace.
    if (check_token(0, kUnitDefault)) {
        next_token();
        if (check_token(0, kUnitColonName) && !strict_of(context))
            next_token();
        else
            match_token(kUnitColon);
        statement_list(context);
    }
    match_token(kUnitRightBrace);
    pop_break();
}

void break_statement(int) {
    next_token();
    add_break_jump();
    match_token(kUnitSemicolon);
}

void continue_statement(int) {
    next_token();
    add_continue_jump();
    match_token(kUnitSemicolon);
}

void label_statement(int context) {
    next_token();
    char name[kObjectNameSize];
    current_identifier(name);
    identifier(kTokenName);
    if (check_token(0, kUnitColonName))
        next_token();
    else
        match_token(kUnitColon);
    if (failed()) return;
    // Recorded before the locals instruction is emitted, so a GOTO runs that instruction too and
    // gets the local count in force at the label, even when it jumps back from a place with more
    // locals.
    add_label(context, name);
    int32_t count = 0;
    if (cg_get_local_count(&count)) generate_local(kOpPopLocals, count, 0);
    statement(context);
}

void goto_statement(int context) {
    // Read before next_token, so an unresolved label is reported at the line of the GOTO itself.
    const int32_t line = unit()->line;
    next_token();
    char name[kObjectNameSize];
    current_identifier(name);
    identifier(kTokenName);
    // Left without a target even when the label has already been seen; resolve_labels sets it.
    Instruction* jump = generate_jump(nullptr);
    add_ref(context, name, line, jump);
    match_token(kUnitSemicolon);
}

void return_statement(int context) {
    if (context == kClassBody || (context & kContextStatic)) {
        error(kMisplacedReturn);
        return;
    }
    next_token();
    int32_t count = 0;
    if (!check_token(0, kUnitSemicolon)) {
        for (;;) {
            push_expression(strict_of(context));
            ++count;
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
    }
    // A constructor's expected count is -2. It may return no values of its own, so the object
    // itself is emitted as the single result.
    if (cs.expected_returns == -2) {
        if (count != 0) report(kWrongResultCount);  // a constructor returns no values
        match_token(kUnitSemicolon);
        generate(kOpThis);
        generate_ret(1, 0);
        return;
    }
    // Strict syntax demands the expected count, so RETURN a, b; passes only where 2 is expected.
    // Lenient syntax returns as many values as were written.
    if (strict_of(context) && count != cs.expected_returns) report(kWrongResultCount);
    match_token(kUnitSemicolon);
    generate_ret(count, 0);
}

}  // namespace qx::compiler
