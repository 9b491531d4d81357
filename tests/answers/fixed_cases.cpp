// Fixed cases: wrong answers seen before, each a small fixture and a query whose right
// answer is SQLite's (or an error of ours where SQL's answer is out of range). Append a
// row for each new one. The fixture is SQL that both take (CREATE TABLE, INSERT,
// UPDATE); `ours_only` adds what only ours has (keys, indexes). Every query runs three
// times: the answer is the same each time. The session keeps duplicate rows for a plain
// SELECT, as SQLite's does.
#include <algorithm>
#include <ostream>

#include "tests/answers/answer_check.h"
#include "tests/answers/answers_session.h"

namespace qx::test::answers {
namespace {

struct FixedCase {
    const char* name;
    const char* fixture;
    const char* ours_only;
    const char* query;
    const char* reference;  // SQLite's text when it differs from ours
    bool ordered;           // the rows compared in order (the query orders them fully)
    int32_t error;          // ours must refuse with this error (SQLite is not asked)
};

// Rows whose NULL columns were made three ways (a NULL literal, a column left out, an
// UPDATE to NULL), so that whatever bytes lie under a NULL differ from row to row.
#define QX_NULL_ROWS                                                                               \
    "create table n1 (k integer, v varchar(10), c char(8), i integer);"                            \
    "insert into n1 values (1, NULL, NULL, NULL); insert into n1 (k) values (2);"                  \
    "insert into n1 values (3, 'abcdefghij', 'abcdefgh', 2147483);"                                \
    "update n1 set v = NULL, c = NULL, i = NULL where k = 3;"                                      \
    "insert into n1 values (4, 'b', 'b', 1);"

#define QX_P_AND_Q                                                                                 \
    "create table p (y integer); create table q (x integer);"                                      \
    "insert into p values (1); insert into p values (1); insert into p values (2);"                \
    "insert into p values (5); insert into q values (1);"

#define QX_DISTINCT_T                                                                              \
    "create table t (id integer not null, a integer, b integer, k integer);"                       \
    "insert into t values (1, 30, 1, 7); insert into t values (2, 30, 1, 7);"                      \
    "insert into t values (3, 25, 2, 7); insert into t values (4, 10, 1, 8);"                      \
    "insert into t values (5, 25, 2, 8);"                                                          \
    "create table d (k integer not null); insert into d values (1); insert into d values (2);"     \
    "insert into d values (3);"

#define QX_DISTINCT_T_KEYS                                                                         \
    "create primary key t_pk on t.id; create index t_id on table t (id); create index t_a on table t (a);" \
    "create primary key d_pk on d.k; create index d_k on table d (k);"

// Rows whose columns are NULL in one of them, for x - x and x / x.
#define QX_SELF_ARITHMETIC                                                                         \
    "create table sn (id integer, i integer, r float); insert into sn values (1, 2, 2.5);"         \
    "insert into sn values (2, null, null); insert into sn values (3, 0, 4.0);"

#define QX_DISTINCT_VIEW "create view dv as select distinct b, k from t;"

#define QX_JOIN_J                                                                                  \
    "create table j1 (k integer, v integer); create table j2 (id integer, c integer);"             \
    "insert into j1 values (1, 0); insert into j1 values (2, 0); insert into j1 values (3, 0);"    \
    "insert into j2 values (1, 0); insert into j2 values (1, 0); insert into j2 values (5, 0);"

#define QX_LIKE_NAMES                                                                              \
    "create table names (id integer, name varchar(12));"                                           \
    "insert into names values (1, 'abx%'); insert into names values (2, 'abxy');"                  \
    "insert into names values (3, 'a_c'); insert into names values (4, 'abc');"                    \
    "insert into names values (5, 'x%y');"

// A NOT NULL key beside NULLs in the other columns, joined on itself.
#define QX_NESTED_X                                                                                \
    "create table x (id integer not null, v varchar(4), i integer); insert into x values (1, 'a', 1);" \
    "insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL); insert into x values (4, 'b', 4);" \
    "insert into x values (5, 'c', 7);"

// Outer joins without an equality between their tables: NULLs in the compared columns
// of both sides, an empty table, and a key k for the ONs that mix an equality in.
#define QX_THETA_OJ                                                                                \
    "create table tl (k integer, v integer, a varchar(4));"                                         \
    "insert into tl values (1, 1, 'a'); insert into tl values (1, 5, 'b');"                          \
    "insert into tl values (2, NULL, 'c'); insert into tl values (3, 9, NULL);"                      \
    "insert into tl values (NULL, 3, 'b');"                                                        \
    "create table tr (k integer, w integer, b varchar(4));"                                         \
    "insert into tr values (1, 2, 'a'); insert into tr values (1, 6, NULL);"                         \
    "insert into tr values (2, 4, 'c'); insert into tr values (4, NULL, 'b');"                       \
    "create table te (k integer, w integer, b varchar(4));"

// An inner join under a RIGHT join: ib's rows that match an ia row, ib rows without
// one (4, NULL), NULL keys and ON columns on every side, a NOT NULL id, an empty table.
#define QX_INNER_RIGHT                                                                             \
    "create table ia (k integer, f integer);"                                                      \
    "insert into ia values (1, 10); insert into ia values (2, 20); insert into ia values (3, NULL);" \
    "insert into ia values (NULL, 40);"                                                            \
    "create table ib (id integer not null, k integer, f integer);"                                 \
    "insert into ib values (1, 1, 100); insert into ib values (2, 1, 101);"                        \
    "insert into ib values (3, 2, NULL); insert into ib values (4, 4, 104);"                       \
    "insert into ib values (5, NULL, 105);"                                                        \
    "create table ic (k integer, w varchar(4));"                                                   \
    "insert into ic values (100, 'x'); insert into ic values (101, NULL); insert into ic values (104, 'z');" \
    "insert into ic values (NULL, 'n'); insert into ic values (7, 'q');"                           \
    "create table ie (id integer not null, k integer, f integer);"

// Outer joins whose ON compares the two tables in no comparison: NOT NULL ids (of one
// type) on both sides, NULLs in the other columns, and an empty table.
#define QX_FILTER_OJ                                                                               \
    "create table fl (id integer not null, v integer, a varchar(4));"                               \
    "insert into fl values (1, 1, 'a'); insert into fl values (2, 5, NULL);"                         \
    "insert into fl values (3, NULL, 'c'); insert into fl values (4, 9, 'b');"                       \
    "create table fr (id integer not null, w integer, b varchar(4));"                               \
    "insert into fr values (1, 2, 'a'); insert into fr values (2, NULL, 'b');"                       \
    "insert into fr values (3, 6, NULL);"                                                          \
    "create table fe (id integer not null, w integer, b varchar(4));"

// Tables without columns of one type (INTEGER against CHAR and VARCHAR), one of them
// with a NOT NULL column, and one whose only column is NOT NULL.
#define QX_TYPES_OJ                                                                                \
    "create table pn (k integer, m integer not null); create table qc (c char(4), v varchar(6));"   \
    "create table nc (c char(2) not null);"                                                        \
    "insert into pn values (1, 1); insert into pn values (2, 2); insert into pn values (NULL, 3);"  \
    "insert into qc values ('a', 'x'); insert into qc values ('b', NULL);"                         \
    "insert into qc values (NULL, 'y'); insert into nc values ('a'); insert into nc values ('b');"

// AVG(DISTINCT i) is 6 where AVG(i) is 7; both groups of s have the same distinct f
// and the same distinct i.
#define QX_AGG_T                                                                                   \
    "create table t1 (k integer, i integer, s integer, f float);"                                  \
    "insert into t1 values (1, 10, 1, 2.5); insert into t1 values (2, 10, 1, 0.5);"                \
    "insert into t1 values (3, 2, 2, 2.5); insert into t1 values (4, 10, 2, 0.5);"                 \
    "insert into t1 values (5, 2, 1, 2.5); insert into t1 values (6, 2, 2, 0.5);"

// SQLite's truth value as ours prints a BOOLEAN.
#define QX_TRUTH(x) "CASE " x " WHEN 1 THEN '$TRUE' WHEN 0 THEN '$FALSE' ELSE '$MAYBE' END"

// Duplicate keys on both sides, NULL keys and an empty table, for merge joins whose
// residual declines some or every key match.
#define QX_MERGE_DUP                                                                               \
    "create table ml (id integer, i integer, s varchar(4));"                                       \
    "insert into ml values (1, 1, 'a'); insert into ml values (2, 1, 'b');"                        \
    "insert into ml values (3, 2, 'a'); insert into ml values (4, NULL, 'a');"                     \
    "insert into ml values (5, 3, 'b'); insert into ml values (6, 2, 'c');"                        \
    "create table mr (id integer, i integer, s varchar(4));"                                       \
    "insert into mr values (1, 1, 'a'); insert into mr values (2, 1, 'b');"                        \
    "insert into mr values (3, 2, 'a'); insert into mr values (4, 2, 'b');"                        \
    "insert into mr values (5, NULL, 'a'); insert into mr values (6, 4, 'c');"                     \
    "create table me (id integer, i integer, s varchar(4));"                                       \
    "create table mq (s varchar(4)); insert into mq values ('a'); insert into mq values ('b');"

#define QX_MERGE_DUP_KEYS                                                                          \
    "create index ml_i on table ml (i); create index mr_i on table mr (i); create index me_i on table me (i);"

const FixedCase kFixedCases[] = {
    // Two NULLs of a column are equal whatever bytes lie under them.
    {"distinct_of_a_repeated_null_item", QX_NULL_ROWS, "", "select distinct v, v from n1", nullptr, false, 0},
    {"distinct_of_null_chars", QX_NULL_ROWS, "", "select distinct c, i from n1", nullptr, false, 0},
    {"minus_of_null_rows", QX_NULL_ROWS, "", "select v from n1 minus select v from n1 where k = 4",
     "SELECT v FROM n1 EXCEPT SELECT v FROM n1 WHERE k = 4", false, 0},
    {"union_of_null_rows", QX_NULL_ROWS, "", "select c from n1 union select c from n1 where k = 2", nullptr, false,
     0},
    {"group_by_null_rows", QX_NULL_ROWS, "", "select c, i, count(*) from n1 group by c, i", nullptr, false, 0},
    {"order_by_null_rows", QX_NULL_ROWS, "", "select distinct c, v, i from n1 order by c, v, i",
     "SELECT DISTINCT c, v, i FROM n1 ORDER BY c NULLS LAST, v NULLS LAST, i NULLS LAST", true, 0},

    // A GROUP BY over a join with a further restriction keeps the join condition.
    {"group_by_over_restricted_join", QX_JOIN_J, "",
     "select j1.k, count(*) from j1, j2 where j1.k = j2.id and j1.v <> 21 group by j1.k", nullptr, false, 0},
    {"group_by_over_restricted_outer_join", QX_JOIN_J, "",
     "select j1.k, count(*) from j1 left outer join j2 on j1.k = j2.id where j1.v <> 21 group by j1.k", nullptr,
     false, 0},

    // Set operations mixing UNION ALL with UNION, MINUS or INTERSECT, left to right.
    {"union_all_then_minus", QX_P_AND_Q, "", "select all y from p union all select all y from p minus select x from q",
     "SELECT y FROM p UNION ALL SELECT y FROM p EXCEPT SELECT x FROM q", false, 0},
    {"union_then_union_all", QX_P_AND_Q, "", "select y from p union select x from q union all select x from q",
     nullptr, false, 0},

    // DISTINCT kept.
    {"distinct_of_a_repeated_item", QX_DISTINCT_T, QX_DISTINCT_T_KEYS, "select distinct k, k from t", nullptr, false, 0},
    {"distinct_over_a_range_of_another_column", QX_DISTINCT_T, QX_DISTINCT_T_KEYS,
     "select distinct b, a from t where a > 21", nullptr, false, 0},
    {"distinct_over_a_join_on_a_key", QX_DISTINCT_T, QX_DISTINCT_T_KEYS,
     "select distinct y.a from d x, t y where x.k = y.id", nullptr, false, 0},
    {"distinct_over_a_self_join_on_the_key", QX_DISTINCT_T, QX_DISTINCT_T_KEYS,
     "select distinct b.a from t a, t b where a.id = b.id", nullptr, false, 0},
    {"distinct_operand_of_union_all", QX_DISTINCT_T, QX_DISTINCT_T_KEYS,
     "select distinct a from t union all select k from t where k = 8", nullptr, false, 0},
    {"distinct_operands_of_minus", QX_DISTINCT_T, QX_DISTINCT_T_KEYS,
     "select distinct k, k from t minus select distinct b, b from t",
     "SELECT DISTINCT k, k FROM t EXCEPT SELECT DISTINCT b, b FROM t", false, 0},
    {"minus_over_a_join_on_a_key", QX_DISTINCT_T, QX_DISTINCT_T_KEYS,
     "select distinct y.a from d x, t y where x.k = y.id minus select b from t",
     "SELECT DISTINCT y.a FROM d x, t y WHERE x.k = y.id EXCEPT SELECT b FROM t", false, 0},

    // ORDER BY under an index range.
    {"order_by_under_an_index_range", QX_DISTINCT_T, QX_DISTINCT_T_KEYS,
     "select k, a from t where a >= 10 order by k, a", nullptr, true, 0},

    // LIKE with ESCAPE over an indexed column, and its negation.
    {"like_escape_over_an_index", QX_LIKE_NAMES, "create index names_x on table names (name);",
     "select id from names where name like 'abx!%' escape '!'", nullptr, false, 0},
    {"like_escape_underscore_over_an_index", QX_LIKE_NAMES, "create index names_x on table names (name);",
     "select id from names where name like 'a!_c' escape '!'", nullptr, false, 0},
    {"like_escape_inner_percent_over_an_index", QX_LIKE_NAMES, "create index names_x on table names (name);",
     "select id from names where name like '%!%%' escape '!'", nullptr, false, 0},
    {"not_like_escape_over_an_index", QX_LIKE_NAMES, "create index names_x on table names (name);",
     "select id from names where not (name like 'abx!%' escape '!')", nullptr, false, 0},

    // An indexed text column longer than 243 bytes.
    {"indexed_long_varchar", "create table w (a varchar(244)); insert into w values ('b');",
     "create index w_ix on table w (a);", "select a from w", nullptr, false, 0},
    {"indexed_long_varchar_star", "create table w (a varchar(244)); insert into w values ('b');",
     "create index w_ix on table w (a);", "select * from w", nullptr, false, 0},
    {"insert_select_of_indexed_long_varchar",
     "create table w (a varchar(244)); create table w2 (a varchar(244)); insert into w values ('b');",
     "create index w_ix on table w (a); insert into w2 select * from w;", "select a from w2",
     "SELECT a FROM w", false, 0},

    // A join on a key column compared twice, under UNION.
    {"union_over_a_join_on_a_key",
     "create table q1 (c integer); create table q2 (k integer not null, w integer); create table q3 (k integer);"
     "insert into q1 values (1); insert into q1 values (2); insert into q2 values (1, 1);"
     "insert into q2 values (2, 3); insert into q3 values (7);",
     "create primary key q2_pk on q2.k; create index q2_k on table q2 (k);",
     "select y.k from q1 x, q2 y where x.c = y.w and x.c = y.k union select k from q3", nullptr, false, 0},

    // IS NULL, EXISTS and a comparison of a column with itself inside ON belong to the join.
    {"is_null_inside_on",
     "create table customers (id integer, name varchar(8)); create table orders (customer integer, amount integer);"
     "insert into customers values (1, 'ann'); insert into customers values (2, 'bob');"
     "insert into orders values (1, 10); insert into orders values (1, 20);",
     "", "select c.id, o.amount from customers c left outer join orders o on c.id = o.customer and o.amount is null",
     nullptr, false, 0},
    {"self_comparison_inside_on",
     "create table t0 (k integer, c char(4), f float); create table t1 (k integer, c char(4));"
     "insert into t0 values (1, 'a', 1.5); insert into t0 values (2, 'b', 2.5);"
     "insert into t1 values (7, 'a'); insert into t1 values (8, 'b');",
     "", "select a.k, b.k from t0 a left outer join t1 b on a.c = b.c and a.f < a.f", nullptr, false, 0},

    // ORDER BY after a set operation.
    {"order_by_after_union_all",
     "create table t1 (k integer); insert into t1 values (13); insert into t1 values (9);", "",
     "select all a.k from t1 a union all select all a.k from t1 a order by a.k",
     "SELECT a.k FROM t1 a UNION ALL SELECT a.k FROM t1 a ORDER BY 1", true, 0},

    // DISTINCT inside aggregates: of the aggregate's argument only.
    {"avg_distinct_over_a_join", QX_AGG_T, "", "select avg(distinct a.i) from t1 a, t1 b where a.k = b.k and a.k < 4",
     "SELECT SUM(DISTINCT a.i) / COUNT(DISTINCT a.i) FROM t1 a, t1 b WHERE a.k = b.k AND a.k < 4", false, 0},
    {"avg_distinct_per_group_of_equal_results", QX_AGG_T, "",
     "select all avg(distinct b.f) from t1 a, t1 b group by a.s",
     "SELECT AVG(DISTINCT b.f) FROM t1 a, t1 b GROUP BY a.s", false, 0},
    {"count_distinct_per_group_of_equal_results", QX_AGG_T, "",
     "select all count(distinct b.f) from t1 a, t1 b group by a.s", nullptr, false, 0},
    {"sum_distinct_per_group_of_equal_results", QX_AGG_T, "", "select all sum(distinct a.i) from t1 a group by a.s",
     nullptr, false, 0},

    // More DISTINCT: an OR of index ranges, repeated items over a product, MINUS after OR.
    {"distinct_over_an_or_of_index_ranges",
     "create table t2 (k integer not null, c varchar(4)); insert into t2 values (1, 'a%b');"
     "insert into t2 values (2, 'a%b'); insert into t2 values (3, 'b');",
     "create primary key t2_pk on t2.k; create index t2_k on table t2 (k); create index t2_c on table t2 (c);",
     "select distinct a.c from t2 a where (a.k in (1) or a.c in ('a%b'))", nullptr, false, 0},
    {"distinct_of_repeated_items_over_a_product",
     "create table t3 (k integer, c char(4)); insert into t3 values (1, 'a'); insert into t3 values (2, 'a');", "",
     "select distinct b.k, b.k, a.c from t3 a, t3 b", nullptr, false, 0},
    {"distinct_of_a_repeated_indexed_item_over_a_product",
     "create table t3 (k integer, c char(4)); insert into t3 values (1, 'a'); insert into t3 values (2, 'a');"
     "insert into t3 values (1, 'b');",
     "create index t3_c on table t3 (c);", "select distinct b.c, b.c from t3 a, t3 b where a.c is not null", nullptr,
     false, 0},
    {"minus_after_an_or", QX_NULL_ROWS, "create index n1_k on table n1 (k);",
     "select v from n1 where k = 1 or k = 2 or k = 3 minus select v from n1 where k = 4",
     "SELECT v FROM n1 WHERE k = 1 OR k = 2 OR k = 3 EXCEPT SELECT v FROM n1 WHERE k = 4", false, 0},

    // A chain of UNION ALL and INTERSECT.
    {"union_all_then_intersect",
     "create table t1 (k integer, i integer); create table t3 (k integer);"
     "insert into t1 values (3, 3); insert into t1 values (4, 9); insert into t3 values (3);",
     "", "select all a.k from t1 a union all select all a.k from t3 a intersect select all a.i from t1 a", nullptr,
     false, 0},

    // A RIGHT OUTER JOIN restricted by IN of a subquery.
    {"right_outer_join_with_in_subquery",
     "create table e1 (k integer, i integer, c varchar(4)); create table e3 (k integer, i integer);"
     "insert into e1 values (3, 5, 'x'); insert into e1 values (4, 3, 'y');",
     "", "select b.k from e3 a right outer join e1 b on a.k = b.k where b.i in (select x.k from e1 x)", nullptr,
     false, 0},

    // INTEGER arithmetic that leaves 32 bits is an overflow.
    {"integer_addition_overflows", "create table n (a integer); insert into n values (2147483647);", "",
     "select all a + 1 from n", nullptr, false, -12126},
    {"integer_multiplication_overflows", "create table n (a integer); insert into n values (2147483647);", "",
     "select all a * 2 from n", nullptr, false, -12126},
    {"integer_subtraction_overflows", "create table n (a integer); insert into n values (-2147483647);", "",
     "select all a - 2 from n", nullptr, false, -12126},

    // Found by the generated queries.
    {"two_column_index_with_a_negative_decimal",
     "create table x (id integer, i integer, d decimal(7,2)); insert into x values (1, 2, -2.0);"
     "insert into x values (2, 2, 0.25); insert into x values (3, 0, -0.5); insert into x values (4, 2, -0.25);",
     "create index x_id on table x (i, d);", "select id from x where i = 2", nullptr, false, 0},
    {"decimal_added_to_itself",
     "create table x (id integer, d decimal(7,2)); insert into x values (1, -2.0); insert into x values (2, 0.25);"
     "insert into x values (3, NULL);",
     "", "select id, d + d from x", nullptr, false, 0},
    {"decimal_added_to_itself_in_where",
     "create table x (id integer, d decimal(7,2)); insert into x values (1, -2.0); insert into x values (2, 0.25);"
     "insert into x values (3, NULL);",
     "", "select id from x where d + d > 0", nullptr, false, 0},
    {"distinct_with_the_key_in_where",
     "create table x (id integer not null, v varchar(4)); insert into x values (1, 'a'); insert into x values (2, 'a');"
     "insert into x values (3, 'b');",
     "create primary key x_pk on x.id;", "select distinct v from x where id > 0", nullptr, false, 0},
    {"is_not_null_of_the_inner_side_inside_on", "create table x (id integer, v varchar(4), i integer); insert into x values (1, 'a', 1);"
     "insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL); insert into x values (4, 'b', 4);",
     "", "select a.id, b.id from x a left outer join x b on a.id = b.id and b.v is not null", nullptr, false, 0},
    {"is_not_null_of_the_outer_side_inside_on", "create table x (id integer, v varchar(4), i integer); insert into x values (1, 'a', 1);"
     "insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL); insert into x values (4, 'b', 4);",
     "", "select a.id, b.id from x a left outer join x b on a.id = b.id and a.v is not null", nullptr, false, 0},
    {"in_list_of_null_over_an_outer_join", "create table x (id integer, v varchar(4), i integer); insert into x values (1, 'a', 1);"
     "insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL); insert into x values (4, 'b', 4);",
     "", "select a.id, b.id from x a left outer join x b on a.id = b.i where b.v in (NULL)", nullptr, false, 0},
    {"not_in_list_starting_with_null_over_an_outer_join", "create table x (id integer, v varchar(4), i integer); insert into x values (1, 'a', 1);"
     "insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL); insert into x values (4, 'b', 4);",
     "", "select a.id, b.id from x a left outer join x b on a.id = b.i where b.v not in (NULL, 'a')", nullptr, false,
     0},
    {"negated_equality_over_a_nested_outer_join", "create table x (id integer, v varchar(4), i integer); insert into x values (1, 'a', 1);"
     "insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL); insert into x values (4, 'b', 4);",
     "", "select a.id, b.id, c.id from x a left outer join x b left outer join x c on b.id = c.i on a.id = b.i"
     " where not (c.v = b.v)",
     "SELECT a.id, b.id, c.id FROM x a LEFT OUTER JOIN (x b LEFT OUTER JOIN x c ON b.id = c.i) ON a.id = b.i"
     " WHERE NOT (c.v = b.v)", false, 0},
    // WHERE over nested outer joins: above every join that null-extends what it reads.
    {"in_list_over_a_nested_outer_join", QX_NESTED_X, "",
     "select all a.id, b.id, c.id from x a left outer join x b left outer join x c on b.v = c.v on a.id = b.i"
     " where b.id in (3, 2)",
     "SELECT a.id, b.id, c.id FROM x a LEFT OUTER JOIN (x b LEFT OUTER JOIN x c ON b.v = c.v) ON a.id = b.i"
     " WHERE b.id IN (3, 2)", false, 0},
    {"where_on_the_kept_side_of_a_right_join_nested_in_a_left_join", QX_NESTED_X, "",
     "select all a.id, b.id, c.id from x a left outer join x b right outer join x c on b.id = c.i on a.id = b.i"
     " where c.v = 'b'",
     "SELECT a.id, b.id, c.id FROM x a LEFT OUTER JOIN (x b RIGHT OUTER JOIN x c ON b.id = c.i) ON a.id = b.i"
     " WHERE c.v = 'b'", false, 0},
    {"is_null_of_a_not_null_column_null_extended_by_an_outer_join_above", QX_NESTED_X, "",
     "select all a.id, b.id, c.id from x a left outer join x b right outer join x c on b.id = c.i on a.id = b.i"
     " where c.id is null",
     "SELECT a.id, b.id, c.id FROM x a LEFT OUTER JOIN (x b RIGHT OUTER JOIN x c ON b.id = c.i) ON a.id = b.i"
     " WHERE c.id IS NULL", false, 0},
    {"is_null_over_a_nested_outer_join", QX_NESTED_X, "",
     "select all a.id, b.id, c.id from x a left outer join x b left outer join x c on b.id = c.i on a.id = b.i"
     " where c.v is null",
     "SELECT a.id, b.id, c.id FROM x a LEFT OUTER JOIN (x b LEFT OUTER JOIN x c ON b.id = c.i) ON a.id = b.i"
     " WHERE c.v IS NULL", false, 0},
    // Outer joins without an equality between their tables: each kept row once with the
    // rows its ON pairs it with, or once NULL-extended.
    {"left_join_on_less_than", QX_THETA_OJ, "",
     "select all tl.v, tr.w from tl left outer join tr on tl.v < tr.w", nullptr, false, 0},
    {"left_join_on_greater_or_equal_written_extended_side_first", QX_THETA_OJ, "",
     "select all tl.v, tr.w from tl left join tr on tr.w >= tl.v", nullptr, false, 0},
    {"right_join_on_less_or_equal", QX_THETA_OJ, "",
     "select all tl.v, tr.w from tl right outer join tr on tl.v <= tr.w",
     "SELECT tl.v, tr.w FROM tr LEFT JOIN tl ON tl.v <= tr.w", false, 0},
    {"right_join_on_greater_than_written_kept_side_first", QX_THETA_OJ, "",
     "select all tl.v, tr.w from tl right join tr on tr.w > tl.v",
     "SELECT tl.v, tr.w FROM tr LEFT JOIN tl ON tr.w > tl.v", false, 0},
    {"left_join_on_not_equal", QX_THETA_OJ, "",
     "select all tl.a, tr.b from tl left outer join tr on tl.a <> tr.b", nullptr, false, 0},
    {"right_join_on_not_equal", QX_THETA_OJ, "",
     "select all tl.a, tr.b from tl right outer join tr on tl.a <> tr.b",
     "SELECT tl.a, tr.b FROM tr LEFT JOIN tl ON tl.a <> tr.b", false, 0},
    {"left_join_on_two_thetas_and_filters", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k, tr.w from tl left outer join tr on tl.v < tr.w and tl.a <> tr.b"
     " and tr.k is not null and tl.k > 1",
     nullptr, false, 0},
    {"right_join_on_theta_under_where", QX_THETA_OJ, "",
     "select all tl.v, tr.k, tr.w from tl right outer join tr on tl.v > tr.w where tr.k < 4",
     "SELECT tl.v, tr.k, tr.w FROM tr LEFT JOIN tl ON tl.v > tr.w WHERE tr.k < 4", false, 0},
    {"left_join_on_theta_where_the_extended_side_is_null", QX_THETA_OJ, "",
     "select all tl.k, tl.v from tl left outer join tr on tl.v >= tr.w where tr.w is null", nullptr, false, 0},
    {"left_join_on_theta_with_an_empty_extended_side", QX_THETA_OJ, "",
     "select all tl.v, te.w from tl left outer join te on tl.v < te.w", nullptr, false, 0},
    {"right_join_on_theta_with_an_empty_preserved_side", QX_THETA_OJ, "",
     "select all tl.v, te.w from te right outer join tl on tl.v < te.w", nullptr, false, 0},
    {"left_join_on_theta_with_an_empty_preserved_side", QX_THETA_OJ, "",
     "select all te.w, tr.w from te left outer join tr on te.w <> tr.w", nullptr, false, 0},
    {"left_join_on_an_equality_and_a_theta", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w from tl left outer join tr on tl.k = tr.k and tl.v < tr.w", nullptr, false, 0},
    {"right_join_on_an_equality_and_a_theta", QX_THETA_OJ, "",
     "select all tl.v, tr.k, tr.w from tl right outer join tr on tl.k = tr.k and tl.v <> tr.w",
     "SELECT tl.v, tr.k, tr.w FROM tr LEFT JOIN tl ON tl.k = tr.k AND tl.v <> tr.w", false, 0},
    // A full outer join keeps the rows of both sides that no pair joins, also where an
    // equality matches them but another condition of the ON does not.
    {"full_join_on_less_than", QX_THETA_OJ, "", "select all tl.v, tr.w from tl outer join tr on tl.v < tr.w",
     "SELECT tl.v, tr.w FROM tl FULL OUTER JOIN tr ON tl.v < tr.w", false, 0},
    {"full_join_on_not_equal_with_an_empty_side", QX_THETA_OJ, "",
     "select all tl.a, te.b from tl outer join te on tl.a <> te.b",
     "SELECT tl.a, te.b FROM tl FULL OUTER JOIN te ON tl.a <> te.b", false, 0},
    {"full_join_with_an_empty_left_side", QX_THETA_OJ, "",
     "select all te.w, tr.w from te outer join tr on te.w >= tr.w",
     "SELECT te.w, tr.w FROM te FULL OUTER JOIN tr ON te.w >= tr.w", false, 0},
    {"full_join_on_an_equality_and_a_theta", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k, tr.w from tl outer join tr on tl.k = tr.k and tl.v < tr.w",
     "SELECT tl.k, tl.v, tr.k, tr.w FROM tl FULL OUTER JOIN tr ON tl.k = tr.k AND tl.v < tr.w", false, 0},
    {"full_join_on_an_equality_and_filters_of_each_side", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k, tr.w from tl outer join tr on tl.k = tr.k and tl.v > 2 and tr.b is not null",
     "SELECT tl.k, tl.v, tr.k, tr.w FROM tl FULL OUTER JOIN tr ON tl.k = tr.k AND tl.v > 2 AND tr.b IS NOT NULL",
     false, 0},
    {"full_join_on_a_theta_under_a_where_on_one_side", QX_THETA_OJ, "",
     "select all tl.v, tr.k, tr.w from tl outer join tr on tl.v <= tr.w where tr.k > 1",
     "SELECT tl.v, tr.k, tr.w FROM tl FULL OUTER JOIN tr ON tl.v <= tr.w WHERE tr.k > 1", false, 0},
    // Outer joins whose ON compares the two tables in no comparison of a column of one
    // with one of the other: each kept row with every row the ON passes, or once
    // NULL-extended; between tables without a NOT NULL column of one type, refused.
    {"left_join_on_a_filter_of_the_extended_side", QX_FILTER_OJ, "",
     "select all fl.v, fr.w from fl left outer join fr on fr.w > 3", nullptr, false, 0},
    {"left_join_on_a_filter_of_the_preserved_side", QX_FILTER_OJ, "",
     "select all fl.id, fl.v, fr.id from fl left outer join fr on fl.v > 3", nullptr, false, 0},
    {"left_join_on_a_sum_of_both_sides", QX_FILTER_OJ, "",
     "select all fl.v, fr.w from fl left outer join fr on fl.v + fr.w > 7", nullptr, false, 0},
    {"left_join_on_an_or_of_a_theta_and_a_filter", QX_FILTER_OJ, "",
     "select all fl.id, fr.id from fl left outer join fr on fl.v < fr.w or fr.b = 'a'", nullptr, false, 0},
    {"left_join_on_a_filter_under_where_is_null", QX_FILTER_OJ, "",
     "select all fl.id, fr.id, fr.w from fl left outer join fr on fr.w > 1 where fr.id is null", nullptr, false, 0},
    {"left_join_on_a_filter_with_an_empty_extended_side", QX_FILTER_OJ, "",
     "select all fl.v, fe.w from fl left outer join fe on fe.w > 3", nullptr, false, 0},
    {"left_join_on_a_filter_with_an_empty_preserved_side", QX_FILTER_OJ, "",
     "select all fe.w, fr.w from fe left outer join fr on fr.w > 3", nullptr, false, 0},
    {"right_join_on_a_filter_of_the_extended_side", QX_FILTER_OJ, "",
     "select all fl.v, fr.w from fl right outer join fr on fl.v > 3",
     "SELECT fl.v, fr.w FROM fr LEFT JOIN fl ON fl.v > 3", false, 0},
    {"right_join_on_a_difference_of_both_sides", QX_FILTER_OJ, "",
     "select all fl.id, fr.id from fl right outer join fr on fr.w - fl.v < 2",
     "SELECT fl.id, fr.id FROM fr LEFT JOIN fl ON fr.w - fl.v < 2", false, 0},
    {"full_join_on_filters_of_each_side", QX_FILTER_OJ, "",
     "select all fl.v, fr.w from fl outer join fr on fl.v > 3 and fr.b is not null",
     "SELECT fl.v, fr.w FROM fl FULL OUTER JOIN fr ON fl.v > 3 AND fr.b IS NOT NULL", false, 0},
    {"full_join_on_a_difference_of_both_sides", QX_FILTER_OJ, "",
     "select all fl.v, fr.w from fl outer join fr on fl.v - fr.w < 0",
     "SELECT fl.v, fr.w FROM fl FULL OUTER JOIN fr ON fl.v - fr.w < 0", false, 0},
    // a filter-only ON after another outer join, chained and nested: the mark of the
    // kept side holds within its own join even where that side is NULL-extended above
    {"cartesian_of_four_keyed_with_one_equality", "create table pk4 (id integer not null, i integer, v varchar(10));" "insert into pk4 values (1, 1, 'b1');insert into pk4 values (2, 2, 'c2');insert into pk4 values (3, 3, 'd0');insert into pk4 values (4, 4, 'e1');insert into pk4 values (5, 0, 'a2');insert into pk4 values (6, 1, 'b0');insert into pk4 values (7, 2, 'c1');insert into pk4 values (8, 3, 'd2');insert into pk4 values (9, 4, 'e0');insert into pk4 values (10, 0, 'a1');insert into pk4 values (11, 1, 'b2');insert into pk4 values (12, 2, 'c0');insert into pk4 values (13, 3, 'd1');insert into pk4 values (14, 4, 'e2');insert into pk4 values (15, 0, 'a0');insert into pk4 values (16, 1, 'b1');insert into pk4 values (17, 2, 'c2');insert into pk4 values (18, 3, 'd0');insert into pk4 values (19, 4, 'e1');insert into pk4 values (20, 0, 'a2');insert into pk4 values (21, 1, 'b0');insert into pk4 values (22, 2, 'c1');insert into pk4 values (23, 3, 'd2');insert into pk4 values (24, 4, 'e0');insert into pk4 values (25, 0, 'a1');insert into pk4 values (26, 1, 'b2');insert into pk4 values (27, 2, 'c0');insert into pk4 values (28, 3, 'd1');insert into pk4 values (29, 4, 'e2');insert into pk4 values (30, 0, 'a0');",
     "create primary key pk4_pk on pk4.id; create index pk4_x1 on table pk4 (id); create index pk4_x2 on table pk4 (i);",
     "select distinct a.id, d.v from pk4 a, pk4 b, pk4 c, pk4 d where c.id = d.id", nullptr, false, 0},
    {"cartesian_of_four_with_one_equality", QX_FILTER_OJ, "",
     "select distinct a.id, c.b from fl a, fr b, fr c, fr d where c.id = d.id", nullptr, false, 0},
    {"cartesian_of_four_self_with_one_equality", QX_FILTER_OJ, "",
     "select distinct a.id, c.a from fl a, fl b, fl c, fl d where c.id = d.id", nullptr, false, 0},
    {"chained_left_join_on_a_filter_after_a_left_join", QX_FILTER_OJ, "",
     "select all x.id, y.id, z.id from fl x left outer join fr y on x.id = y.id left outer join fl z on z.v > 4",
     nullptr, false, 0},
    // after a full join its kept tables' NOT NULL columns may be NULL: the mark holds
    // there by its IS NULL tests
    {"chained_left_join_on_a_filter_after_a_full_join", QX_FILTER_OJ, "",
     "select all x.v, z.id from fl x outer join fr y on x.v = y.w left outer join fl z on z.v > 4",
     "SELECT x.v, z.id FROM fl x FULL OUTER JOIN fr y ON x.v = y.w LEFT JOIN fl z ON z.v > 4", false, 0},
    {"left_join_on_a_filter_of_a_nested_right_join", QX_FILTER_OJ, "",
     "select all x.id, y.id, z.id from fl x left outer join fr y right outer join fl z on y.id = z.id on x.v > 2",
     "SELECT x.id, y.id, z.id FROM fl x LEFT JOIN (fr y RIGHT JOIN fl z ON y.id = z.id) ON x.v > 2", false, 0},
    {"left_join_on_a_filter_before_a_left_join", QX_FILTER_OJ, "",
     "select all x.id, y.id, z.id from fl x left outer join fr y on y.w > 1 left outer join fl z on x.v = z.v",
     nullptr, false, 0},
    {"nested_left_join_on_a_filter_of_its_kept_side", QX_FILTER_OJ, "",
     "select all x.id, y.id, z.id from fl x left outer join fr y left outer join fl z on y.w = 6 on x.v = y.w",
     "SELECT x.id, y.id, z.id FROM fl x LEFT JOIN (fr y LEFT JOIN fl z ON y.w = 6) ON x.v = y.w", false,
     0},  // its ON filters a table both joins read: tied to its own join
    {"nested_left_join_on_a_filter_of_its_extended_side", QX_FILTER_OJ, "",
     "select all x.id, y.id, z.id from fl x left outer join fr y left outer join fl z on z.a = 'c' on x.v + 1 = "
     "y.w",
     "SELECT x.id, y.id, z.id FROM fl x LEFT JOIN (fr y LEFT JOIN fl z ON z.a = 'c') ON x.v + 1 = y.w", false, 0},
    {"full_join_on_a_filter_with_an_empty_side", QX_FILTER_OJ, "",
     "select all fe.w, fr.w from fe outer join fr on fr.w > 3",
     "SELECT fe.w, fr.w FROM fe FULL OUTER JOIN fr ON fr.w > 3", false, 0},
    // between tables without NOT NULL columns the mark tests its columns for NULL
    {"left_join_on_a_filter_between_tables_without_not_null_columns", QX_THETA_OJ, "",
     "select all tl.v, tr.w from tl left outer join tr on tr.w > 3", nullptr, false, 0},
    {"right_join_on_a_sum_between_tables_without_not_null_columns", QX_THETA_OJ, "",
     "select all tl.v, tr.w from tl right outer join tr on tl.v + tr.w > 6",
     "SELECT tl.v, tr.w FROM tr LEFT JOIN tl ON tl.v + tr.w > 6", false, 0},
    {"full_join_on_filters_between_tables_without_not_null_columns", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k, tr.w from tl outer join tr on tl.v > 2 and tr.b is not null",
     "SELECT tl.k, tl.v, tr.k, tr.w FROM tl FULL OUTER JOIN tr ON tl.v > 2 AND tr.b IS NOT NULL", false, 0},
    {"left_join_on_a_filter_of_an_empty_side_without_not_null_columns", QX_THETA_OJ, "",
     "select all tl.k, te.w from tl left outer join te on te.w > 3 or te.b = 'a'", nullptr, false, 0},
    {"left_join_on_an_or_of_filters_of_both_sides_without_not_null_columns", QX_THETA_OJ, "",
     "select all tl.k, tl.a, tr.k, tr.b from tl left outer join tr on tl.a = 'b' or tr.w is null", nullptr, false, 0},
    // a filter-only ON after another outer join: chained, after a RIGHT join, with
    // NULLs in the marked columns and an empty side
    {"chained_left_join_on_a_filter_after_a_theta_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.k, te.k from tl left outer join tr on tl.v < tr.w left outer join te on te.w > 1",
     nullptr, false, 0},
    {"chained_left_join_on_a_filter_after_a_left_join_without_not_null_columns", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl left outer join tr on tl.k = tr.k left outer join tr x on x.w > 3",
     nullptr, false, 0},
    {"chained_left_join_on_a_sum_after_a_right_join", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k, x.w from tl right outer join tr on tl.k = tr.k left outer join tr x"
     " on tl.v + x.w > 6",
     "SELECT tl.k, tr.k, x.k, x.w FROM tl RIGHT JOIN tr ON tl.k = tr.k LEFT JOIN tr x ON tl.v + x.w > 6", false,
     0},
    {"chained_left_join_on_a_filter_after_a_full_join_without_not_null_columns", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl outer join tr on tl.k = tr.k left outer join tr x on x.b = 'a'",
     "SELECT tl.k, tr.k, x.k FROM tl FULL OUTER JOIN tr ON tl.k = tr.k LEFT JOIN tr x ON x.b = 'a'", false, 0},
    {"nested_left_join_on_a_filter_of_its_extended_side_without_not_null_columns", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl left outer join tr left outer join tr x on x.w > 3 on tl.k = tr.k",
     "SELECT tl.k, tr.k, x.k FROM tl LEFT JOIN (tr LEFT JOIN tr x ON x.w > 3) ON tl.k = tr.k", false, 0},
    {"left_join_on_a_filter_of_its_kept_side_after_a_nested_left_join", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k, x.k from tl left outer join tr left outer join tr x on tr.k = x.k on tl.v > 2",
     "SELECT tl.k, tl.v, tr.k, x.k FROM tl LEFT JOIN (tr LEFT JOIN tr x ON tr.k = x.k) ON tl.v > 2", false, 0},
    {"left_join_on_a_filter_of_a_nested_full_join", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl left outer join tr outer join tr x on tr.w = x.w on tl.v > 2",
     "SELECT tl.k, tr.k, x.k FROM tl LEFT JOIN (tr FULL OUTER JOIN tr x ON tr.w = x.w) ON tl.v > 2", false, 0},
    {"chained_left_join_on_a_filter_after_a_left_join_to_an_empty_table", QX_THETA_OJ, "",
     "select all tl.k, te.k, tr.k from tl left outer join te on tl.k = te.k left outer join tr on tr.w < 5",
     nullptr, false, 0},
    // A derived table or a parenthesised view as a side of an outer join: taken whole,
    // NULL-extended like a table; its ON filters stay with the join. (A DISTINCT view
    // makes the statement's rows distinct.)
    {"left_join_to_a_derived_table_on_an_equality", QX_THETA_OJ, "",
     "select all tl.v, x.w from tl left outer join (select w from tr where w > 1) x on tl.v = x.w", nullptr, false, 0},
    {"left_join_to_a_derived_table_on_a_theta", QX_THETA_OJ, "",
     "select all tl.v, x.w from tl left outer join (select w from tr where w > 1) x on tl.v < x.w", nullptr, false, 0},
    {"left_join_of_a_derived_table_with_a_filter_of_it", QX_THETA_OJ, "",
     "select all x.v, tr.w from (select v from tl) x left outer join tr on x.v = tr.w and x.v > 2", nullptr, false, 0},
    {"left_join_to_a_derived_table_with_a_filter_of_it", QX_THETA_OJ, "",
     "select all tl.v, x.w from tl left outer join (select w from tr) x on tl.v = x.w and x.w = 2", nullptr, false, 0},
    {"left_join_to_a_derived_table_under_where_is_null", QX_THETA_OJ, "",
     "select all tl.v, x.w from tl left outer join (select w from tr) x on tl.v = x.w where x.w is null", nullptr, false, 0},
    {"right_join_to_a_derived_table_with_a_filter_of_it", QX_THETA_OJ, "",
     "select all x.w, tl.v from (select w, b from tr) x right outer join tl on x.w = tl.v and x.b = 'c'",
     "SELECT x.w, tl.v FROM tl LEFT JOIN (SELECT w, b FROM tr) x ON x.w = tl.v AND x.b = 'c'", false, 0},
    {"right_join_to_a_derived_outer_join_with_a_filter_of_it", QX_THETA_OJ, "",
     "select all x.w, tl.a from (select all b.w as w, b.b as b from tr a right outer join tr b on a.k = b.k and a.w <= 2) x"
     " right outer join tl on x.b = tl.a and x.w = 4",
     "SELECT x.w, tl.a FROM tl LEFT JOIN (SELECT b.w AS w, b.b AS b FROM tr a RIGHT OUTER JOIN tr b ON a.k = b.k AND a.w <= 2) x"
     " ON x.b = tl.a AND x.w = 4", false, 0},
    {"right_join_of_a_derived_table", QX_THETA_OJ, "",
     "select all x.v, tr.w from (select v from tl) x right outer join tr on x.v = tr.w",
     "SELECT x.v, tr.w FROM tr LEFT JOIN (SELECT v FROM tl) x ON x.v = tr.w", false, 0},
    {"full_join_of_a_derived_table", QX_THETA_OJ, "",
     "select all x.v, tr.w from (select v from tl) x outer join tr on x.v = tr.w",
     "SELECT x.v, tr.w FROM (SELECT v FROM tl) x FULL OUTER JOIN tr ON x.v = tr.w", false, 0},
    {"left_join_to_a_distinct_derived_table_on_a_theta", QX_THETA_OJ, "",
     "select all tl.v, x.w from tl left outer join (select distinct w from tr) x on tl.v < x.w", nullptr, false, 0},
    {"left_join_to_an_empty_derived_table", QX_THETA_OJ, "",
     "select all tl.v, x.w from tl left outer join (select w from te) x on tl.v = x.w", nullptr, false, 0},
    {"left_join_of_an_empty_derived_table", QX_THETA_OJ, "",
     "select all x.w, tr.w from (select w from te) x left outer join tr on x.w = tr.w", nullptr, false, 0},
    {"left_join_to_a_parenthesised_view", QX_DISTINCT_T QX_DISTINCT_VIEW, "",
     "select all d.k, w.b from d left outer join (dv) w on d.k = w.b",
     "SELECT DISTINCT d.k, w.b FROM d LEFT JOIN dv w ON d.k = w.b", false, 0},
    {"right_join_to_a_parenthesised_view_with_a_filter_of_it", QX_DISTINCT_T QX_DISTINCT_VIEW, "",
     "select all w.b, d.k from (dv) w right outer join d on w.k > d.k and w.b = 1",
     "SELECT DISTINCT w.b, d.k FROM d LEFT JOIN dv w ON w.k > d.k AND w.b = 1", false, 0},
    // Beside another outer join of the same FROM item a join without an equality is
    // answered where each ON condition reads the tables of its own join only; a filter
    // of a table two joins share, or an ON over three tables, is refused.
    {"theta_left_join_beside_another_outer_join", QX_THETA_OJ, "",
     "select all tl.v, tr.w, te.w from tl left join tr on tl.v < tr.w left join te on tl.k = te.k", nullptr,
     false, 0},
    {"theta_left_join_with_a_filter_beside_another_outer_join", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.w from tl left join tr on tl.v < tr.w and tr.k > 1 left join tr x on tl.k = x.k",
     nullptr, false, 0},
    {"two_theta_left_joins_of_one_table", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on tl.v <> x.w", nullptr,
     false, 0},
    {"three_left_joins_two_of_them_theta", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w, y.w from tl left join tr on tl.v < tr.w left join tr x on tl.v > x.w"
     " left join tr y on tl.k = y.k",
     nullptr, false, 0},
    {"theta_right_join_then_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.w from tl right join tr on tl.v < tr.w left join tr x on tr.k = x.k", nullptr,
     false, 0},
    {"theta_full_join_then_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.w from tl outer join tr on tl.v < tr.w left join tr x on tl.k = x.k",
     "SELECT tl.k, tl.v, tr.w, x.w FROM tl FULL OUTER JOIN tr ON tl.v < tr.w LEFT JOIN tr x ON tl.k = x.k", false,
     0},
    {"theta_left_join_inside_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr left join tr x on tr.w < x.w on tl.k = tr.k",
     "SELECT tl.k, tr.w, x.w FROM tl LEFT JOIN (tr LEFT JOIN tr x ON tr.w < x.w) ON tl.k = tr.k", false, 0},
    {"left_join_inside_a_theta_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr left join tr x on tr.k = x.k on tl.v < tr.w",
     "SELECT tl.k, tr.w, x.w FROM tl LEFT JOIN (tr LEFT JOIN tr x ON tr.k = x.k) ON tl.v < tr.w", false, 0},
    {"theta_left_joins_beside_an_empty_one_and_a_null_test", QX_THETA_OJ, "",
     "select all tl.k, tr.w, te.w from tl left join te on tl.v < te.w left join tr on tl.v >= tr.w where tr.k is null",
     nullptr, false, 0},
    {"theta_left_join_beside_another_outer_join_and_in", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on tl.k = x.k and x.w > tl.v"
     " where tl.k in (select c.k from tr c)",
     nullptr, false, 0},
    {"theta_left_join_with_a_kept_side_filter_beside_another_outer_join", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, te.w from tl left join tr on tl.v < tr.w and tl.k > 1 left join te on tl.k = te.k",
     nullptr, false, 0},
    {"theta_on_over_three_tables", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on tr.k = x.k and tl.v >= x.w",
     nullptr, false, 0},
    // A LEFT join whose ON compares a table joined before it with the new one by no
    // equality: a nested loop over the rows of the joins before it, each kept once, its
    // NULL-extended ones too (a filter of the new table alone may still pair them)
    {"chained_theta_left_joins", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on x.w > tr.w", nullptr,
     false, 0},
    {"chained_left_joins_on_unequal_columns", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.k, x.w from tl left join tr on tl.v <> tr.w left join tr x on tr.w <> x.w", nullptr,
     false, 0},
    {"chained_theta_left_join_after_an_empty_table", QX_THETA_OJ, "",
     "select all tl.k, te.w, tr.w from tl left join te on tl.v < te.w left join tr on te.w <= tr.w", nullptr, false,
     0},
    {"chained_theta_left_join_to_an_empty_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, te.w from tl left join tr on tl.v < tr.w left join te on tr.w >= te.w", nullptr, false,
     0},
    {"chained_theta_left_joins_of_an_empty_table", QX_THETA_OJ, "",
     "select all te.k, tr.w, x.w from te left join tr on te.w < tr.w left join tr x on tr.w < x.w", nullptr, false,
     0},
    {"chained_theta_left_join_after_a_theta_right_join", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.w from tl right join tr on tl.v < tr.w left join tr x on tr.w > x.w", nullptr, false,
     0},
    {"chained_theta_left_join_after_a_theta_full_join", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.w from tl outer join tr on tl.v >= tr.w left join tr x on tr.w < x.w",
     "SELECT tl.v, tr.w, x.w FROM tl FULL OUTER JOIN tr ON tl.v >= tr.w LEFT JOIN tr x ON tr.w < x.w", false, 0},
    {"chained_theta_left_join_with_filters_of_both_its_tables", QX_THETA_OJ, "",
     "select all tl.k, tr.k, tr.w, x.w from tl left join tr on tl.v < tr.w"
     " left join tr x on tr.w < x.w and tr.k = 1 and x.b is not null",
     nullptr, false, 0},
    {"chained_left_join_on_a_filter_of_the_table_before_it", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl left join tr on tl.v < tr.w left join tr x on tr.k > 1", nullptr, false, 0},
    {"chained_left_join_on_a_sum_of_both_its_tables", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on tr.w + x.w > 7", nullptr,
     false, 0},
    {"chained_theta_left_joins_under_where", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on x.w > tr.w where x.w is null",
     nullptr, false, 0},
    {"chained_theta_left_joins_under_a_where_that_rejects_the_last_nulls", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on x.w > tr.w where x.w > 3",
     nullptr, false, 0},
    {"chained_theta_left_joins_under_a_where_that_rejects_the_middle_nulls", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on x.w > tr.w where tr.k = 1",
     nullptr, false, 0},
    {"three_chained_theta_left_joins", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.w, y.w from tl left join tr on tl.v < tr.w left join tr x on tr.w < x.w"
     " left join tr y on x.w > y.w",
     nullptr, false, 0},
    // A RIGHT or full join whose ON names a table numbered below an earlier LEFT join's
    // tables is the join with the last table before it, built after that join: the
    // rows it keeps alone meet no row of the filter-only ON
    {"right_join_on_the_second_table_after_a_left_join_on_a_filter", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k, y.k from tl left join tr on tl.k = tr.k left join tr x on x.w > 1"
     " right join tr y on tr.k = y.k",
     nullptr, false, 0},
    {"full_join_on_the_second_table_after_a_left_join_on_a_filter", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k, y.k from tl left join tr on tl.k = tr.k left join tr x on x.w > 1"
     " outer join tr y on tr.k = y.k",
     "SELECT tl.k, tr.k, x.k, y.k FROM tl LEFT JOIN tr ON tl.k = tr.k LEFT JOIN tr x ON x.w > 1"
     " FULL OUTER JOIN tr y ON tr.k = y.k",
     false, 0},
    {"right_join_on_the_second_table_after_a_theta_left_join_of_the_first", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k, y.k from tl left join tr on tl.k = tr.k left join tr x on tl.v < x.w"
     " right join tr y on tr.k = y.k",
     nullptr, false, 0},
    {"full_join_on_the_second_table_filtering_the_third", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k, y.k from tl left join tr on tl.k = tr.k left join tr x on tl.v < x.w"
     " outer join tr y on tr.k = y.k and x.b is null",
     "SELECT tl.k, tr.k, x.k, y.k FROM tl LEFT JOIN tr ON tl.k = tr.k LEFT JOIN tr x ON tl.v < x.w"
     " FULL OUTER JOIN tr y ON tr.k = y.k AND x.b IS NULL",
     false, 0},
    {"right_join_on_the_second_table_after_left_joins_under_where", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.w, y.w from tl left join tr on tl.k = tr.k left join tr x on tl.k = x.k"
     " right join tr y on tr.w < y.w where tl.v is null or x.w > 2",
     nullptr, false, 0},
    {"right_join_after_right_joins_on_the_second_table_without_a_key", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.w, y.w from tl right join tr on tl.v < tr.w right join tr x on tl.k = x.k"
     " right join tr y on tr.k > y.k",
     nullptr, false, 0},
    // A RIGHT or full join whose ON reads a third table without an equality to the new
    // one: the whole part before it is one operand
    {"right_join_reading_a_third_table_without_an_equality", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k, y.k from tl right join tr on tr.w < tl.v"
     " right join tr y on tr.k <> y.k and tl.v between 0 and 6",
     nullptr, false, 0},
    {"full_join_reading_a_third_table_without_an_equality", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k, y.k from tl right join tr on tr.w < tl.v"
     " outer join tr y on tr.k <> y.k and tl.v between 0 and 6",
     "SELECT tl.k, tl.v, tr.k, y.k FROM tl RIGHT JOIN tr ON tr.w < tl.v"
     " FULL OUTER JOIN tr y ON tr.k <> y.k AND tl.v BETWEEN 0 AND 6",
     false, 0},
    {"right_join_comparing_two_earlier_tables_with_the_new_one", QX_THETA_OJ, "",
     "select all tl.k, tr.k, y.k, y.w from tl left join tr on tl.k = tr.k"
     " right join tr y on tl.v < y.w and tr.w > y.w",
     nullptr, false, 0},
    {"full_join_comparing_two_earlier_tables_with_the_new_one_counted", QX_THETA_OJ, "",
     "select count(*), sum(tl.k), sum(tr.k), sum(y.k) from tl left join tr on tl.k = tr.k"
     " outer join tr y on tl.v < y.w and tr.w > y.w",
     "SELECT count(*), sum(tl.k), sum(tr.k), sum(y.k) FROM tl LEFT JOIN tr ON tl.k = tr.k"
     " FULL OUTER JOIN tr y ON tl.v < y.w AND tr.w > y.w",
     false, 0},
    {"right_join_on_the_first_table_after_a_left_join_on_a_filter", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k, y.k from tl left join tr on tl.k = tr.k left join tr x on x.w > 1"
     " right join tr y on tl.k = y.k",
     nullptr, false, 0},
    // Shapes whose ON conditions the optimiser would give to the wrong join: refused,
    // but a filter of a table both joins have as a side, which is tied to its own join.
    {"nested_outer_join_without_an_equality", QX_NESTED_X, "",
     "select all a.id, b.id, c.id from x a left outer join x b left outer join x c on b.v = 'b' on a.id = b.i",
     "SELECT a.id, b.id, c.id FROM x a LEFT JOIN (x b LEFT JOIN x c ON b.v = 'b') ON a.id = b.i", false, 0},
    {"inner_join_on_the_null_extended_side", QX_NESTED_X, "",
     "select all a.id, b.id, c.id from x a left outer join x b join x c on b.id = c.i on a.id = b.i", nullptr,
     false, -12455},
    {"right_join_right_of_a_chained_left_join", QX_NESTED_X, "",
     "select all a.id, b.id, c.id, d.id from x a left outer join x b on a.id = b.i"
     " left outer join x c right outer join x d on c.id = d.i on a.id = c.i",
     nullptr, false, -12455},
    // ON conditions folded to constants stay with their join.
    {"on_condition_of_a_right_join_folded_to_false", QX_NESTED_X, "",
     "select all a.id, b.id from x a right outer join x b on a.id = b.i and b.i - b.i = 1 and b.i is not null",
     "SELECT a.id, b.id FROM x a RIGHT OUTER JOIN x b ON a.id = b.i AND 0 = 1", false, 0},
    // NOT IN (NULL) is never true: every row of a comes NULL-extended
    {"not_in_null_in_on_of_a_left_join", QX_NESTED_X, "",
     "select all a.id, b.id from x a left outer join x b on a.id = b.i and a.v not in (NULL)",
     "SELECT a.id, b.id FROM x a LEFT OUTER JOIN x b ON a.id = b.i AND a.v NOT IN (NULL)", false, 0},
    {"group_by_with_a_grouping_column_not_selected",
     "create table x (id integer, v varchar(4), f float); insert into x values (1, 'a', 1.5);"
     "insert into x values (2, 'a', 1.5); insert into x values (3, 'b', 1.5); insert into x values (4, 'b', 2.5);",
     "", "select f from x group by v, f", nullptr, false, 0},
    {"grouped_join_on_computed_columns_of_an_index_read_table",
     "create table x (id integer not null, d decimal(7,2), v varchar(12), c char(8)); insert into x values (1, 2, 'ab', 'ab');"
     "insert into x values (2, 1, 'b', 'b'); insert into x values (3, 1.5, 'ab', 'ab');",
     "create primary key x_pk on x.id; create index x_id on table x (id); create index x_c on table x (c);",
     "select c.id, count(*) from x a, x b, x c where a.id = b.d and a.v = c.c and b.id = 1 group by c.id", nullptr,
     false, 0},
    {"distinct_over_two_equalities_of_one_column",
     "create table e (id integer, i integer, s smallint); insert into e values (1, 1, 1); insert into e values (2, 2, 1);",
     "", "select distinct a.i from e a, e b where a.i = b.s and a.i = b.i", nullptr, false, 0},

    // LEFT and RIGHT JOIN without OUTER; a plain JOIN is an inner join.
    {"left_join_without_outer", QX_JOIN_J, "", "select all j1.k, j2.id from j1 left join j2 on j1.k = j2.id", nullptr,
     false, 0},
    {"right_join_without_outer", QX_JOIN_J, "",
     "select all j1.k, j2.id from j1 right join j2 on j1.k = j2.id and j1.k > 0", nullptr, false, 0},
    {"plain_join_is_inner", QX_JOIN_J, "", "select all j1.k, j2.id from j1 join j2 on j1.k = j2.id", nullptr, false,
     0},

    // Conditions over constants as select items without FROM.
    {"conditions_over_constants_without_from", QX_P_AND_Q, "",
     "select 1 in (2), 4 in (3, 4), 5 between 1 and 9, 5 not between 6 and 9, 'ab' like 'a%', null is null",
     "SELECT " QX_TRUTH("1 IN (2)") ", " QX_TRUTH("4 IN (3, 4)") ", " QX_TRUTH("5 BETWEEN 1 AND 9") ", "
     QX_TRUTH("5 NOT BETWEEN 6 AND 9") ", " QX_TRUTH("'ab' LIKE 'a%'") ", " QX_TRUTH("NULL IS NULL"),
     false, 0},
    {"unknown_conditions_over_constants_without_from", QX_P_AND_Q, "",
     "select null in (1), 5 between null and 9, 5 between null and 4, not (5 between null and 4)",
     "SELECT " QX_TRUTH("NULL IN (1)") ", " QX_TRUTH("5 BETWEEN NULL AND 9") ", " QX_TRUTH("5 BETWEEN NULL AND 4")
     ", " QX_TRUTH("NOT (5 BETWEEN NULL AND 4)"),
     false, 0},

    // IN lists with NULL elements: IN is unknown where no element matches, NOT IN never
    // true; in WHERE, in ON and as values.
    {"not_in_a_list_with_null_is_never_true", QX_P_AND_Q, "", "select all y from p where y not in (2, NULL)", nullptr,
     false, 0},
    {"in_a_list_with_null_under_not", QX_P_AND_Q, "",
     "select all y from p where not (y in (NULL, 2)) or not (y not in (5, NULL))", nullptr, false, 0},
    {"in_lists_with_null_as_values", QX_P_AND_Q, "",
     "select 16 not in (10, NULL), 10 in (10, NULL), 11 in (NULL, 10), not (10 not in (NULL, 10))",
     "SELECT " QX_TRUTH("16 NOT IN (10, NULL)") ", " QX_TRUTH("10 IN (10, NULL)") ", " QX_TRUTH("11 IN (NULL, 10)")
     ", " QX_TRUTH("NOT (10 NOT IN (NULL, 10))"),
     false, 0},
    {"not_in_a_list_with_null_inside_on", QX_JOIN_J, "",
     "select all j1.k, j2.id from j1 left outer join j2 on j1.k = j2.id and j2.c not in (1, NULL)", nullptr, false, 0},
    {"in_a_list_with_null_under_not_inside_on", QX_JOIN_J, "",
     "select all j1.k, j2.id from j1 left outer join j2 on j1.k = j2.id and not (j2.id in (5, NULL))", nullptr, false,
     0},
    {"in_lists_with_null_under_or_inside_on", QX_JOIN_J, "",
     "select all j1.k, j2.id from j1 left outer join j2 on j1.k = j2.id and (j2.c in (NULL, 0) or j2.id not in (1, NULL))",
     nullptr, false, 0},
    // a NOT over more than the list that its MAYBE leaves never TRUE: that ON never
    // holds, every kept row comes NULL-extended once (LEFT, RIGHT; NULLs in the
    // compared columns; an empty side); under an OR it drops out
    {"in_list_with_null_under_not_of_an_or_inside_on", QX_JOIN_J, "",
     "select all j1.k, j2.id from j1 left outer join j2 on j1.k = j2.id and not (j2.c = 1 or j2.id in (5, NULL))",
     nullptr, false, 0},
    {"never_true_not_in_on_of_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w from tl left outer join tr on tl.k = tr.k and not (tr.w = 2 or tr.b in (NULL, 'a'))",
     nullptr, false, 0},
    {"never_true_not_in_on_of_a_right_join", QX_THETA_OJ, "",
     "select all tl.a, tr.k, tr.w from tl right outer join tr on tl.k = tr.k and not (tl.v in (NULL, 1) or tl.v > 4)",
     nullptr, false, 0},
    {"never_true_not_in_on_holding_the_equality", QX_THETA_OJ, "",
     "select all tl.k, tr.w from tl left outer join tr on not (tl.k = tr.k or tr.w in (NULL, 2))", nullptr, false, 0},
    {"never_true_not_in_on_with_an_empty_side", QX_THETA_OJ, "",
     "select all tl.k, te.w from tl left outer join te on tl.k = te.k and not (te.w = 1 or te.w in (NULL, 2))", nullptr,
     false, 0},
    {"never_true_not_in_on_of_a_right_join_from_an_empty_side", QX_THETA_OJ, "",
     "select all te.k, tl.v from te right outer join tl on te.k = tl.k and not (te.b = 'a' or tl.v in (NULL, 3))",
     nullptr, false, 0},
    // in a full join the FALSE it leaves keeps the rows of both sides, NULL-extended
    {"never_true_not_in_on_of_a_full_join", QX_THETA_OJ, "",
     "select all tl.k, tl.a, tr.k, tr.b from tl outer join tr on tl.k = tr.k and not (tr.w is null or tl.a in ('z', NULL))",
     "SELECT tl.k, tl.a, tr.k, tr.b FROM tl FULL OUTER JOIN tr ON tl.k = tr.k AND NOT (tr.w IS NULL OR tl.a IN ('z', NULL))",
     false, 0},
    {"never_true_not_in_on_under_an_or", QX_THETA_OJ, "",
     "select all tl.k, tr.w from tl left outer join tr on tl.k = tr.k and (tr.w = 6 or not (tr.b = 'c' or tr.w in (NULL, 2)))",
     nullptr, false, 0},
    // under a NOT that may still be TRUE its MAYBE would be read as FALSE for the whole
    // query: refused
    {"in_list_with_null_under_not_of_an_and_inside_on", QX_JOIN_J, "",
     "select all j1.k, j2.id from j1 left outer join j2 on j1.k = j2.id and not (j2.c = 1 and j2.id in (5, NULL))",
     nullptr, false, -12455},

    // A plain test common to the branches of an OR in ON is the join's, not the WHERE's.
    {"plain_factor_of_an_or_in_on", QX_NESTED_X, "",
     "select all a.id, b.id from x a left outer join x b on a.id = b.i"
     " and ((b.id < 3 and b.v is not null) or (b.id > 3 and b.v is not null))",
     nullptr, false, 0},
    // DISTINCT of the kept side alone reads one row of the other: an ON folded to FALSE
    // beside an unnested EXISTS keeps every row of the kept side.
    {"outer_join_to_a_single_row_with_an_on_folded_to_false", QX_NESTED_X, "",
     "select distinct a.v from x a left outer join x b on a.id = b.i and a.id - a.id < -3"
     " where exists (select c.id from x c)",
     nullptr, false, 0},
    // x IN (S1) over S1's grouped values beside y IN (S2) over a key of S2's table.
    {"in_subquery_of_a_key_after_one_of_grouped_values",
     "create table t (i integer, c char(4)); create table s (id integer not null, i integer);"
     "insert into t values (1, 'a'); insert into t values (2, 'b'); insert into t values (2, 'c');"
     "insert into t values (3, 'd'); insert into s values (1, 2); insert into s values (2, 2);"
     "insert into s values (3, 3);",
     "create primary key s_pk on s.id; create index s_id on table s (id);",
     "select all t.c from t where t.i in (select x.i from s x) and t.i in (select y.id from s y)", nullptr, false, 0},

    // A derived table, a parenthesised view or a merged view whose query is DISTINCT
    // gives distinct rows to what reads them: COUNT(*), GROUP BY and joins under ALL.
    {"count_over_a_distinct_derived_table", QX_DISTINCT_T, "",
     "select all count(*) from (select distinct a from t) as x", nullptr, false, 0},
    {"count_over_a_plain_derived_table", QX_DISTINCT_T, "",
     "select all count(*), sum(x.k) from (select k from t) as x", nullptr, false, 0},
    {"groups_over_a_distinct_derived_table", QX_DISTINCT_T, "",
     "select all x.b, count(*), sum(x.a) from (select distinct a, b from t) as x group by x.b", nullptr, false, 0},
    {"groups_over_a_distinct_derived_table_joined", QX_DISTINCT_T, "",
     "select all d.k, count(*) from (select distinct b from t) as x, d where x.b <= d.k group by d.k", nullptr, false, 0},
    {"join_with_a_distinct_derived_table_under_all", QX_DISTINCT_T, "",
     "select all d.k, x.k from (select distinct k from t) as x, d where d.k < x.k",
     "SELECT DISTINCT d.k, x.k FROM (SELECT DISTINCT k FROM t) AS x, d WHERE d.k < x.k", false, 0},
    {"count_over_a_distinct_union", QX_DISTINCT_T, "",
     "select all count(*) from (select a from t union select b from t) as x", nullptr, false, 0},
    {"count_over_a_distinct_repeated_column", QX_DISTINCT_T, "",
     "select all count(*), sum(x.a) from (select distinct a, a from t) as x", nullptr, false, 0},
    {"groups_over_distinct_groups", QX_DISTINCT_T, "",
     "select all x.k, count(*) from (select distinct k, count(*) as n from t group by b, k) as x group by x.k", nullptr, false, 0},
    {"count_over_a_distinct_merged_view", QX_DISTINCT_T QX_DISTINCT_VIEW, "",
     "select all count(*) from dv", nullptr, false, 0},
    {"count_over_a_distinct_parenthesised_view", QX_DISTINCT_T QX_DISTINCT_VIEW, "",
     "select all count(*) from (dv)", "SELECT count(*) FROM dv", false, 0},
    {"groups_over_a_distinct_merged_view", QX_DISTINCT_T QX_DISTINCT_VIEW, "",
     "select all dv.k, count(*) from dv group by dv.k", nullptr, false, 0},
    {"groups_over_a_distinct_merged_view_joined", QX_DISTINCT_T QX_DISTINCT_VIEW, "",
     "select all d.k, count(*) from dv, d where dv.b <= d.k group by d.k", nullptr, false, 0},
    {"correlated_in_over_a_distinct_view", QX_DISTINCT_T QX_DISTINCT_VIEW, "",
     "select all t.id from t where t.k in (select dv.k from dv where dv.b = t.b)", nullptr, false, 0},
    {"correlated_in_over_a_distinct_derived_table", QX_DISTINCT_T, "",
     "select all t.id from t where t.k in (select x.k from (select distinct k, b from t) as x where x.b = t.b)", nullptr, false, 0},
    {"groups_over_a_distinct_parenthesised_view_joined", QX_DISTINCT_T QX_DISTINCT_VIEW, "",
     "select all d.k, count(*) from (dv) as w, d where w.b <= d.k group by d.k", "SELECT d.k, count(*) FROM dv AS w, d WHERE w.b <= d.k GROUP BY d.k", false, 0},

    // A full outer join beside a subquery predicate: the unmatched rows of both sides,
    // each once, then the predicate (semi-joins, the anti-joins' outer joins).
    {"full_outer_join_beside_in", QX_JOIN_J, "",
     "select all a.k, b.id from j1 a outer join j2 b on a.k = b.id where a.k in (select c.id from j2 c)",
     "select all a.k, b.id from j1 a FULL OUTER JOIN j2 b on a.k = b.id where a.k in (select c.id from j2 c)", false, 0},
    {"full_outer_join_beside_in_over_the_other_side", QX_JOIN_J, "",
     "select all a.k, b.id from j1 a outer join j2 b on a.k = b.id where b.id in (select c.k from j1 c)",
     "select all a.k, b.id from j1 a FULL OUTER JOIN j2 b on a.k = b.id where b.id in (select c.k from j1 c)", false, 0},
    {"full_outer_join_beside_correlated_exists", QX_JOIN_J, "",
     "select all a.k, b.id from j1 a outer join j2 b on a.k = b.id where exists (select c.id from j2 c where c.id = a.k)",
     "select all a.k, b.id from j1 a FULL OUTER JOIN j2 b on a.k = b.id where exists (select c.id from j2 c where c.id = a.k)", false, 0},
    {"full_outer_join_beside_exists_and_a_null_test", QX_JOIN_J, "",
     "select all a.k, b.id from j1 a outer join j2 b on a.k = b.id where b.id is null and exists (select c.id from j2 c)",
     "select all a.k, b.id from j1 a FULL OUTER JOIN j2 b on a.k = b.id where b.id is null and exists (select c.id from j2 c)", false, 0},
    {"full_outer_join_beside_correlated_not_exists", QX_JOIN_J, "",
     "select all a.k, b.id from j1 a outer join j2 b on a.k = b.id where not exists (select c.id from j2 c where c.id = a.k)",
     "select all a.k, b.id from j1 a FULL OUTER JOIN j2 b on a.k = b.id where not exists (select c.id from j2 c where c.id = a.k)", false, 0},
    {"full_outer_join_beside_not_in", QX_JOIN_J, "",
     "select all a.k, b.id from j1 a outer join j2 b on a.k = b.id where b.id not in (select c.k from j1 c)",
     "select all a.k, b.id from j1 a FULL OUTER JOIN j2 b on a.k = b.id where b.id not in (select c.k from j1 c)", false, 0},
    {"full_outer_join_and_a_join_beside_in", QX_JOIN_J, "",
     "select all a.k, b.id, c.k from j1 a outer join j2 b on a.k = b.id, j1 c where c.k = b.id + 1 and b.id in (select d.id from j2 d)",
     "select all a.k, b.id, c.k from j1 a FULL OUTER JOIN j2 b on a.k = b.id, j1 c where c.k = b.id + 1 and b.id in (select d.id from j2 d)", false, 0},
    // A LEFT or RIGHT join without an equality between its tables beside a subquery
    // predicate: its FROM part joined alone (NULLs in the compared columns, empty sides),
    // then the predicate over either side.
    {"theta_left_join_beside_in_over_the_kept_side", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w from tl left outer join tr on tl.v < tr.w where tl.k in (select c.k from tr c)",
     nullptr, false, 0},
    {"theta_left_join_beside_in_over_the_extended_side", QX_THETA_OJ, "",
     "select all tl.v, tr.k, tr.w from tl left outer join tr on tl.v <> tr.w where tr.k in (select c.k from tl c)",
     nullptr, false, 0},
    {"theta_right_join_beside_correlated_exists", QX_THETA_OJ, "",
     "select all tl.v, tr.k, tr.w from tl right outer join tr on tl.v >= tr.w"
     " where exists (select c.k from tl c where c.k = tr.k)",
     "SELECT tl.v, tr.k, tr.w FROM tr LEFT JOIN tl ON tl.v >= tr.w WHERE EXISTS (SELECT c.k FROM tl c WHERE c.k = tr.k)",
     false, 0},
    {"theta_left_join_beside_correlated_not_exists", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w from tl left outer join tr on tl.v > tr.w"
     " where not exists (select c.k from tr c where c.k = tl.k)",
     nullptr, false, 0},
    {"theta_left_join_beside_not_in_over_the_kept_side", QX_THETA_OJ, "",
     "select all tl.k, tr.w from tl left outer join tr on tl.v <= tr.w where tl.k not in (select c.k from tr c)",
     nullptr, false, 0},
    {"theta_left_join_beside_not_in_of_a_null", QX_THETA_OJ, "",
     "select all tl.k, tr.w from tl left outer join tr on tl.v <= tr.w where tr.w not in (select c.v from tl c)",
     nullptr, false, 0},
    {"theta_left_join_with_an_empty_extended_side_beside_in", QX_THETA_OJ, "",
     "select all tl.v, te.w from tl left outer join te on tl.v < te.w where tl.k in (select c.k from tr c)", nullptr,
     false, 0},
    {"theta_left_join_with_an_empty_kept_side_beside_in", QX_THETA_OJ, "",
     "select all te.w, tr.w from te left outer join tr on te.w <> tr.w where te.k in (select c.k from tl c)", nullptr,
     false, 0},
    {"theta_right_join_with_an_empty_extended_side_beside_exists", QX_THETA_OJ, "",
     "select all te.w, tl.v from te right outer join tl on te.w > tl.v where exists (select c.k from tr c where c.k = tl.k)",
     "SELECT te.w, tl.v FROM tl LEFT JOIN te ON te.w > tl.v WHERE EXISTS (SELECT c.k FROM tr c WHERE c.k = tl.k)",
     false, 0},
    {"theta_left_join_with_a_filter_and_a_where_beside_in", QX_THETA_OJ, "",
     "select all tl.k, tl.a, tr.b from tl left outer join tr on tl.a < tr.b and tr.k > 1"
     " where tl.v is not null and tl.k in (select c.k from tr c where c.w > 1)",
     nullptr, false, 0},
    // A RIGHT or full join after another outer join of its FROM item keeps the rows of
    // the table after it and NULL-extends the whole join before it (NULL keys, an
    // empty side).
    {"right_join_after_a_left_join_on_its_extended_table", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.k, x.w from tl left join tr on tl.k = tr.k right join tr x on tr.w = x.w",
     nullptr, false, 0},
    {"right_join_after_a_left_join_on_its_first_table", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.k from tl left join tr on tl.k = tr.k right join tr x on x.k = tl.k", nullptr,
     false, 0},
    // tl is kept by one join and NULL-extended by the other: its filter is tied to its join
    {"right_join_after_a_left_join_with_a_filter_of_its_first_table", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.k from tl left join tr on tl.k = tr.k and tl.v > 1 right join tr x on x.k = tl.k",
     nullptr, false, 0},
    {"full_join_after_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k, x.w from tl left join tr on tl.k = tr.k and tr.w > 2 outer join tr x on tl.v = x.w",
     "SELECT tl.k, tr.w, x.k, x.w FROM tl LEFT JOIN tr ON tl.k = tr.k AND tr.w > 2 FULL OUTER JOIN tr x ON tl.v = x.w",
     false, 0},
    {"full_join_after_a_full_join_with_a_filter_of_its_own_table", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k, x.b from tl outer join tr on tl.k = tr.k outer join tr x on tr.w = x.w and x.b > 'a'",
     "SELECT tl.k, tr.k, x.k, x.b FROM tl FULL OUTER JOIN tr ON tl.k = tr.k FULL OUTER JOIN tr x ON tr.w = x.w AND x.b > 'a'",
     false, 0},
    {"right_join_after_a_right_join", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl right join tr on tl.k = tr.k right join tl x on x.v = tr.w + 1", nullptr, false,
     0},
    {"right_join_of_an_empty_table_after_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, te.k from tl left join tr on tl.k = tr.k right join te on tr.k = te.k", nullptr, false, 0},
    {"full_join_of_an_empty_table_after_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, te.k from tl left join tr on tl.k = tr.k outer join te on tr.k = te.k",
     "SELECT tl.k, tr.w, te.k FROM tl LEFT JOIN tr ON tl.k = tr.k FULL OUTER JOIN te ON tr.k = te.k", false, 0},
    {"full_join_after_a_left_join_and_a_where_on_its_first_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k from tl left join tr on tl.k = tr.k outer join tr x on tr.k = x.k where tl.v < 9",
     "SELECT tl.k, tr.w, x.k FROM tl LEFT JOIN tr ON tl.k = tr.k FULL OUTER JOIN tr x ON tr.k = x.k WHERE tl.v < 9",
     false, 0},
    {"left_join_after_a_right_join_after_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k, y.w from tl left join tr on tl.k = tr.k right join tr x on tr.w = x.w"
     " left join tr y on x.k = y.k",
     nullptr, false, 0},
    // written inside the right side of the first join
    {"right_join_of_a_nested_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl right join tr left join tr x on tr.w = x.w on tl.k = tr.k",
     "SELECT tl.k, tr.w, x.w FROM tl RIGHT JOIN (tr LEFT JOIN tr x ON tr.w = x.w) ON tl.k = tr.k", false, 0},
    {"left_join_of_a_nested_full_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr outer join tr x on tr.w = x.w on tl.k = tr.k",
     "SELECT tl.k, tr.w, x.w FROM tl LEFT JOIN (tr FULL OUTER JOIN tr x ON tr.w = x.w) ON tl.k = tr.k", false, 0},
    {"full_join_of_a_nested_right_join_of_an_empty_table", QX_THETA_OJ, "",
     "select all tl.k, tr.k, te.k from tl outer join tr right join te on tr.k = te.k on tl.k = tr.k",
     "SELECT tl.k, tr.k, te.k FROM tl FULL OUTER JOIN (tr RIGHT JOIN te ON tr.k = te.k) ON tl.k = tr.k", false, 0},
    // its ON filtering a table joined before it besides its own two (it was refused):
    // x's rows NULL-extended where the filter fails
    {"right_join_after_a_left_join_filtering_an_earlier_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k right join tr x on tr.w = x.w and tl.v > 1",
     nullptr, false, 0},
    {"full_join_after_an_inner_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl join tr on tl.k = tr.k outer join tr x on tr.w = x.w",
     "SELECT tl.k, tr.w, x.w FROM tl JOIN tr ON tl.k = tr.k FULL OUTER JOIN tr x ON tr.w = x.w", false, 0},
    // a full join on an equality of VARCHAR columns and a residual: a nested loop
    {"full_join_on_a_varchar_equality_and_a_residual", QX_THETA_OJ, "",
     "select all tl.a, tr.b, tl.k, tr.k from tl outer join tr on tl.a = tr.b and tl.k <= tr.k",
     "SELECT tl.a, tr.b, tl.k, tr.k FROM tl FULL OUTER JOIN tr ON tl.a = tr.b AND tl.k <= tr.k", false, 0},
    {"full_join_on_a_varchar_equality_and_its_contrary", QX_THETA_OJ, "",
     "select all tl.a, tr.b from tl outer join tr on tl.a = tr.b and tl.a > tr.b",
     "SELECT tl.a, tr.b FROM tl FULL OUTER JOIN tr ON tl.a = tr.b AND tl.a > tr.b", false, 0},
    // a filter of a table that two outer joins have as a side belongs to the join whose
    // ON holds it: on the kept side it only decides which rows match
    {"left_joins_filtering_the_table_they_share", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k and tr.w > 2 left join tr x on tr.k = x.k "
     "and tr.w is null",
     nullptr, false, 0},
    {"left_join_filtering_its_kept_table_joined_before", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k left join tr x on x.k = tr.k and tr.w < 5",
     nullptr, false, 0},
    {"left_joins_filtering_their_shared_kept_table", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.w from tl left join tr on tl.k = tr.k and tl.v > 2 left join tr x on x.k = "
     "tl.k and tl.v < 9",
     nullptr, false, 0},
    {"nested_left_join_filtering_the_shared_table_in_both_ons", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr left join tr x on tr.k = x.k and tr.w > 2 on tl.k = tr.k and "
     "tr.b is not null",
     "SELECT tl.k, tr.w, x.w FROM tl LEFT JOIN (tr LEFT JOIN tr x ON tr.k = x.k AND tr.w > 2) ON tl.k = tr.k AND "
     "tr.b IS NOT NULL",
     false, 0},
    {"right_join_filtering_the_table_its_on_names_before_it", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k right join tr x on tr.w = x.w and tr.k > 1",
     nullptr, false, 0},
    {"full_join_then_left_join_filtering_the_shared_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl outer join tr on tl.k = tr.k and tr.w > 2 left join tr x on x.k = tr.k and "
     "tr.w > 3",
     "SELECT tl.k, tr.w, x.w FROM tl FULL OUTER JOIN tr ON tl.k = tr.k AND tr.w > 2 LEFT JOIN tr x ON x.k = tr.k AND "
     "tr.w > 3",
     false, 0},
    {"full_join_after_a_left_join_filtering_the_shared_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k and tr.w > 2 outer join tr x on x.k = tr.k and "
     "tr.w < 5",
     "SELECT tl.k, tr.w, x.w FROM tl LEFT JOIN tr ON tl.k = tr.k AND tr.w > 2 FULL OUTER JOIN tr x ON x.k = tr.k AND "
     "tr.w < 5",
     false, 0},
    {"left_joins_filtering_a_shared_empty_table", QX_THETA_OJ, "",
     "select all tl.k, te.w, tr.w from tl left join te on tl.k = te.k and te.w > 1 left join tr on te.k = tr.k and "
     "te.w < 9",
     nullptr, false, 0},
    // a filter of a table that is no side of its join (it was refused) is a residual of
    // the join its ON's equality names, read over the part joined before
    {"left_join_filtering_a_third_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k left join tr x on x.k = tr.k and tl.v > 2",
     nullptr, false, 0},
    // A constant in an ON decides only which pairs join: where it is FALSE a full join
    // keeps the rows of both sides, NULL-extended. Over constants a comparison compares
    // no table: a NULL operand makes it unknown, as in any condition, and declines the
    // pair (NULL keys, an empty side, a VARCHAR key, a theta, under OR).
    {"full_join_on_a_key_and_a_false_constant", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl outer join tr on tl.k = tr.k and 1 = 0",
     "select all tl.k, tl.v, tr.k from tl FULL OUTER JOIN tr on tl.k = tr.k and 1 = 0", false, 0},
    {"full_join_on_a_key_and_a_true_constant_and_a_where", QX_THETA_OJ, "",
     "select all tl.k, tr.k from tl outer join tr on tl.k = tr.k and 2 > 1 where tr.k is null",
     "select all tl.k, tr.k from tl FULL OUTER JOIN tr on tl.k = tr.k and 2 > 1 where tr.k is null", false, 0},
    {"full_join_of_an_empty_table_on_a_false_constant", QX_THETA_OJ, "",
     "select all tl.k, te.k from te outer join tl on tl.k = te.k and 1 = 0 where tl.v > 1",
     "select all tl.k, te.k from te FULL OUTER JOIN tl on tl.k = te.k and 1 = 0 where tl.v > 1", false, 0},
    {"full_join_on_a_false_constant_alone", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl outer join tr on 1 = 0",
     "select all tl.k, tl.v, tr.k from tl FULL OUTER JOIN tr on 1 = 0", false, 0},
    {"full_join_on_a_varchar_key_and_a_false_constant", QX_THETA_OJ, "",
     "select all tl.a, tr.b from tl outer join tr on tl.a = tr.b and 'a' = 'b'",
     "select all tl.a, tr.b from tl FULL OUTER JOIN tr on tl.a = tr.b and 'a' = 'b'", false, 0},
    {"full_join_on_a_theta_and_a_false_constant", QX_THETA_OJ, "",
     "select all tl.v, tr.w from tl outer join tr on tl.v < tr.w and not (1 = 1)",
     "select all tl.v, tr.w from tl FULL OUTER JOIN tr on tl.v < tr.w and not (1 = 1)", false, 0},
    {"full_join_on_a_constant_or_a_filter", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl outer join tr on tl.k = tr.k and (1 = 0 or tl.v > 3)",
     "select all tl.k, tl.v, tr.k from tl FULL OUTER JOIN tr on tl.k = tr.k and (1 = 0 or tl.v > 3)", false, 0},
    {"full_join_on_a_comparison_of_two_nulls", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl outer join tr on tl.k = tr.k and NULL = NULL",
     "select all tl.k, tl.v, tr.k from tl FULL OUTER JOIN tr on tl.k = tr.k and NULL = NULL", false, 0},
    {"full_join_on_an_order_with_a_null", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl outer join tr on tl.k = tr.k and 1 < NULL and 1 = 1",
     "select all tl.k, tl.v, tr.k from tl FULL OUTER JOIN tr on tl.k = tr.k and 1 < NULL and 1 = 1", false, 0},
    {"left_join_on_a_null_compared_with_a_constant", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl left outer join tr on tl.k = tr.k and NULL = 1", nullptr, false, 0},
    {"right_join_on_a_constant_compared_with_a_null", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl right outer join tr on tl.k = tr.k and 1 = NULL",
     "SELECT tl.k, tl.v, tr.k FROM tr LEFT JOIN tl ON tl.k = tr.k AND 1 = NULL", false, 0},
    {"left_join_on_a_constant_like_a_null", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl left outer join tr on tl.k = tr.k and 'a' like NULL", nullptr, false, 0},
    // A constant the translation leaves (BETWEEN, LIKE) is tested as the join runs; one
    // unknown declines every pair as FALSE does, in a full join keeping both sides' rows
    {"full_join_on_a_between_of_constants", QX_THETA_OJ, "",
     "select all tl.k, tr.k from tl outer join tr on tl.k = tr.k and 2 between 1 and 3",
     "select all tl.k, tr.k from tl FULL OUTER JOIN tr on tl.k = tr.k and 2 between 1 and 3", false, 0},
    {"full_join_on_an_unknown_between_of_constants", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k from tl outer join tr on tl.k = tr.k and 2 between 1 and NULL",
     "select all tl.k, tl.v, tr.k from tl FULL OUTER JOIN tr on tl.k = tr.k and 2 between 1 and NULL", false, 0},
    {"full_join_on_a_theta_and_not_an_unknown_between", QX_THETA_OJ, "",
     "select all tl.v, tr.w from tl outer join tr on tl.v < tr.w and not (2 between 1 and NULL)",
     "select all tl.v, tr.w from tl FULL OUTER JOIN tr on tl.v < tr.w and not (2 between 1 and NULL)", false, 0},
    {"full_join_on_a_constant_like_alone", QX_THETA_OJ, "",
     "select all tl.k, tr.k from tl outer join tr on 'ab' like 'a%'",
     "select all tl.k, tr.k from tl FULL OUTER JOIN tr on 'ab' like 'a%'", false, 0},
    {"full_join_of_an_empty_table_on_a_key_and_an_unknown_like", QX_THETA_OJ, "",
     "select all tl.k, te.k from tl outer join te on tl.k = te.k and 'a' like NULL",
     "select all tl.k, te.k from tl FULL OUTER JOIN te on tl.k = te.k and 'a' like NULL", false, 0},
    // (a JOIN b ON ...) RIGHT JOIN c: every c row, with the a-b pairs its ON matches,
    // else once with NULLs; the inner ON below the RIGHT join, the WHERE above it
    {"right_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ia.f, ib.id, ib.f, ic.k, ic.w from ia join ib on ia.k = ib.k"
     " right outer join ic on ib.f = ic.k",
     nullptr, false, 0},
    {"right_join_over_an_inner_join_on_an_order", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.f < ib.f right outer join ic on ib.f = ic.k and ic.w <> 'z'",
     nullptr, false, 0},
    {"where_over_a_right_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, ic.w from ia join ib on ia.k = ib.k right outer join ic on ib.f = ic.k"
     " where ib.id is null or ic.w is null",
     nullptr, false, 0},
    {"right_join_over_an_inner_join_with_an_empty_side", QX_INNER_RIGHT, "",
     "select all ia.k, ie.id, ic.k from ia join ie on ia.k = ie.k right outer join ic on ie.f = ic.k",
     nullptr, false, 0},
    {"right_join_of_an_empty_table_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ie.id from ia join ib on ia.k = ib.k right outer join ie on ib.f = ie.f",
     nullptr, false, 0},
    {"inner_join_after_a_right_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, x.id from ia join ib on ia.k = ib.k right outer join ic on ib.f = ic.k"
     " join ib x on x.f = ic.k",
     nullptr, false, 0},
    {"left_join_after_a_right_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, x.k from ia join ib on ia.k = ib.k right outer join ic on ib.f = ic.k"
     " left outer join ia x on x.f = ic.k",
     nullptr, false, 0},
    {"right_join_over_an_inner_join_filtering_the_inner_table", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k right outer join ic on ib.f = ic.k and ib.id > 1"
     " where ic.k in (select f from ib)",
     nullptr, false, 0},
    {"right_join_over_an_inner_join_inside_a_left_join", QX_INNER_RIGHT, "",
     "select all x.k, ia.k, ib.id, ic.k from ia x left outer join ia join ib on ia.k = ib.k"
     " right outer join ic on ib.f = ic.k on x.k = ia.k",
     "select all x.k, ia.k, ib.id, ic.k from ia x left outer join (ia join ib on ia.k = ib.k"
     " right outer join ic on ib.f = ic.k) on x.k = ia.k",
     false, 0},
    // its ON reading the inner join's front beside the equality with its table: those
    // conjuncts decide only which ic rows the a-b pairs match
    {"right_join_over_an_inner_join_filtering_its_front", QX_INNER_RIGHT, "",
     "select all ia.k, ia.f, ib.id, ic.k from ia join ib on ia.k = ib.k"
     " right outer join ic on ib.f = ic.k and ia.f > 15",
     nullptr, false, 0},
    {"full_join_over_a_left_join_comparing_its_front", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, ic.w from ia left outer join ib on ia.k = ib.k"
     " outer join ic on ib.f = ic.k and ia.f + 91 > ic.k",
     "select all ia.k, ib.id, ic.k, ic.w from ia left outer join ib on ia.k = ib.k"
     " full outer join ic on ib.f = ic.k and ia.f + 91 > ic.k",
     false, 0},
    // an ON that may keep a row whose inner join table is NULL, or a filter of one table in
    // the inner ON: the inner join's tables one operand of the RIGHT join
    {"right_join_naming_the_front_of_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k right outer join ic on ia.f = ic.k", nullptr,
     false, 0},
    {"right_join_over_an_inner_join_on_an_is_null_of_its_table", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k right outer join ic on ib.f is null and ic.k = 7",
     nullptr, false, 0},
    {"inner_on_filtering_its_front_under_a_right_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and ia.f > 10 right outer join ic on ib.f = ic.k",
     nullptr, false, 0},
    {"inner_on_filtering_its_table_under_a_right_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and ib.f > 100 right outer join ic on ib.f = ic.k",
     nullptr, false, 0},
    {"right_join_over_an_inner_join_on_an_or", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k right outer join ic on ib.f = ic.k or ic.w = 'q'",
     nullptr, false, 0},
    // the RIGHT join's ON naming the front, or the inner join's table under an OR or only
    // where it may be NULL, beside an inner ON of an order, filters, an IN list or a
    // constant
    {"right_join_naming_the_front_of_an_inner_join_on_an_order", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.f < ib.f and ib.id <> 3 right outer join ic"
     " on ia.f + 90 = ic.k and ic.w <> 'z'",
     nullptr, false, 0},
    {"right_join_comparing_the_front_of_an_inner_join_on_an_in_list", QX_INNER_RIGHT, "",
     "select all ia.k, ia.f, ib.id, ic.k from ia join ib on ia.k = ib.k and ib.f in (100, 105, NULL)"
     " right outer join ic on ia.f < ic.k and ic.w is not null",
     nullptr, false, 0},
    {"right_join_naming_the_front_of_an_inner_join_filtered_on_an_is_null", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k <= ib.k and ib.f is null and ia.f is not null"
     " right outer join ic on ic.k >= ia.f",
     nullptr, false, 0},
    {"right_join_over_an_inner_join_on_a_constant_naming_its_table_only_if_null", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and 0 < 1"
     " right outer join ic on (ib.f = ic.k or ib.f is null) and ic.k <> 7",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and (select 0 < 1)"
     " right outer join ic on (ib.f = ic.k or ib.f is null) and ic.k <> 7",
     false, 0},
    {"right_join_naming_the_front_of_an_inner_join_on_a_false_constant", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and 1 = NULL right outer join ic on ia.f + 90 = ic.k",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and (select 1 = NULL)"
     " right outer join ic on ia.f + 90 = ic.k",
     false, 0},
    {"right_join_naming_the_front_of_an_inner_join_with_a_constant_of_its_own", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k <> ib.k right outer join ic on ia.f + 90 = ic.k"
     " and not (2 between 1 and NULL)",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k <> ib.k right outer join ic on ia.f + 90 = ic.k"
     " and (select not (2 between 1 and NULL))",
     false, 0},
    {"right_join_naming_the_front_of_an_inner_join_counted_by_groups", QX_INNER_RIGHT, "",
     "select ic.w, count(*), count(distinct ib.id), max(ia.k) from ia join ib on ia.k = ib.k"
     " right outer join ic on ia.f + 91 = ic.k group by ic.w",
     nullptr, false, 0},
    // (a JOIN b ON ...) FULL JOIN c: the a-b pairs and c's rows, each NULL-extended once
    // where the ON matches none; the inner ON below the full join, the WHERE above it
    {"full_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ia.f, ib.id, ib.f, ic.k, ic.w from ia join ib on ia.k = ib.k outer join ic on ib.f = ic.k",
     "select all ia.k, ia.f, ib.id, ib.f, ic.k, ic.w from ia join ib on ia.k = ib.k full outer join ic on ib.f = ic.k",
     false, 0},
    {"full_join_over_an_inner_join_on_an_order", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.f < ib.f outer join ic on ib.f = ic.k and ic.w <> 'z'",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.f < ib.f full outer join ic on ib.f = ic.k and ic.w <> 'z'",
     false, 0},
    {"full_join_over_an_inner_join_naming_its_front", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k outer join ic on ia.f + 90 = ic.k",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k full outer join ic on ia.f + 90 = ic.k", false, 0},
    {"where_over_a_full_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, ic.w from ia join ib on ia.k = ib.k outer join ic on ib.f = ic.k"
     " where ib.id is null or ic.w is null",
     "select all ia.k, ib.id, ic.k, ic.w from ia join ib on ia.k = ib.k full outer join ic on ib.f = ic.k"
     " where ib.id is null or ic.w is null",
     false, 0},
    {"where_rejecting_the_nulls_of_a_full_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k outer join ic on ib.f = ic.k where ia.f > 5",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k full outer join ic on ib.f = ic.k where ia.f > 5",
     false, 0},
    {"full_join_over_an_inner_join_filtering_both_tables", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and ia.f > 10 and ib.f > 100"
     " outer join ic on ib.f = ic.k",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and ia.f > 10 and ib.f > 100"
     " full outer join ic on ib.f = ic.k",
     false, 0},
    {"full_join_over_an_inner_join_with_an_empty_side", QX_INNER_RIGHT, "",
     "select all ia.k, ie.id, ic.k from ia join ie on ia.k = ie.k outer join ic on ie.f = ic.k",
     "select all ia.k, ie.id, ic.k from ia join ie on ia.k = ie.k full outer join ic on ie.f = ic.k", false, 0},
    {"full_join_of_an_empty_table_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ie.id from ia join ib on ia.k = ib.k outer join ie on ib.f = ie.f",
     "select all ia.k, ib.id, ie.id from ia join ib on ia.k = ib.k full outer join ie on ib.f = ie.f", false, 0},
    {"full_join_over_two_inner_joins", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, x.id, ic.k from ia join ib on ia.k = ib.k join ib x on x.f = ib.f and x.id <> ib.id"
     " outer join ic on x.f = ic.k",
     "select all ia.k, ib.id, x.id, ic.k from ia join ib on ia.k = ib.k join ib x on x.f = ib.f and x.id <> ib.id"
     " full outer join ic on x.f = ic.k",
     false, 0},
    {"left_join_after_a_full_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, x.id from ia join ib on ia.k = ib.k outer join ic on ib.f = ic.k"
     " left outer join ib x on x.f = ic.k",
     "select all ia.k, ib.id, ic.k, x.id from ia join ib on ia.k = ib.k full outer join ic on ib.f = ic.k"
     " left outer join ib x on x.f = ic.k",
     false, 0},
    {"groups_over_a_full_join_over_an_inner_join", QX_INNER_RIGHT, "",
     "select ib.k, count(*) from ia join ib on ia.k = ib.k outer join ic on ib.f = ic.k group by ib.k",
     "select ib.k, count(*) from ia join ib on ia.k = ib.k full outer join ic on ib.f = ic.k group by ib.k",
     false, 0},
    {"full_join_over_an_inner_join_in_a_derived_table", QX_INNER_RIGHT, "",
     "select all z.k, z.w from (select all ib.id as k, ic.w as w from ia join ib on ia.k = ib.k"
     " outer join ic on ib.f = ic.k) z where z.k is null or z.k > 1",
     "select all z.k, z.w from (select ib.id as k, ic.w as w from ia join ib on ia.k = ib.k"
     " full outer join ic on ib.f = ic.k) z where z.k is null or z.k > 1",
     false, 0},
    // a NOT NULL column of the inner join's table the ON does not name is NULL in the
    // rows the outer join keeps of its new table: IS NOT NULL of it is no TRUE
    {"where_not_null_of_the_unnamed_table_of_an_inner_join_under_a_full_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k outer join ic on ia.f + 90 = ic.k"
     " where ib.id is not null",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k full outer join ic on ia.f + 90 = ic.k"
     " where ib.id is not null",
     false, 0},
    {"where_over_the_unnamed_table_of_an_inner_join_under_a_right_join", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k right outer join ic on ia.f + 90 = ic.k"
     " where ib.id >= ib.id and ib.id is not null or ic.k = 7",
     nullptr, false, 0},
    // A constant in the inner ON decides the group alone: TRUE keeps its pairs, FALSE
    // and unknown empty it, so the outer join NULL-extends every row it keeps (SQLite
    // 3.40 tests such a constant once for the whole query: a scalar subquery keeps it
    // in its ON)
    {"full_join_over_an_inner_join_on_an_unknown_constant", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and NULL <> 2 outer join ic on ib.f = ic.k",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and (select NULL <> 2) "
     "full outer join ic on ib.f = ic.k",
     false, 0},
    {"right_join_over_an_inner_join_on_a_false_constant", QX_INNER_RIGHT, "",
     "select all ib.id, ic.k from ia join ib on not (2 between 1 and NULL) right outer join ic on ib.f is null",
     "select all ib.id, ic.k from ia join ib on (select not (2 between 1 and NULL)) "
     "right outer join ic on ib.f is null",
     false, 0},
    {"right_join_over_an_inner_join_on_a_true_between", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and 2 between 1 and 3 "
     "right outer join ic on ib.f = ic.k",
     nullptr, false, 0},
    {"right_join_over_an_inner_join_on_constants_alone", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, ic.w from ia join ib on 0 < 1 right outer join ic on ib.f = ic.k "
     "where ia.k = 1 or ic.w is not null",
     nullptr, false, 0},
    {"full_join_over_an_inner_join_on_a_false_constant_alone", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on 1 = 0 outer join ic on ib.f = ic.k",
     "select all ia.k, ib.id, ic.k from ia join ib on (select 1 = 0) full outer join ic on ib.f = ic.k",
     false, 0},
    {"right_join_over_two_inner_joins_one_on_an_unknown_constant", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, x.id, ic.k from ia join ib on ia.k = ib.k join ie x on 1 = NULL and x.k = ib.k "
     "right outer join ic on ib.f = ic.k",
     "select all ia.k, ib.id, x.id, ic.k from ia join ib on ia.k = ib.k join ie x on (select 1 = NULL) "
     "and x.k = ib.k right outer join ic on ib.f = ic.k",
     false, 0},
    {"full_join_over_an_inner_join_on_a_true_like_with_a_left_join_after", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, x.k from ia join ib on ia.k = ib.k and 'ab' like 'a%' "
     "outer join ic on ib.f = ic.k left outer join ia x on x.f = ic.k - 90",
     "select all ia.k, ib.id, ic.k, x.k from ia join ib on ia.k = ib.k and 'ab' like 'a%' "
     "full outer join ic on ib.f = ic.k left outer join ia x on x.f = ic.k - 90",
     false, 0},
    {"grouped_right_join_on_a_false_constant_and_a_constant_where", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and 1 = 0 right outer join ic on ib.f = ic.k "
     "where 0 < 1",
     "select all ia.k, ib.id, ic.k from ia join ib on ia.k = ib.k and (select 1 = 0) "
     "right outer join ic on ib.f = ic.k where 0 < 1",
     false, 0},
    // (SQLite reads the comma as a join of its own, before the others: parenthesised)
    {"full_join_over_an_inner_join_beside_another_item", QX_INNER_RIGHT, "",
     "select all x.k, ia.k, ib.id, ic.k from ia x, ia join ib on ia.k = ib.k outer join ic on ib.f = ic.k"
     " where x.k < 3",
     "select all x.k, ia.k, ib.id, ic.k from ia x, (ia join ib on ia.k = ib.k full outer join ic on ib.f = ic.k)"
     " where x.k < 3",
     false, 0},
    {"full_join_over_an_inner_join_beside_an_empty_table", QX_INNER_RIGHT, "",
     "select all ia.k, ib.id, ic.k, ie.id from ie, ia join ib on ia.k = ib.k outer join ic on ib.f = ic.k",
     "select all ia.k, ib.id, ic.k, ie.id from ie, (ia join ib on ia.k = ib.k full outer join ic on ib.f = ic.k)",
     false, 0},
    {"full_join_over_an_inner_join_inside_a_left_join", QX_INNER_RIGHT, "",
     "select all x.k, ia.k, ib.id, ic.k from ia x left outer join ia join ib on ia.k = ib.k"
     " outer join ic on ib.f = ic.k on x.k = ia.k",
     "select all x.k, ia.k, ib.id, ic.k from ia x left outer join (ia join ib on ia.k = ib.k"
     " full outer join ic on ib.f = ic.k) on x.k = ia.k",
     false, 0},
    // Beside another outer join of the query each constant is tied to its own join: it
    // declines (or lets) the pairs of that join only, before or after the other, in
    // another FROM item, in a RIGHT or full join's ON after another join, alone
    {"full_join_on_a_constant_beside_another_full_join", QX_THETA_OJ, "",
     "select all tl.k, te.k, tr.k from tl outer join te on tl.k = te.k and 1 = 0 outer join tr on tl.k = tr.k",
     "select all tl.k, te.k, tr.k from tl FULL OUTER JOIN te on tl.k = te.k and 1 = 0 FULL OUTER JOIN tr on tl.k = tr.k",
     false, 0},
    {"left_join_on_a_false_constant_before_another", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, t2.v from tl left outer join tr on tl.k = tr.k and 1 = 0 "
     "left outer join tl t2 on tl.v = t2.v",
     nullptr, false, 0},
    {"left_join_on_an_unknown_constant_after_another", QX_THETA_OJ, "",
     "select all tl.k, tr.w, t2.v from tl left outer join tr on tl.k = tr.k "
     "left outer join tl t2 on tl.k = t2.k and not (2 between 1 and NULL)",
     nullptr, false, 0},
    {"left_joins_on_true_and_unknown_constants", QX_THETA_OJ, "",
     "select all tl.k, tr.w, t2.v from tl left outer join tr on tl.k = tr.k and 2 between 1 and 3 "
     "left outer join tl t2 on tl.k = t2.k and NULL = 1",
     nullptr, false, 0},
    {"right_join_on_a_false_constant_after_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.k, t2.k, t2.v from tl left outer join tr on tl.k = tr.k "
     "right outer join tl t2 on tr.k = t2.k and 1 = 0",
     "select all tl.k, tr.k, t2.k, t2.v from tl left outer join tr on tl.k = tr.k "
     "RIGHT OUTER JOIN tl t2 on tr.k = t2.k and 1 = 0",
     false, 0},
    {"full_join_on_a_true_between_after_a_left_join", QX_THETA_OJ, "",
     "select all tl.k, tr.k, t2.k from tl left outer join tr on tl.k = tr.k "
     "outer join tr t2 on tr.w = t2.w and 2 between 1 and 3",
     "select all tl.k, tr.k, t2.k from tl left outer join tr on tl.k = tr.k "
     "FULL OUTER JOIN tr t2 on tr.w = t2.w and 2 between 1 and 3",
     false, 0},
    {"left_join_on_a_false_constant_alone_beside_another", QX_THETA_OJ, "",
     "select all tl.k, tr.k, t2.v from tl left outer join tr on 1 = 0 left outer join tl t2 on tl.k = t2.k",
     nullptr, false, 0},
    {"constants_in_outer_joins_of_two_from_items", QX_THETA_OJ, "",
     "select all tl.k, tr.w, t2.k, t3.v from tl left outer join tr on tl.k = tr.k and 1 = 0, "
     "tr t2 left outer join tl t3 on t2.k = t3.k and 0 < 1 where tl.v = t3.v or t3.v is null",
     nullptr, false, 0},
    // One constant in the ONs of two or three joins: each decides only its own join's
    // pairs, though the rules take it out of the ties as a common factor
    {"left_joins_on_one_true_between", QX_THETA_OJ, "",
     "select all tl.k, tr.w, t2.v from tl left outer join tr on tl.k = tr.k and 2 between 1 and 3 "
     "left outer join tl t2 on tl.v < t2.v and 2 between 1 and 3",
     nullptr, false, 0},
    {"left_joins_on_one_unknown_between", QX_THETA_OJ, "",
     "select all tl.k, tr.w, t2.v from tl left outer join tr on tl.k = tr.k and 2 between 1 and NULL "
     "left outer join tl t2 on tl.k = t2.k and 2 between 1 and NULL",
     nullptr, false, 0},
    {"chained_left_joins_on_one_like", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.w from tl left outer join tr on tl.k = tr.k and 'ab' like 'a%' "
     "left outer join tr x on tr.w < x.w and 'ab' like 'a%'",
     nullptr, false, 0},
    {"full_and_left_join_on_one_true_between", QX_THETA_OJ, "",
     "select all tl.k, te.k, tr.k from tl outer join te on tl.k = te.k and 2 between 1 and 3 "
     "left outer join tr on tl.k = tr.k and 2 between 1 and 3",
     "select all tl.k, te.k, tr.k from tl FULL OUTER JOIN te on tl.k = te.k and 2 between 1 and 3 "
     "LEFT OUTER JOIN tr on tl.k = tr.k and 2 between 1 and 3",
     false, 0},
    {"right_join_after_a_left_join_on_one_unknown_like", QX_THETA_OJ, "",
     "select all tl.k, tr.k, t2.k from tl left outer join tr on tl.k = tr.k and 'a' like NULL "
     "right outer join tr t2 on tr.w = t2.w and 'a' like NULL",
     "select all tl.k, tr.k, t2.k from tl left outer join tr on tl.k = tr.k and 'a' like NULL "
     "RIGHT OUTER JOIN tr t2 on tr.w = t2.w and 'a' like NULL",
     false, 0},
    {"three_left_joins_on_one_true_between", QX_THETA_OJ, "",
     "select all tl.k, tr.w, t2.v, t3.w from tl left outer join tr on tl.k = tr.k and 2 between 1 and 3 "
     "left outer join tl t2 on tl.v < t2.v and 2 between 1 and 3 "
     "left outer join tr t3 on tl.k = t3.k and tl.v > 2 and 2 between 1 and 3",
     nullptr, false, 0},
    {"one_true_between_in_two_from_items", QX_THETA_OJ, "",
     "select all tl.k, tr.w, t2.k, t3.v from tl left outer join tr on tl.k = tr.k and 2 between 1 and 3, "
     "tr t2 left outer join tl t3 on t2.k = t3.k and 2 between 1 and 3",
     nullptr, false, 0},
    // A left row whose key matches right rows none of which passes the residual is
    // NULL-extended once, whatever the number of right rows of its key.
    {"left_merge_join_residual_declining_every_duplicate_key", QX_MERGE_DUP, QX_MERGE_DUP_KEYS,
     "select all ml.id, mr.id from ml left join mr on ml.i = mr.i and ml.id < 0", nullptr, false, 0},
    {"left_merge_join_residual_declining_every_duplicate_key_sorted", QX_MERGE_DUP, "",
     "select all ml.id, mr.id from ml left join mr on ml.i = mr.i and ml.id < 0", nullptr, false, 0},
    {"left_merge_join_residual_passing_the_second_duplicate_key", QX_MERGE_DUP, QX_MERGE_DUP_KEYS,
     "select all ml.id, mr.id from ml left join mr on ml.i = mr.i and ml.id + mr.id > 3", nullptr, false, 0},
    {"left_merge_join_residual_comparing_both_sides", QX_MERGE_DUP, QX_MERGE_DUP_KEYS,
     "select all ml.id, mr.id from ml left join mr on ml.i = mr.i and ml.s < mr.s", nullptr, false, 0},
    {"left_merge_join_residual_declining_every_key_of_an_empty_table", QX_MERGE_DUP, QX_MERGE_DUP_KEYS,
     "select all ml.id, me.id from ml left join me on ml.i = me.i and ml.id < 0", nullptr, false, 0},
    {"full_join_on_a_false_constant_made_left_by_an_in", QX_MERGE_DUP, QX_MERGE_DUP_KEYS,
     "select all ml.id, mr.id from ml outer join mr on ml.i = mr.i and 1 = 0 where ml.s in (select mq.s from mq)",
     "select all ml.id, mr.id from ml FULL OUTER JOIN mr on ml.i = mr.i and 1 = 0 where ml.s in (select mq.s from mq)",
     false, 0},
    {"full_join_on_a_filter_made_left_by_an_in", QX_MERGE_DUP, QX_MERGE_DUP_KEYS,
     "select all ml.id, mr.id from ml outer join mr on ml.i = mr.i and ml.s < mr.s where ml.s in (select mq.s from mq)",
     "select all ml.id, mr.id from ml FULL OUTER JOIN mr on ml.i = mr.i and ml.s < mr.s where ml.s in "
     "(select mq.s from mq)",
     false, 0},
    // An ON that reads a table joined before its join besides the two it joins decides
    // only which rows of the new table match each row of the join before it (NULLs in
    // the filtered columns, NULL-extended rows of that join, an empty new table)
    {"left_join_comparing_the_first_table_with_its_new_one", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.w from tl left join tr on tl.k = tr.k left join tr x on x.k = tr.k and "
     "tl.v < x.w",
     nullptr, false, 0},
    {"left_join_on_the_first_table_filtering_the_second", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k, x.w from tl left join tr on tl.v = tr.w - 1 left join tr x on x.k = tl.k and "
     "tr.b is null",
     nullptr, false, 0},
    {"left_join_of_an_empty_table_filtering_the_first_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, te.k from tl left join tr on tl.k = tr.k left join te on te.k = tr.k and tl.v > 2",
     nullptr, false, 0},
    {"left_join_filtering_the_first_table_after_a_right_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl right join tr on tl.k = tr.k left join tr x on x.w = tr.w and tl.v is null",
     nullptr, false, 0},
    {"full_join_filtering_the_first_table_of_the_join_before", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k from tl left join tr on tl.k = tr.k outer join tr x on x.k = tr.k and tl.v <> 5",
     "SELECT tl.k, tr.w, x.k FROM tl LEFT JOIN tr ON tl.k = tr.k FULL OUTER JOIN tr x ON x.k = tr.k AND tl.v <> 5",
     false, 0},
    {"right_join_of_an_empty_table_filtering_the_first_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, te.k from tl left join tr on tl.k = tr.k right join te on te.k = tr.k and tl.v > 2",
     nullptr, false, 0},
    // Without an equality between the new table and one before it (it was refused), a
    // LEFT join is the new table's nested loop over the join before it, each of its
    // rows kept once: comparisons of the new table with two tables before it, a sum of
    // three, an OR over them, after a RIGHT join, a WHERE over the NULL rows, a fourth
    // join after it, an empty new table
    {"left_join_on_an_order_filtering_the_first_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k left join tr x on x.w > tr.w and tl.v > 2",
     nullptr, false, 0},
    {"left_join_ordering_the_new_table_against_both_tables_before_it", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.w, x.k, x.w from tl left join tr on tl.k = tr.k left join tr x on tr.w < x.w and "
     "tl.v > x.k",
     nullptr, false, 0},
    {"left_join_on_a_sum_of_three_tables", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.w from tl left join tr on tl.k = tr.k left join tr x on tl.v + tr.w > x.w", nullptr,
     false, 0},
    {"left_join_equating_either_table_before_it_under_an_or", QX_THETA_OJ, "",
     "select all tl.v, tr.w, x.k, x.w from tl left join tr on tl.k = tr.k left join tr x on tl.v = x.w or tr.w = x.w",
     nullptr, false, 0},
    {"left_join_on_both_tables_before_it_after_a_right_join", QX_THETA_OJ, "",
     "select all tl.k, tl.v, tr.k, x.k from tl right join tr on tl.k = tr.k left join tr x on x.w > tr.w and "
     "(tl.v < x.w or tl.v is null)",
     nullptr, false, 0},
    {"left_join_on_both_tables_before_it_under_a_where_on_its_nulls", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k from tl left join tr on tl.v < tr.w left join tr x on x.k <> tr.k and "
     "tl.a <> x.b where x.k is null",
     nullptr, false, 0},
    {"left_join_on_both_tables_before_it_then_a_fourth", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w, y.v from tl left join tr on tl.k = tr.k left join tr x on x.w >= tr.w and "
     "tl.a = x.b left join tl y on y.k = x.k",
     nullptr, false, 0},
    {"left_join_of_an_empty_table_on_both_tables_before_it", QX_THETA_OJ, "",
     "select all tl.k, tr.w, te.k from tl left join tr on tl.k = tr.k left join te on te.w < tr.w and tl.v > te.k",
     nullptr, false, 0},
    // A LEFT join whose ON equates a table before it with the new one only under an OR
    // or NOT (it was refused): the comparison still names their pair; NULL keys, an
    // empty new table, the first table's
    {"left_join_equating_the_table_before_it_only_under_an_or", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k, x.w from tl left join tr on tl.k = tr.k left join tr x on tr.w = x.k or x.w > 3",
     nullptr, false, 0},
    {"left_join_equating_the_table_before_it_under_an_or_and_a_filter", QX_THETA_OJ, "",
     "select all tl.k, tr.b, x.k from tl left join tr on tl.k = tr.k left join tr x on (tr.b = x.b or x.w is null) "
     "and x.k < 4",
     nullptr, false, 0},
    {"left_join_equating_the_table_before_it_under_a_not", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl left join tr on tl.v < tr.w left join tr x on not (tr.k = x.k or x.b = 'c')",
     nullptr, false, 0},
    {"left_join_of_an_empty_table_equating_under_an_or", QX_THETA_OJ, "",
     "select all tl.k, tr.k, te.k from tl left join tr on tl.k = tr.k left join te on tr.k = te.k or te.w > 1",
     nullptr, false, 0},
    {"left_join_equating_the_first_table_only_under_an_or", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl left join tr on tl.k = tr.k left join tr x on tl.v = x.w or x.k = 4",
     nullptr, false, 0},
    // more of the above: an equality of the new table with each table before it, a
    // fourth table, a RIGHT join after, RIGHT and full joins before, sums, a WHERE
    {"left_join_equating_the_new_table_with_both_tables_before_it", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k from tl left join tr on tl.k = tr.k left join tr x on tl.v = x.k and "
     "tr.w = x.w",
     nullptr, false, 0},
    {"left_join_on_the_first_table_and_the_third_of_four", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k, y.k from tl left join tr on tl.k = tr.k left join tr x on x.k = "
     "tr.k left join tl y on y.v < x.w and y.k > tl.k",
     nullptr, false, 0},
    {"right_join_after_a_left_join_on_both_tables_before_it", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k, y.k from tl left join tr on tl.k = tr.k left join tr x on x.w > "
     "tr.w and tl.v > x.k right join tr y on y.k = x.k",
     nullptr, false, 0},
    {"left_join_equating_under_an_or_then_a_fourth", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k, y.v from tl left join tr on tl.k = tr.k left join tr x on tr.w = "
     "x.k or x.w > 3 left join tl y on y.k = x.k",
     nullptr, false, 0},
    {"left_join_on_both_tables_before_it_under_an_or_after_a_right_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k from tl right join tr on tl.k = tr.k left join tr x on tr.w = x.k or "
     "tl.v = 1",
     nullptr, false, 0},
    {"left_join_on_both_tables_before_it_after_a_full_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.k from tl outer join tr on tl.k = tr.k left join tr x on tr.w < x.w "
     "and tl.v < x.w",
     "SELECT tl.k, tr.w, x.k FROM tl FULL OUTER JOIN tr ON tl.k = tr.k LEFT JOIN tr x ON tr.w < x.w "
     "AND tl.v < x.w", false, 0},
    {"sums_over_a_left_join_on_both_tables_before_it", QX_THETA_OJ, "",
     "select count(*), sum(x.w) from tl left join tr on tl.k = tr.k left join tr x on tr.w < x.w and "
     "tl.v < x.w",
     nullptr, false, 0},
    {"left_join_on_both_tables_before_it_under_an_or_and_a_where", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl left join tr on tl.k = tr.k left join tr x on tr.k = x.k or "
     "tl.a = x.b where tr.k is null or x.k is not null",
     nullptr, false, 0},
    // a RIGHT or full join so takes the whole join before it as one operand
    {"full_join_on_an_order_filtering_the_first_table", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k outer join tr x on x.w > tr.w and tl.v > 2",
     "SELECT tl.k, tr.w, x.w FROM tl LEFT JOIN tr ON tl.k = tr.k FULL OUTER JOIN tr x ON x.w > tr.w AND tl.v > 2",
     false, 0},
    // An outer join whose ON only filters the new table carries a mark that reads both
    // tables: the WHERE restriction lies over both even where the WHERE reads one (a
    // subquery over the extended side, grouped, NULLs rejected by the HAVING).
    {"filter_only_left_join_beside_in_over_the_extended_side_grouped", QX_THETA_OJ, "",
     "select a.k, b.w from tl a left outer join tr b on b.k <> 3 where b.w in (select c.w from tr c) group by a.k, b.w",
     nullptr, false, 0},
    {"filter_only_left_join_beside_in_over_the_extended_side", QX_THETA_OJ, "",
     "select all a.k, b.w from tl a left outer join tr b on b.k <> 3 where b.w in (select c.w from tr c)", nullptr,
     false, 0},
    {"filter_only_left_join_beside_in_of_an_empty_table_having_not_null", QX_THETA_OJ, "",
     "select a.k, b.w from tl a left outer join tr b on b.k <> 3 where b.w in (select c.w from te c) "
     "group by a.k, b.w having b.w is not null",
     nullptr, false, 0},
    {"filter_only_left_join_beside_in_having_not_null", QX_THETA_OJ, "",
     "select a.k, b.w from tl a left outer join tr b on b.k <> 3 where b.w in (select c.w from tr c) "
     "group by a.k, b.w having b.w is not null",
     nullptr, false, 0},
    {"filter_only_left_join_beside_theta_in_with_aggregates_and_having", QX_THETA_OJ, "",
     "select avg(a.k), min(b.w), a.k from tl a left outer join tr b on b.k <> 3 "
     "where b.w in (select c.w from tr c where c.w < b.k + 3) group by a.k, b.w "
     "having b.w is not null and avg(b.k) >= 1",
     nullptr, false, 0},
    {"filter_only_left_join_beside_theta_in_of_an_empty_table", QX_THETA_OJ, "",
     "select avg(a.k), min(b.w), a.k from tl a left outer join tr b on b.k <> 3 "
     "where b.w in (select c.w from te c where c.w < b.k) group by a.k, b.w "
     "having b.w is not null and avg(b.k) = 2",
     nullptr, false, 0},
    {"filter_only_right_join_beside_exists_over_the_extended_side", QX_THETA_OJ, "",
     "select all a.k, b.w from tl a right outer join tr b on a.v > 2 where exists (select c.k from tl c where c.k = a.k)",
     "SELECT a.k, b.w FROM tr b LEFT JOIN tl a ON a.v > 2 WHERE EXISTS (SELECT c.k FROM tl c WHERE c.k = a.k)",
     false, 0},
    {"filter_only_left_join_beside_not_in_over_the_extended_side", QX_THETA_OJ, "",
     "select all a.k, b.w from tl a left outer join tr b on b.b is not null where b.k not in (select c.k from te c)",
     nullptr, false, 0},
    // A WHERE that rejects the NULLs of one outer join's new table makes that join inner;
    // a filter of the table it shares with another outer join, in either ON, stays the
    // condition of its own join (a plain comparison, subqueries, grouped).
    {"filter_of_a_shared_table_in_the_outer_on_beside_a_join_made_inner", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on tl.k = x.k and tl.v > 1 "
     "where tr.w <> 4",
     nullptr, false, 0},
    {"filter_of_a_shared_table_in_the_outer_on_beside_in_over_the_first_join", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.v < tr.w left join tr x on tl.k = x.k and tl.v > 1 "
     "where tr.w in (select c.w from tr c where c.k <> 2)",
     nullptr, false, 0},
    {"filter_of_a_shared_table_in_the_outer_on_beside_a_scalar_subquery", QX_THETA_OJ, "",
     "select all tl.a, tr.k, x.b from tl left join tr on tl.k = tr.k left join tr x on tl.v < x.w and tl.a <> 'b' "
     "where tr.w < (select max(c.w) from tr c)",
     nullptr, false, 0},
    {"filter_of_a_shared_table_in_the_on_of_the_join_made_inner", QX_THETA_OJ, "",
     "select all tl.k, tr.w, x.w from tl left join tr on tl.k = tr.k and tl.v > 1 left join tr x on tl.v < x.w "
     "where tr.w in (select c.w from tr c)",
     nullptr, false, 0},
    {"filters_of_a_shared_table_in_both_ons_grouped_beside_a_scalar_subquery", QX_THETA_OJ, "",
     "select tl.k, count(*), sum(x.w) from tl left join tr on tl.v < tr.w and tl.a <> 'c' left join tr x on "
     "tl.k = x.k and tl.v > 1 where tr.w > (select min(c.w) from tr c) group by tl.k",
     nullptr, false, 0},
    {"inner_joins_grouped_under_a_full_join_beside_exists", QX_THETA_OJ, "",
     "select all a.k, b.v, c.w from tl a join tl b on a.k = b.k outer join tr c on b.v < c.w "
     "where exists (select d.k from tr d)",
     "select all a.k, b.v, c.w from tl a join tl b on a.k = b.k full outer join tr c on b.v < "
     "c.w where exists (select d.k from tr d)", false, 0},
    {"inner_joins_grouped_under_a_full_join_beside_a_correlated_not_exists", QX_THETA_OJ, "",
     "select all a.v, c.k, c.w from tl a join tl b on a.k = b.k and a.v <= b.v outer join tr c"
     " on b.k = c.k where not exists (select d.k from tr d where d.w = c.w and d.b = 'c')",
     "select all a.v, c.k, c.w from tl a join tl b on a.k = b.k and a.v <= b.v full outer join"
     " tr c on b.k = c.k where not exists (select d.k from tr d where d.w = c.w and d.b = 'c')",
     false, 0},
    {"inner_joins_grouped_under_a_full_join_beside_in_and_a_plain_filter", QX_THETA_OJ, "",
     "select all a.a, c.b from tl a join tl b on a.k = b.k outer join tr c on b.v > c.w where "
     "(c.w is null or c.w > 2) and b.k in (select d.k from tr d)",
     "select all a.a, c.b from tl a join tl b on a.k = b.k full outer join tr c on b.v > c.w "
     "where (c.w is null or c.w > 2) and b.k in (select d.k from tr d)", false, 0},
    {"inner_joins_grouped_under_a_full_join_beside_a_scalar_subquery_grouped", QX_THETA_OJ, "",
     "select b.k, count(*), max(c.w) from tl a join tl b on a.k = b.k outer join tr c on a.v <"
     " c.w where c.k <= (select max(d.k) from tr d where d.b is not null) group by b.k",
     "select b.k, count(*), max(c.w) from tl a join tl b on a.k = b.k full outer join tr c on "
     "a.v < c.w where c.k <= (select max(d.k) from tr d where d.b is not null) group by b.k",
     false, 0},
    {"inner_joins_grouped_under_a_right_join_beside_in", QX_THETA_OJ, "",
     "select all a.v, b.a, c.w from tl a join tl b on a.k = b.k and a.v < 6 right outer join "
     "tr c on b.v < c.w and b.a = 'b' where c.k <> 2 and c.b in (select d.b from tr d)",
     nullptr, false, 0},
    // An ON filter of a table that an outer join and a join made inner by the WHERE
    // share, under an OR of its ON that reads the other table of one of them: that
    // one's.
    {"filter_under_an_or_of_a_right_join_made_inner_after_a_right_join", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl right join tr on tl.v < tr.w right join tr x on tl.k = x.k"
     " and (tl.v > 2 or x.w < 5) where tr.w <> x.w",
     nullptr, false, 0},
    {"filter_under_an_or_of_a_left_join_made_inner_after_a_full_join", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl outer join tr on tl.k = tr.k left join tr x on tl.v < x.w"
     " and (x.k > 1 or tl.v <> tl.k) where tl.v < x.w",
     "select all tl.k, tr.k, x.k from tl full outer join tr on tl.k = tr.k left join tr x on tl.v < x.w"
     " and (x.k > 1 or tl.v <> tl.k) where tl.v < x.w",
     false, 0},
    {"filter_under_an_or_of_a_right_join_before_a_left_join_made_inner", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl right join tr on tl.v < tr.w and (tr.b = 'a' or tl.v > 1)"
     " left join tr x on tr.k = x.k where x.w > 1",
     nullptr, false, 0},
    // A join the WHERE made inner, without an equality, whose table a later outer join's
    // ON reads: joined before that outer join.
    {"left_join_reading_the_table_of_a_right_join_the_where_made_inner", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl right join tr on tl.v <= tr.w left join tr x on tr.k = x.k and tl.v > 1"
     " where tl.a <> 'c'",
     nullptr, false, 0},
    {"left_join_on_the_table_of_a_right_join_the_where_made_inner_reading_its_other", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl right join tr on tl.k <> tr.k left join tr x on tl.v < x.w"
     " and tr.b is not null where tl.v > 1",
     nullptr, false, 0},
    {"full_join_reading_the_table_of_a_right_join_the_where_made_inner", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k from tl right join tr on tl.v <= tr.w outer join tr x on tr.k = x.k and tl.v > 1"
     " where tl.a <> 'c'",
     "select all tl.k, tr.k, x.k from tl right join tr on tl.v <= tr.w full outer join tr x on tr.k = x.k and tl.v > 1"
     " where tl.a <> 'c'",
     false, 0},
    {"two_left_joins_after_a_right_join_the_where_made_inner", QX_THETA_OJ, "",
     "select all tl.k, tr.k, x.k, y.k from tl right join tr on tl.v <= tr.w left join tr x on tr.k = x.k"
     " and tl.v > 1 left join tr y on y.k = x.k where tl.a <> 'c'",
     nullptr, false, 0},
    // AVG over more rows than the largest value of the column's DECIMAL type: the
    // count does not fit that type, the average does.
    {"avg_of_a_decimal_over_more_rows_than_its_type_holds",
     "create table ad (d decimal(3,1)); insert into ad values (1.5); insert into ad values (-1.5);"
     "insert into ad values (1.5); insert into ad values (-1.5); insert into ad values (0.5);"
     "insert into ad values (-0.5); insert into ad values (1.0); insert into ad values (-1.0);"
     "insert into ad values (2.0); insert into ad values (-2.0); insert into ad values (0.0);",
     "", "select max(b.d), count(*) from ad a, ad b having avg(b.d) = 0", nullptr, false, 0},
    // AVG whose sum passes the column's DECIMAL type while the average fits it.
    {"avg_of_a_decimal_whose_sum_passes_its_type",
     "create table as2 (g integer, d decimal(3,1)); insert into as2 values (1, 99.5);"
     "insert into as2 values (1, 99.5); insert into as2 values (1, 98.0); insert into as2 values (2, -99.5);"
     "insert into as2 values (2, -99.5); insert into as2 values (2, -98.0);",
     "", "select all g, avg(d) from as2 group by g", nullptr, false, 0},
    // x - x and x / x are NULL where x is: not 0 or 1 then.
    {"a_column_less_itself_is_null_where_the_column_is",
     QX_SELF_ARITHMETIC,
     "", "select all id from sn where i - i = 0 or r / r = 1", nullptr, false, 0},
    {"a_column_less_itself_in_a_select_item",
     QX_SELF_ARITHMETIC,
     "", "select all id, i - i, r / r from sn", nullptr, false, 0},
    // Outer joins between tables without columns of one type: the pair is named by the IS
    // NULL tests of a nullable column of each, a nested loop; a table whose columns are
    // all NOT NULL has none (its test would fold to FALSE and name no pair): refused.
    {"left_join_on_a_filter_between_tables_without_columns_of_one_type", QX_TYPES_OJ, "",
     "select all pn.k, qc.c from pn left outer join qc on qc.c > 'a'", nullptr, false, 0},
    {"right_join_on_a_filter_between_tables_without_columns_of_one_type", QX_TYPES_OJ, "",
     "select all pn.k, qc.c from pn right outer join qc on pn.k > 1",
     "select pn.k, qc.c from qc left join pn on pn.k > 1", false, 0},
    {"full_join_on_filters_between_tables_without_columns_of_one_type", QX_TYPES_OJ, "",
     "select all pn.k, pn.m, qc.c from pn outer join qc on qc.c > 'a' and pn.k > 1",
     "select pn.k, pn.m, qc.c from pn full outer join qc on qc.c > 'a' and pn.k > 1", false, 0},
    {"left_join_on_an_or_between_tables_without_columns_of_one_type", QX_TYPES_OJ, "",
     "select all pn.k, qc.c from pn left outer join qc on pn.k = 1 or qc.c = 'b'", nullptr, false, 0},
    {"chained_left_joins_on_filters_between_tables_without_columns_of_one_type", QX_TYPES_OJ, "",
     "select all pn.k, qc.c, x.k from pn left outer join qc on pn.k > 1 and 1 = 1"
     " left outer join pn x on x.k = pn.k and qc.c is null",
     nullptr, false, 0},
    {"right_join_after_a_left_join_between_tables_without_columns_of_one_type", QX_TYPES_OJ, "",
     "select all pn.k, qc.c, x.k from pn left outer join qc on qc.v > 'a' right outer join pn x on x.k > 1",
     "select pn.k, qc.c, x.k from pn x left join (pn left join qc on qc.v > 'a') on x.k > 1", false, 0},
    {"nested_left_join_between_tables_without_columns_of_one_type", QX_TYPES_OJ, "",
     "select all pn.k, qc.c, x.k from pn left outer join qc right outer join pn x on x.k > 1 on qc.c = 'a'",
     "select pn.k, qc.c, x.k from pn left join (qc right join pn x on x.k > 1) on qc.c = 'a'", false, 0},
    {"left_join_on_a_filter_of_a_table_of_not_null_columns_only", QX_TYPES_OJ, "",
     "select all pn.k, nc.c from pn left outer join nc on nc.c > 'a' left outer join qc on nc.c = qc.c",
     nullptr, false, -12455},
    // An outer join with a derived table as a side beside a WHERE subquery: its FROM part
    // is built on its own, the subquery joined above it.
    {"right_join_of_a_derived_table_on_a_theta_beside_exists", QX_THETA_OJ, "",
     "select all tl.k, d.k, d.w from tl right outer join (select all k, w from tr where w > 2) d"
     " on tl.v > d.w where exists (select k from tr where b = 'c')",
     "select tl.k, d.k, d.w from (select k, w from tr where w > 2) d left join tl"
     " on tl.v > d.w where exists (select k from tr where b = 'c')",
     false, 0},
    {"derived_table_left_joined_beside_a_correlated_in", QX_THETA_OJ, "",
     "select all d.k, d.v, tr.w from (select all k, v from tl where v is not null) d left outer join tr"
     " on d.v < tr.w where d.k in (select x.k from tr x where x.w > d.v)",
     nullptr, false, 0},
    {"left_join_to_a_derived_table_beside_not_exists", QX_THETA_OJ, "",
     "select all tl.k, d.w from tl left outer join (select all k, w from tr) d on tl.k = d.k"
     " where not exists (select k from tr where w > 100)",
     nullptr, false, 0},
    // An ON conjunct the rules fold to TRUE (a NOT NULL column compared with itself)
    // beside several outer joins declines no pair.
    {"nested_right_join_under_a_left_join_on_a_folded_filter", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl left outer join fr x right outer join fr y on x.id = y.id"
     " on fl.v > x.w and fl.id <= fl.id",
     "select fl.id, x.id, y.id from fl left join (fr x right join fr y on x.id = y.id)"
     " on fl.v > x.w and fl.id <= fl.id",
     false, 0},
    {"right_join_after_a_left_join_on_a_folded_filter", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl left outer join fr x on fl.v > x.w"
     " right outer join fr y on fl.v > y.w and (y.id = y.id and y.id is not null)",
     "select fl.id, x.id, y.id from fr y left join (fl left join fr x on fl.v > x.w)"
     " on fl.v > y.w and (y.id = y.id and y.id is not null)",
     false, 0},
    // NOT IN and ALL over a subquery correlated by a comparison with a computed side:
    // NULLs among S's values, a NULL outer value, an S empty for some outer rows.
    {"not_in_correlated_by_a_computed_theta_with_nulls", QX_THETA_OJ, "",
     "select all tl.k, tl.v from tl where tl.v not in (select tr.w from tr where tr.k <= tl.k - 1)", nullptr, false,
     0},
    {"greater_than_all_correlated_by_a_computed_theta_with_nulls", QX_THETA_OJ, "",
     "select all tl.k, tl.v from tl where tl.v > all (select tr.w from tr where tr.k + 1 > tl.k)",
     "SELECT tl.k, tl.v FROM tl WHERE tl.v > (SELECT MAX(tr.w) FROM tr WHERE tr.k + 1 > tl.k) OR NOT EXISTS"
     " (SELECT 1 FROM tr WHERE tr.k + 1 > tl.k AND tr.w IS NOT NULL)",
     false, 0},
    {"equal_all_correlated_by_a_theta_and_an_equality", QX_THETA_OJ, "",
     "select all tl.k, tl.a from tl where tl.v = all (select tr.w - 4 from tr where tr.k < tl.k and tr.b = tl.a)",
     "SELECT tl.k, tl.a FROM tl WHERE (tl.v = (SELECT MIN(tr.w - 4) FROM tr WHERE tr.k < tl.k AND tr.b = tl.a) AND"
     " tl.v = (SELECT MAX(tr.w - 4) FROM tr WHERE tr.k < tl.k AND tr.b = tl.a)) OR NOT EXISTS"
     " (SELECT 1 FROM tr WHERE tr.k < tl.k AND tr.b = tl.a AND tr.w IS NOT NULL)",
     false, 0},
    {"less_than_all_of_an_empty_table_correlated_by_a_theta", QX_THETA_OJ, "",
     "select all tl.k, tl.v from tl where tl.v < all (select te.w from te where te.k > tl.k)", "SELECT tl.k, tl.v FROM tl",
     false, 0},
    // An ON filter that the rules fold to a constant (an IS NULL test of a NOT NULL
    // column, x - x of one) beside several outer joins is filed with its own join.
    {"left_join_on_an_is_null_test_of_a_not_null_column_before_another_left_join", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl left outer join fr x on fl.v < x.w and fl.id is null"
     " left outer join fr y on x.id = y.id",
     nullptr, false, 0},
    {"left_join_on_a_null_extended_not_null_column_tested_before_another_left_join", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl left outer join fr x on fl.v < x.w and not (x.id is not null)"
     " left outer join fr y on x.id = y.id",
     nullptr, false, 0},
    {"nested_right_join_on_an_is_null_test_of_a_not_null_column", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl left outer join fr x right outer join fr y on x.id = y.id"
     " and y.id is null on fl.v > x.w",
     "select fl.id, x.id, y.id from fl left join (fr x right join fr y on x.id = y.id and y.id is null)"
     " on fl.v > x.w",
     false, 0},
    {"right_join_after_a_left_join_on_a_not_null_column_less_itself", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl left outer join fr x on fl.v > x.w"
     " right outer join fr y on fl.v > y.w and (y.id - y.id = 3 and y.id is not null)",
     "select fl.id, x.id, y.id from fr y left join (fl left join fr x on fl.v > x.w)"
     " on fl.v > y.w and (y.id - y.id = 3 and y.id is not null)",
     false, 0},
    // A LEFT join after an inner join on filters alone (a product) whose ON reads the
    // inner join's first table: that table is joined to the kept side first.
    {"left_join_after_a_join_on_filters_whose_on_reads_the_first_table", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl join fr x on x.w > 1 left outer join fr y"
     " on x.id = y.id and fl.v > 2",
     nullptr, false, 0},
    {"left_join_after_a_join_on_filters_on_a_not_null_column_of_the_first_table", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl join fr x on fl.v < 6 left outer join fr y"
     " on x.id <> y.id and (fl.id is null or fl.a = 'a')",
     nullptr, false, 0},
    // An outer join whose ON compares its two tables only under an OR beside another
    // outer join: the OR's comparison names their pair.
    {"left_join_on_an_or_of_comparisons_before_another_left_join", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl left outer join fr x on fl.v = x.w or fl.a = x.b"
     " left outer join fr y on x.id = y.id",
     nullptr, false, 0},
    {"right_join_on_an_or_of_comparisons_over_a_nested_left_join", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl right outer join fr x left outer join fr y on x.w = y.id"
     " on (x.b <> fl.a or x.id < x.w)",
     "select fl.id, x.id, y.id from fr x left join fr y on x.w = y.id left join fl on (x.b <> fl.a or x.id < x.w)",
     false, 0},
    // x IS NULL OR x = 5 within an OR over two tables without outer joins: the test
    // the rules make of it is no ON condition.
    {"where_or_over_two_tables_holding_a_null_test_or_an_equality", QX_FILTER_OJ, "",
     "select all fl.id, fr.id from fl, fr where fl.id < fr.id and ((fl.v = 5 or fr.w is not null) or fl.v is null)",
     nullptr, false, 0},
    // EXISTS and IN correlated by an equality whose side in S is converted or computed
    // beside another comparison: S grouped on that side as compared, each outer row once
    // (q holds several rows per compared value).
#define QX_CONVERTED_EQ                                                                            \
    "create table o (id integer, i integer, d decimal(7,2), c char(8), v varchar(12), s smallint);" \
    "insert into o values (1, 1, 1.00, 'ab', 'ab', 1); insert into o values (2, 2, 2.50, 'b', 'ba', 2);" \
    "insert into o values (3, NULL, NULL, NULL, NULL, NULL); insert into o values (4, 1, 1.00, 'ab', 'b', 3);" \
    "insert into o values (5, 3, 3.00, 'ba', 'ab', 0);"                                            \
    "create table q (id integer, i integer, d decimal(7,2), c char(8), v varchar(12), s smallint, f float);" \
    "insert into q values (1, 1, 1.00, 'ab', 'ab', 1, 1.0); insert into q values (2, 1, 1.00, 'ab', 'ab', 5, 2.0);" \
    "insert into q values (3, 2, 2.50, 'ba', 'b', 2, NULL); insert into q values (4, NULL, 2.50, 'b', NULL, 4, 0.5);" \
    "insert into q values (5, 3, 3.00, 'ab', 'ba', 2, 3.0); insert into q values (6, 3, 1.00, 'ba', 'ab', 1, 4.0);"
    {"exists_over_an_integer_equal_to_a_decimal_and_a_theta_comparison", QX_CONVERTED_EQ, "",
     "select all o.id from o where exists (select 1 from q where q.i = o.d and q.id > o.id)", nullptr, false, 0},
    {"exists_over_a_decimal_equal_to_an_integer_and_a_not_equal_comparison", QX_CONVERTED_EQ, "",
     "select all o.id from o where exists (select * from q where q.d = o.i and q.s <> o.s)", nullptr, false, 0},
    {"exists_over_computed_sides_of_an_equality_and_a_theta_comparison", QX_CONVERTED_EQ, "",
     "select all o.id from o where exists (select 1 from q where q.i + 1 = o.i + 1 and q.s < o.s)", nullptr, false, 0},
    {"in_over_chars_of_s_with_a_varchar_and_a_theta_comparison", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.v in (select q.c from q where q.id >= o.id)", nullptr, false, 0},
    {"in_over_smallints_of_s_with_an_integer_and_a_theta_comparison", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.i in (select q.s from q where q.f < o.d)", nullptr, false, 0},
    {"in_of_a_literal_over_smallints_of_s_with_a_theta_comparison", QX_CONVERTED_EQ, "",
     "select all o.id from o where 2 in (select q.s from q where q.d > o.d)", nullptr, false, 0},
    {"in_over_varchars_of_s_with_a_char_equality_and_a_theta_comparison", QX_CONVERTED_EQ, "",
     "select all o.id, o.s from o where o.c in (select q.v from q where q.c = o.v and q.s > o.s)", nullptr, false, 0},
    // An ON holding a filter the rules fold to FALSE (a test of a NOT NULL column) and a
    // comparison with NULL, under a NOT that keeps an ON-form comparison of two literals:
    // filed with the join of the filter's relation, also beside a comma join.
    {"full_join_on_a_folded_false_filter_and_a_comparison_with_null", QX_FILTER_OJ, "",
     "select all fl.id, x.id from fl outer join fr x on fl.a = x.b and x.id >= fl.v"
     " and not (fl.id - fl.id > -4 and fl.id is not null) and 1 = NULL",
     "select fl.id, x.id from fl full outer join fr x on fl.a = x.b and x.id >= fl.v"
     " and not (fl.id - fl.id > -4 and fl.id is not null) and 1 = NULL",
     false, 0},
    {"left_join_on_a_folded_false_filter_and_a_comparison_with_null", QX_FILTER_OJ, "",
     "select all fl.id, x.id from fl left outer join fr x on fl.a = x.b"
     " and not (fl.id - fl.id > -4 and fl.id is not null) and 1 = NULL",
     nullptr, false, 0},
    {"full_join_on_a_folded_false_filter_beside_a_comma_join", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl outer join fr x on fl.id = x.id and x.w < fl.id"
     " and not ((x.id - x.id <> 3 and x.id is not null)), fr y where x.b = y.b",
     "select fl.id, x.id, y.id from fl full outer join fr x on fl.id = x.id and x.w < fl.id"
     " and not ((x.id - x.id <> 3 and x.id is not null)), fr y where x.b = y.b",
     false, 0},
    {"left_join_on_an_or_of_a_folded_false_filter_and_a_true_comparison", QX_FILTER_OJ, "",
     "select all fl.id, x.id from fl left outer join fr x on fl.a = x.b and (fl.id is null or 1 = 1)",
     "select fl.id, x.id from fl left outer join fr x on fl.a = x.b and (fl.id is null or 1 = 1)", false, 0},
    {"left_join_on_an_or_of_a_folded_false_filter_and_a_comparison_with_null", QX_FILTER_OJ, "",
     "select all fl.id, x.id from fl left outer join fr x on fl.a = x.b and (x.id is null or 2 < NULL)",
     "select fl.id, x.id from fl left outer join fr x on fl.a = x.b and (x.id is null or 2 < NULL)", false, 0},
    // The same under a LEFT join over another LEFT join: the OR of the preserved side's
    // folded filters is filed with that side's join by the mark they share.
    {"left_join_over_a_left_join_on_an_or_of_folded_filters", QX_FILTER_OJ, "",
     "select all fl.id, x.id, y.id from fl left outer join fr x left outer join fr y on x.id + y.id = 0"
     " on fl.v = x.id and x.b is not null and not ((fl.id - fl.id < -3 and fl.id is not null))",
     "select fl.id, x.id, y.id from fl left outer join (fr x left outer join fr y on x.id + y.id = 0)"
     " on fl.v = x.id and x.b is not null and not ((fl.id - fl.id < -3 and fl.id is not null))",
     false, 0},
    // x op ANY (S) over an equality whose conversion merges values, read as EXISTS with
    // x op y: S's rows grouped on the converted side, x compared with their MIN or MAX
    // (<> with both); NULLs in x, in S's value and on either side of the equality.
    {"ordering_any_over_a_decimal_equal_to_an_integer", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.i <= any (select q.id from q where q.d = o.i)",
     "select o.id from o where exists (select 1 from q where q.d = o.i and o.i <= q.id)", false, 0},
    {"some_over_a_float_equal_to_a_decimal", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.s > some (select q.s from q where q.f = o.d)",
     "select o.id from o where exists (select 1 from q where q.f = o.d and o.s > q.s)", false, 0},
    {"not_equal_any_over_a_decimal_equal_to_an_integer", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.d <> any (select q.i from q where q.d = o.i)",
     "select o.id from o where exists (select 1 from q where q.d = o.i and o.d <> q.i)", false, 0},
    {"ordering_any_of_a_literal_over_an_integer_equal_to_a_decimal", QX_CONVERTED_EQ, "",
     "select all o.id from o where 2 < any (select q.s from q where q.i = o.d)",
     "select o.id from o where exists (select 1 from q where q.i = o.d and 2 < q.s)", false, 0},
    {"ordering_any_over_smallints_converted_and_a_float_equal_to_an_integer", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.d >= any (select q.s from q where q.f = o.i and q.id <> 4)",
     "select o.id from o where exists (select 1 from q where q.f = o.i and q.id <> 4 and o.d >= q.s)", false, 0},
    {"ordering_any_over_a_merging_equality_beside_a_column_equality", QX_CONVERTED_EQ, "",
     "select all o.id, o.c from o where o.s < any (select q.s from q where q.c = o.c and q.d = o.i)",
     "select o.id, o.c from o where exists (select 1 from q where q.c = o.c and q.d = o.i and o.s < q.s)", false, 0},
    // Semi-joins on several comparisons no aggregate of S answers: S joined with copies of
    // the outer tables, grouped on the outer columns the comparisons read, joined back on
    // them. Outer rows 1 and 4 agree on i and d (each kept, none multiplied); row 3 holds
    // NULLs.
    {"ordering_any_over_a_theta_correlation", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.i < any (select q.i from q where q.s > o.s)",
     "select o.id from o where exists (select 1 from q where q.s > o.s and o.i < q.i)", false, 0},
    {"exists_over_two_theta_comparisons", QX_CONVERTED_EQ, "",
     "select all o.id from o where exists (select 1 from q where q.s > o.s and q.d <= o.d)", nullptr, false, 0},
    {"exists_over_two_theta_comparisons_and_a_merging_equality", QX_CONVERTED_EQ, "",
     "select all o.id from o where exists (select 1 from q where q.d = o.i and q.s <> o.s and q.id > o.id)", nullptr,
     false, 0},
    {"exists_over_converted_theta_comparisons_with_two_outer_tables", QX_CONVERTED_EQ, "",
     "select all o.id, p.id from o, o p where o.id <= p.id and exists (select 1 from q where q.f < o.d and q.i >= p.s)",
     nullptr, false, 0},
    {"some_over_a_theta_correlation_below_a_left_join", QX_CONVERTED_EQ, "",
     "select all o.id, x.id from o left outer join q x on x.id = o.i where o.s <= some (select q.s from q where q.id > x.s)",
     "select o.id, x.id from o left outer join q x on x.id = o.i where exists (select 1 from q where q.id > x.s and o.s <= q.s)",
     false, 0},
    {"in_over_two_theta_comparisons", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.i in (select q.i from q where q.s >= o.s and q.id <> o.id)", nullptr, false, 0},
    {"in_over_smallints_converted_and_two_theta_comparisons", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.d in (select q.s from q where q.f > o.s and q.id > o.i)", nullptr, false, 0},
    {"in_of_a_literal_over_two_theta_comparisons", QX_CONVERTED_EQ, "",
     "select all o.id from o where 1 in (select q.s from q where q.i <= o.i and q.d > o.s)", nullptr, false, 0},
    {"ordering_any_over_a_computed_outer_side_is_refused", QX_CONVERTED_EQ, "",
     "select all o.id from o where o.i < any (select q.i from q where q.s > o.s + 1)", nullptr, false, -12829},
#undef QX_CONVERTED_EQ
// Outer keys repeated over rows (s 2 twice, i 1 twice), NULL keys, a key no row of q
// meets; q's decimals equal to o's integers, two of them equal to one.
#define QX_THETA_AGG                                                                                 \
    "create table o (id integer, i integer, d decimal(7,2), s smallint, v varchar(12));"             \
    "insert into o values (1, 1, 1.00, 2, 'ab'); insert into o values (2, 1, 2.50, 2, 'b');"         \
    "insert into o values (3, NULL, NULL, NULL, NULL); insert into o values (4, 3, 0.50, 0, 'ba');"  \
    "insert into o values (5, 9, 4.00, 7, 'c');"                                                     \
    "create table p (id integer, i integer, s smallint);"                                            \
    "insert into p values (1, 1, 3); insert into p values (2, 3, NULL); insert into p values (3, 4, 1);" \
    "create table q (id integer, i integer, d decimal(7,2), s smallint, f float);"                   \
    "insert into q values (1, 1, 1.00, 1, 1.0); insert into q values (2, 2, 1.00, 3, 2.0);"          \
    "insert into q values (3, 5, 3.00, 4, NULL); insert into q values (4, NULL, 3.00, 5, 0.5);"      \
    "insert into q values (5, 3, 2.50, NULL, 3.0);"
    {"min_correlated_by_a_theta_comparison", QX_THETA_AGG, "",
     "select all o.id from o where o.i < (select min(q.i) from q where q.s > o.s)", nullptr, false, 0},
    {"sum_over_a_repeated_outer_key_counts_each_row_of_s_once", QX_THETA_AGG, "",
     "select all o.id, o.s from o where o.i < (select sum(q.i) from q where q.s >= o.s)", nullptr, false, 0},
    {"count_over_no_row_and_over_a_null_key_is_zero", QX_THETA_AGG, "",
     "select all o.id from o where 0 = (select count(*) from q where q.s < o.s)", nullptr, false, 0},
    {"count_correlated_by_two_theta_comparisons", QX_THETA_AGG, "",
     "select all o.id from o where o.s > (select count(*) from q where q.s <= o.s and o.i <> q.id)", nullptr, false, 0},
    {"max_over_decimals_equal_to_an_integer_and_a_theta_comparison", QX_THETA_AGG, "",
     "select all o.id from o where o.s <= (select max(q.s) from q where q.d = o.i and q.id >= o.id)", nullptr, false, 0},
    {"avg_of_floats_over_a_computed_equality", QX_THETA_AGG, "",
     "select all o.id from o where o.d >= (select avg(q.f) from q where q.i + 1 = o.i)", nullptr, false, 0},
    {"max_over_a_theta_comparison_with_a_second_outer_table", QX_THETA_AGG, "",
     "select all o.id, p.id from o, p where o.i = p.i and o.s > (select max(q.s) from q where q.i < p.s)", nullptr,
     false, 0},
    {"count_over_a_null_extended_side", QX_THETA_AGG, "",
     "select all o.id, p.id from o left outer join p on o.i = p.i where o.id > (select count(*) from q where q.s > p.s)",
     nullptr, false, 0},
    {"min_over_a_theta_comparison_with_the_preserved_side", QX_THETA_AGG, "",
     "select all o.id, p.id from p right outer join o on o.i = p.i where p.id is null"
     " and o.d <= (select min(q.d) from q where q.id > o.s)",
     nullptr, false, 0},
#undef QX_THETA_AGG
};

void PrintTo(const FixedCase& c, std::ostream* out) {
    *out << c.name;
}

class FixedCases : public AnswersSession, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedCases, answer_as_sqlite_does) {
    const FixedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(define(std::string(c.fixture) + c.ours_only, c.fixture));
    Rows expected;
    if (c.error == 0) {
        std::string error;
        ASSERT_TRUE(reference_rows(c.reference != nullptr ? c.reference : c.query, &expected, &error)) << error;
    }
    const std::vector<Answer> answers = ask({c.query, c.query, c.query});
    ASSERT_EQ(answers.size(), 3u);
    const Answer& ours = answers[0];
    for (size_t run = 1; run < answers.size(); ++run) {
        EXPECT_EQ(answers[run].error, ours.error) << c.query << ": run " << run + 1 << " against the first";
        EXPECT_EQ(answers[run].rows, ours.rows) << c.query << ": run " << run + 1 << " against the first";
    }
    if (c.error != 0) {
        EXPECT_EQ(ours.error, c.error) << c.query << " gave rows:\n" << rows_text(ours.rows);
        return;
    }
    ASSERT_EQ(ours.error, 0) << c.query;
    Rows sorted = ours.rows, wanted = expected;
    if (!c.ordered) {
        std::sort(sorted.begin(), sorted.end());
        std::sort(wanted.begin(), wanted.end());
    }
    EXPECT_EQ(sorted, wanted) << c.query << "\nours:\n" << rows_text(ours.rows) << "SQLite's:\n" << rows_text(expected);
}

INSTANTIATE_TEST_SUITE_P(Seen, FixedCases, ::testing::ValuesIn(kFixedCases),
                         [](const ::testing::TestParamInfo<FixedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::test::answers
