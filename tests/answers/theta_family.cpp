// The theta_subqueries family: subqueries correlated with the outer query by a
// comparison other than an equality of two columns (<, <=, >, >=, <>, or = with a
// computed side), now and then beside an equality, as top-level conjuncts of WHERE:
// EXISTS and x IN (S) are semi-joins (each outer row once), NOT EXISTS and NOT IN
// anti-joins. SQLite answers the same text.
#include "tests/answers/query_maker.h"

namespace qx::test::answers {
namespace {

const char* const kThetas[] = {"<", "<=", ">", ">=", "<>"};

// A side of the comparison: the column, or for an integral one the column plus or
// minus a small number.
std::string side(const std::string& column, Kind k, bool computed, int amount) {
    if (!computed || !integral(k)) return column;
    return column + (amount < 0 ? " - " : " + ") + std::to_string(amount < 0 ? -amount : amount);
}

}  // namespace

Cond QueryMaker::theta_subquery(const Scope& outer) {
    const Bound& o = outer[static_cast<size_t>(pick(static_cast<int>(outer.size())))];
    Scope inner{bind(some_table())};
    std::string from = inner[0].ref.table + " " + inner[0].ref.alias;
    std::vector<Cond> where;
    if (chance(5)) {
        inner.push_back(bind(some_table()));
        from += ", " + inner[1].ref.table + " " + inner[1].ref.alias;
        where.push_back(equality(inner[0], inner[1], false));
    }
    const Bound& i = inner[static_cast<size_t>(pick(static_cast<int>(inner.size())))];
    // the theta comparison of a column of S with one of the outer table
    const ColumnDef& oc = some_column(*o.table);
    const ColumnDef* ic = column_of_kind(*i.table, oc.kind, false);
    const bool computed = chance(3);
    const std::string op = computed && chance(3) ? "=" : kThetas[pick(5)];
    const std::string inner_side = side(i.ref.alias + "." + ic->name, ic->kind, computed && chance(3), pick(4) - 1);
    const std::string outer_side = side(o.ref.alias + "." + oc.name, oc.kind, computed, pick(7) - 3);
    where.push_back(chance(2) ? Cond::atom(inner_side + " " + op + " " + outer_side)
                              : Cond::atom(outer_side + " " + op + " " + inner_side));
    // an equality beside it now and then
    if (chance(3)) where.push_back(equality(inner[0], o, false));
    for (int n = pick(2); n > 0; --n) where.push_back(condition(inner, 1));
    std::string ours_where, reference_where;
    for (const Cond& c : where) {
        ours_where += (ours_where.empty() ? "" : " and ") + render(c, false);
        reference_where += (reference_where.empty() ? "" : " AND ") + render(c, true);
    }
    const auto subquery = [&](const std::string& item, bool reference) {
        return std::string(reference ? "(SELECT " : "(select ") + item + (reference ? " FROM " : " from ") + from +
               (reference ? " WHERE " : " where ") + (reference ? reference_where : ours_where) + ")";
    };
    switch (pick(4)) {
        case 0: {
            const std::string item = chance(2) ? "*" : "1";
            return Cond::atom("exists " + subquery(item, false), "EXISTS " + subquery(item, true));
        }
        case 1: return Cond::atom("not exists " + subquery("*", false), "NOT EXISTS " + subquery("*", true));
        default: {
            // x [NOT] IN (SELECT y ...): y a column of S of x's kind (of another kind
            // S's values are converted to x's type, the dialect's rule, not SQLite's)
            const Bound& a = outer[static_cast<size_t>(pick(static_cast<int>(outer.size())))];
            const ColumnDef& xc = some_column(*a.table);
            const ColumnDef* yc = column_of_kind(*inner[0].table, xc.kind, true);
            if (yc == nullptr) return Cond::atom("exists " + subquery("*", false), "EXISTS " + subquery("*", true));
            const std::string x = a.ref.alias + "." + xc.name;
            const std::string y = inner[0].ref.alias + "." + yc->name;
            const bool negated = chance(4);
            return Cond::atom(x + (negated ? " not in " : " in ") + subquery(y, false),
                              x + (negated ? " NOT IN " : " IN ") + subquery(y, true));
        }
    }
}

Query QueryMaker::theta_subqueries() {
    Query q;
    Scope scope;
    Select s = select(&scope, 1 + (chance(4) ? 1 : 0), false);
    for (int n = pick(2); n > 0; --n) s.where.push_back(condition(scope, 1));
    for (int n = 1 + (chance(5) ? 1 : 0); n > 0; --n) s.where.push_back(theta_subquery(scope));
    if (chance(10)) group(&s, scope);
    s.distinct = chance(6);
    q.operands.push_back(s);
    if (chance(8)) order(&q);
    return q;
}

}  // namespace qx::test::answers
