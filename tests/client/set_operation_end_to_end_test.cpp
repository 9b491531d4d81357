// Set operations typed into a session over "mem" against the real data server: every
// chain of one to four operators mixing UNION, UNION ALL, INTERSECT and MINUS, evaluated
// left to right, over operands with and without ALL or DISTINCT, restricted, joined and
// empty, on columns holding duplicates and NULLs, compared with a model of the SQL
// rules (two NULLs are the same row); the same under ORDER BY in either direction; and
// the statements of earlier faults with the rows they must give.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/client/user_table_fixture.h"

namespace qx::test {
namespace {

using Row = std::optional<int32_t>;  // one INTEGER column; nullopt is NULL
using Bag = std::vector<Row>;

// Ascending with NULL after every value, as the data server orders NULLs either way.
void order(Bag* bag, bool descending = false) {
    std::sort(bag->begin(), bag->end(), [descending](const Row& a, const Row& b) {
        if (a.has_value() != b.has_value()) return a.has_value();
        if (!a.has_value()) return false;
        return descending ? *a > *b : *a < *b;
    });
}

std::map<Row, int> counts(const Bag& bag) {
    std::map<Row, int> out;
    for (const Row& r : bag) ++out[r];
    return out;
}

Bag distinct(const Bag& bag) {
    Bag out;
    for (const auto& [row, n] : counts(bag)) out.push_back(row);
    return out;
}

enum Op { kUnion, kUnionAll, kIntersect, kMinus };
const char* const kOpText[] = {" UNION ", " UNION ALL ", " INTERSECT ", " MINUS "};

// SQL's rules: UNION ALL keeps every row, the others compare sets.
Bag apply(Op op, const Bag& left, const Bag& right) {
    Bag out;
    switch (op) {
        case kUnionAll:
            out = left;
            out.insert(out.end(), right.begin(), right.end());
            return out;
        case kUnion:
            out = left;
            out.insert(out.end(), right.begin(), right.end());
            return distinct(out);
        case kIntersect:
        case kMinus: {
            const std::map<Row, int> in_right = counts(right);
            for (const Row& r : distinct(left))
                if ((in_right.count(r) != 0) == (op == kIntersect)) out.push_back(r);
            return out;
        }
    }
    return out;
}

Row V(int32_t v) {
    return Row{v};
}
const Row N{};

struct Operand {
    const char* sql;
    Bag rows;
};

class SetOperationsEndToEnd : public UserTableSession {
  protected:
    void SetUp() override {
        UserTableSession::SetUp();
        if (HasFatalFailure()) return;
        const auto table = [this](const char* name, const char* column, const Bag& rows) {
            const int32_t id = define(name, {{column}});
            std::vector<std::vector<Value>> values;
            for (const Row& r : rows) values.push_back({r.has_value() ? int_value(*r) : Value{}});
            fill(id, values);
        };
        table("sa", "y", {V(1), V(1), V(2), V(5), N, N});
        table("sb", "x", {V(1), N, V(7)});
        table("sc", "z", {V(2), V(2), V(5), V(7), N});
        table("se", "w", {});
        // The tables of the faults as they were seen.
        table("p", "y", {V(1), V(1), V(2), V(5)});
        table("q", "x", {V(1)});
        const int32_t t1 = define("t1", {{"k"}, {"i"}});
        fill(t1, {{int_value(9), int_value(3)}, {int_value(13), int_value(4)}});
        const int32_t t3 = define("t3", {{"k"}, {"v"}});
        fill(t3, {{int_value(3), Value{}}, {int_value(3), Value{}}, {int_value(6), int_value(2)}});
        const Run opened = run("open database Sales alias s; use database s; print 'open';");
        ASSERT_EQ(opened.items, Items{"open"}) << opened.details;
    }

    // The rows of a one-column SELECT; NULL as nullopt.
    Bag rows_of(const std::string& select, std::string* error) {
        const Run r = run(select + "; printall;");
        Bag out;
        if (r.error == kEndOfRowset && r.items.empty()) return out;
        if (r.error != 0) {
            *error = std::to_string(r.error) + " " + r.details;
            return out;
        }
        for (const std::string& item : r.items)
            out.push_back(item == "$NULL" ? N : Row{static_cast<int32_t>(std::stol(item))});
        return out;
    }

    static std::string text(const Bag& bag) {
        std::string out;
        for (const Row& r : bag) out += (out.empty() ? "" : ", ") + (r ? std::to_string(*r) : std::string("NULL"));
        return "{" + out + "}";
    }

    void expect_rows(const std::string& select, Bag expected, bool ordered = false, bool descending = false) {
        std::string error;
        Bag got = rows_of(select, &error);
        ASSERT_TRUE(error.empty()) << select << ": " << error;
        if (!ordered) order(&got);
        order(&expected, descending);
        EXPECT_EQ(got, expected) << select << "\n  ours " << text(got) << "\n  SQL  " << text(expected);
    }
};

// Plain SELECT is distinct by default ($selectdistinct); SELECT ALL keeps every row.
const Operand kOperands[] = {
    {"SELECT ALL y FROM sa", {V(1), V(1), V(2), V(5), N, N}},
    {"SELECT y FROM sa", {V(1), V(2), V(5), N}},
    {"SELECT ALL x FROM sb", {V(1), N, V(7)}},
    {"SELECT DISTINCT z FROM sc", {V(2), V(5), V(7), N}},
    {"SELECT ALL z FROM sc WHERE (z = 2 OR z IS NULL)", {V(2), V(2), N}},
    {"SELECT ALL w FROM se", {}},
    {"SELECT ALL a.y FROM sa a, sc b WHERE a.y = b.z", {V(2), V(2), V(5)}},
    {"SELECT DISTINCT a.y FROM sa a, sc b WHERE a.y = b.z", {V(2), V(5)}},
    {"SELECT ALL z FROM sc WHERE z > 4", {V(5), V(7)}},
};
constexpr int kOperandCount = sizeof kOperands / sizeof kOperands[0];

TEST_F(SetOperationsEndToEnd, every_chain_of_up_to_four_operators_gives_the_rows_of_the_sql_rules) {
    int statements = 0;
    for (int length = 1; length <= 4; ++length) {
        int chains = 1;
        for (int i = 0; i < length; ++i) chains *= 4;
        for (int chain = 0; chain < chains; ++chain) {
            // The operators from the chain's digits; operands spread over the list.
            const auto pick = [&](int position) {
                const uint32_t h = static_cast<uint32_t>(chain * 40503 + length * 977 + position * 131) * 2654435761u;
                return kOperands[(h >> 16) % kOperandCount];
            };
            std::string sql = pick(0).sql;
            Bag model = pick(0).rows;
            for (int i = 0, digits = chain; i < length; ++i, digits /= 4) {
                const auto op = static_cast<Op>(digits % 4);
                const Operand& right = pick(i + 1);
                sql += kOpText[op];
                sql += right.sql;
                model = apply(op, model, right.rows);
            }
            // A share ordered, the result column named by position.
            const int ordering = (chain / 2 + length) % 3;
            if (ordering != 0) sql += ordering == 1 ? " ORDER BY 1" : " ORDER BY 1 DESC";
            ASSERT_NO_FATAL_FAILURE(expect_rows(sql, model, ordering != 0, ordering == 2));
            ++statements;
        }
    }
    EXPECT_EQ(statements, 4 + 16 + 64 + 256);
}

// The statements of faults seen before, with the rows SQL gives.
TEST_F(SetOperationsEndToEnd, statements_of_earlier_faults_give_the_rows_of_sql) {
    const struct {
        const char* sql;
        Bag expected;
        bool ordered;
    } cases[] = {
        // UNION ALL, then MINUS over its rows: MINUS compares sets.
        {"SELECT ALL y FROM p UNION ALL SELECT ALL y FROM p MINUS SELECT x FROM q", {V(2), V(5)}, false},
        // A UNION under a later UNION ALL still removes its duplicates.
        {"SELECT y FROM p UNION SELECT x FROM q UNION ALL SELECT x FROM q", {V(1), V(2), V(5), V(1)}, false},
        {"SELECT ALL a.k FROM t1 a UNION ALL SELECT ALL a.k FROM t3 a INTERSECT SELECT ALL a.i FROM t1 a", {V(3)},
         false},
        // ORDER BY after a set operation.
        {"SELECT ALL a.k FROM t1 a UNION ALL SELECT ALL a.k FROM t1 a ORDER BY a.k", {V(9), V(9), V(13), V(13)},
         true},
        // A DISTINCT operand of UNION ALL, and MINUS over such operands.
        {"SELECT DISTINCT y FROM p UNION ALL SELECT ALL x FROM q", {V(1), V(2), V(5), V(1)}, false},
        {"SELECT ALL x FROM q UNION ALL SELECT y FROM p", {V(1), V(1), V(2), V(5)}, false},
        {"SELECT DISTINCT y FROM p UNION ALL SELECT DISTINCT y FROM p MINUS SELECT x FROM q", {V(2), V(5)}, false},
        // Set operations take two NULLs as the same row: one NULL row, however reached.
        {"SELECT ALL a.v FROM t3 a WHERE (a.k = 3 OR a.k = 6) MINUS SELECT ALL a.v FROM t3 a WHERE a.k = 6", {N},
         false},
        {"SELECT ALL a.v FROM t3 a UNION SELECT ALL a.v FROM t3 a", {N, V(2)}, false},
        {"SELECT ALL a.v FROM t3 a INTERSECT SELECT ALL a.v FROM t3 a WHERE a.k < 4", {N}, false},
    };
    for (const auto& c : cases) ASSERT_NO_FATAL_FAILURE(expect_rows(c.sql, c.expected, c.ordered));
}

// A merge join comparing one column of a side with two of the other (one of them a
// primary key read through its index) under a set operation.
TEST_F(SetOperationsEndToEnd, a_join_on_two_columns_against_one_under_a_union_gives_its_rows) {
    const Run made = run(
        "create table q1 (c integer); create table q2 (k integer not null, w integer); create table q3 (k integer);"
        "create primary key q2k on q2.k; create index q2x on table q2 (k);"
        "insert into q1 values (1); insert into q1 values (2); insert into q1 values (2);"
        "insert into q2 values (1, 1); insert into q2 values (2, 3); insert into q2 values (3, 3);"
        "insert into q3 values (9); insert into q3 values (1); print 'made';");
    ASSERT_EQ(made.items, Items{"made"}) << made.details;
    const char* join = "SELECT ALL y.k FROM q1 x, q2 y WHERE x.c = y.w AND x.c = y.k";
    ASSERT_NO_FATAL_FAILURE(expect_rows(join, {V(1)}));
    ASSERT_NO_FATAL_FAILURE(expect_rows(std::string(join) + " UNION SELECT k FROM q3", {V(1), V(9)}));
    ASSERT_NO_FATAL_FAILURE(expect_rows(std::string(join) + " UNION ALL SELECT ALL k FROM q3", {V(1), V(1), V(9)}));
}

}  // namespace
}  // namespace qx::test
