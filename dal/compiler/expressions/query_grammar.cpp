// The query grammar that subqueries (and the SELECT statement) use: query, query
// term and select block with select items, FROM tables and joins, WHERE,
// GROUP BY and HAVING. Syntax only, as for search conditions.
#include "common/base/result_code.h"
#include "dal/compiler/expressions/expressions.h"
#include "dal/compiler/framework.h"

namespace qx::compiler {

namespace {

// Words after which an alias is not taken: they start the next clause.
bool is_clause_word(const LexicalUnit* u) {
    // Matters for words that also count as names: in "FROM t LEFT JOIN u" the alias test must
    // leave LEFT for joins, or it would become the alias of t. A new clause keyword needs an entry
    // here for the same reason.
    switch (u->code) {
        case kUnitFor:
        case kUnitInto:
        case kUnitFrom:
        case kUnitGroup:
        case kUnitHaving:
        case kUnitOrder:
        case kUnitWhere:
        case kUnitUnion:
        case kUnitWith:
            return true;
        case kUnitExtended:
            return u->ext == kExtOn || u->ext == kExtMinus || u->ext == kExtIntersect ||
                   u->ext == kExtLeft || u->ext == kExtRight || u->ext == kExtOuter ||
                   u->ext == kExtJoin;
        default:
            return false;
    }
}

int name_kind(int flags) {
    return (flags & kCondStrict) ? kTokenName : kTokenObjectName;
}

// [AS] alias: a name, or (after AS) an expression whose value gives the name.
void optional_alias(int flags, bool name_only) {
    const bool as = check_token(0, kUnitAs);
    if (as) next_token();
    const LexicalUnit* u = unit();
    if (is_name_unit(u) && !is_clause_word(u)) {
        identifier(kTokenName);  // a name the statement defines
        return;
    }
    // Without AS the alias is optional, so a unit that does not fit is left for the caller; after
    // AS a name has to follow.
    if (!as) return;
    if (name_only) {
        error_plus_token(kIdentifierExpected);
        return;
    }
    name_reference(flags, kIdentifierExpected);
}

void select_item(int flags, bool* star) {
    if (check_token(0, kUnitStar)) {
        // The flag is shared by the whole select list of one query spec, so "*, *" is reported,
        // while "t.*" neither tests nor sets it.
        if (*star) {
            report(kStarRepeated);  // only one '*'
            return;
        }
        *star = true;
        next_token();
        return;
    }
    if (is_name_unit(unit()) && check_token(1, kUnitDot) && check_token(2, kUnitStar)) {
        identifier(static_cast<uint8_t>(name_kind(flags)));
        next_token();
        next_token();
        return;
    }
    // Aggregates are switched on for the item and the subquery bit is dropped, so a predicate
    // inside a select item cannot take a subquery.
    search_condition((flags & kCondStrict) | kCondAggregates);
    optional_alias(flags, false);
}

void table(int flags);

void joins(int flags) {
    for (;;) {
        if (failed()) return;
        if (check_ext(0, kExtLeft) || check_ext(0, kExtRight)) {
            next_token();
            if (check_ext(0, kExtOuter)) next_token();  // LEFT [OUTER] JOIN
        } else if (check_ext(0, kExtOuter)) {
            next_token();
        } else if (!check_ext(0, kExtJoin)) {
            return;
        }
        match_ext_token(kExtJoin);
        // table ends by calling joins again, so joins written before the ON belong to the
        // right-hand table. In "a JOIN b JOIN c ON x ON y" the inner call takes "JOIN c ON x", and
        // "ON y" is matched here.
        table(flags);
        match_ext_token(kExtOn);
        search_condition(flags & kCondStrict);
    }
}

void table(int flags) {
    // table recurses through joins and through derived tables, so the depth is counted at this
    // point.
    NestingGuard guard;
    if (!guard.ok) return;
    if (check_token(0, kUnitLeftParen)) {
        // The second unit tells a derived table from a parenthesised name: "(SELECT" and "((" go
        // to query, "(t)" to object_reference. Masking the flags drops kCondTopQuery, so a derived
        // table needs its own FROM clause.
        if (check_token(1, kUnitSelect) || check_token(1, kUnitLeftParen)) {
            next_token();
            query(flags & kCondStrict);
            match_token(kUnitRightParen);
            if (check_token(0, kUnitAs)) next_token();
            // Unlike the other table forms, a derived table must have an alias, with or without
            // AS.
            if (!is_name_unit(unit()) || is_clause_word(unit()))
                error_plus_token(kIdentifierExpected);
            else
                identifier(kTokenName);  // the derived table's alias
        } else {
            next_token();
            object_reference(flags);
            match_token(kUnitRightParen);
            optional_alias(flags, true);
        }
    } else {
        object_reference(flags);
        optional_alias(flags, true);
    }
    joins(flags);
}

// Whether the query spec had a FROM clause.
bool query_spec(int flags) {
    match_token(kUnitSelect);
    if (check_token(0, kUnitAll) || check_token(0, kUnitDistinct)) next_token();
    bool star = false;
    select_item(flags, &star);
    while (check_token(0, kUnitComma) && !failed()) {
        next_token();
        select_item(flags, &star);
    }
    bool from = false;
    if (check_token(0, kUnitFrom)) {
        from = true;
        next_token();
        table(flags);
        while (check_token(0, kUnitComma) && !failed()) {
            next_token();
            table(flags);
        }
    } else if (!(flags & kCondTopQuery)) {
        report_expected(kUnitFrom, 0);
        return false;
    }
    const int strict = flags & kCondStrict;
    if (check_token(0, kUnitWhere)) {
        next_token();
        // Subqueries are allowed in WHERE only when this spec had a FROM clause; HAVING below
        // allows them either way.
        search_condition(strict | (from ? kCondSubqueries : 0));
    }
    if (check_token(0, kUnitGroup)) {
        next_token();
        match_token(kUnitBy);
        column_reference(flags);
        while (check_token(0, kUnitComma) && !failed()) {
            next_token();
            column_reference(flags);
        }
    }
    if (check_token(0, kUnitHaving)) {
        next_token();
        search_condition(strict | kCondAggregates | kCondSubqueries);
    }
    return from;
}

bool query_term(int flags) {
    NestingGuard guard;
    if (!guard.ok) return false;
    if (check_token(0, kUnitLeftParen)) {
        next_token();
        // The top-query allowance ends at a parenthesis: "(SELECT 1)" is reported for its missing
        // FROM even when the caller's flags would let a bare "SELECT 1" pass.
        const bool from = query(flags & ~kCondTopQuery) != 0;
        match_token(kUnitRightParen);
        return from;
    }
    return query_spec(flags);
}

}  // namespace

int query(int flags) {
    bool from = query_term(flags);
    // UNION, MINUS and INTERSECT share one level and are read left to right; ALL is accepted after
    // UNION alone.
    for (;;) {
        if (failed()) return from ? 1 : 0;
        if (check_token(0, kUnitUnion)) {
            next_token();
            if (check_token(0, kUnitAll)) next_token();
        } else if (check_ext(0, kExtMinus) || check_ext(0, kExtIntersect)) {
            next_token();
        } else {
            return from ? 1 : 0;
        }
        // Overwrites the earlier answer, so the result describes the last term. Only the first
        // term may lack FROM: a top-level "SELECT 1 UNION SELECT a FROM t" passes and returns 1.
        from = query_term(flags & ~kCondTopQuery);
    }
}

}  // namespace qx::compiler
