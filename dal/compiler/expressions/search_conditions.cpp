// SQL search conditions: syntax only. Every unit goes to the token list; the DAL
// values embedded in a condition become placeholders and are compiled to be pushed
// before the statement.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/builtin_functions.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/lexer/display_names.h"

namespace qx::compiler {

namespace {

void condition(int flags);
void sql_expression(int flags);

// Aggregate and subquery permissions stop at the border to DAL code: flags of 0x07 become 0x01,
// and 0x06 becomes 0.
int dal_flags(int flags) {
    return (flags & kCondStrict) ? kExprStrict : 0;
}

bool is_comparison(uint8_t c) {
    return c == kUnitGreater || c == kUnitLess || c == kUnitEqual || c == kUnitEqualEqual ||
           c == kUnitNotEqual || c == kUnitGreaterEqual || c == kUnitLessEqual;
}

// Kept apart from is_comparison because the right side of an outer comparison is a plain
// expression, with no star, quantifier or subquery.
bool is_outer_comparison(uint8_t c) {
    return c == kUnitLeftOuter || c == kUnitRightOuter || c == kUnitFullOuter;
}

// "(" SELECT ...: a subquery, refused where the flags do not allow one.
bool subquery_follows() {
    // Looks at two units without consuming them, so the "(" of an ordinary parenthesised value
    // stays for sql_expression.
    return check_token(0, kUnitLeftParen) && check_token(1, kUnitSelect);
}

void subquery(int flags) {
    if (!(flags & kCondSubqueries)) {
        report(kIllegalSubquery);
        return;
    }
    match_token(kUnitLeftParen);
    // Only strictness is handed down: query_spec sets the permissions of each clause itself, and
    // without kCondTopQuery the subquery must have a FROM clause.
    query(flags & kCondStrict);
    match_token(kUnitRightParen);
}

// A star after the operator has to be consumed before the operand is read, as primary has no case
// for it.
void optional_star() {
    if (check_token(0, kUnitStar)) next_token();
}

void aggregate(int flags) {
    if (!(flags & kCondAggregates)) {
        report(kAggregateNotAllowed);
        return;
    }
    // Read before next_token moves past the function word. COUNT takes "*" or DISTINCT with a
    // column, so COUNT(a) fails at match_token; the other functions also take an expression.
    const bool count = check_token(0, kUnitCount);
    next_token();
    match_token(kUnitLeftParen);
    if (count) {
        if (check_token(0, kUnitStar)) {
            next_token();
        } else {
            match_token(kUnitDistinct);
            column_reference(flags);
        }
    } else if (check_token(0, kUnitDistinct)) {
        next_token();
        column_reference(flags);
    } else {
        if (check_token(0, kUnitAll)) next_token();
        // Clearing the bit makes a nested aggregate such as SUM(MAX(a)) end in
        // kAggregateNotAllowed.
        sql_expression(flags & ~kCondAggregates);
    }
    match_token(kUnitRightParen);
}

void builtin_function(int flags, const BuiltinFunction* f) {
    next_token();
    match_token(kUnitLeftParen);
    // Arguments lose the aggregate permission, so a built-in function around MAX(a) is refused
    // even in a select item or HAVING.
    const int inner = flags & ~kCondAggregates;
    const int wanted = builtin_arguments(f);
    if (f->forms & kArgsCast) {
        condition(inner);
        match_token(kUnitAs);
        DeclarationRecord record{};
        data_type(1, &record);
        match_token(kUnitRightParen);
        return;
    }
    for (int n = 0; n < wanted && !failed(); ++n) {
        if (n > 0) {
            // Lets trailing arguments be left out: with three wanted and kArgsTwoEnough, f(a, b)
            // sees ")" at n == 2 and stops. In other cases a short list fails at the separator
            // match below.
            if (check_token(0, kUnitRightParen) &&
                (((f->forms & kArgsTwoEnough) && n == 2) || ((f->forms & kArgsOneEnough) && n == 1)))
                break;
            // FROM may stand for the first separator and FOR for the second, as in f(a FROM b FOR
            // c); a comma is still accepted in both places.
            if ((f->forms & kArgsFromFor) &&
                ((n == 1 && check_token(0, kUnitFrom)) || (n == 2 && check_token(0, kUnitFor))))
                next_token();
            else
                match_token(kUnitComma);
        }
        condition(inner);
    }
    match_token(kUnitRightParen);
}

// A name followed by "(" that is not built in: kept for the server in strict syntax.
void server_function(int flags) {
    identifier(kTokenName);
    match_token(kUnitLeftParen);
    // An empty argument list is valid, so the first argument is parsed only when ")" does not
    // follow at once.
    if (!check_token(0, kUnitRightParen)) {
        condition(flags & ~kCondAggregates);
        while (check_token(0, kUnitComma) && !failed()) {
            next_token();
            condition(flags & ~kCondAggregates);
        }
    }
    match_token(kUnitRightParen);
}

void primary(int flags) {
    const LexicalUnit* u = unit();
    const uint8_t c = u->code;
    // The order of the tests in this method matters, since several of them accept the same name
    // unit and the first match wins. The flags go through parentheses unchanged, so an aggregate
    // allowed outside is allowed inside.
    if (c == kUnitLeftParen) {
        next_token();
        condition(flags);
        match_token(kUnitRightParen);
        return;
    }
    if (c == kUnitLeftBrace) {
        next_token();
        sql_expression(flags);
        // The first comma is matched unconditionally, so braces need at least two expressions: {a,
        // b} passes and {a} does not.
        match_token(kUnitComma);
        sql_expression(flags);
        while (check_token(0, kUnitComma) && !failed()) {
            next_token();
            sql_expression(flags);
        }
        match_token(kUnitRightBrace);
        return;
    }
    if (c == kUnitDot) {
        column_reference(flags);
        return;
    }
    if (c == kUnitCount || c == kUnitAvg || c == kUnitMax || c == kUnitMin || c == kUnitSum) {
        aggregate(flags);
        return;
    }
    // Built-in functions are looked up before the general name tests, otherwise their calls would
    // be taken for server functions in strict syntax or DAL calls in lenient syntax.
    if (check_token(1, kUnitLeftParen)) {
        if (const BuiltinFunction* f = find_builtin_function(u)) {
            builtin_function(flags, f);
            return;
        }
    }
    if (c == kUnitNull) {
        next_token();
        return;
    }
    const uint8_t after = unit(1)->code;
    const bool name = is_name_unit(u);
    // These forms are DAL values, recognised by the unit itself or by the one after it. A "$" name
    // with "(" must be caught here, before strict syntax would pass it to server_function.
    if (c == kUnitLiteral || c == kUnitColon || c == kUnitColonName || c == kUnitArrow ||
        (c == kUnitExtended && u->ext == kExtLocal) ||
        (name && (after == kUnitColon || after == kUnitColonName ||
                  after == kUnitLeftBracket || after == kUnitArrow)) ||
        (name && u->name[0] == '$' && after == kUnitLeftParen)) {
        embedded_expr_postfix(dal_flags(flags));
        return;
    }
    if (name && after == kUnitDot) {
        column_reference(flags);
        return;
    }
    if (name && after == kUnitLeftParen) {
        // The same text is compiled differently by syntax: in strict mode f(a) stays in the
        // statement for the server, in lenient mode it is a DAL call evaluated beforehand.
        if (flags & kCondStrict)
            server_function(flags);
        else
            embedded_expr_postfix(dal_flags(flags));
        return;
    }
    if (name) {
        // A bare name is ambiguous in lenient syntax and is saved as kTokenColumnName. Strict
        // syntax wants columns qualified, so x is an error and .x is not, while $x is compiled as
        // a DAL value.
        if (!(flags & kCondStrict)) {
            identifier(kTokenColumnName);
        } else if (u->name[0] == '$') {
            embedded_expr_postfix(dal_flags(flags));
        } else {
            report_error(kUnqualifiedIdentifier, u->name, nullptr);
        }
        return;
    }
    error_plus_token(-84);  // incorrect syntax
}

void sql_factor(int flags) {
    const uint8_t c = unit()->code;
    // At most one sign is taken; a second one reaches primary, which has no case for it.
    if (c == kUnitPlus || c == kUnitMinus || c == kUnitTilde) next_token();
    primary(flags);
}

void conversion_factor(int flags) {
    if (!is_type_name(unit())) {
        sql_factor(flags);
        return;
    }
    DeclarationRecord record{};
    data_type(1, &record);
    if (check_token(0, kUnitLeftParen)) {
        sql_factor(flags);
        return;
    }
    // The source has no parentheses around the operand here, so a pair is supplied: a type name
    // followed by a is saved as the type name followed by (a).
    extra_token(kUnitLeftParen);
    sql_factor(flags);
    extra_token(kUnitRightParen);
}

void sql_term(int flags) {
    conversion_factor(flags);
    for (;;) {
        const uint8_t c = unit()->code;
        if ((c != kUnitStar && c != kUnitSlash && c != kUnitPercent) || failed()) return;
        next_token();
        conversion_factor(flags);
    }
}

void sql_expression(int flags) {
    sql_term(flags);
    for (;;) {
        const LexicalUnit* u = unit();
        // sql_term has already consumed the multiplicative operators, so the remaining binary
        // operators form one level below them, read left to right.
        if (!is_binary_operator(u) || u->code == kUnitStar || u->code == kUnitSlash ||
            u->code == kUnitPercent || failed())
            return;
        next_token();
        sql_term(flags);
    }
}

void predicate(int flags) {
    if (check_token(0, kUnitExists)) {
        next_token();
        subquery(flags);
        return;
    }
    if (check_token(0, kUnitFor) && check_token(1, kUnitAll)) {
        next_token();
        next_token();
        subquery(flags);
        return;
    }
    sql_expression(flags);
    const uint8_t c = unit()->code;
    // One comparison is taken per predicate: in "a = b = c" the second "=" is left unread for the
    // caller.
    if (is_comparison(c)) {
        next_token();
        optional_star();
        if (check_token(0, kUnitAll) || check_token(0, kUnitAny) || check_token(0, kUnitSome)) {
            next_token();
            if (subquery_follows())
                subquery(flags);
            else
                sql_expression(flags);  // a word search: the words of a text column
        } else if (subquery_follows()) {
            subquery(flags);
        } else {
            sql_expression(flags);
        }
        return;
    }
    if (is_outer_comparison(c)) {
        next_token();
        sql_expression(flags);
        return;
    }
    if (c == kUnitIs) {
        next_token();
        if (check_token(0, kUnitNot)) next_token();
        match_token(kUnitNull);
        return;
    }
    const bool negated = c == kUnitNot;
    // NOT is only peeked past, because it belongs to this predicate just when BETWEEN, IN or LIKE
    // follows it.
    const uint8_t word = unit(negated ? 1 : 0)->code;
    // A value with no operator after it is accepted as a whole predicate. Select items and
    // function arguments rely on this, since they are parsed as conditions too.
    if (word != kUnitBetween && word != kUnitIn && word != kUnitLike) {
        if (negated) report_plus_token(-84);  // NOT after a value
        return;
    }
    if (negated) next_token();
    next_token();
    optional_star();
    if (word == kUnitBetween) {
        sql_expression(flags);
        // This AND is consumed here before term can see it: in "a BETWEEN 1 AND 5 AND b = 2" the
        // first one separates the bounds and the second joins the predicates.
        match_token(kUnitAnd);
        sql_expression(flags);
    } else if (word == kUnitIn) {
        if (subquery_follows()) {
            subquery(flags);
            return;
        }
        match_token(kUnitLeftParen);
        for (;;) {
            // The list needs at least one item. NULL is taken as a complete item, so a comma or
            // ")" must come next.
            if (check_token(0, kUnitNull))
                next_token();
            else
                sql_expression(flags);
            if (!check_token(0, kUnitComma) || failed()) break;
            next_token();
        }
        match_token(kUnitRightParen);
    } else {
        // The pattern and the escape value go straight to the DAL expression grammar, unlike the
        // operands of BETWEEN and IN, which pass through sql_expression.
        embedded_expr_value_expr(dal_flags(flags));
        if (check_ext(0, kExtEscape)) {
            next_token();
            embedded_expr_value_expr(dal_flags(flags));
        }
    }
}

void factor(int flags) {
    // Takes a leading NOT that negates the whole predicate and leaves one that belongs to an
    // operator: in "NOT a NOT IN (1)" the first is consumed here, the second in predicate.
    if (check_token(0, kUnitNot) && !(check_token(1, kUnitBetween) || check_token(1, kUnitIn) ||
                                       check_token(1, kUnitLike)))
        next_token();
    predicate(flags);
}

void term(int flags) {
    factor(flags);
    while (check_token(0, kUnitAnd) && !failed()) {
        next_token();
        factor(flags);
    }
}

void condition(int flags) {
    // Parentheses and function arguments recurse through this method, so the nesting limit is
    // applied here. AND is handled one level down in term and so binds tighter than OR.
    NestingGuard guard;
    if (!guard.ok) return;
    term(flags);
    while (check_token(0, kUnitOr) && !failed()) {
        next_token();
        term(flags);
    }
}

}  // namespace

void search_condition(int flags) {
    condition(flags);
}

}  // namespace qx::compiler
