#include "tests/answers/query_maker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qx::test::answers {
namespace {

const char* const kComparisons[] = {"=", "<>", "<", "<=", ">", ">="};

// LIKE patterns, with '!' as the escape character where it is written.
struct Pattern {
    const char* text;
    bool escape;
};
const Pattern kPatterns[] = {
    {"ab%", false}, {"%b", false},   {"a_c", false},   {"_", false},       {"%", false},     {"b%", false},
    {"%a%", false}, {"ab", false},   {"b_", false},    {"x!_y", true},     {"a!%c", true},   {"%!%", true},
    {"abx!%", true}, {"a!_c", true}, {"b!_", true},    {"%!_%", true},     {"ab%1", false},  {"%y10", false},
    {"b%a!_c", true}, {"%c", false},
};

// Whether literal a is below literal b (numbers by value, texts byte by byte).
bool literal_less(const std::string& a, const std::string& b, Kind k) {
    if (numeric(k)) return std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr);
    return a < b;
}

// The result kind of arithmetic over two kinds.
Kind arithmetic_kind(Kind a, Kind b) {
    if (a == Kind::kFloat || b == Kind::kFloat) return Kind::kFloat;
    if (a == Kind::kDec || b == Kind::kDec) return Kind::kDec;
    return Kind::kInt;
}

// x op y. Ours may fold a comparison of a column with itself to TRUE (=, <=, >=) or
// FALSE (<>, <, >) whatever NULLs the column holds, and does in some places; SQL's is
// NULL where the column is. Beside "x is not null" both agree. A NOT NULL column holds
// NULL too where an outer join null-extends its table.
Cond comparison(const std::string& x, const std::string& op, const std::string& y) {
    if (x != y) return Cond::atom(x + " " + op + " " + y);
    return Cond::atom("(" + x + " " + op + " " + y + " and " + x + " is not null)",
                      "(" + x + " " + op + " " + y + " AND " + x + " IS NOT NULL)");
}

}  // namespace

const char* family_name(Family f) {
    static const char* const kNames[] = {"inner_joins",  "outer_joins", "restrictions",   "grouping",  "distinct",
                                         "ordering",     "set_operations", "subqueries",   "theta_subqueries",
                                         "nested_outer_joins"};
    return kNames[static_cast<int>(f)];
}

QueryMaker::QueryMaker(std::vector<TableDef> tables, uint32_t seed) : tables_(std::move(tables)), random_(seed) {}

int QueryMaker::pick(int n) {
    return static_cast<int>(random_() % static_cast<uint32_t>(n));
}

bool QueryMaker::chance(int one_in) {
    return pick(one_in) == 0;
}

const TableDef& QueryMaker::some_table(bool empty_too) {
    // t1 and t2 hold most rows; the empty t4 comes now and then.
    const int r = pick(empty_too ? 20 : 18);
    return tables_[r < 7 ? 0 : r < 13 ? 1 : r < 18 ? 2 : 3];
}

QueryMaker::Bound QueryMaker::bind(const TableDef& t) {
    return {{t.name, std::string(1, static_cast<char>('a' + aliases_++ % 26)), {}}, &t};
}

const ColumnDef& QueryMaker::some_column(const TableDef& t) {
    // Indexed columns come more often, so that index reads run.
    if (chance(3)) {
        std::vector<const ColumnDef*> indexed;
        for (const ColumnDef& c : t.columns)
            if (c.indexed) indexed.push_back(&c);
        if (!indexed.empty()) return *indexed[static_cast<size_t>(pick(static_cast<int>(indexed.size())))];
    }
    return t.columns[static_cast<size_t>(pick(static_cast<int>(t.columns.size())))];
}

const ColumnDef* QueryMaker::column_of_kind(const TableDef& t, Kind k, bool exact) {
    std::vector<const ColumnDef*> fitting;
    for (const ColumnDef& c : t.columns)
        if (exact ? c.kind == k : comparable(c.kind, k)) fitting.push_back(&c);
    if (fitting.empty()) return nullptr;
    // The column of the same kind first, half of the time.
    if (!exact && chance(2))
        for (const ColumnDef* c : fitting)
            if (c->kind == k) return c;
    return fitting[static_cast<size_t>(pick(static_cast<int>(fitting.size())))];
}

// A literal of the column's own kind: ours converts a literal compared with a column to
// the column's type (1.25 compared with an INTEGER would be 1).
std::string QueryMaker::literal(Kind k) {
    switch (k) {
        case Kind::kInt: return std::to_string(pick(9) - 4);
        case Kind::kSmall: return std::to_string(pick(6));
        case Kind::kDec: return quarter(pick(21) - 10);
        case Kind::kFloat: return quarter(2 * (pick(11) - 5));
        case Kind::kChar:
        case Kind::kVarchar: return std::string("'") + kWords[pick(kWordCount)] + "'";
        case Kind::kLong: return "'" + (chance(2) ? std::string(kWords[pick(kWordCount)]) : long_text(pick(8))) + "'";
    }
    return "";
}

Cond QueryMaker::filter(const Bound& b) {
    const ColumnDef& c = some_column(*b.table);
    const std::string x = b.ref.alias + "." + c.name;
    switch (pick(10)) {
        case 0:
        case 1:
        case 2: return Cond::atom(x + " " + kComparisons[pick(6)] + " " + literal(c.kind));
        case 3: {
            // Two literal bounds: ours takes them in either order, SQLite's in order.
            const std::string low = literal(c.kind), high = literal(c.kind);
            const bool negated = chance(4);
            const bool swapped = literal_less(high, low, c.kind);
            return Cond::atom(x + (negated ? " not" : "") + " between " + low + " and " + high,
                              x + (negated ? " NOT" : "") + " BETWEEN " + (swapped ? high : low) + " AND " +
                                  (swapped ? low : high));
        }
        case 4: {
            // NULL elements anywhere: IN is unknown where no element matches, NOT IN
            // never true.
            std::string list;
            for (int n = 1 + pick(4); n > 0; --n)
                list += (list.empty() ? "" : ", ") + (chance(5) ? std::string("NULL") : literal(c.kind));
            const bool negated = chance(3);
            return Cond::atom(x + (negated ? " not" : "") + " in (" + list + ")",
                              x + (negated ? " NOT" : "") + " IN (" + list + ")");
        }
        case 5: {
            if (numeric(c.kind)) return Cond::atom(x + " " + kComparisons[pick(6)] + " " + literal(c.kind));
            const Pattern& p = kPatterns[pick(sizeof kPatterns / sizeof kPatterns[0])];
            const bool negated = chance(4);
            return Cond::atom(x + (negated ? " not" : "") + " like '" + p.text + "'" + (p.escape ? " escape '!'" : ""));
        }
        case 6: return Cond::atom(x + (chance(2) ? " is null" : " is not null"));
        case 7: return comparison(x, kComparisons[pick(6)], x);
        case 8: {
            const ColumnDef* other = column_of_kind(*b.table, c.kind, false);
            return comparison(x, kComparisons[pick(6)], b.ref.alias + "." + other->name);
        }
        default: {
            if (!numeric(c.kind)) return Cond::atom(x + (chance(2) ? " is null" : " is not null"));
            const ColumnDef* other = column_of_kind(*b.table, c.kind, false);
            const std::string y = b.ref.alias + "." + other->name;
            const Kind k = arithmetic_kind(c.kind, other->kind);
            const bool plus = chance(2);
            const std::string op = kComparisons[pick(6)];
            const std::string lit = literal(k == Kind::kInt ? Kind::kInt : Kind::kDec);
            const std::string ours = x + (plus ? " + " : " - ") + y + " " + op + " " + lit;
            // Ours folds x - x to 0 whatever NULLs x holds (a NOT NULL x's too, under an
            // outer join); SQL's is NULL where x is. Beside "x is not null" both agree.
            if (!plus && x == y)
                return Cond::atom("(" + ours + " and " + x + " is not null)", "(" + ours + " AND " + x + " IS NOT NULL)");
            return Cond::atom(ours);
        }
    }
}

Cond QueryMaker::atom(const Scope& scope) {
    const Bound& b = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
    if (scope.size() > 1 && chance(5)) {
        // A comparison of columns of two tables.
        const Bound& o = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
        const ColumnDef& c = some_column(*b.table);
        const ColumnDef* other = column_of_kind(*o.table, c.kind, false);
        return comparison(b.ref.alias + "." + c.name, kComparisons[pick(6)], o.ref.alias + "." + other->name);
    }
    return filter(b);
}

Cond QueryMaker::condition(const Scope& scope, int depth) {
    if (depth == 0 || chance(2)) return atom(scope);
    Cond c;
    switch (pick(3)) {
        case 0: c.op = Cond::kAnd; break;
        case 1: c.op = Cond::kOr; break;
        default:
            c.op = Cond::kNot;
            c.parts.push_back(condition(scope, depth - 1));
            return c;
    }
    c.parts.push_back(condition(scope, depth - 1));
    c.parts.push_back(condition(scope, depth - 1));
    return c;
}

Cond QueryMaker::equality(const Bound& a, const Bound& b, bool theta) {
    // Keys, indexed columns or any: a column of a and one of b that compares with it.
    const ColumnDef* left = nullptr;
    if (chance(3)) left = a.table->column(chance(2) ? "id" : "k");
    if (left == nullptr) left = &some_column(*a.table);
    const ColumnDef* right = chance(2) ? b.table->column(left->name) : nullptr;
    if (right == nullptr && chance(3)) right = b.table->column("id");
    if (right == nullptr || !comparable(right->kind, left->kind)) right = column_of_kind(*b.table, left->kind, false);
    const char* op = theta && chance(8) ? kComparisons[pick(6)] : "=";
    return Cond::atom(a.ref.alias + "." + left->name + " " + op + " " + b.ref.alias + "." + right->name);
}

Cond QueryMaker::theta_join(const Bound& a, const Bound& b) {
    const ColumnDef& left = some_column(*a.table);
    const ColumnDef* right = column_of_kind(*b.table, left.kind, false);
    const std::string x = a.ref.alias + "." + left.name, y = b.ref.alias + "." + right->name;
    const char* op = kComparisons[1 + pick(5)];
    // either side written first
    return Cond::atom(chance(2) ? x + " " + op + " " + y : y + " " + op + " " + x);
}

Item QueryMaker::column_item(const Bound& b, const ColumnDef& c) {
    const std::string x = b.ref.alias + "." + c.name;
    return {x, x, c.kind, true};
}

Item QueryMaker::item(const Scope& scope) {
    const Bound& b = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
    const ColumnDef& c = some_column(*b.table);
    if (numeric(c.kind) && chance(8)) {
        const Bound& o = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
        const ColumnDef* other = column_of_kind(*o.table, c.kind, false);
        const std::string text = b.ref.alias + "." + c.name + (chance(2) ? " + " : " * ") + o.ref.alias + "." + other->name;
        return {text, text, arithmetic_kind(c.kind, other->kind), false};
    }
    return column_item(b, c);
}

// An aggregate; `distinct_argument`, when given, is the argument of every DISTINCT
// aggregate of the query (ours allows one).
Item QueryMaker::aggregate(const Scope& scope, const std::string& distinct_argument) {
    const Bound& b = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
    const int kind = pick(7);
    if (kind == 0) return {"count(*)", "COUNT(*)", Kind::kInt, false};
    const ColumnDef* c = &some_column(*b.table);
    std::string x = b.ref.alias + "." + c->name;
    bool distinct = !distinct_argument.empty() && chance(3);
    if (distinct) {
        x = distinct_argument;
        const size_t dot = x.find('.');
        for (const Bound& s : scope)
            if (s.ref.alias == x.substr(0, dot)) c = s.table->column(x.substr(dot + 1));
    }
    const std::string arg = (distinct ? "distinct " : "") + x;
    const std::string ref_arg = (distinct ? "DISTINCT " : "") + x;
    if (kind == 1) {
        if (!distinct) return {"count(*)", "COUNT(*)", Kind::kInt, false};
        return {"count(" + arg + ")", "COUNT(" + ref_arg + ")", Kind::kInt, false};
    }
    if (kind == 2) return {"min(" + arg + ")", "MIN(" + ref_arg + ")", c->kind, false};
    if (kind == 3) return {"max(" + arg + ")", "MAX(" + ref_arg + ")", c->kind, false};
    if (!numeric(c->kind)) return {"max(" + arg + ")", "MAX(" + ref_arg + ")", c->kind, false};
    if (kind == 4) return {"sum(" + arg + ")", "SUM(" + ref_arg + ")", integral(c->kind) ? Kind::kInt : c->kind, false};
    // AVG of an INTEGER or SMALLINT is a DECIMAL of scale 0 and of a DECIMAL one of the
    // column's scale, both cut toward zero; of a FLOAT a FLOAT.
    std::string reference;
    if (integral(c->kind))
        reference = "(SUM(" + ref_arg + ") / COUNT(" + ref_arg + "))";
    else if (c->kind == Kind::kDec)
        reference = "(CAST(ROUND(SUM(" + ref_arg + ") * 100) AS INTEGER) / COUNT(" + ref_arg + ") / 100.0)";
    else
        reference = "AVG(" + ref_arg + ")";
    return {"avg(" + arg + ")", reference, integral(c->kind) ? Kind::kDec : c->kind, false};
}

Cond QueryMaker::subquery(const Scope& outer) {
    const Bound& a = outer[static_cast<size_t>(pick(static_cast<int>(outer.size())))];
    const ColumnDef& xc = some_column(*a.table);
    const std::string x = a.ref.alias + "." + xc.name;
    Scope inner{bind(some_table())};
    const ColumnDef* yc = column_of_kind(*inner[0].table, xc.kind, chance(2));
    if (yc == nullptr) yc = column_of_kind(*inner[0].table, xc.kind, false);
    const std::string y = inner[0].ref.alias + "." + yc->name;
    // A column compared with a subquery gives the subquery's column its type (the value
    // of a DECIMAL or FLOAT cut toward zero for an INTEGER or SMALLINT x), as it gives
    // a literal; the other conversions of these values change nothing.
    const auto as_x = [&](const std::string& value) {
        return integral(xc.kind) && !integral(yc->kind) ? "CAST(" + value + " AS INTEGER)" : value;
    };
    std::string from = inner[0].ref.table + " " + inner[0].ref.alias;
    std::vector<Cond> where;
    if (outer.size() == 1 && chance(5)) {
        inner.push_back(bind(some_table()));
        from += ", " + inner[1].ref.table + " " + inner[1].ref.alias;
        where.push_back(equality(inner[0], inner[1]));
    }
    // Correlation with a table of the outer query.
    if (chance(2)) {
        const Bound& o = outer[static_cast<size_t>(pick(static_cast<int>(outer.size())))];
        const Bound& i = inner[static_cast<size_t>(pick(static_cast<int>(inner.size())))];
        Cond c = equality(i, o);
        const size_t equal = c.ours.find(" = ");
        if (equal != std::string::npos && chance(6)) c = Cond::atom(c.ours.replace(equal, 3, " < "));
        where.push_back(c);
    }
    for (int n = pick(3); n > 0; --n) where.push_back(condition(inner, 1));
    const auto conj = [&](bool reference) {
        std::string out;
        for (const Cond& c : where) out += (out.empty() ? "" : reference ? " AND " : " and ") + render(c, reference);
        return out;
    };
    const std::string distinct = chance(6) ? "distinct " : "";
    const std::string ours = "(select " + distinct + y + " from " + from + (where.empty() ? "" : " where " + conj(false)) + ")";
    const std::string reference =
        "(SELECT " + distinct + as_x(y) + " FROM " + from + (where.empty() ? "" : " WHERE " + conj(true)) + ")";
    switch (pick(8)) {
        case 0: return Cond::atom(x + " in " + ours, x + " IN " + reference);
        case 1: return Cond::atom(x + " not in " + ours, x + " NOT IN " + reference);
        case 2: return Cond::atom("exists " + ours, "EXISTS " + reference);
        case 3: return Cond::atom("not exists " + ours, "NOT EXISTS " + reference);
        case 4:
        case 5: {
            // A quantified comparison compares with the subquery's values that are not
            // NULL (ALL as with their MAX or MIN); over no value ALL holds and ANY does not.
            // <> ALL is NOT IN and = ANY is IN; = ALL and <> ANY are left out (what they
            // answer is ours to choose).
            const bool all = pick(2) == 0;
            static const char* const kOrderings[] = {"<", "<=", ">", ">="};
            const std::string op = chance(5) ? (all ? "<>" : "=") : kOrderings[pick(4)];
            if (op == "<>") return Cond::atom(x + " <> all " + ours, x + " NOT IN " + reference);
            if (op == "=") return Cond::atom(x + " = " + (chance(2) ? "any " : "some ") + ours, x + " IN " + reference);
            const std::string values = "(SELECT 1 FROM " + from + " WHERE " + (where.empty() ? "" : conj(true) + " AND ") +
                                       y + " IS NOT NULL";
            const std::string test =
                all ? "NOT (" + x + " " + op + " " + as_x(y) + ")" : "(" + x + " " + op + " " + as_x(y) + ")";
            const std::string reference_test = "(CASE WHEN NOT EXISTS " + values + ") THEN " + (all ? "1" : "0") +
                                               " WHEN " + x + " IS NULL THEN NULL WHEN EXISTS " + values + " AND " + test +
                                               ") THEN " + (all ? "0" : "1") + " ELSE " + (all ? "1" : "0") + " END)";
            return Cond::atom(x + " " + op + (all ? " all " : chance(2) ? " any " : " some ") + ours, reference_test);
        }
        default: {
            // A comparison with an aggregate of the subquery.
            const std::string op = kComparisons[pick(6)];
            const char* fn = chance(2) ? "max" : "min";
            const std::string agg = std::string(fn) + "(" + y + ")";
            return Cond::atom(x + " " + op + " (select " + agg + " from " + from +
                                  (where.empty() ? "" : " where " + conj(false)) + ")",
                              x + " " + op + " (SELECT " + as_x(agg) + " FROM " + from +
                                  (where.empty() ? "" : " WHERE " + conj(true)) + ")");
        }
    }
}

Select QueryMaker::select(Scope* scope, int tables, bool outer) {
    Select s;
    if (outer) {
        FromItem f;
        const int joined = chance(4) ? 3 : 2;
        std::vector<Bound> bound;
        for (int t = 0; t < joined; ++t) bound.push_back(bind(some_table()));
        for (const Bound& b : bound) f.tables.push_back(b.ref);
        // the third's join now and then on the first instead of the second
        const bool star = joined == 3 && chance(5);
        for (int j = 0; j + 1 < joined; ++j) {
            // Full joins are refused in most shapes: fewer of them.
            const int kind = pick(20);
            f.joins.push_back(kind < 9 ? FromItem::kLeft : kind < 16 ? FromItem::kRight : FromItem::kFull);
            // the first of three joins now and then an inner one, which the second NULL-extends
            if (j == 0 && joined == 3 && chance(5)) f.joins.back() = FromItem::kInner;
            std::vector<Cond> on;
            // An equality mostly; a comparison other than = alone, or beside it, now and
            // then; or neither (filters, or a sum of both sides, only).
            const Bound& x = bound[star && j == 1 ? 0 : static_cast<size_t>(j)];
            const Bound& y = bound[static_cast<size_t>(j) + 1];
            const int shape = pick(12);
            if (shape < 8) on.push_back(equality(x, y));
            if (shape >= 6 && shape < 11) on.push_back(theta_join(x, y));
            // without either, now and then a comparison of a sum or difference of a
            // column of each side (the ON compares the two in no comparison of its own)
            if (on.empty() && chance(2)) {
                const auto integral_column = [this](const Bound& b) {
                    const char* const kIntegral[] = {"id", "i", "s"};
                    const char* name = kIntegral[pick(3)];
                    return b.ref.alias + "." + (b.table->column(name) != nullptr ? name : "i");
                };
                const std::string sum = integral_column(x) + (chance(2) ? " + " : " - ") + integral_column(y);
                on.push_back(Cond::atom(sum + " " + kComparisons[pick(6)] + " " + std::to_string(pick(5) - 1)));
            }
            // Filters on either side, IS NULL among them, and comparisons of a column with
            // itself.
            for (int n = on.empty() ? 1 + pick(2) : pick(3); n > 0; --n) {
                const Bound& side = chance(2) ? x : y;
                if (chance(4)) {
                    const Scope both{x, y};
                    on.push_back(condition(both, 1));
                } else {
                    on.push_back(filter(side));
                }
            }
            // now and then a constant, which decides only which pairs join (NULL in it
            // makes it unknown); BETWEEN the translation leaves for the join to test.
            // SQLite 3.40 tests a constant of an inner ON under a later RIGHT or full join
            // once for the whole query (a FALSE one empties it): as a scalar subquery it
            // stays in its ON.
            if (chance(10)) {
                const char* const kConstants[] = {"1 = 0", "0 < 1", "1 = NULL", "NULL <> 2", "2 between 1 and 3",
                                                  "not (2 between 1 and NULL)"};
                const std::string constant = kConstants[pick(6)];
                on.push_back(Cond::atom(constant, "(SELECT " + constant + ")"));
            }
            f.on.push_back(on);
        }
        // The second join now and then written after the first's ON, its ON naming the
        // table joined before it (or the first table, always written so).
        f.chained = star || (joined == 3 && chance(2));
        // and now and then reading the table joined before it besides its own two: a
        // filter of it, or a condition over it and the new table
        if (f.chained && chance(3)) {
            const Bound& earlier = bound[star ? 1 : 0];
            f.on[1].push_back(chance(2) ? filter(earlier) : condition(Scope{earlier, bound[2]}, 1));
        }
        s.from.push_back(f);
        for (const Bound& b : bound) scope->push_back(b);
        tables -= joined;
    }
    for (int t = 0; t < tables; ++t) {
        const Bound b = bind(some_table());
        s.from.push_back(FromItem{{b.ref}, {}, {}});
        // Joined to a table before it, mostly; from the fourth table on always by an
        // equality (products of four tables run long in ours).
        const bool small = scope->size() < 3;
        if (!scope->empty() && (!small || !chance(7))) {
            s.where.push_back(equality((*scope)[static_cast<size_t>(pick(static_cast<int>(scope->size())))], b, small));
            if (chance(6))
                s.where.push_back(equality((*scope)[static_cast<size_t>(pick(static_cast<int>(scope->size())))], b, small));
        }
        scope->push_back(b);
    }
    for (int n = 1 + pick(3); n > 0; --n) s.items.push_back(item(*scope));
    for (const Bound& b : *scope) s.spares.push_back(column_item(b, *b.table->column("v")));
    return s;
}

void QueryMaker::restrict(Select* s, const Scope& scope, int most) {
    for (int n = pick(most + 1); n > 0; --n) s->where.push_back(condition(scope, 2));
    // A subquery over a join of more tables runs long in ours.
    if (scope.size() <= 2 && chance(14)) s->where.push_back(subquery(scope));
}

void QueryMaker::group(Select* s, const Scope& scope) {
    s->items.clear();
    const std::string distinct_argument = chance(3) ? column_item(scope[0], some_column(*scope[0].table)).ours : "";
    for (int n = pick(3); n > 0; --n) {
        const Bound& b = scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
        const Item g = column_item(b, some_column(*b.table));
        if (std::find(s->group.begin(), s->group.end(), g.ours) == s->group.end()) s->group.push_back(g.ours);
        if (!chance(4)) s->items.push_back(g);
    }
    for (int n = 1 + pick(3); n > 0; --n) s->items.push_back(aggregate(scope, distinct_argument));
    std::shuffle(s->items.begin(), s->items.end(), random_);
    for (int n = pick(3); n > 0; --n) {
        if (!s->group.empty() && chance(3)) {
            const std::string& g = s->group[static_cast<size_t>(pick(static_cast<int>(s->group.size())))];
            s->having.push_back(Cond::atom(g + (chance(2) ? " is not null" : " > 0")));
            continue;
        }
        const Item a = aggregate(scope, distinct_argument);
        std::string lit = numeric(a.kind) ? std::to_string(pick(5) - 1) : "'b'";
        if (a.ours == "count(*)") lit = std::to_string(pick(4));
        const std::string op = kComparisons[pick(6)];
        s->having.push_back(Cond::atom(a.ours + " " + op + " " + lit, a.reference + " " + op + " " + lit));
    }
}

void QueryMaker::order(Query* q) {
    const std::vector<Item>& items = q->operands[0].items;
    std::vector<int> positions(items.size());
    for (size_t i = 0; i < items.size(); ++i) positions[i] = static_cast<int>(i);
    std::shuffle(positions.begin(), positions.end(), random_);
    std::vector<std::string> used;
    for (int n = 1 + pick(std::min<int>(3, static_cast<int>(items.size()))); n > 0; --n) {
        const int i = positions[static_cast<size_t>(n - 1)];
        // A column sorted twice is refused: an item repeated is sorted once.
        if (std::find(used.begin(), used.end(), items[static_cast<size_t>(i)].ours) != used.end()) continue;
        used.push_back(items[static_cast<size_t>(i)].ours);
        OrderKey k;
        k.item = i;
        k.desc = chance(3);
        bool same_name = items[static_cast<size_t>(i)].column;
        for (const Select& s : q->operands) same_name = same_name && s.items[static_cast<size_t>(i)].ours == items[static_cast<size_t>(i)].ours;
        // A name stands for the first item of that name (ORDER BY a.v over "a.v, a.v"
        // sorts the first).
        bool first = true;
        for (int j = 0; j < i; ++j) first = first && items[static_cast<size_t>(j)].ours != items[static_cast<size_t>(i)].ours;
        k.by_name = same_name && chance(2) && first;
        q->order.push_back(k);
    }
}

Query QueryMaker::set_operations() {
    Query q;
    std::vector<Kind> kinds;
    static const Kind kKinds[] = {Kind::kInt, Kind::kSmall, Kind::kDec, Kind::kFloat, Kind::kChar, Kind::kVarchar};
    for (int n = 1 + pick(3); n > 0; --n) kinds.push_back(chance(25) ? Kind::kLong : kKinds[pick(6)]);
    const int operands = 2 + pick(3);
    for (int o = 0; o < operands; ++o) {
        aliases_ = 0;
        Scope scope;
        const bool long_text = std::find(kinds.begin(), kinds.end(), Kind::kLong) != kinds.end();
        Select s;
        const int tables = chance(4) ? 2 : 1;
        for (int t = 0; t < tables; ++t) {
            const Bound b = bind(long_text && t == 0 ? tables_[1] : some_table());
            s.from.push_back(FromItem{{b.ref}, {}, {}});
            if (!scope.empty()) s.where.push_back(equality(scope[0], b));
            scope.push_back(b);
        }
        // Columns of exactly the kinds of the first operand: the operands' columns must
        // have one type.
        for (Kind k : kinds) {
            const Bound& b = k == Kind::kLong ? scope[0] : scope[static_cast<size_t>(pick(static_cast<int>(scope.size())))];
            s.items.push_back(column_item(b, *column_of_kind(*b.table, k, true)));
        }
        for (int n = pick(3); n > 0; --n) s.where.push_back(condition(scope, 1));
        s.distinct = chance(4);
        q.operands.push_back(s);
        if (o > 0) {
            // The ALL forms of MINUS and INTERSECT now and then: ours does not take them.
            const int r = pick(48);
            q.ops.push_back(r < 14   ? SetOp::kUnion
                            : r < 28 ? SetOp::kUnionAll
                            : r < 37 ? SetOp::kMinus
                            : r < 46 ? SetOp::kIntersect
                            : r < 47 ? SetOp::kMinusAll
                                     : SetOp::kIntersectAll);
        }
    }
    if (chance(3)) order(&q);
    return q;
}

Query QueryMaker::make(Family f) {
    aliases_ = 0;
    if (f == Family::kSetOperations) return set_operations();
    if (f == Family::kThetaSubqueries) return theta_subqueries();
    if (f == Family::kNestedOuterJoins) return nested_outer_joins();
    Query q;
    Scope scope;
    Select s;
    switch (f) {
        case Family::kInnerJoins:
            s = select(&scope, 2 + pick(3), false);
            restrict(&s, scope, 2);
            break;
        case Family::kOuterJoins:
            s = select(&scope, 2 + pick(2), true);
            restrict(&s, scope, 2);
            // more subqueries beside an outer join (with or without an equality)
            if (scope.size() <= 2 && s.where.size() < 3 && chance(8)) s.where.push_back(subquery(scope));
            break;
        case Family::kRestrictions:
            s = select(&scope, 1 + (chance(3) ? 1 : 0), chance(10));
            for (int n = 1 + pick(3); n > 0; --n) s.where.push_back(condition(scope, 3));
            break;
        case Family::kGrouping:
            s = select(&scope, 1 + pick(3), chance(5));
            restrict(&s, scope, 2);
            group(&s, scope);
            s.distinct = chance(8);
            break;
        case Family::kDistinct: {
            s = select(&scope, 1 + pick(3), chance(8));
            restrict(&s, scope, 2);
            if (chance(5)) {
                group(&s, scope);
            } else {
                // Repeated items.
                for (int n = pick(3); n > 0; --n)
                    s.items.insert(s.items.begin() + pick(static_cast<int>(s.items.size()) + 1),
                                   s.items[static_cast<size_t>(pick(static_cast<int>(s.items.size())))]);
            }
            s.distinct = true;
            break;
        }
        case Family::kOrdering:
            s = select(&scope, 1 + pick(3), chance(6));
            restrict(&s, scope, 2);
            if (chance(5)) group(&s, scope);
            s.distinct = chance(5);
            break;
        case Family::kSubqueries:
            s = select(&scope, 1 + pick(2), chance(8));
            restrict(&s, scope, 1);
            for (int n = 1 + (chance(4) ? 1 : 0); n > 0; --n) {
                Cond c = subquery(scope);
                // Under NOT or OR now and then.
                if (chance(8)) {
                    Cond other;
                    other.op = Cond::kOr;
                    other.parts = {c, condition(scope, 1)};
                    c = other;
                } else if (chance(10)) {
                    Cond negated;
                    negated.op = Cond::kNot;
                    negated.parts = {c};
                    c = negated;
                }
                s.where.push_back(c);
            }
            if (chance(8)) group(&s, scope);
            break;
        case Family::kSetOperations:
        case Family::kThetaSubqueries:
        case Family::kNestedOuterJoins: break;
    }
    if (f != Family::kDistinct && f != Family::kGrouping && f != Family::kOrdering) s.distinct = chance(8);
    q.operands.push_back(s);
    if (f == Family::kOrdering || chance(8)) order(&q);
    return q;
}

}  // namespace qx::test::answers
