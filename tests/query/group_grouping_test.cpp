// Grouping: group ids over rows sorted by the grouping columns.
#include "tests/query/group_fixture.h"

namespace qx::test {
namespace {

// Builds trees of a group node over a presorted leaf and checks the group numbers that come out as
// the last column. Each check creates a table, describes its order, prepares the tree and pulls
// the rows. The group number depends on comparing neighbouring rows, so the leaf's declared order
// has to cover the grouping keys before preparation accepts the tree. The same fixture also
// interrupts the reading to show that the numbering survives a pause.
class GroupingTest : public GroupTest {};

TEST_F(GroupingTest, the_group_id_grows_when_the_first_keys_change) {
    // Rows sorted by (a, b); NULLs after values, two NULLs equal.
    const std::vector<std::vector<Cell>> rows = {
        {num(1), txt("x"), num(10)}, {num(1), txt("x"), num(11)}, {num(1), txt("y"), num(12)},
        {num(2), txt("y"), num(13)}, {num(2), kNull, num(14)},    {kNull, kNull, num(15)},
        {kNull, kNull, num(16)}};
    struct Case {
        uint16_t keys;
        std::vector<std::string> ids;
    };
    // With two keys, (2, y) and (2, NULL) differ and get 3 and 4, while the two (NULL, NULL) rows
    // share 5.
    const Case cases[] = {
        {1, {"1", "1", "1", "2", "2", "3", "3"}},
        {2, {"1", "1", "2", "3", "4", "5", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " grouping columns");
        TestTable& t = make_table({kInt4Type, kChar4, kInt4Type});
        t.rows = rows;
        GroupNode* g = group_over(sorted_input(t, all_columns(t), 2), c.keys);
        Selection* s = nullptr;
        ASSERT_EQ(prepare(&g->header, &s), 0);
        EXPECT_EQ(s->kind, kSelGrouping);
        // The leaf is ordered by two columns in both cases, so even grouping by one key must
        // report 2.
        EXPECT_EQ(s->order_count, 2) << "the child's order";
        std::vector<std::string> ids;
        std::vector<std::string> passed;
        for (const Rendered& r : render_all(g->header.description, pull(s))) {
            ids.push_back(r[3]);
            passed.push_back(r[2]);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(passed, (std::vector<std::string>{"10", "11", "12", "13", "14", "15", "16"}));
        EXPECT_EQ(s->rows, 7);
    }
}

TEST_F(GroupingTest, a_pause_at_any_call_continues_the_same_groups) {
    const std::vector<std::vector<Cell>> rows = {{num(1)}, {num(1)}, {num(2)}, {num(3)}, {num(3)}};
    // Five rows plus the end take calls 0 to 5, so the pause falls once before each row and once
    // before the end.
    for (int call = 0; call <= 5; ++call) {
        SCOPED_TRACE(testing::Message() << "call " << call);
        TestTable& t = make_table({kInt4Type});
        t.rows = rows;
        t.inject = {{call, kSliceUsedUp}};
        GroupNode* g = group_over(sorted_input(t, all_columns(t), 1), 1);
        Selection* s = nullptr;
        ASSERT_EQ(prepare(&g->header, &s), 0);
        int pauses = 0;
        EXPECT_EQ(render_all(g->header.description, pull(s, nullptr, &pauses)),
                  (std::vector<Rendered>{{"1", "1"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"3", "3"}}));
        EXPECT_EQ(pauses, 1);
    }
}

TEST_F(GroupingTest, preparation_needs_the_group_id_column_and_an_order_over_the_keys) {
    struct Case {
        const char* name;
        uint16_t ordered;
        bool id_described;
    };
    for (const Case& c : {Case{"no group-id column", 1, false}, Case{"input not ordered by the key", 0, true}}) {
        SCOPED_TRACE(c.name);
        TestTable& t = make_table({kInt4Type});
        GroupNode* g = group_over(sorted_input(t, all_columns(t), c.ordered), 1);
        // The description holds the group id as {-1, 9}, so {-1, 3} finds no column there.
        if (!c.id_described) g->group_id = {-1, 3};
        Selection* s = nullptr;
        EXPECT_EQ(prepare(&g->header, &s), kColumnLinkError);
    }
}

}  // namespace
}  // namespace qx::test
