// The nested_outer_joins family: outer joins of two tables inside the operands of set
// operations, inside derived tables (whose columns, of one name and kind in every
// table, come from either side; such a table is now and then itself a side of an
// outer join with a table), and beside an IN or EXISTS subquery in WHERE. SQLite
// answers the same text (its FULL OUTER JOIN for the dialect's OUTER JOIN).
#include "tests/answers/query_maker.h"

namespace qx::test::answers {
namespace {

const char* const kCommon[] = {"i", "s", "d", "f", "c", "v"};

}  // namespace

FromItem QueryMaker::outer_item(Scope* scope) {
    const Bound a = bind(some_table()), b = bind(some_table());
    FromItem f{{a.ref, b.ref}, {}, {}};
    const int kind = pick(5);
    f.joins.push_back(kind < 2 ? FromItem::kLeft : kind < 4 ? FromItem::kRight : FromItem::kFull);
    // an equality mostly, a comparison other than = instead or beside it now and then
    std::vector<Cond> on;
    const int shape = pick(8);
    if (shape < 6) on.push_back(equality(a, b, chance(6)));
    if (shape >= 4) on.push_back(theta_join(a, b));
    for (int n = pick(2); n > 0; --n) on.push_back(filter(chance(2) ? a : b));
    f.on.push_back(on);
    scope->push_back(a);
    scope->push_back(b);
    return f;
}

Query QueryMaker::nested_set_operation() {
    Query q;
    static const Kind kKinds[] = {Kind::kInt, Kind::kSmall, Kind::kDec, Kind::kFloat, Kind::kChar, Kind::kVarchar};
    std::vector<Kind> kinds;
    for (int n = 1 + pick(2); n > 0; --n) kinds.push_back(kKinds[pick(6)]);
    for (int o = 0, operands = 2 + pick(2); o < operands; ++o) {
        aliases_ = 0;
        Scope scope;
        Select s;
        if (o == 0 || !chance(3)) {
            s.from.push_back(outer_item(&scope));
        } else {
            const Bound b = bind(some_table());
            s.from.push_back(FromItem{{b.ref}, {}, {}});
            scope.push_back(b);
        }
        for (Kind k : kinds) {
            const Bound& b = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
            s.items.push_back(column_item(b, *column_of_kind(*b.table, k, true)));
        }
        for (int n = pick(2); n > 0; --n) s.where.push_back(condition(scope, 1));
        s.distinct = chance(4);
        q.operands.push_back(s);
        if (o > 0) {
            const int r = pick(4);
            q.ops.push_back(r == 0 ? SetOp::kUnion : r == 1 ? SetOp::kUnionAll : r == 2 ? SetOp::kMinus : SetOp::kIntersect);
        }
    }
    if (chance(3)) order(&q);
    return q;
}

QueryMaker::Bound QueryMaker::derived_outer_join(bool* distinct_rows) {
    Scope inner;
    const FromItem f = outer_item(&inner);
    TableDef& d = derived_.emplace_back();
    const bool distinct = chance(4);
    *distinct_rows = distinct;
    std::string ours = distinct ? "(select distinct " : "(select all ";
    std::string reference = distinct ? "(SELECT DISTINCT " : "(SELECT ALL ";
    for (const char* name : kCommon) {
        const Bound& side = inner[static_cast<size_t>(pick(2))];
        const ColumnDef* c = side.table->column(name);
        d.columns.push_back({name, c->kind, true, false});
        const std::string item = side.ref.alias + "." + name + " as " + name;
        ours += (d.columns.size() > 1 ? ", " : "") + item;
        reference += (d.columns.size() > 1 ? ", " : "") + item;
    }
    ours += " from " + from_text(f, false);
    reference += " FROM " + from_text(f, true);
    if (chance(3)) {
        const Cond c = condition(inner, 1);
        ours += " where " + render(c, false);
        reference += " WHERE " + render(c, true);
    }
    d.name = ours + ")";
    Bound z = bind(d);
    z.ref.reference = reference + ")";
    return z;
}

Query QueryMaker::nested_outer_joins() {
    derived_.clear();
    const int shape = pick(3);
    if (shape == 0) return nested_set_operation();
    Query q;
    Scope scope;
    Select s;
    bool distinct = false;
    if (shape == 1) {
        const Bound z = derived_outer_join(&distinct);
        s.from.push_back(FromItem{{z.ref}, {}, {}});
        scope.push_back(z);
        if (chance(3)) {
            const Bound b = bind(some_table());
            if (chance(2)) {
                // the derived table as a side of an outer join with a table, either first
                const bool first = chance(2);
                const Bound& x = first ? z : b;
                const Bound& y = first ? b : z;
                FromItem& f = s.from.back();
                f.tables = {x.ref, y.ref};
                const int kind = pick(5);
                f.joins.push_back(kind < 2 ? FromItem::kLeft : kind < 4 ? FromItem::kRight : FromItem::kFull);
                std::vector<Cond> on;
                const int on_shape = pick(8);
                if (on_shape < 6) on.push_back(equality(x, y, chance(6)));
                if (on_shape >= 4) on.push_back(theta_join(x, y));
                for (int n = pick(2); n > 0; --n) on.push_back(filter(chance(2) ? x : y));
                f.on.push_back(on);
            } else {
                s.from.push_back(FromItem{{b.ref}, {}, {}});
                s.where.push_back(equality(z, b, false));
            }
            scope.push_back(b);
        }
        for (int n = 1 + pick(3); n > 0; --n) s.items.push_back(item(scope));
        for (const Bound& b : scope) s.spares.push_back(column_item(b, *b.table->column("v")));
        restrict(&s, scope, 2);
        if (chance(6)) group(&s, scope);
    } else {
        // an outer join (full ones among them) with a subquery predicate in WHERE
        s = select(&scope, 2 + (chance(4) ? 1 : 0), true);
        for (int n = pick(2); n > 0; --n) s.where.push_back(condition(scope, 1));
        s.where.push_back(subquery(scope));
    }
    // a DISTINCT derived table makes the whole statement's rows distinct (the dialect)
    s.distinct = distinct || chance(5);
    q.operands.push_back(s);
    if (chance(6)) order(&q);
    return q;
}

}  // namespace qx::test::answers
