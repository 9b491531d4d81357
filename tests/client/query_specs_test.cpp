// Query specifications and expressions over compiled statements: per case the whole
// tree with its table entries and all-rows flag, and the QuerySupport, or the error.
#include <gtest/gtest.h>

#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/translation/query_scope.h"
#include "dal/services/dictionary_services.h"
#include "tests/client/translation_fixture.h"
#include "tests/datadic/privilege_lists.h"

namespace qx::test {
namespace {

struct Case {
    const char* text;
    const char* tree;     // ignored with an error
    const char* support;  // "" not checked
    int16_t error;
};

class QuerySpecTest : public TranslationTest {
  protected:
    DbmsConnection other_{};  // a second own-brand connection
    void SetUp() override {
        TranslationTest::SetUp();
        other_.own_brand = 1;
    }
    void run_cases(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            tree.clear();
            support.clear();
            EXPECT_EQ(translate(c.text), c.error) << c.text;
            if (c.error == 0) {
                EXPECT_EQ(tree, c.tree) << c.text;
                if (c.support[0] != '\0') {
                    EXPECT_EQ(support, c.support) << c.text;
                }
            }
        }
    }
};

TEST_F(QuerySpecTest, specifications_build_their_relations) {
    run_cases({
        {"SELECT COUNT(*) FROM t",
         "apply(T0; 1:-->{-1,1}) tables 2001 all 1", "nested 0 computed 1: expr1{-1,1}:400D", 0},
        {"SELECT x, COUNT(*) FROM t GROUP BY x",
         "project(applygid(group(T0; {-1,2}; {0,4}); {-1,2}; 1:-->{-1,1} 0:{0,4}:200D->{0,4}); {0,4}={0,4}:200D {-1,1}={-1,1}:400D) tables 2001 all 1", "nested 0 computed 2: t.x{0,4}:200D expr2{-1,1}:400D", 0},
        {"SELECT * FROM t, u",
         "project(join(T0, T1; -; 1:100B); {0,1}={0,1}:400D {0,2}={0,2}:400D {0,3}={0,3}:0 {0,4}={0,4}:200D {0,5}={0,5}:200D {0,6}={0,6}:200D {1,1}={1,1}:400D) tables 2001 6001 all 1", "nested 0 computed 0: t.a{0,1}:400D t.m{0,2}:400D t.p{0,3}:0 t.x{0,4}:200D t.y{0,5}:200D t.z{0,6}:200D u.k{1,1}:400D", 0},
        {"SELECT a FROM t, u WHERE a = 1",
         "project(join(restrict(T0; [18120000:100B {0,1}:400D 1:400D]), T1; -; 1:100B); {0,1}={0,1}:400D) tables 2001 6001 all 1", "nested 0 computed 0: t.a{0,1}:400D", 0},
        {"SELECT a, k FROM t, u WHERE a = k",
         "project(restrict(join(T0, T1; -; 1:100B); [18120000:100B {0,1}:400D {1,1}:400D]); {0,1}={0,1}:400D {1,1}={1,1}:400D) tables 2001 6001 all 1", "nested 0 computed 0: t.a{0,1}:400D u.k{1,1}:400D", 0},
        {"SELECT DISTINCT a FROM t",
         "project(T0; {0,1}={0,1}:400D) tables 2001 all 0", "nested 0 computed 0: t.a{0,1}:400D", 0},
        {"SELECT ALL a FROM t",
         "project(T0; {0,1}={0,1}:400D) tables 2001 all 1", "nested 0 computed 0: t.a{0,1}:400D", 0},
        {"SELECT a FROM t WHERE a + 1", "", "", -12249},
        {"SELECT 1 WHERE 1 = 1;", "project(restrict(-; 1:100B); {-1,1}=1:400D) tables all 1",
         "nested 0 computed 1: expr1{-1,1}:400D", 0},
        {"SELECT 1 WHERE 2 < 1;", "project(restrict(-; 0:100B); {-1,1}=1:400D) tables all 1", "", 0},
        {"SELECT 1 WHERE USER = 'x';", "", "", -12249},
        {"SELECT 1;", "project(-; {-1,1}=1:400D) tables all 1", "", 0},
        {"SELECT a, SUM(x) FROM t GROUP BY a HAVING SUM(x) > 2 AND a > 1",
         "project(restrict(applygid(group(T0; {-1,2}; {0,1}); {-1,2}; 5:cvt:400D({0,4}:200D)->{-1,1} 5:cvt:400D({0,4}:200D)->{-1,3} 0:{0,1}:400D->{0,1}); [101A0000:100B [8120000:100B {-1,3}:400D 2:400D] [8120000:100B {0,1}:400D 1:400D]]); {0,1}={0,1}:400D {-1,1}={-1,1}:400D) tables 2001 all 1", "nested 0 computed 3: t.a{0,1}:400D expr2{-1,1}:400D", 0},
        {"SELECT MAX(a), MIN(a) FROM t",
         "apply(T0; 2:{0,1}:400D->{-1,1} 3:{0,1}:400D->{-1,2}) tables 2001 all 1", "nested 0 computed 2: expr1{-1,1}:400D expr2{-1,2}:400D", 0},
        {"SELECT COUNT(*), MAX(a) FROM t GROUP BY x",
         "applygid(group(T0; {-1,3}; {0,4}); {-1,3}; 1:-->{-1,1} 2:{0,1}:400D->{-1,2}) tables 2001 all 1",
         "nested 0 computed 3: expr1{-1,1}:400D expr2{-1,2}:400D", 0},
        {"SELECT a FROM t t1, t t2",
         "project(join(T0, T1; -; 1:100B); {0,1}={0,1}:400D) tables 2001 2001 all 1", "", 0},
        {"SELECT COUNT(*) FROM t HAVING 1 = 1", "", "", -12243},
        // a DISTINCT aggregate leaves the rows of the query as they are
        {"SELECT ALL COUNT(DISTINCT a) FROM t GROUP BY x",
         "applygid(group(T0; {-1,2}; {0,4}); {-1,2}; 1d:{0,1}:400D->{-1,1}) tables 2001 all 1", "", 0},
        {"SELECT a FROM t GROUP BY zz", "", "", -206},
        {"SELECT a FROM t GROUP BY c",
         "project(applygid(group(T0; {-1,1}; {0,4} {0,5} {0,6}); {-1,1}; 0:{0,1}:400D->{0,1}); {0,1}={0,1}:400D) tables 2001 all 1", "", 0},
        {"SELECT k FROM u WHERE EXISTS (SELECT a FROM t GROUP BY k)", "", "", -206},
    });
}

TEST_F(QuerySpecTest, select_lists_name_and_split_their_items) {
    run_cases({
        {"SELECT a AS aa, a + 1, x y FROM t",
         "project(T0; {0,1}={0,1}:400D {-1,1}=[80A0000:400D {0,1}:400D 1:400D] {0,4}={0,4}:200D) tables 2001 all 1", "nested 0 computed 1: t.aa{0,1}:400D expr2{-1,1}:400D t.y{0,4}:200D", 0},
        {"SELECT t.*, k FROM t, u",
         "project(join(T0, T1; -; 1:100B); {0,1}={0,1}:400D {0,2}={0,2}:400D {0,3}={0,3}:0 {0,4}={0,4}:200D {0,5}={0,5}:200D {0,6}={0,6}:200D {1,1}={1,1}:400D) tables 2001 6001 all 1", "nested 0 computed 0: t.a{0,1}:400D t.m{0,2}:400D t.p{0,3}:0 t.x{0,4}:200D t.y{0,5}:200D t.z{0,6}:200D u.k{1,1}:400D", 0},
        {"SELECT q.* FROM t", "", "", -10209},
        {"SELECT c FROM t",
         "project(T0; {0,4}={0,4}:200D {0,5}={0,5}:200D {0,6}={0,6}:200D) tables 2001 all 1", "nested 0 computed 0: t.x{0,4}:200D t.y{0,5}:200D t.z{0,6}:200D", 0},
        {"SELECT c AS cc FROM t", "", "", -12245},
        {"SELECT a, c FROM t",
         "project(T0; {0,1}={0,1}:400D {0,4}={0,4}:200D {0,5}={0,5}:200D {0,6}={0,6}:200D) tables 2001 all 1", "nested 0 computed 0: t.a{0,1}:400D t.x{0,4}:200D t.y{0,5}:200D t.z{0,6}:200D", 0},
    });
}

TEST_F(QuerySpecTest, set_operations_wrap_both_sides) {
    run_cases({
        {"SELECT a FROM t UNION SELECT k FROM u",
         "union(query-2/1(project(T0; {-2,1}={0,1}:400D)), query-3/1(project(T0; {-3,1}={0,1}:400D)); 0; {-1,1}) tables all 0", "nested 2 computed 1: t.{-1,1}:400D", 0},
        {"SELECT a FROM t UNION ALL SELECT a FROM t",
         "union(query-2/1(project(T0; {-2,1}={0,1}:400D)), query-3/1(project(T0; {-3,1}={0,1}:400D)); 1; {-1,1}) tables all 1", "nested 2 computed 1: t.a{-1,1}:400D", 0},
        {"SELECT a FROM t MINUS SELECT k FROM u INTERSECT SELECT q FROM w",
         "intersect(query-2/1(minus(query-3/1(project(T0; {-3,1}={0,1}:400D)), query-4/1(project(T0; {-4,1}={0,1}:400D)); 0; {-2,1})), query-5/1(project(T0; {-5,1}={0,1}:400D)); 0; {-1,1}) tables all 0", "nested 4 computed 1: t.{-1,1}:400D", 0},
        {"SELECT a FROM t UNION (SELECT k FROM u UNION SELECT q FROM w)",
         "union(query-2/1(project(T0; {-2,1}={0,1}:400D)), query-3/1(union(query-4/1(project(T0; {-4,1}={0,1}:400D)), query-5/1(project(T0; {-5,1}={0,1}:400D)); 0; {-3,1})); 0; {-1,1}) tables all 0", "nested 4 computed 1: t.{-1,1}:400D", 0},
        // Under ALL a DISTINCT operand is marked (1 left, 2 right): the statement's flags
        // are the last operation's, and the optimiser takes the operands apart.
        {"SELECT DISTINCT a FROM t UNION ALL SELECT a FROM t",
         "union(query-2/1(project(T0; {-2,1}={0,1}:400D)), query-3/1(project(T0; {-3,1}={0,1}:400D)); 1 distinct 1; {-1,1}) tables all 1", "nested 2 computed 1: t.a{-1,1}:400D", 0},
        {"SELECT a FROM t UNION ALL SELECT DISTINCT a FROM t MINUS SELECT k FROM u UNION ALL SELECT k FROM u",
         "union(query-2/1(minus(query-3/1(union(query-4/1(project(T0; {-4,1}={0,1}:400D)), query-5/1(project(T0; {-5,1}={0,1}:400D)); 1 distinct 2; {-3,1})), query-6/1(project(T0; {-6,1}={0,1}:400D)); 0; {-2,1})), query-7/1(project(T0; {-7,1}={0,1}:400D)); 1 distinct 1; {-1,1}) tables all 1", "", 0},
        {"SELECT n FROM s UNION SELECT v FROM s", "", "", -12232},
        {"SELECT a, x FROM t UNION SELECT k FROM u", "", "", -12233},
    });
}

// Forms the compiler does not write but a relayed token list may hold: MINUS ALL,
// INTERSECT ALL and a subquery as a select item. The probe reads the list in place of
// the compiled statement's.
class RelayedListTest : public QuerySpecTest {
  protected:
    static inline std::vector<uint8_t> relayed;
    static intptr_t relayed_probe(const char* statement) {
        const uint8_t* compiled = current.token;
        current.token = relayed.data();
        const intptr_t result = probe(statement);
        current.token = compiled;
        return result;
    }
    void SetUp() override {
        QuerySpecTest::SetUp();
        executors[kStatementSelect] = relayed_probe;
        install_probe_services(executors);
    }
    // "SELECT col FROM table" as tokens.
    static std::vector<uint8_t> select(char column, char table) {
        return {kUnitSelect, kTokenColumnName, static_cast<uint8_t>(column), 0,
                kUnitFrom,   kTokenObjectName, static_cast<uint8_t>(table),  0};
    }
    static std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        out.push_back(kTokenEnd);
        return out;
    }
};

TEST_F(RelayedListTest, relayed_set_operations_keep_all_and_subquery_items_are_refused) {
    const std::vector<uint8_t> minus_all{kTokenExtended, kExtMinus, kUnitAll};
    const std::vector<uint8_t> intersect_all{kTokenExtended, kExtIntersect, kUnitAll};
    const struct {
        const char* what;
        std::vector<uint8_t> list;
        const char* tree;
        int16_t error;
    } cases[] = {
        {"MINUS ALL", join({select('a', 't'), minus_all, select('k', 'u')}),
         "minus(query-2/1(project(T0; {-2,1}={0,1}:400D)), query-3/1(project(T0; {-3,1}={0,1}:400D)); 1; {-1,1}) tables all 1", 0},
        {"INTERSECT ALL", join({select('a', 't'), intersect_all, select('k', 'u')}),
         "intersect(query-2/1(project(T0; {-2,1}={0,1}:400D)), query-3/1(project(T0; {-3,1}={0,1}:400D)); 1; {-1,1}) tables all 1", 0},
        {"a subquery item",
         join({{kUnitSelect, kUnitLeftParen}, select('k', 'u'), {kUnitRightParen, kUnitFrom, kTokenObjectName, 't', 0}}),
         "", -10114},
    };
    for (const auto& c : cases) {
        relayed = c.list;
        tree.clear();
        EXPECT_EQ(translate("SELECT a FROM t"), c.error) << c.what;
        EXPECT_EQ(tree, c.tree) << c.what;
    }
}

// The tables of one statement come from one connection: a table of a database open
// on another connection (named through an embedded object name, the one text form
// that names a database in FROM) gives -12151.
TEST_F(QuerySpecTest, the_tables_of_a_statement_come_from_one_connection) {
    DatabaseAlias* first = proc->default_alias;
    add_default_alias(proc, &entry_, AccessorDatabase::kId, "db2", "ann");
    proc->aliases->connection = &other_;
    proc->default_alias = first;
    run_cases({
        {"VARCHAR n1 = 'db!u'; SELECT a FROM t, :n1",
         "project(join(T0, T1; -; 1:100B); {0,1}={0,1}:400D) tables 2001 6001 all 1", "", 0},
        {"VARCHAR n2 = 'db2!u'; SELECT a FROM t, :n2", "", "", -12151},
        {"VARCHAR n3 = 'db2!u'; SELECT k FROM :n3", "project(T0; {0,1}={0,1}:400D) tables 6001 all 1", "", 0},
    });
}

// A select list that comes out empty (a table without columns) gives -12242.
TEST_F(QuerySpecTest, a_select_list_of_no_columns_is_refused) {
    MemoryDictionary* m = database_.d.get();
    const DicAddress empty = add_object(m, dic::kKindTable, 13, dic::kTableSize, "ann", "e");
    AccessorDatabase::columns_of(m, empty, {}, {});
    dic_set_u16(m, dic::kTableCount, static_cast<uint16_t>(dic_u16(m, dic::kTableCount) + 1));
    run_cases({
        {"SELECT * FROM e", "", "", -12242},
        {"SELECT e.* FROM e", "", "", -12242},
        {"SELECT e.*, a FROM e, t", "project(join(T0, T1; -; 1:100B); {1,1}={1,1}:400D) tables D001 2001 all 1", "", 0},
    });
}

TEST_F(QuerySpecTest, from_items_are_numbered_and_entered) {
    run_cases({
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k",
         "project(restrict(join(T0, T1; -; 1:100B); [20120000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "nested 0 computed 0: t.a{1,1}:400D", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON k = a",
         "project(restrict(join(T0, T1; -; 1:100B); [20120000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t RIGHT OUTER JOIN u ON a = k",
         "project(restrict(join(T0, T1; -; 1:100B); [28120000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t RIGHT OUTER JOIN u ON a < k",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [68120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [20120000:100B {0,1}:400D {1,1}:400D] [20920000:100B {0,1}:400D {1,1}:400D]]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        // a join whose ON compares its tables only by <, <=, > or >= gets k = a OR k <> a
        // in ON form, the kept table's operand first (code 4; 6 when both are kept)
        {"SELECT a FROM t LEFT JOIN u ON a < k",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [68120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t OUTER JOIN u ON a < k",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [68120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [30120000:100B {1,1}:400D {0,1}:400D] [30920000:100B {1,1}:400D {0,1}:400D]]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t RIGHT JOIN u ON a <> k",
         "project(restrict(join(T0, T1; -; 1:100B); [28920000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        // one whose ON compares its tables in no comparison gets the mark over a NOT NULL
        // plain column of each, of one type: it holds for every pair of rows
        {"SELECT y.k FROM u y LEFT JOIN u z ON z.k > 5",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [60120000:100B {0,1}:400D 5:400D] [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]]); {1,1}={1,1}:400D) tables 6001 6001 all 1", "", 0},
        {"SELECT y.k FROM u y RIGHT JOIN u z ON y.k + z.k > 5",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [60120000:100B [80A0000:400D {1,1}:400D {0,1}:400D] 5:400D] [81A0000:100B [20120000:100B {0,1}:400D {1,1}:400D] [20920000:100B {0,1}:400D {1,1}:400D]]]); {1,1}={1,1}:400D) tables 6001 6001 all 1", "", 0},
        {"SELECT y.k FROM u y OUTER JOIN u z ON y.k > 5",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [60120000:100B {1,1}:400D 5:400D] [81A0000:100B [30120000:100B {1,1}:400D {0,1}:400D] [30920000:100B {1,1}:400D {0,1}:400D]]]); {1,1}={1,1}:400D) tables 6001 6001 all 1", "", 0},
        // where a table has no such column (t's NOT NULL m has a domain) the mark takes
        // a nullable one and tests it for NULL (k IS NULL, as an ON test's carrier); none
        // beside an equality between the two under OR, which names their pair itself
        {"SELECT a FROM t LEFT JOIN u ON k > 5",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [60120000:100B {0,1}:400D 5:400D] [81A0000:100B [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]] [20120000:100B [48110000:100B {1,1}:400D] 1:100B]]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        // after another outer join of the item either column may be NULL-extended: both
        // are tested
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k LEFT OUTER JOIN u z ON z.k > 5",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [60120000:100B {2,1}:400D 5:400D] [81A0000:100B [81A0000:100B [20120000:100B {1,1}:400D {2,1}:400D] [20920000:100B {1,1}:400D {2,1}:400D]] [20120000:100B [81A0000:100B [48110000:100B {1,1}:400D] [48110000:100B {2,1}:400D]] 1:100B]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1", "", 0},
        {"SELECT y.k FROM u y LEFT JOIN u z ON y.k = z.k OR z.k > 5",
         "project(restrict(join(T0, T1; -; 1:100B); [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [60120000:100B {0,1}:400D 5:400D]]); {1,1}={1,1}:400D) tables 6001 6001 all 1", "", 0},
        {"SELECT a FROM t OUTER JOIN u ON a = k",
         "project(restrict(join(T0, T1; -; 1:100B); [30120000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        // OUTER may be left out after LEFT and RIGHT: the same joins
        {"SELECT a FROM t LEFT JOIN u ON a = k",
         "project(restrict(join(T0, T1; -; 1:100B); [20120000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t RIGHT JOIN u ON a < k",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [68120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [20120000:100B {0,1}:400D {1,1}:400D] [20920000:100B {0,1}:400D {1,1}:400D]]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a =* k", "", "", -12231},
        // a conjunct of an outer join's ON without a comparison in ON form travels as
        // c = TRUE in ON form (code 4); a TRUE stays, an inner join's is plain
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND k IS NULL",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20120000:100B [48110000:100B {0,1}:400D] 1:100B]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t RIGHT OUTER JOIN u ON a = k AND (a IS NULL OR k IS NULL) AND 1 = 1",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [101A0000:100B [28120000:100B {1,1}:400D {0,1}:400D] [20120000:100B [81A0000:100B [48110000:100B {1,1}:400D] [48110000:100B {0,1}:400D]] 1:100B]] 1:100B]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        // and so does a part without ON form of an OR that holds some
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND (a IS NULL OR k = 5)",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [20120000:100B [48110000:100B {1,1}:400D] 1:100B] [20120000:100B {0,1}:400D 5:400D]]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND 1 = 0",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20120000:100B 0:100B 1:100B]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        // NULL elements of an IN list in ON: MAYBE there is FALSE (ON asks for TRUE
        // only), and so is a NOT it leaves never TRUE (beside the equality, under an
        // OR); under a NOT that may be TRUE it is refused
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND k IN (1, NULL)",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [212A0000:100B {0,1}:400D list(1):400D]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND NOT (k IN (1, NULL))",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [20AA0000:100B {0,1}:400D list(1):400D] [20120000:100B 0:100B 1:100B]]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND (k NOT IN (1, NULL) OR k = 2)",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20120000:100B {0,1}:400D 2:400D]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND NOT (k = 2 OR k IN (1, NULL))",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20120000:100B 0:100B 1:100B]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND (k = 2 OR NOT (k = 3 OR k IN (1, NULL)))",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20120000:100B {0,1}:400D 2:400D]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND NOT (k = 2 AND k IN (1, NULL))", "", "", -12455},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND NOT (k = 2 OR k NOT IN (1, NULL))", "", "", -12455},
        {"SELECT a FROM t JOIN u ON a = k AND k IS NULL",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [18120000:100B {1,1}:400D {0,1}:400D] [48110000:100B {0,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        // a computed operand of the preserved table goes first as a column does
        {"SELECT a FROM t LEFT OUTER JOIN u ON k = a + 1",
         "project(restrict(join(T0, T1; -; 1:100B); [20120000:100B [80A0000:400D {1,1}:400D 1:400D] {0,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t RIGHT OUTER JOIN u ON k - 1 = a",
         "project(restrict(join(T0, T1; -; 1:100B); [28120000:100B {1,1}:400D [100A0000:400D {0,1}:400D 1:400D]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        // a RIGHT or two-sided join after another outer join of the item: its ON names
        // one table before it, which counts as its left (the RIGHT join's comparison
        // keeps z's operand second, code 5); a full join after inner joins of base tables
        // that open the item, or a RIGHT join after an inner join it cannot read as LEFT,
        // takes those tables and their ONs as one operand: their restricted product under
        // a project of all their columns
        {"SELECT a FROM t JOIN u ON a = k RIGHT OUTER JOIN u z ON a = z.k",
         "project(restrict(join(project(restrict(join(T1, T0; -; 1:100B); [18120000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D {1,2}={1,2}:400D {1,3}={1,3}:0 {1,4}={1,4}:200D {1,5}={1,5}:200D {1,6}={1,6}:200D {0,1}={0,1}:400D), T2; -; 1:100B); [28120000:100B {1,1}:400D {2,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t JOIN u ON a = k OUTER JOIN u z ON a = z.k",
         "project(restrict(join(project(restrict(join(T1, T0; -; 1:100B); [18120000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D {1,2}={1,2}:400D {1,3}={1,3}:0 {1,4}={1,4}:200D {1,5}={1,5}:200D {1,6}={1,6}:200D {0,1}={0,1}:400D), T2; -; 1:100B); [30120000:100B {1,1}:400D {2,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        // a FALSE constant in the inner ON empties the group: the outer ON never holds
        {"SELECT a FROM t JOIN u ON a = k AND 1 = 0 OUTER JOIN u z ON a = z.k",
         "project(restrict(join(project(restrict(join(T1, T0; -; 1:100B); [101A0000:100B [18120000:100B {1,1}:400D {0,1}:400D] 1:100B]); {1,1}={1,1}:400D {1,2}={1,2}:400D {1,3}={1,3}:0 {1,4}={1,4}:200D {1,5}={1,5}:200D {1,6}={1,6}:200D {0,1}={0,1}:400D), T2; -; 1:100B); [101A0000:100B [28120000:100B {1,1}:400D {2,1}:400D] [20120000:100B 0:100B 1:100B]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        // but not one after a LEFT join
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k JOIN u y ON y.k = a OUTER JOIN u z ON a = z.k", "", "", -12455},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k OUTER JOIN u z ON a = z.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [30120000:100B {1,1}:400D {2,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k RIGHT OUTER JOIN u z ON z.k = u.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [28120000:100B {0,1}:400D {2,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1", "", 0},
        // a conjunct that reads t besides (a third table) is made plain and tied to the
        // pair the ON's equality names, z kept: z.k = u.k OR z.k <> u.k, code 4, z first
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k RIGHT OUTER JOIN u z ON u.k = z.k AND a > 1",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [28120000:100B {0,1}:400D {2,1}:400D] [81A0000:100B [20120000:100B [8120000:100B {1,1}:400D 1:400D] 1:100B] [20190000:100B [81A0000:100B [20120000:100B {2,1}:400D {0,1}:400D] [20920000:100B {2,1}:400D {0,1}:400D]]]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k RIGHT OUTER JOIN u z ON u.k = z.k AND z.k = u.k + a",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [28120000:100B {0,1}:400D {2,1}:400D] [81A0000:100B [20120000:100B [18120000:100B {2,1}:400D [80A0000:400D {0,1}:400D {1,1}:400D]] 1:100B] [20190000:100B [81A0000:100B [20120000:100B {2,1}:400D {0,1}:400D] [20920000:100B {2,1}:400D {0,1}:400D]]]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        // without an equality between z and a table before it: the pair of z with the
        // highest numbered table before it, t (u is T0): u.k < z.k made plain and tied
        // to it, a > 1 tied as a filter of t, a side of both joins
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k RIGHT OUTER JOIN u z ON u.k < z.k AND a > 1",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [81A0000:100B [20120000:100B [10120000:100B {0,1}:400D {2,1}:400D] 1:100B] [20190000:100B [81A0000:100B [20120000:100B {2,1}:400D {1,1}:400D] [20920000:100B {2,1}:400D {1,1}:400D]]]] [81A0000:100B [60120000:100B {1,1}:400D 1:400D] [20190000:100B [81A0000:100B [20120000:100B {2,1}:400D {1,1}:400D] [20920000:100B {2,1}:400D {1,1}:400D]]]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t RIGHT OUTER JOIN u ON a = k LEFT OUTER JOIN u z ON a = z.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [28120000:100B {1,1}:400D {0,1}:400D] [20120000:100B {1,1}:400D {2,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1", "", 0},
        // the join trees take the relations in the order of their numbers: a RIGHT or
        // two-sided join right of a later join of the item would be built over the
        // tables before it
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k LEFT OUTER JOIN u y RIGHT OUTER JOIN u z ON y.k = z.k ON a = y.k",
         "", "", -12455},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k LEFT OUTER JOIN u y OUTER JOIN u z ON y.k = z.k ON a = y.k", "",
         "", -12455},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k LEFT OUTER JOIN u y LEFT OUTER JOIN u z ON y.k = z.k ON a = y.k",
         "project(restrict(join(join(join(T0, T1; -; 1:100B), T2; -; 1:100B), T3; -; 1:100B); [101A0000:100B [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20120000:100B {3,1}:400D {2,1}:400D]] [20120000:100B {1,1}:400D {3,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 6001 all 1", "", 0},
        // beside another outer join of the item, one whose ON compares its tables in
        // nothing that names their pair (only filters) would lend its ON conditions to
        // the other: its mark names the pair (t.a and y.k, tested for NULL, below);
        // one compared by <, <=, >, >= (its mark) or <> names its pair and is kept.
        // A filter of y, which both joins have as a side, is tied to its own join:
        // y.k = 5 OR NOT (y.k = z.k OR y.k <> z.k) reads both of its tables
        {"SELECT a FROM t LEFT OUTER JOIN u y LEFT OUTER JOIN u z ON y.k = 5 ON a = y.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [101A0000:100B [81A0000:100B [20120000:100B {1,1}:400D 5:400D] [20190000:100B [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]]] [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]] [20120000:100B {2,1}:400D {1,1}:400D]]); {2,1}={2,1}:400D) tables 6001 6001 2001 all 1",
         "", 0},
        // (an ON test's carrier inside), after it in a LEFT join (y kept, first) and in a
        // RIGHT one (z kept: the kept table's column first, code 4); a filter of a table
        // that is no side of the join (t), plain, is tied to the join's pair likewise
        {"SELECT a FROM t LEFT OUTER JOIN u y ON a = y.k LEFT OUTER JOIN u z ON y.k = z.k AND y.k IS NULL",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [20120000:100B {0,1}:400D {2,1}:400D] [81A0000:100B [20120000:100B [48110000:100B {0,1}:400D] 1:100B] [20190000:100B [81A0000:100B [20120000:100B {0,1}:400D {2,1}:400D] [20920000:100B {0,1}:400D {2,1}:400D]]]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k RIGHT OUTER JOIN u z ON u.k = z.k AND u.k > 1",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [28120000:100B {0,1}:400D {2,1}:400D] [81A0000:100B [60120000:100B {0,1}:400D 1:400D] [20190000:100B [81A0000:100B [20120000:100B {2,1}:400D {0,1}:400D] [20920000:100B {2,1}:400D {0,1}:400D]]]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u y ON a = y.k AND y.k > 5 LEFT OUTER JOIN u z ON y.k = z.k AND a > 1",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [60120000:100B {0,1}:400D 5:400D] [20190000:100B [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]]]] [101A0000:100B [20120000:100B {0,1}:400D {2,1}:400D] [81A0000:100B [20120000:100B [8120000:100B {1,1}:400D 1:400D] 1:100B] [20190000:100B [81A0000:100B [20120000:100B {0,1}:400D {2,1}:400D] [20920000:100B {0,1}:400D {2,1}:400D]]]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u y LEFT OUTER JOIN u z ON y.k = z.k ON a = 1",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [20120000:100B {2,1}:400D 1:400D] [81A0000:100B [81A0000:100B [20120000:100B {2,1}:400D {1,1}:400D] [20920000:100B {2,1}:400D {1,1}:400D]] [20120000:100B [81A0000:100B [48110000:100B {2,1}:400D] [48110000:100B {1,1}:400D]] 1:100B]]]]); {2,1}={2,1}:400D) tables 6001 6001 2001 all 1", "", 0},
        // A constant in an ON beside another outer join of the query is tied to its own
        // join likewise: c OR NOT (x = y OR x <> y), NOT (...) alone where c is FALSE
        // (1 = 0) or MAYBE; in a later RIGHT join's ON, in another FROM item
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND 1 = 0 LEFT OUTER JOIN u z ON a = z.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20190000:100B [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]]] [20120000:100B {1,1}:400D {2,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k RIGHT OUTER JOIN u z ON u.k = z.k AND 2 BETWEEN 1 AND 3",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [28120000:100B {0,1}:400D {2,1}:400D] [81A0000:100B [20120000:100B [38130000:100B 2:400D 1:400D 3:400D] 1:100B] [20190000:100B [81A0000:100B [20120000:100B {2,1}:400D {0,1}:400D] [20920000:100B {2,1}:400D {0,1}:400D]]]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k AND NULL = 1, u y LEFT OUTER JOIN u z ON y.k = z.k",
         "project(restrict(join(join(join(T0, T1; -; 1:100B), T2; -; 1:100B), T3; -; 1:100B); [101A0000:100B [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20190000:100B [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]]] [20120000:100B {3,1}:400D {2,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON k < a LEFT OUTER JOIN u z ON a = z.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [101A0000:100B [60120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]] [20120000:100B {1,1}:400D {2,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON k <> a LEFT OUTER JOIN u z ON a = z.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20920000:100B {1,1}:400D {0,1}:400D] [20120000:100B {1,1}:400D {2,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u y LEFT OUTER JOIN u z ON y.k >= z.k ON a = y.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [101A0000:100B [68920000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {1,1}:400D {0,1}:400D]]] [20120000:100B {2,1}:400D {1,1}:400D]]); {2,1}={2,1}:400D) tables 6001 6001 2001 all 1", "", 0},
        // a LEFT join whose ON compares a table joined before it (y) with the new one by
        // no equality, or only filters them, is y's outer join with z: the mark names
        // their pair (y's operand first, code 4; over columns tested for NULL where the
        // ON compares them in nothing), the filter of y is tied to it
        {"SELECT a FROM t LEFT OUTER JOIN u y ON a = y.k LEFT OUTER JOIN u z ON z.k > y.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [68120000:100B {0,1}:400D {2,1}:400D] [81A0000:100B [20120000:100B {0,1}:400D {2,1}:400D] [20920000:100B {0,1}:400D {2,1}:400D]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u y ON a = y.k LEFT OUTER JOIN u z ON z.k <> y.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [20920000:100B {0,1}:400D {2,1}:400D]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u y ON a = y.k LEFT OUTER JOIN u z ON y.k IS NULL",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [81A0000:100B [20120000:100B [48110000:100B {0,1}:400D] 1:100B] [20190000:100B [81A0000:100B [20120000:100B {0,1}:400D {2,1}:400D] [20920000:100B {0,1}:400D {2,1}:400D]]]] [81A0000:100B [81A0000:100B [20120000:100B {0,1}:400D {2,1}:400D] [20920000:100B {0,1}:400D {2,1}:400D]] [20120000:100B [81A0000:100B [48110000:100B {0,1}:400D] [48110000:100B {2,1}:400D]] 1:100B]]]]); {1,1}={1,1}:400D) tables 6001 2001 6001 all 1",
         "", 0},
        // an inner join's ON goes with the WHERE conditions, which would remove the rows
        // an outer join null-extends
        {"SELECT a FROM t LEFT OUTER JOIN u y JOIN u z ON y.k = z.k ON a = y.k", "", "", -12455},
        {"SELECT a FROM t OUTER JOIN u y JOIN u z ON y.k = z.k ON a = y.k", "", "", -12455},
        {"SELECT a FROM t RIGHT OUTER JOIN u y JOIN u z ON y.k = z.k ON a = y.k",
         "project(restrict(join(join(T0, T1; -; 1:100B), T2; -; 1:100B); [101A0000:100B [18120000:100B {1,1}:400D {0,1}:400D] [28120000:100B {2,1}:400D {1,1}:400D]]); {2,1}={2,1}:400D) tables 6001 6001 2001 all 1", "", 0},
        // IN lists with NULL elements in WHERE beside an outer join: the list without
        // them ORed with MAYBE (NOT IN: ANDed), a NULL first as well as later
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k WHERE k IN (NULL, 1)",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [192A0000:100B {0,1}:400D list(1):400D] 2:100B]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k WHERE a NOT IN (NULL)",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [101A0000:100B [18AA0000:100B {1,1}:400D list(0):400D] 2:100B]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t LEFT OUTER JOIN u ON a = k WHERE k IN (1, NULL)",
         "project(restrict(join(T0, T1; -; 1:100B); [101A0000:100B [20120000:100B {1,1}:400D {0,1}:400D] [81A0000:100B [192A0000:100B {0,1}:400D list(1):400D] 2:100B]]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT a FROM t JOIN u ON a = k",
         "project(restrict(join(T0, T1; -; 1:100B); [18120000:100B {1,1}:400D {0,1}:400D]); {1,1}={1,1}:400D) tables 6001 2001 all 1", "", 0},
        {"SELECT z.k FROM (SELECT k FROM u) AS z",
         "project(query-2/1(project(T0; {-2,1}={0,1}:400D)); {-2,1}={-2,1}:400D) tables all 1", "nested 1 computed 0: z.k{-2,1}:400D", 0},
        // a DISTINCT derived table or view groups its rows by all its result columns,
        // so that what reads them sees each once; the statement is DISTINCT too
        {"SELECT z.k FROM (SELECT DISTINCT k FROM u) z",
         "project(query-2/2(project(applygid(group(project(T0; {0,1}={0,1}:400D); {-2,1}; {0,1}); {-2,1}; 0:{0,1}:400D->{0,1}); {-2,2}={0,1}:400D)); {-2,2}={-2,2}:400D) tables all 0", "nested 1 computed 0: z.k{-2,2}:400D", 0},
        {"SELECT x, y FROM v",
         "project(project(applygid(group(project(T0; {0,1}={0,1}:400D {-1,1}=[80A0000:100B {0,4}:200D 1:400D]); {-1,2}; {0,1} {-1,1}); {-1,2}; 0:{0,1}:400D->{0,1} 0:{-1,1}:400D->{-1,1}); {0,1}={0,1}:400D {-1,1}={-1,1}:400D); {0,1}={0,1}:400D {-1,1}={-1,1}:400D) tables 2001 all 0", "nested 0 computed 2: v.x{0,1}:400D v.y{-1,1}:400D", 0},
        {"SELECT x, y FROM (v)",
         "project(query-2/3(project(applygid(group(project(T0; {0,1}={0,1}:400D {-2,1}=[80A0000:100B {0,4}:200D 1:400D]); {-2,2}; {0,1} {-2,1}); {-2,2}; 0:{0,1}:400D->{0,1} 0:{-2,1}:400D->{-2,1}); {-2,3}={0,1}:400D {-2,1}={-2,1}:400D)); {-2,3}={-2,3}:400D {-2,1}={-2,1}:400D) tables all 0", "nested 1 computed 0: v.x{-2,3}:400D v.y{-2,1}:400D", 0},
        {"SELECT a, x FROM t, v",
         "project(join(T0, project(applygid(group(project(T1; {1,1}={1,1}:400D {-1,1}=[80A0000:100B {1,4}:200D 1:400D]); {-1,2}; {1,1} {-1,1}); {-1,2}; 0:{1,1}:400D->{1,1} 0:{-1,1}:400D->{-1,1}); {1,1}={1,1}:400D {-1,1}={-1,1}:400D); -; 1:100B); {0,1}={0,1}:400D {0,4}={0,4}:200D) tables 2001 2001 all 0", "nested 0 computed 2: t.a{0,1}:400D t.x{0,4}:200D", 0},
        {"SELECT a FROM t x, u x", "", "", -10205},
        {"SELECT a FROM t tt WHERE tt.a = 1",
         "project(restrict(T0; [18120000:100B {0,1}:400D 1:400D]); {0,1}={0,1}:400D) tables 2001 all 1", "", 0},
        {"SELECT a FROM nosuch", "", "", -12034},
    });
}

TEST_F(QuerySpecTest, select_lists_hold_one_to_254_items) {
    std::string items = "a";
    for (int i = 1; i < 254; ++i) items += ", a";
    EXPECT_EQ(translate("SELECT " + items + " FROM t"), 0);
    EXPECT_EQ(translate("SELECT " + items + ", a FROM t"), -12360);
}

// table_reference over the name after FROM, with the scope lookups on it.
TEST_F(QuerySpecTest, a_table_reference_is_entered_as_relation_0_and_answers_the_lookups) {
    static struct {
        bool entered = false;
        bool database = false;
        bool table = false;
        bool outside = false;
    } seen;
    seen = {};
    executors[kStatementSelect] = [](const char*) -> intptr_t {
        while (!vm::at_token(kUnitFrom)) vm::i_next_token();
        vm::i_next_token();
        translate::push_query_stack(1);
        translate::TableNode* node = translate::table_reference(kPrivilegeUpdate);
        seen.entered = node != nullptr && node->relation == 0 && node->privilege == kPrivilegeUpdate &&
                       node->table == AccessorDatabase::kTable;
        seen.database = translate::get_query_database() == current.process->default_alias;
        seen.table = translate::get_query_table(0, 0) == node;
        seen.outside = translate::get_query_table(1, 0) == nullptr;
        translate::pop_query_stack();
        return kExecutorDone;
    };
    EXPECT_EQ(translate("SELECT a FROM t"), 0);
    EXPECT_TRUE(seen.entered);
    EXPECT_TRUE(seen.database);
    EXPECT_TRUE(seen.table);
    EXPECT_TRUE(seen.outside);
    EXPECT_EQ(translate::current_scope(), nullptr);
}

TEST_F(QuerySpecTest, a_scope_holds_at_most_128_tables) {
    std::string from = "t t1";
    for (int i = 2; i <= 128; ++i) from += ", t t" + std::to_string(i);
    EXPECT_EQ(translate("SELECT t1.a FROM " + from), 0);
    EXPECT_EQ(translate("SELECT t1.a FROM " + from + ", t t129"), -129);
}

// The table sets the WHERE placement walks: members in ascending order across both
// words, from the cursor on, then -1 until rewound.
TEST(RelationSetTest, next_gives_the_members_in_order_from_the_cursor) {
    const std::vector<std::vector<int>> cases = {
        {}, {0}, {127}, {63, 64}, {0, 1, 62, 63, 64, 65, 126, 127}, {5, 40, 100}};
    for (const std::vector<int>& members : cases) {
        translate::RelationSet set{};
        translate::set_empty(&set);
        for (int m : members) translate::set_add(&set, m);
        for (int round = 0; round < 2; ++round) {
            translate::set_rewind(&set);
            std::vector<int> seen;
            for (int m = translate::set_next(&set); m >= 0; m = translate::set_next(&set)) seen.push_back(m);
            EXPECT_EQ(seen, members) << "round " << round;
            EXPECT_EQ(translate::set_next(&set), -1);
        }
    }
}

TEST_F(QuerySpecTest, a_user_without_privileges_is_refused_the_table) {
    entry_.user_id = 2;  // not the creator
    entry_.privileges = 0;
    EXPECT_EQ(translate("SELECT a FROM t"), -551);
}

// The checks a user's privilege list answers, as GRANT and REVOKE leave it: the table
// as a whole or, failing that, each column; a column entry refusing names the column.
TEST_F(QuerySpecTest, granted_and_revoked_rights_decide_the_select_list) {
    constexpr uint32_t t = AccessorDatabase::kTable;
    constexpr uint32_t u = dic::object_word(dic::kKindTable, 6);
    constexpr uint32_t sel = dd::kPrivSelect;
    std::vector<std::pair<int16_t, uint32_t>> every;
    for (int16_t c = 1; c <= 6; ++c) every.push_back({c, sel});
    struct Row {
        uint32_t command;
        std::vector<ListRecord> list;
        const char* text;
        int16_t error;
        const char* item;
    };
    const Row rows[] = {
        {dd::kDbaByte, {}, "SELECT * FROM t, u", 0, ""},
        {0, {{t, sel, {}}}, "SELECT * FROM t", 0, ""},
        {0, {{t, 0, {{1, sel}}}}, "SELECT a FROM t WHERE a = 1", 0, ""},
        {0, {{t, 0, {{1, sel}}}}, "SELECT x FROM t", -12099, "x"},
        {0, {{t, 0, {{1, sel}}}}, "SELECT a FROM t WHERE x = 1", -12099, "x"},
        {0, {{t, 0, {{1, sel}}}}, "SELECT a FROM t tt WHERE tt.a IN (SELECT a FROM t WHERE y = 1)", -12099, "y"},
        {0, {{t, 0, {{1, sel}}}}, "SELECT * FROM t", -12099, "m"},
        {0, {{t, 0, every}}, "SELECT * FROM t", 0, ""},
        {0, {{t, dd::kPrivInsert, {}}}, "SELECT * FROM t", -551, "t"},
        {0, {{t, dd::kPrivInsert, {{1, dd::kPrivInsert}}}}, "SELECT * FROM t", -551, "t"},
        {0, {{u, sel, {}}}, "SELECT a FROM t", -551, "t"},
        {0, {{u, sel, {}}, {t, sel, {}}}, "SELECT a, k FROM t, u", 0, ""},
    };
    entry_.user_id = 2;  // not the creator
    for (const Row& row : rows) {
        std::vector<uint8_t> list = privilege_list(row.list);
        entry_.privileges = row.command;
        entry_.privilege_list = list.empty() ? nullptr : list.data();
        entry_.privilege_length = static_cast<uint32_t>(list.size());
        free_session_result(&proc->result);
        proc->result = SessionResult{};
        const RunOutcome out = run_text(std::string(row.text) + "\n", false);
        EXPECT_EQ(out.error, row.error) << row.text;
        if (row.error != 0) {
            EXPECT_EQ(out.item1, row.item) << row.text;
        }
    }
    entry_.privilege_list = nullptr;
    entry_.privilege_length = 0;
}

}  // namespace
}  // namespace qx::test
