// A generated query as parts that can be dropped one at a time: set operations over
// SELECT blocks, each with its select items, FROM items (tables, or outer joins of
// two or three tables with their ON conjuncts), WHERE and HAVING conjuncts (condition
// trees), GROUP BY and an ORDER BY over select items. Every part holds its text in our
// dialect and in SQLite's, so that the query is written for both; the set operations
// themselves are evaluated on SQLite's rows of the operands (the reference answer).
#pragma once

#include <string>
#include <vector>

#include "tests/answers/answer_data.h"

namespace qx::test::answers {

struct Cond {
    enum Op { kAtom, kAnd, kOr, kNot };
    Op op = kAtom;
    std::string ours;
    std::string reference;
    std::vector<Cond> parts;  // two for AND and OR, one for NOT

    static Cond atom(std::string ours, std::string reference);
    static Cond atom(const std::string& both) { return atom(both, both); }
};

struct Item {
    std::string ours;
    std::string reference;
    Kind kind;
    bool column = false;  // a plain column reference (ORDER BY may name it)
};

struct TableRef {
    std::string table;
    std::string alias;
    std::string reference;  // SQLite's text of a derived table (empty: table)
};

// A FROM item: one table, or an outer join of two tables (tables[0] JOIN tables[1] ON
// on[0]), or of three written as tables[0] JOIN tables[1] JOIN tables[2] ON on[1] ON on[0]
// (the second join is the right operand of the first).
struct FromItem {
    enum Join { kLeft, kRight, kFull, kInner };
    std::vector<TableRef> tables;
    std::vector<Join> joins;
    std::vector<std::vector<Cond>> on;
    // Three tables: a J b ON .. J c ON .., the second ON naming b (SQL's left-deep
    // chain), instead of a J (b J c ON ..) ON ...
    bool chained = false;
};

struct Select {
    bool distinct = false;
    std::vector<Item> items;
    std::vector<FromItem> from;
    std::vector<Cond> where;
    std::vector<std::string> group;
    std::vector<Cond> having;
    // A plain column of each table of the FROM list, for shrinking: an item replaced by
    // one of them lets its table go.
    std::vector<Item> spares;
};

enum class SetOp { kUnion, kUnionAll, kMinus, kIntersect, kMinusAll, kIntersectAll };

struct OrderKey {
    int item = 0;  // select item, from 0
    bool desc = false;
    bool by_name = false;  // the item's text rather than its position
};

struct Query {
    std::vector<Select> operands;  // at least one
    std::vector<SetOp> ops;        // between operand n and n + 1, applied left to right
    std::vector<OrderKey> order;

    bool ordered() const { return !order.empty(); }
    std::vector<Kind> kinds() const;
};

std::string render(const Cond& c, bool reference);
// The text of a FROM item.
std::string from_text(const FromItem& f, bool reference);
// Our text of the whole query.
std::string our_text(const Query& q);
// SQLite's text of one SELECT block (without ORDER BY).
std::string reference_text(const Select& s);
// SQLite's text of a single SELECT block or of a chain of set operations that SQLite
// evaluates alike (no ALL form of MINUS or INTERSECT), for the report.
std::string reference_text(const Query& q);

// Smaller queries, each one part less than q: the shrinking steps.
std::vector<Query> smaller_queries(const Query& q);

}  // namespace qx::test::answers
