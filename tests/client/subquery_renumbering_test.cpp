// The renumbering of translated queries holding subqueries: the derived tables merged,
// the counting run, then every subquery's tables appended to the outermost header and
// the tree numbered against it. Per case the printed tree with the header's tables and
// each subquery's mark (first entry, own tables, end, FOR ALL copy, bits).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/optimiser/state/relation_walk.h"
#include "client/optimiser/unnesting/unnesting.h"
#include "tests/client/translation_fixture.h"

namespace qx::test {
namespace {

// Takes SELECT texts through translate() with the executor slot for SELECT pointing at renumber,
// so that the passes run on a query the real translation has built. The passes depend on their
// order: merging gets the address of the header pointer and may change it, counting walks the
// merged tree, and numbering takes the table total the count has gathered. The results go into
// statics (the printed tree, the marks and the first error), and the test compares them once
// translate() has returned. They have to be emptied between cases, because they outlive a single
// statement.
class SubqueryRenumbering : public TranslationTest {
  protected:
    // Filled by renumber, which is static and has no fixture object to write to. One entry per
    // subquery, separated by spaces, in the order adjust_subquerys lists them.
    static inline std::string marks;
    // The first error of the three passes. renumber returns kExecutorDone even when a pass fails,
    // so this is the place where a test learns of it.
    static inline int16_t code = 0;

    void SetUp() override {
        TranslationTest::SetUp();
        executors[kStatementSelect] = renumber;
        marks.clear();
        code = 0;
    }

    // Stops early when translation yields no query, leaving tree, marks and code as they were.
    // Otherwise it owns the header: it runs the passes, takes the text and marks, and frees it.
    static intptr_t renumber(const char*) {
        QueryHeader* q = translate::translate_query(1);
        if (q == nullptr) return kExecutorDone;
        SubqueryCounts counts{};
        // Takes the address of q, so the header may be another one afterwards; the later steps
        // therefore read q again and keep no pointer from before the merge.
        code = merge_nested_tables(&q);
        if (code == 0) count_subq_relation(q->root, &counts);
        // The walk reports failure through counts.error. It is read only when the merge succeeded,
        // so an earlier error is not overwritten by the zero the counts start with.
        if (code == 0) code = counts.error;
        std::vector<SubqueryMark> found;
        // Needs the finished total in counts.tables, hence its place after the walk. If an earlier
        // pass failed it is skipped, found stays empty and marks gets no entry.
        if (code == 0) code = adjust_subquerys(&q, counts.tables, &found);
        // Taken even after a failed pass, so a failing case also shows the tree as the passes left
        // it.
        tree = query_text(q);
        for (const SubqueryMark& m : found) {
            // A subquery whose first entry is 1, with one table, end 2, no copy and both bits
            // gives "1/1/2/-1:ca"; without bits the entry ends at the colon. The "c" goes before
            // the "a", and the expected strings rely on that order.
            marks += (marks.empty() ? "" : " ") + std::to_string(m.first()) + "/" + std::to_string(m.tables) + "/" +
                     std::to_string(m.end) + "/" + std::to_string(m.copy) + ":" +
                     ((m.flags & kSubqueryCorrelated) != 0 ? "c" : "") +
                     ((m.flags & kSubqueryAggregated) != 0 ? "a" : "");
        }
        // Comes last, since both the text and the marks are taken while the query still exists.
        free_client_query(q);
        return kExecutorDone;
    }
};

TEST_F(SubqueryRenumbering, subqueries_tables_join_the_outermost_header_and_their_columns_its_numbering) {
    struct Case {
        const char* text;
        const char* tree;
        const char* marks;  // first/tables/end/copy:bits per subquery, in the tree's order
    };
    // In a tree, {1,1} is column 1 of table T1, and T1 is entry 1, counted from 0, of the list
    // after "tables". The end in a mark is exclusive and takes in nested subqueries: with three
    // levels the marks are 1/1/4, 2/1/4 and 3/1/4. In the FOR ALL case the list is 6001 2001 7001
    // 2001, so the middle query has its table at 1, the inner one at 2 and the copy at 3, which
    // gives 1/1/4/3. Derived tables keep negative numbers such as -2, while the tables inside them
    // take ordinary entries.
    const std::vector<Case> cases = {
        // one level
        {"SELECT k FROM u WHERE k IN (SELECT q FROM w)",
         "project(restrict(T0; [192A0000:100B {0,1}:400D sub:400D(project(T1; {1,1}={1,1}:400D))]); "
         "{0,1}={0,1}:400D) tables 6001 7001 all 1",
         "1/1/2/-1:"},
        {"SELECT k FROM u WHERE EXISTS (SELECT q FROM w WHERE q = u.k)",
         "project(restrict(T0; [50110000:100B sub:400D(project(restrict(T1; [18120000:100B {1,1}:400D "
         "{0,1}:400D]); {1,1}={1,1}:400D))]); {0,1}={0,1}:400D) tables 6001 7001 all 1",
         "1/1/2/-1:ca"},
        {"SELECT k FROM u WHERE k IN (SELECT q FROM w) AND EXISTS (SELECT a FROM t WHERE a = u.k)",
         "project(restrict(T0; [101A0000:100B [192A0000:100B {0,1}:400D sub:400D(project(T1; "
         "{1,1}={1,1}:400D))] [50110000:100B sub:400D(project(restrict(T2; [18120000:100B {2,1}:400D "
         "{0,1}:400D]); {2,1}={2,1}:400D))]]); {0,1}={0,1}:400D) tables 6001 7001 2001 all 1",
         "1/1/2/-1: 2/1/3/-1:ca"},
        {"SELECT k FROM u WHERE k = (SELECT COUNT(*) FROM t tt, w WHERE q = tt.a AND tt.x = u.k)",
         "project(restrict(T0; [18120000:100B {0,1}:400D sub:400D(apply(restrict(join(T1, T2; -; 1:100B); "
         "[101A0000:100B [18120000:100B {2,1}:400D {1,1}:400D] [18120000:100B cvt:400D({1,4}:200D) "
         "{0,1}:400D]]); 1:-->{-1,1}))]); {0,1}={0,1}:400D) tables 6001 2001 7001 all 1",
         "1/2/3/-1:ca"},
        // two levels: the inner one reads both levels around it
        {"SELECT k FROM u WHERE EXISTS (SELECT q FROM w WHERE q = u.k AND EXISTS (SELECT a FROM t WHERE a = "
         "w.q AND x = u.k))",
         "project(restrict(T0; [50110000:100B sub:400D(project(restrict(T1; [101A0000:100B [18120000:100B "
         "{1,1}:400D {0,1}:400D] [50110000:100B sub:400D(project(restrict(T2; [101A0000:100B [18120000:100B "
         "{2,1}:400D {1,1}:400D] [18120000:100B cvt:400D({2,4}:200D) {0,1}:400D]]); {2,1}={2,1}:400D))]]); "
         "{1,1}={1,1}:400D))]); {0,1}={0,1}:400D) tables 6001 7001 2001 all 1",
         "1/1/3/-1:ca 2/1/3/-1:ca"},
        // three levels
        {"SELECT k FROM u WHERE k IN (SELECT q FROM w WHERE EXISTS (SELECT a FROM t WHERE a = w.q AND EXISTS "
         "(SELECT q FROM w w2 WHERE w2.q = t.a AND w2.q = u.k)))",
         "project(restrict(T0; [192A0000:100B {0,1}:400D sub:400D(project(restrict(T1; [50110000:100B "
         "sub:400D(project(restrict(T2; [101A0000:100B [18120000:100B {2,1}:400D {1,1}:400D] [50110000:100B "
         "sub:400D(project(restrict(T3; [101A0000:100B [18120000:100B {3,1}:400D {2,1}:400D] [18120000:100B "
         "{3,1}:400D {0,1}:400D]]); {3,1}={3,1}:400D))]]); {2,1}={2,1}:400D))]); {1,1}={1,1}:400D))]); "
         "{0,1}={0,1}:400D) tables 6001 7001 2001 7001 all 1",
         "1/1/4/-1:c 2/1/4/-1:ca 3/1/4/-1:ca"},
        // FOR ALL: the copy of the middle query's table after the FOR ALL subquery's
        {"SELECT k FROM u WHERE NOT EXISTS (SELECT a FROM t WHERE NOT EXISTS (SELECT q FROM w WHERE q = t.a))",
         "project(restrict(T0; [50110000:100B sub:400D(project(restrict(T1; [58110000:100B "
         "sub:400D(project(restrict(T2; [18120000:100B {2,1}:400D {1,1}:400D]); {2,1}={2,1}:400D))]); "
         "{1,1}={1,1}:400D))]); {0,1}={0,1}:400D) tables 6001 2001 7001 2001 all 1",
         "1/1/4/3:a 2/1/3/-1:ca"},
        // a view inside a subquery (merged into it), derived tables inside and around subqueries
        // v is DISTINCT: merged, it groups its rows, an apply in the subquery's level
        {"SELECT k FROM u WHERE k IN (SELECT x FROM v)",
         "project(restrict(T0; [192A0000:100B {0,1}:400D sub:400D(project(project(applygid(group(project(T1; "
         "{1,1}={1,1}:400D {-1,1}=[80A0000:100B {1,4}:200D 1:400D]); {-1,2}; {1,1} {-1,1}); {-1,2}; "
         "0:{1,1}:400D->{1,1} 0:{-1,1}:400D->{-1,1}); {1,1}={1,1}:400D {-1,1}={-1,1}:400D); {1,1}={1,1}:400D))]); "
         "{0,1}={0,1}:400D) tables 6001 2001 all 1",
         "1/1/2/-1:a"},
        {"SELECT k FROM u WHERE EXISTS (SELECT q FROM w, (SELECT a FROM t) d WHERE q = d.a AND q = u.k)",
         "project(restrict(T0; [50110000:100B sub:400D(project(restrict(join(T2, query-2/1(project(T1; "
         "{-2,1}={1,1}:400D)); -; 1:100B); [101A0000:100B [18120000:100B {2,1}:400D {-2,1}:400D] "
         "[18120000:100B {2,1}:400D {0,1}:400D]]); {2,1}={2,1}:400D))]); {0,1}={0,1}:400D) tables 6001 2001 "
         "7001 all 1",
         "2/1/3/-1:ca"},
        {"SELECT d.a FROM (SELECT a FROM t) d WHERE EXISTS (SELECT q FROM w WHERE q = d.a)",
         "project(restrict(query-2/1(project(T0; {-2,1}={0,1}:400D)); [50110000:100B "
         "sub:400D(project(restrict(T1; [18120000:100B {1,1}:400D {-2,1}:400D]); {1,1}={1,1}:400D))]); "
         "{-2,1}={-2,1}:400D) tables 2001 7001 all 1",
         "1/1/2/-1:ca"},
        {"SELECT d.a FROM (SELECT a FROM t WHERE a IN (SELECT q FROM w)) d, u WHERE d.a = u.k AND EXISTS "
         "(SELECT q FROM w WHERE q = u.k)",
         "project(restrict(join(query-2/1(project(restrict(T1; [192A0000:100B {1,1}:400D sub:400D(project(T2; "
         "{2,1}={2,1}:400D))]); {-2,1}={1,1}:400D)), T0; -; 1:100B); [101A0000:100B [18120000:100B "
         "{-2,1}:400D {0,1}:400D] [50110000:100B sub:400D(project(restrict(T3; [18120000:100B {3,1}:400D "
         "{0,1}:400D]); {3,1}={3,1}:400D))]]); {-2,1}={-2,1}:400D) tables 6001 2001 7001 7001 all 1",
         "2/1/3/-1: 3/1/4/-1:ca"},
        // derived tables at two levels keep numbers of their own
        {"SELECT d.a FROM (SELECT a FROM t) d WHERE EXISTS (SELECT q FROM w, (SELECT x FROM t) e WHERE q = e.x "
         "AND q = d.a)",
         "project(restrict(query-2/1(project(T0; {-2,1}={0,1}:400D)); [50110000:100B sub:400D(project(restrict("
         "join(T2, query-3/1(project(T1; {-3,1}={1,4}:200D)); -; 1:100B); [101A0000:100B [18120000:100B {2,1}:400D "
         "cvt:400D({-3,1}:200D)] [18120000:100B {2,1}:400D {-2,1}:400D]]); {2,1}={2,1}:400D))]); "
         "{-2,1}={-2,1}:400D) tables 2001 2001 7001 all 1",
         "2/1/3/-1:ca"},
    };
    // The "c" bit also covers outer columns read further down: in the three-level case the first
    // subquery reads u only through its innermost one and is still marked. The "a" bit is absent
    // from a plain IN and present when the view merged into it groups its rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both are cleared because renumber appends to marks and may return before it sets tree;
        // otherwise a case could be compared with the results of the one before.
        tree.clear();
        marks.clear();
        // A translation error ends the whole test here, as there would be no tree to compare. The
        // checks below let the remaining cases run.
        ASSERT_EQ(translate(c.text), 0);
        // Errors of the passes do not show in the result of translate(), so they are checked
        // separately.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(tree, c.tree);
        EXPECT_EQ(marks, c.marks);
    }
}

}  // namespace
}  // namespace qx::test
