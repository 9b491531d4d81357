/*
 * Turns a query held as parts into text in either of two dialects, and lists the queries that are
 * one shrinking step away from it. Text is built from the outside in: the whole query joins its
 * SELECT blocks with operator words, each block writes its FROM items and conjuncts, and each
 * conjunct is rendered as a tree. One flag, `reference`, goes down through these calls and picks
 * the dialect. Shrinking works on copies, changes one part in each, and at the end drops the
 * copies whose grouping no longer fits their items.
 */
#include "tests/answers/query_shape.h"

#include <algorithm>
#include <cctype>

namespace qx::test::answers {
namespace {

// A bare "outer join" is the full join in our dialect. The spaces on both sides belong to the
// word, since callers append it directly to a table's text.
const char* our_join(FromItem::Join j) {
    switch (j) {
        case FromItem::kLeft: return " left outer join ";
        case FromItem::kRight: return " right outer join ";
        case FromItem::kFull: return " outer join ";
        case FromItem::kInner: return " join ";
    }
    // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
    // when a new enumerator is left out.
    return "";
}

const char* reference_join(FromItem::Join j) {
    switch (j) {
        case FromItem::kLeft: return " LEFT OUTER JOIN ";
        case FromItem::kRight: return " RIGHT OUTER JOIN ";
        case FromItem::kFull: return " FULL OUTER JOIN ";
        case FromItem::kInner: return " JOIN ";
    }
    return "";
}

const char* our_op(SetOp op) {
    switch (op) {
        case SetOp::kUnion: return " union ";
        case SetOp::kUnionAll: return " union all ";
        case SetOp::kMinus: return " minus ";
        case SetOp::kIntersect: return " intersect ";
        case SetOp::kMinusAll: return " minus all ";
        case SetOp::kIntersectAll: return " intersect all ";
    }
    return "";
}

// SQLite spells MINUS as EXCEPT. It has no ALL form of EXCEPT or INTERSECT, so the last two words
// serve a text to be read, not one to be run there.
const char* reference_op(SetOp op) {
    switch (op) {
        case SetOp::kUnion: return " UNION ";
        case SetOp::kUnionAll: return " UNION ALL ";
        case SetOp::kMinus: return " EXCEPT ";
        case SetOp::kIntersect: return " INTERSECT ";
        case SetOp::kMinusAll: return " EXCEPT ALL ";
        case SetOp::kIntersectAll: return " INTERSECT ALL ";
    }
    return "";
}

// An empty list gives an empty text, so callers write WHERE or HAVING only after testing the list.
// Conjuncts need no parentheses here because render puts its own around AND and OR.
std::string conjunction(const std::vector<Cond>& conds, bool reference) {
    std::string out;
    for (const Cond& c : conds) out += (out.empty() ? "" : reference ? " AND " : " and ") + render(c, reference);
    return out;
}

}  // namespace

// Expects one to three tables, with one join and one ON list fewer than tables. A single table
// passes both size tests below and is written alone.
std::string from_text(const FromItem& f, bool reference) {
    const auto table = [reference](const TableRef& t) {
        return (reference && !t.reference.empty() ? t.reference : t.table) + " " + t.alias;
    };
    std::string out = table(f.tables[0]);
    // The std::string is needed: a bare pointer from either function could not be added to the
    // literal "(" below.
    const auto join = [&](size_t j) { return std::string(reference ? reference_join(f.joins[j]) : our_join(f.joins[j])); };
    const auto on = [&](size_t j) { return (reference ? " ON " : " on ") + conjunction(f.on[j], reference); };
    if (f.tables.size() == 2) out += join(0) + table(f.tables[1]) + on(0);
    // Ours reads the table after JOIN with the joins that follow it first: the second
    // join is the right operand of the first, which SQLite needs written in parentheses.
    if (f.tables.size() == 3) {
        // For tables a, b, c the chained form is "a J0 b on C0 J1 c on C1" in both dialects.
        // Otherwise ours is "a J0 b J1 c on C1 on C0" and SQLite's "a J0 (b J1 c ON C1) ON C0":
        // the inner join closes first, so its ON comes first.
        if (f.chained)
            out += join(0) + table(f.tables[1]) + on(0) + join(1) + table(f.tables[2]) + on(1);
        else if (reference)
            out += join(0) + "(" + table(f.tables[1]) + join(1) + table(f.tables[2]) + on(1) + ")" + on(0);
        else
            out += join(0) + table(f.tables[1]) + join(1) + table(f.tables[2]) + on(1) + on(0);
    }
    return out;
}

namespace {

// Writes no ORDER BY, because an order belongs to the whole query and must follow the last
// operand.
std::string select_text(const Select& s, bool reference) {
    std::string out = reference ? "SELECT " : "select ";
    if (s.distinct) out += reference ? "DISTINCT " : "distinct ";
    for (size_t i = 0; i < s.items.size(); ++i)
        out += (i != 0 ? ", " : "") + (reference ? s.items[i].reference : s.items[i].ours);
    out += reference ? " FROM " : " from ";
    for (size_t i = 0; i < s.from.size(); ++i) out += (i != 0 ? ", " : "") + from_text(s.from[i], reference);
    if (!s.where.empty()) out += (reference ? " WHERE " : " where ") + conjunction(s.where, reference);
    if (!s.group.empty()) {
        out += reference ? " GROUP BY " : " group by ";
        // Grouping columns hold one text for both dialects, unlike items and conditions, so they
        // must be spelled alike in both.
        for (size_t i = 0; i < s.group.size(); ++i) out += (i != 0 ? ", " : "") + s.group[i];
    }
    if (!s.having.empty()) out += (reference ? " HAVING " : " having ") + conjunction(s.having, reference);
    return out;
}

std::string order_text(const Query& q, bool reference) {
    if (q.order.empty()) return "";
    std::string out = reference ? " ORDER BY " : " order by ";
    for (size_t i = 0; i < q.order.size(); ++i) {
        const OrderKey& k = q.order[i];
        out += i != 0 ? ", " : "";
        // Positions count from 0 in the key and from 1 in SQL: item 2 descending becomes "order by
        // 3 desc". A named key takes our text of the first operand's item even for SQLite, so it
        // suits only items that read the same in both dialects.
        out += k.by_name ? q.operands[0].items[static_cast<size_t>(k.item)].ours : std::to_string(k.item + 1);
        if (k.desc) out += reference ? " DESC" : " desc";
        // Ours sorts NULL after every value, in both directions.
        if (reference) out += " NULLS LAST";
    }
    return out;
}

// Trees with one node of c replaced by one of its parts.
void simpler_conds(const Cond& c, std::vector<Cond>* out) {
    // An atom has no parts and yields nothing, which ends the recursion. "(p and q) or r" yields
    // four trees: "p and q", "r", "p or r" and "q or r".
    for (const Cond& part : c.parts) out->push_back(part);
    for (size_t i = 0; i < c.parts.size(); ++i) {
        std::vector<Cond> inner;
        simpler_conds(c.parts[i], &inner);
        for (Cond& smaller : inner) {
            Cond copy = c;
            copy.parts[i] = std::move(smaller);
            out->push_back(std::move(copy));
        }
    }
}

// Lists of conjuncts one step smaller: one dropped (when `keep_one`, never the last), or
// one simplified.
std::vector<std::vector<Cond>> smaller_conjunctions(const std::vector<Cond>& conds, bool keep_one) {
    // From the conjuncts p and "q or r", without `keep_one`, come the lists [q or r], [p], [p, q]
    // and [p, r]. Drops come before simplifications.
    std::vector<std::vector<Cond>> out;
    for (size_t i = 0; i < conds.size(); ++i) {
        if (!keep_one || conds.size() > 1) {
            std::vector<Cond> less = conds;
            less.erase(less.begin() + static_cast<long>(i));
            out.push_back(less);
        }
    }
    for (size_t i = 0; i < conds.size(); ++i) {
        std::vector<Cond> simpler;
        simpler_conds(conds[i], &simpler);
        for (Cond& s : simpler) {
            std::vector<Cond> less = conds;
            less[i] = std::move(s);
            out.push_back(less);
        }
    }
    return out;
}

// The query without select item `item` (in every operand), its ORDER BY keys renumbered.
Query without_item(const Query& q, int item) {
    Query out = q;
    // The item leaves every operand at once, since the operands of a set operation must have
    // equally many columns.
    for (Select& s : out.operands) s.items.erase(s.items.begin() + item);
    out.order.clear();
    for (const OrderKey& k : q.order) {
        // A key on the dropped item goes with it and later ones move down: dropping item 1 turns
        // keys on items 0, 1, 2 into keys on 0 and 1.
        if (k.item == item) continue;
        OrderKey moved = k;
        if (moved.item > item) --moved.item;
        out.order.push_back(moved);
    }
    return out;
}

// Whether the text names a column of the alias ("a.x", not "ba.x").
bool mentions(const std::string& text, const std::string& alias) {
    for (size_t at = text.find(alias + "."); at != std::string::npos; at = text.find(alias + ".", at + 1)) {
        // An alias at the very start of the text has no character before it, so a space stands in.
        // The cast below matters because isalnum is undefined for negative char values.
        const char before = at == 0 ? ' ' : text[at - 1];
        if (!std::isalnum(static_cast<unsigned char>(before)) && before != '_') return true;
    }
    return false;
}

// Searches our text only, down the whole tree. An alias used inside a subquery's text counts as
// well.
bool mentions(const Cond& c, const std::string& alias) {
    return mentions(c.ours, alias) || std::any_of(c.parts.begin(), c.parts.end(),
                                                  [&](const Cond& p) { return mentions(p, alias); });
}

// Judged by the parenthesis alone: "count(a.x)" passes and "a.x" does not.
bool aggregate(const Item& i) {
    return i.ours.find('(') != std::string::npos;
}

// Whether SQL gives the SELECT block one answer: with GROUP BY or aggregates every
// other item is a grouping column (a shrinking step may leave one that is not).
bool well_formed(const Select& s) {
    bool aggregated = !s.group.empty();
    for (const Item& i : s.items) aggregated = aggregated || aggregate(i);
    // Without groups or aggregate items any item may stand, but a HAVING clause may not.
    if (!aggregated) return s.having.empty();
    // Compares by exact text. For a HAVING atom the text up to the first space is looked up, so
    // "a.x is not null" needs "a.x" among the grouping columns.
    const auto grouped = [&](const std::string& column) {
        return std::find(s.group.begin(), s.group.end(), column) != s.group.end();
    };
    for (const Item& i : s.items)
        if (!aggregate(i) && !grouped(i.ours)) return false;
    // A HAVING conjunct without aggregate tests a grouping column ("g is not null").
    for (const Cond& c : s.having)
        if (c.op == Cond::kAtom && c.ours.find('(') == std::string::npos && !grouped(c.ours.substr(0, c.ours.find(' '))))
            return false;
    return true;
}

}  // namespace

Cond Cond::atom(std::string ours, std::string reference) {
    Cond c;
    c.ours = std::move(ours);
    c.reference = std::move(reference);
    return c;
}

// The first operand speaks for the whole query, so there must be at least one.
std::vector<Kind> Query::kinds() const {
    std::vector<Kind> out;
    for (const Item& i : operands.front().items) out.push_back(i.kind);
    return out;
}

// Parentheses around every AND and OR keep the tree's shape whatever the dialect's precedence: an
// AND of "p or q" and r becomes "((p or q) and r)". Parts are read by index, so AND and OR need
// two and NOT one.
std::string render(const Cond& c, bool reference) {
    switch (c.op) {
        case Cond::kAtom: return reference ? c.reference : c.ours;
        case Cond::kAnd:
            return "(" + render(c.parts[0], reference) + (reference ? " AND " : " and ") + render(c.parts[1], reference) +
                   ")";
        case Cond::kOr:
            return "(" + render(c.parts[0], reference) + (reference ? " OR " : " or ") + render(c.parts[1], reference) +
                   ")";
        case Cond::kNot: return (reference ? "NOT (" : "not (") + render(c.parts[0], reference) + ")";
    }
    return "";
}

std::string our_text(const Query& q) {
    std::string out = select_text(q.operands[0], false);
    // The operator before operand i is ops[i - 1], so there must be one operator fewer than
    // operands. The chain is written flat, without parentheses.
    for (size_t i = 1; i < q.operands.size(); ++i) out += our_op(q.ops[i - 1]) + select_text(q.operands[i], false);
    return out + order_text(q, false);
}

std::string reference_text(const Select& s) {
    return select_text(s, true);
}

std::string reference_text(const Query& q) {
    std::string out = select_text(q.operands[0], true);
    for (size_t i = 1; i < q.operands.size(); ++i) out += reference_op(q.ops[i - 1]) + select_text(q.operands[i], true);
    return out + order_text(q, true);
}

// Leaves q untouched and returns whole candidates, the coarse steps on operands and tables ahead
// of most of the finer ones. An empty result means that no step is left.
std::vector<Query> smaller_queries(const Query& q) {
    std::vector<Query> out;
    // Whole operands of a set operation.
    for (size_t o = 0; q.operands.size() > 1 && o < q.operands.size(); ++o) {
        Query less = q;
        less.operands.erase(less.operands.begin() + static_cast<long>(o));
        // An operand takes the operator before it along, and the first one the operator after it.
        // From "A minus B union C", dropping A leaves "B union C", dropping B "A union C" and
        // dropping C "A minus B".
        less.ops.erase(less.ops.begin() + static_cast<long>(o == 0 ? 0 : o - 1));
        out.push_back(less);
    }
    for (size_t o = 0; o < q.operands.size(); ++o) {
        const Select& s = q.operands[o];
        // Puts a changed block in place of operand o in a fresh copy of q. It copies its argument,
        // so a caller may go on changing the same block and submit it again.
        const auto with = [&](const Select& changed) {
            Query less = q;
            less.operands[o] = changed;
            out.push_back(less);
        };
        // FROM items, and the tables and ON conjuncts of outer joins.
        for (size_t f = 0; s.from.size() > 1 && f < s.from.size(); ++f) {
            Select less = s;
            less.from.erase(less.from.begin() + static_cast<long>(f));
            with(less);
            // With the conjuncts that name its tables, and its items replaced by a column
            // of another table (a single SELECT block only).
            const auto named = [&](const Cond& c) {
                // An outer join brings several aliases, and a conjunct naming just one of them has
                // to go.
                for (const TableRef& t : s.from[f].tables)
                    if (mentions(c, t.alias)) return true;
                return false;
            };
            less.where.erase(std::remove_if(less.where.begin(), less.where.end(), named), less.where.end());
            // Only a single block may swap items, since in a set operation the new column might
            // not match the other operands' kinds. If every spare names the dropped tables,
            // `spare` stays null and the items are kept.
            if (q.operands.size() == 1) {
                const Item* spare = nullptr;
                for (const Item& i : s.spares)
                    if (!named(Cond::atom(i.ours))) spare = &i;
                for (Item& i : less.items)
                    if (named(Cond::atom(i.ours)) && spare != nullptr && s.group.empty()) i = *spare;
            }
            with(less);
        }
        for (size_t f = 0; f < s.from.size(); ++f) {
            const FromItem& item = s.from[f];
            if (item.tables.size() < 2) continue;
            for (size_t t = 0; t < 2; ++t) {
                Select less = s;
                // The lone table gets a new FROM item without joins or ON lists, which keeps the
                // three lists in step.
                less.from[f] = FromItem{{item.tables[t]}, {}, {}};
                with(less);
            }
            if (item.tables.size() == 3) {
                Select less = s;
                // Removes the third table together with the second join and its ON. A `chained`
                // flag left set does no harm, as from_text reads it for three tables only.
                less.from[f].tables.pop_back();
                less.from[f].joins.pop_back();
                less.from[f].on.pop_back();
                with(less);
            }
            for (size_t j = 0; j < item.on.size(); ++j) {
                // Asks to keep one conjunct, because a join written without a condition would end
                // in a bare ON.
                for (std::vector<Cond>& on : smaller_conjunctions(item.on[j], true)) {
                    Select less = s;
                    less.from[f].on[j] = on;
                    with(less);
                }
                // Every other kind of join is tried as a left join, and a left join is never
                // turned back, so this step cannot repeat itself.
                if (item.joins[j] != FromItem::kLeft) {
                    Select less = s;
                    less.from[f].joins[j] = FromItem::kLeft;
                    with(less);
                }
            }
        }
        for (std::vector<Cond>& where : smaller_conjunctions(s.where, false)) {
            Select less = s;
            less.where = where;
            with(less);
        }
        // HAVING goes with GROUP BY, since well_formed refuses it on a block without groups or
        // aggregates. A block with both "a.x" and "count(*)" as items fails that test once
        // ungrouped and is filtered out at the end.
        if (!s.group.empty()) {
            Select less = s;
            less.group.clear();
            less.having.clear();
            with(less);
        }
        // The last grouping column is left to the step above, which removes HAVING too.
        for (size_t g = 0; s.group.size() > 1 && g < s.group.size(); ++g) {
            Select less = s;
            less.group.erase(less.group.begin() + static_cast<long>(g));
            with(less);
        }
        for (std::vector<Cond>& having : smaller_conjunctions(s.having, false)) {
            Select less = s;
            less.having = having;
            with(less);
        }
        if (s.distinct) {
            Select less = s;
            less.distinct = false;
            with(less);
        }
    }
    for (size_t i = 0; q.operands[0].items.size() > 1 && i < q.operands[0].items.size(); ++i)
        out.push_back(without_item(q, static_cast<int>(i)));
    // An item of a single SELECT block replaced by a column of another table.
    const Select& first = q.operands[0];
    for (size_t i = 0; q.operands.size() == 1 && first.group.empty() && i < first.items.size(); ++i) {
        for (const Item& spare : first.spares) {
            // A spare equal to the item would give back q itself, a step without progress.
            if (spare.ours == first.items[i].ours) continue;
            Query other = q;
            other.operands[0].items[i] = spare;
            out.push_back(other);
        }
    }
    if (!q.order.empty()) {
        for (size_t k = 0; k < q.order.size(); ++k) {
            // Once the last key is dropped, ordered() turns false for the candidate.
            Query less = q;
            less.order.erase(less.order.begin() + static_cast<long>(k));
            out.push_back(less);
        }
    }
    // One test at the end covers all the steps above, so none of them has to check grouping
    // itself. It looks at grouping only: a candidate may still name a table that has left its FROM
    // list.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [](const Query& less) {
                                 return !std::all_of(less.operands.begin(), less.operands.end(), well_formed);
                             }),
              out.end());
    return out;
}

}  // namespace qx::test::answers
