// DAL expressions, lowest precedence first: assignment, OR/XOR, AND, NOT, predicate,
// value expression, term, factor (casts and unary operators), postfix, primary. Each
// level returns a pending kind (expressions.h) so that its caller can load the value
// or assign to it; binary levels push the left value, then the right, then calc.
// There is no constant folding: every operator is emitted.
#include <cstring>

#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"
#include "dal/lexer/display_names.h"

namespace qx::compiler {

// Declared outside the unnamed namespace because term and cast_tail call it before its definition;
// a declaration inside would name a different function with internal linkage.
int factor(int flags, Pending* p);

namespace {

// Operator words.
constexpr uint32_t kWordOr = 0x081A0000;
constexpr uint32_t kWordXor = 0x181A0000;
constexpr uint32_t kWordAnd = 0x101A0000;
constexpr uint32_t kWordNot = 0x20190000;
// The IS NULL word and its negation differ only in bit 0x00800000.
constexpr uint32_t kWordIsNull = 0x48110000;
constexpr uint32_t kWordIsNotNull = 0x48910000;
constexpr uint32_t kWordNegate = 0x30090000;
constexpr uint32_t kWordComplement = 0x20210000;
constexpr TypeWord kNullVarchar = 0x3007;

struct Binary {
    uint8_t code;
    uint32_t word;
};

// Bit 0x00800000 negates here too: >= is the word of < (0x10120000) with it set, giving
// 0x10920000, and <= is built from > the same way. Both equality units share one word; predicate
// decides which spelling is allowed.
constexpr Binary kComparisons[] = {
    {kUnitGreater, 0x08120000},      {kUnitLess, 0x10120000},
    {kUnitEqual, 0x18120000},        {kUnitEqualEqual, 0x18120000},
    {kUnitNotEqual, 0x18920000},     {kUnitGreaterEqual, 0x10920000},
    {kUnitLessEqual, 0x08920000},
};
constexpr Binary kAdditive[] = {
    {kUnitPlus, 0x080A0000},      {kUnitMinus, 0x100A0000}, {kUnitAmpersand, 0x10220000},
    {kUnitBar, 0x08220000},       {kUnitCaret, 0x18220000},
};
constexpr Binary kMultiplicative[] = {
    {kUnitStar, 0x180A0000},
    {kUnitSlash, 0x200A0000},
    {kUnitPercent, 0x280A0000},
};

// Only looks at the current unit, without consuming it. The result points into a constant table,
// so callers may still read op->word after next_token has moved on.
template <size_t N>
const Binary* find_operator(const Binary (&table)[N]) {
    const uint8_t code = unit()->code;
    for (const Binary& b : table)
        if (b.code == code) return &b;
    return nullptr;
}

// The default empty name clears any name left from an earlier pending state.
void set_pending(Pending* p, int kind, const char* name = "") {
    p->kind = kind;
    objname_cpy(p->name, name);
}

bool is_strict(int flags) {
    return (flags & kExprStrict) != 0;
}

int boolean_or(int flags, Pending* p);

// A unit after which a call's result is used by a further postfix operation.
bool postfix_follows() {
    const uint8_t c = unit()->code;
    return c == kUnitLeftParen || c == kUnitLeftBracket || c == kUnitArrow || c == kUnitColonName;
}

// The store of an assignment to the pending left side.
void store(int flags, const Pending* left, uint8_t statement_sub) {
    // Set_cursor and set_array: 0 as an expression statement of its own, 1 nested.
    const uint8_t nested = (flags & kExprAssign) ? 0 : 1;
    // Runs after the right value has been pushed. For a cursor column, attribute or element,
    // expr_postfix has already pushed the operands that locate the target, so they lie beneath
    // that value; a plain name has pushed nothing and travels in the instruction itself.
    switch (left->kind) {
        case kPendingCursor:
            if (Instruction* i = generate(kOpSetCursor)) i->sub = nested;
            break;
        case kPendingAttribute:
            generate_load(kOpSetObject, left->name, -1, 0);
            break;
        case kPendingElement:
            if (Instruction* i = generate(kOpSetArray)) i->sub = nested;
            break;
        default:
            generate_variable(kOpSetVar, left->name, statement_sub);
            break;
    }
}

// Parses the left side first and decides afterwards whether it is a target, which works because
// the last load is still pending. Recursion on the right makes assignment right-associative, and
// the guard bounds its depth.
int assignment(int flags, Pending* p) {
    NestingGuard guard;
    if (!guard.ok) return kPendingValue;
    const int kind = boolean_or(flags, p);
    const bool colon_equal = check_token(0, kUnitAssign);
    const bool equal = check_token(0, kUnitEqual) && (flags & kExprAssign);
    if (!colon_equal && !equal) return kind;
    if (equal && is_strict(flags)) {
        report_expected(kUnitAssign, 0);
        return kPendingValue;
    }
    // A finished value has no place to store to, so a + b on the left is an error.
    if (kind == kPendingValue) {
        report_plus_token(-84);  // incorrect syntax
        return kPendingValue;
    }
    next_token();
    Pending left = *p;
    Pending right{};
    // With kExprAssign cleared, a further "=" compares. In lenient mode a = b = c therefore loads
    // b and c, compares them and stores the result in a. The cleared flag also makes a nested
    // store to an element or cursor emit sub 1.
    assignment(flags & ~kExprAssign, &right);
    generate_push_value(&right);
    store(flags, &left, 0);
    // The assignment counts as a value already produced, so a later generate_push_value emits
    // nothing for it.
    set_pending(p, kPendingValue);
    return kPendingValue;
}

int predicate(int flags, Pending* p) {
    const int kind = expr_value_expr(flags, p);
    const LexicalUnit* u = unit();
    // Leaves "=" unread for assignment to take as a store; the left side must not be loaded yet,
    // or it could no longer be a target.
    if (u->code == kUnitEqual && (flags & kExprAssign)) return kind;
    if (const Binary* op = find_operator(kComparisons)) {
        // Strict mode refuses only the single "="; "==" passes on to the same operator word.
        if (u->code == kUnitEqual && is_strict(flags)) {
            report(kSingleEqualsNotAllowed);  // '=' not permitted
            return kPendingValue;
        }
        // An if and not a loop: one call takes at most one comparison, and a second comparison
        // operator stays unread for the caller.
        generate_push_value(p);
        next_token();
        Pending right{};
        expr_value_expr(flags & ~kExprAssign, &right);
        generate_push_value(&right);
        generate_calc(op->word);
        set_pending(p, kPendingValue);
        return kPendingValue;
    }
    // For a IS NOT NULL this loads a and emits the single word 0x48910000, with no separate NOT.
    if (u->code == kUnitIs) {
        generate_push_value(p);
        next_token();
        bool negated = false;
        if (check_token(0, kUnitNot)) {
            negated = true;
            next_token();
        }
        match_token(kUnitNull);
        generate_ucalc(negated ? kWordIsNotNull : kWordIsNull);
        set_pending(p, kPendingValue);
        return kPendingValue;
    }
    if (check_ext(0, kExtInstanceof)) {
        generate_push_value(p);
        next_token();
        Pending right{};
        expr_value_expr(flags & ~kExprAssign, &right);
        generate_push_value(&right);
        generate(kOpInstanceof);
        set_pending(p, kPendingValue);
        return kPendingValue;
    }
    return kind;
}

// NOT sits above the comparisons, so NOT a < b compares first and then inverts the result.
int boolean_factor(int flags, Pending* p) {
    if (!check_token(0, kUnitNot)) return predicate(flags, p);
    next_token();
    predicate(flags, p);
    generate_push_value(p);
    generate_ucalc(kWordNot);
    set_pending(p, kPendingValue);
    return kPendingValue;
}

// Left-associative. No jump is emitted, so the right operand is evaluated even when the left one
// already settles the result; OR and XOR behave alike.
int boolean_term(int flags, Pending* p) {
    int kind = boolean_factor(flags, p);
    // The failed() test stops the loop from compiling more operands once an error is set.
    while (check_token(0, kUnitAnd) && !failed()) {
        generate_push_value(p);
        next_token();
        Pending right{};
        boolean_factor(flags & ~kExprAssign, &right);
        generate_push_value(&right);
        generate_calc(kWordAnd);
        set_pending(p, kind = kPendingValue);
    }
    return kind;
}

int boolean_or(int flags, Pending* p) {
    int kind = boolean_term(flags, p);
    for (;;) {
        // OR and XOR share one level and group from the left: a XOR b OR c is (a XOR b) OR c. The
        // choice is saved here because next_token replaces the unit before the word is needed.
        const bool is_or = check_token(0, kUnitOr);
        if ((!is_or && !check_token(0, kUnitXor)) || failed()) return kind;
        generate_push_value(p);
        next_token();
        Pending right{};
        boolean_term(flags & ~kExprAssign, &right);
        generate_push_value(&right);
        generate_calc(is_or ? kWordOr : kWordXor);
        set_pending(p, kind = kPendingValue);
    }
}

int term(int flags, Pending* p) {
    int kind = factor(flags, p);
    while (const Binary* op = find_operator(kMultiplicative)) {
        if (failed()) break;
        generate_push_value(p);
        next_token();
        Pending right{};
        factor(flags & ~kExprAssign, &right);
        generate_push_value(&right);
        generate_calc(op->word);
        set_pending(p, kind = kPendingValue);
    }
    return kind;
}

// Whether "(" at unit 0 opens a cast (the shapes of the language's cast rule).
bool cast_follows(int flags) {
    // Pure lookahead over units 0 to 3; nothing is consumed, so on false primary can still read
    // the parenthesis as grouping.
    if (!check_token(0, kUnitLeftParen)) return false;
    const LexicalUnit* type = unit(1);
    if (is_strict(flags) && is_type_name(type)) return true;
    if (!is_type_name(type) && !is_name_unit(type)) return false;
    if (check_token(2, kUnitLeftBracket) && check_token(3, kUnitRightBracket)) return true;
    if (!check_token(2, kUnitRightParen) || !is_expression_start(unit(3))) return false;
    // Minus is unary in factor and binary in kAdditive, so (a) - b is ambiguous. A unit that can
    // be both makes a cast in strict mode, but leaves the parenthesis as grouping in lenient mode.
    return is_strict(flags) || !is_binary_operator(unit(3));
}

// Expects the type to be parsed already, so size expressions in it are compiled before the
// operand. The operand is a factor, so (INTEGER) a * b converts a alone.
void cast_tail(int flags, DeclarationRecord* record, Pending* p) {
    NestingGuard guard;
    if (!guard.ok) {
        set_pending(p, kPendingValue);
        return;
    }
    Pending value{};
    factor(flags & ~kExprAssign, &value);
    generate_push_value(&value);
    generate_type_info(kOpConv, 1, nullptr, record);
    set_pending(p, kPendingValue);
}

}  // namespace

// Unary operators recurse into factor, so they bind tighter than "*" but looser than postfix:
// -a[1] negates the element. The code is kept in c because the unit has moved on by the time the
// operator is emitted.
int factor(int flags, Pending* p) {
    const uint8_t c = unit()->code;
    if (c == kUnitPlus || c == kUnitMinus || c == kUnitTilde) {
        NestingGuard guard;
        if (!guard.ok) {
            set_pending(p, kPendingValue);
            return kPendingValue;
        }
        next_token();
        Pending value{};
        factor(flags & ~kExprAssign, &value);
        generate_push_value(&value);
        // Unary plus emits no operator, but its operand is still loaded and so can no longer be
        // assigned to.
        if (c == kUnitMinus) generate_ucalc(kWordNegate);
        if (c == kUnitTilde) generate_ucalc(kWordComplement);
        set_pending(p, kPendingValue);
        return kPendingValue;
    }
    if (is_type_name(unit())) {
        // A bare type name as a prefix cast, such as INTEGER x, exists only in lenient mode;
        // strict mode requires the parentheses.
        if (is_strict(flags)) {
            char found[kObjectNameSize];
            unit_to_name(unit(), found, sizeof found);
            report_error(kCastSyntaxExpected, "'('", found);
            set_pending(p, kPendingValue);
            return kPendingValue;
        }
        DeclarationRecord record{};
        extended_data_type(&record);
        cast_tail(flags, &record, p);
        return kPendingValue;
    }
    if (cast_follows(flags)) {
        next_token();
        DeclarationRecord record{};
        extended_data_type(&record);
        if (!check_token(0, kUnitRightParen)) {
            char found[kObjectNameSize];
            unit_to_name(unit(), found, sizeof found);
            report_error(kCastSyntaxExpected, "')'", found);
            set_pending(p, kPendingValue);
            return kPendingValue;
        }
        next_token();
        cast_tail(flags, &record, p);
        return kPendingValue;
    }
    return expr_postfix(flags, p);
}

namespace {

// NEW: an array of a built-in or class element type, or a constructor call.
void new_expression(int flags, Pending* p) {
    next_token();
    DeclarationRecord record{};
    if (is_type_name(unit())) {
        // data_type takes the first bracket as the type's size where the type has one. CHAR[10][5]
        // thus leaves [5] as the element count, while INTEGER[5] leaves its only bracket unread.
        data_type(1, &record);
        const bool more = check_token(0, kUnitLeftBracket);
        if (record.size_kind == kSizeOne && !more) {
            // CHAR[10] alone: the size written with the type is the element count.
            record.size_kind = kSizeFixed;
        } else {
            match_token(kUnitLeftBracket);
            push_expression(flags & kExprStrict);
            match_token(kUnitRightBracket);
        }
        generate_type_info(kOpNewArray, 1, nullptr, &record);
        set_pending(p, kPendingValue);
        return;
    }
    char name[kObjectNameSize];
    // Copied before the branch because identifier() consumes the unit, while the constructor call
    // needs the name after its arguments.
    current_identifier(name);
    // A bracket after the name means an array of that class; otherwise an argument list must
    // follow.
    if (check_token(1, kUnitLeftBracket)) {
        get_data_type(&record);
        match_token(kUnitLeftBracket);
        push_expression(flags & kExprStrict);
        match_token(kUnitRightBracket);
        generate_type_info(kOpNewArray, 1, nullptr, &record);
        set_pending(p, kPendingValue);
        return;
    }
    identifier(kTokenName);
    match_token(kUnitLeftParen);
    const int32_t count = expr_list(flags & kExprStrict);
    match_token(kUnitRightParen);
    // A constructor call is always emitted lenient with result mode 2: call mode 10.
    generate_call(kOpCallCons, name, count, 0, 2);
    set_pending(p, kPendingValue);
}

// Either emits code and leaves a value, or emits nothing and leaves a name pending. A name is not
// loaded at once because the next unit may turn it into a call or an assignment target.
void primary(int flags, Pending* p) {
    set_pending(p, kPendingValue);
    LexicalUnit* u = unit();
    const uint8_t c = u->code;
    if (c == kUnitLeftParen) {
        next_token();
        // Parentheses start afresh: "=" compares inside them and a colon name is an attribute
        // again, even within a case label. The content is loaded, so a parenthesised name is not
        // an assignment target.
        push_expression(flags & ~(kExprCaseLabel | kExprAssign));
        match_token(kUnitRightParen);
        return;
    }
    if (c == kUnitLiteral) {
        // The instruction takes the unit's reference over.
        Literal* literal = u->literal;
        u->literal = nullptr;
        next_token();
        generate_push(literal);
        return;
    }
    if (c == kUnitNull) {
        next_token();
        Literal* literal = new_static_literal(kNullVarchar);
        if (literal == nullptr) {
            report(kOutOfMemory);
            return;
        }
        // Zeroing fills the value bytes; it is the kLiteralNull flag set next that makes the
        // literal null.
        std::memset(literal_value(literal), 0, type_length(kNullVarchar));
        literal->count_word |= kLiteralNull;
        generate_push(literal);
        return;
    }
    // In lenient mode THIS is not special and falls through to the tests below.
    if (c == kUnitExtended && u->ext == kExtThis && is_strict(flags)) {
        next_token();
        generate(kOpThis);
        return;
    }
    if (c == kUnitExtended && u->ext == kExtSuper) {
        next_token();
        generate(kOpSuper);
        return;
    }
    // Lenient mode takes NEW as an operator only before a type or name, so elsewhere it can still
    // reach the name test below.
    if (c == kUnitExtended && u->ext == kExtNew &&
        (is_strict(flags) || is_type_name(unit(1)) || is_name_unit(unit(1)))) {
        new_expression(flags, p);
        return;
    }
    if (is_name_unit(u)) {
        set_pending(p, is_strict(flags) ? kPendingVariable : kPendingColvar, u->name);
        next_token();
        return;
    }
    if (c == kUnitColon || c == kUnitColonName) {
        // The colon itself emits nothing; what follows supplies the pending state. The guard is
        // needed because a run of colons recurses.
        NestingGuard guard;
        if (!guard.ok) return;
        next_token();
        expr_postfix(flags, p);
        return;
    }
    if (c == kUnitArrow) {
        // The arrow is left unread on purpose: expr_postfix then loads $cursor and takes the arrow
        // as a column access on it.
        set_pending(p, kPendingVariable, "$cursor");
        return;
    }
    report_plus_token(-84);  // incorrect syntax
    set_pending(p, kPendingVariable);
}

}  // namespace

// Applies postfix operations from left to right, loading what is pending before each one and
// leaving the last pending. For a[1][2] it loads a, pushes 1, loads that element, pushes 2 and
// returns a pending element, which the caller can load or store to.
int expr_postfix(int flags, Pending* p) {
    primary(flags, p);
    const int inner = flags & ~(kExprCaseLabel | kExprAssign);
    for (;;) {
        if (failed()) return p->kind;
        const uint8_t c = unit()->code;
        if (c == kUnitLeftParen) {
            // Only something still known by name can be called, so f(1)(2) is rejected: the first
            // call has left a plain value.
            if (p->kind != kPendingVariable && p->kind != kPendingColvar &&
                p->kind != kPendingAttribute) {
                report_plus_token(-84);  // incorrect syntax
                return p->kind;
            }
            next_token();
            const int32_t count = expr_list(inner);
            match_token(kUnitRightParen);
            // Must come after the closing parenthesis is matched, since postfix_follows looks at
            // the unit behind it. Mode 1 is used only when flags are set and no postfix operation
            // follows.
            const int mode = flags != 0 ? (postfix_follows() ? 2 : 1) : 2;
            // For a method the object was pushed when its colon name was read, so it lies beneath
            // the arguments.
            generate_call(p->kind == kPendingAttribute ? kOpCallMeth : kOpCallFunc, p->name,
                          count, flags & kExprStrict, mode);
            set_pending(p, kPendingValue);
        } else if (c == kUnitLeftBracket) {
            generate_push_value(p);
            next_token();
            push_expression(inner);
            match_token(kUnitRightBracket);
            set_pending(p, kPendingElement);
        } else if (c == kUnitArrow) {
            generate_push_value(p);
            next_token();
            const uint8_t after = unit()->code;
            if (after == kUnitLiteral || after == kUnitLeftParen || after == kUnitColon ||
                after == kUnitArrow || after == kUnitColonName) {
                NestingGuard guard;
                if (!guard.ok) return p->kind;
                Pending column{};
                // A computed column takes its own postfix operations: in c->:a[1] the index
                // belongs to a, while in c->name[1] it applies to the fetched column.
                expr_postfix(inner, &column);
                generate_push_value(&column);
            } else {
                char name[kObjectNameSize];
                current_identifier(name);
                identifier(kTokenName);
                if (!failed()) generate_push_name(name);
            }
            set_pending(p, kPendingCursor);
        } else if (c == kUnitColonName && !((flags & kExprCaseLabel) && !is_strict(flags))) {
            // Reached in a lenient case label never, as the condition then leaves the colon name
            // unread and ends the expression.
            generate_push_value(p);
            next_token();
            char name[kObjectNameSize];
            current_identifier(name);
            identifier(kTokenName);
            set_pending(p, kPendingAttribute, name);
        } else {
            return p->kind;
        }
    }
}

// For a + b * c the loads are a, b, c, followed by 0x180A0000 and then 0x080A0000, because term
// finishes the product before this level adds.
int expr_value_expr(int flags, Pending* p) {
    int kind = term(flags, p);
    while (const Binary* op = find_operator(kAdditive)) {
        if (failed()) break;
        generate_push_value(p);
        next_token();
        Pending right{};
        term(flags & ~kExprAssign, &right);
        generate_push_value(&right);
        generate_calc(op->word);
        set_pending(p, kind = kPendingValue);
    }
    return kind;
}

int expression(int flags, Pending* pending) {
    // Needed because assignment can return on a nesting failure without writing to pending. The
    // result is not loaded; a caller wanting the value must follow with generate_push_value.
    set_pending(pending, kPendingValue);
    return assignment(flags, pending);
}

// Emits the load that was put off. The pending state is not changed, so a caller that goes on
// using it must reset it to kPendingValue, or the load would be emitted twice.
void generate_push_value(const Pending* p) {
    switch (p->kind) {
        case kPendingVariable:
            generate_variable(kOpLoad, p->name, 0);
            break;
        case kPendingColvar:
            generate_load(kOpLoadColvar, p->name, -1, 0);
            break;
        case kPendingCursor:
            generate(kOpLoadCursor);
            break;
        case kPendingAttribute:
            // The name super after an object is an operation on that object, distinct from the
            // bare SUPER in primary.
            if (objname_cmp(p->name, "super") == 0)
                generate(kOpSuperOf);
            else
                generate_load(kOpLoadObject, p->name, -1, 0);
            break;
        case kPendingElement:
            generate(kOpLoadArray);
            break;
        default:
            break;
    }
}

void push_expression(int flags) {
    Pending p{};
    expression(flags, &p);
    generate_push_value(&p);
}

void embedded_expression(int flags) {
    if (cs.remote_depth > 0 && check_ext(0, kExtLocal)) {
        next_unit();
        // LOCAL: compiled as outside REMOTE, one placeholder in its place.
        const int32_t depth = cs.remote_depth;
        // With the depth at 0 the whole operand, nested expressions included, compiles as local.
        // It is restored only after exit_expression, so the placeholder is produced under depth 0
        // too.
        cs.remote_depth = 0;
        enter_expression();
        push_expression(flags);
        exit_expression(kTokenPushedValue);
        cs.remote_depth = depth;
        return;
    }
    enter_expression();
    push_expression(flags);
    exit_expression(kTokenPushedValue);
}

// Enters below the comparison level, so in a + 1 = b it compiles a + 1 and leaves "=" for the
// caller.
void embedded_expr_value_expr(int flags) {
    enter_expression();
    Pending p{};
    set_pending(&p, kPendingValue);
    expr_value_expr(flags, &p);
    generate_push_value(&p);
    exit_expression(kTokenPushedValue);
}

void embedded_expr_postfix(int flags) {
    if (check_ext(0, kExtLocal)) {
        if (cs.remote_depth > 0) {
            // LOCAL is still unread here, because embedded_expression tests for it again and
            // manages the depth. Outside REMOTE it has no effect and is skipped.
            embedded_expression(flags);
            return;
        }
        next_unit();
    }
    enter_expression();
    Pending p{};
    expr_postfix(flags, &p);
    generate_push_value(&p);
    exit_expression(kTokenPushedValue);
}

// Returns the number of arguments pushed and leaves the closing parenthesis to the caller.
int32_t expr_list(int flags) {
    if (check_token(0, kUnitRightParen)) return 0;
    int32_t count = 0;
    for (;;) {
        // A gap still pushes something, so later arguments keep their positions: (1,,3) counts 3
        // and (1,) counts 2.
        if (check_token(0, kUnitComma) || check_token(0, kUnitRightParen))
            generate_push(nullptr);  // a missing argument
        else
            push_expression(flags);
        ++count;
        if (failed()) return count;
        // In lenient mode FROM and FOR separate like commas, so (a FROM 2 FOR 3) yields three
        // arguments.
        if (check_token(0, kUnitComma) ||
            (!(flags & kExprStrict) && (check_token(0, kUnitFrom) || check_token(0, kUnitFor)))) {
            next_token();
            continue;
        }
        return count;
    }
}

}  // namespace qx::compiler
