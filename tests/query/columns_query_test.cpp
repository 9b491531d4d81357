// The pass over whole trees: which columns each node delivers after pruning, the
// record id of an UPDATE or DELETE target, join side marks, sorts, and failures that
// stop the pass with the work areas given back.
#include "query/columns/relation_projection.h"
#include "query/columns/unique_sorts.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/base/codes.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_release.h"
#include "tests/query/current_process_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx::test {
namespace {

// Both tables: (a INTEGER, b CHAR(3), c SMALLINT), no keys unless a test keys them on a.
const TypeWord kTypes[] = {kInt4Type, make_type_word(kTypeChar, 0, 3), kInt2Type};
const uint16_t kKeyColumn[] = {1};
const TableKey kPrimaryA[] = {{kKeyPrimary, 1, kKeyColumn}};
// b's domain has a collating sequence.
const uint32_t kSequences[] = {0, 0x7080, 0};

class QueryProjectionTest : public CurrentProcessTest {
  protected:
    static inline ResultCode describe_error = 0;
    static inline bool keyed = false;  // both tables have a primary key on a

    void SetUp() override {
        CurrentProcessTest::SetUp();
        describe_error = 0;
        keyed = false;
    }
    void TearDown() override {
        if (query_ != nullptr) release_query_tree(query_);
        CurrentProcessTest::TearDown();
    }

    ResultCode run(QueryHeader* q, bool update_or_delete = false) {
        query_ = q;
        const TableColumnsSource source{
            nullptr,
            [](const void*, const QueryTableEntry&, TableColumns* out) {
                *out = TableColumns{3, kTypes, TableKeys{3, keyed ? uint16_t{1} : uint16_t{0}, keyed ? kPrimaryA : nullptr, 0, nullptr},
                                    kSequences};
                return describe_error;
            },
            [](const void*, uint32_t, uint32_t, uint16_t* count, const uint16_t** columns) {
                static const uint16_t keys[] = {1, 2};
                *count = 2;
                *columns = keys;
                return ResultCode{0};
            }};
        return project_query(q, source, update_or_delete);
    }

    using Columns = std::vector<ColumnReference>;
    static Columns columns_of(const RelationNode* node) {
        Columns out;
        const ResultDescription* d = node->description;
        for (uint16_t i = 0; d != nullptr && i < d->column_count; ++i)
            out.push_back({d->columns[i].relation, d->columns[i].column});
        return out;
    }

    // Tables 0 and 1 joined on their first columns, one join key on each side.
    static JoinNode* keyed_join(BaseNode** left, BaseNode** right) {
        *left = new_base_rel(0, 0, 0);
        *right = new_base_rel(1, 0, 0);
        (*left)->header.join_keys = 1;
        (*right)->header.join_keys = 1;
        return new_join_rel(&(*left)->header, &(*right)->header, eq(col(0, 1), col(1, 1)), nullptr);
    }

    QueryHeader* query_ = nullptr;
};

TEST_F(QueryProjectionTest, update_target_delivers_its_record_id_through_the_restriction) {
    RelationNode* b = base(0);
    RelationNode* r = restrict_(b, eq(col(0, 2, kTypes[1]), text("ab", kTypes[1])));
    ASSERT_EQ(run(query(r), true), 0);
    EXPECT_EQ(columns_of(r), (Columns{{-1, 256}}));
    EXPECT_EQ(columns_of(b), (Columns{{0, 2}, {-1, 256}}));
    EXPECT_EQ(b->description->columns[1].type, kCountType);
}

TEST_F(QueryProjectionTest, columns_are_pruned_to_what_the_projection_and_join_read) {
    BaseNode* left = nullptr;
    BaseNode* right = nullptr;
    JoinNode* j = keyed_join(&left, &right);
    RelationNode* p = project(&j->header, {{{-1, 1}, col(0, 3, kInt2Type)}, {{1, 2}, nullptr}});
    ASSERT_EQ(run(query(p, 2)), 0);
    EXPECT_EQ(columns_of(p), (Columns{{-1, 1}, {1, 2}}));
    EXPECT_EQ(columns_of(&j->header), (Columns{{0, 3}, {1, 2}}));
    EXPECT_EQ(columns_of(&left->header), (Columns{{0, 1}, {0, 3}}));
    EXPECT_EQ(columns_of(&right->header), (Columns{{1, 1}, {1, 2}}));
    // The plain column item got its column variable with the table's type.
    const ExpressionNode* made = as<ProjectNode>(p)->specs[1].value;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, kExprColumn);
    EXPECT_EQ(made->type, kTypes[1]);
    // Neither side holds only its keys: the right one is read again.
    EXPECT_EQ(left->header.description->access_flags & kDescOneRowPerKey, 0);
    EXPECT_NE(right->header.description->result_flags & kDescRewindable, 0);
}

TEST_F(QueryProjectionTest, side_with_only_its_join_key_holds_one_row_per_key) {
    BaseNode* left = nullptr;
    BaseNode* right = nullptr;
    JoinNode* j = keyed_join(&left, &right);
    RelationNode* p = project(&j->header, {{{-1, 1}, col(0, 2, kTypes[1])}});
    ASSERT_EQ(run(query(p, 2)), 0);
    EXPECT_EQ(columns_of(&right->header), (Columns{{1, 1}}));
    EXPECT_NE(right->header.description->access_flags & kDescOneRowPerKey, 0);
    EXPECT_EQ(right->header.description->result_flags & kDescRewindable, 0);
}

TEST_F(QueryProjectionTest, sort_columns_are_needed_and_the_sort_delivers_its_childs_rows) {
    SortNode* s = new_sort_rel(base(0), 1);
    ASSERT_EQ(append_order(s, {0, 3}), 0);
    RelationNode* p = project(&s->header, {{{-1, 1}, col(0, 1)}});
    ASSERT_EQ(run(query(p)), 0);
    EXPECT_EQ(columns_of(s->child), (Columns{{0, 1}, {0, 3}}));
    EXPECT_EQ(columns_of(&s->header), columns_of(s->child));
    EXPECT_NE(s->header.description, s->child->description);
    EXPECT_EQ(s->header.description->row_length, s->child->description->row_length);
}

TEST_F(QueryProjectionTest, failures_stop_the_pass) {
    describe_error = kColumnLinkError;
    EXPECT_EQ(run(query(base(0))), kColumnLinkError);
    release_query_tree(query_);
    query_ = nullptr;
    describe_error = 0;
    RelationNode* p = project(base(0), {{{-1, 1}, col(0, 9)}});
    EXPECT_EQ(run(query(p)), kColumnLinkError);  // table 0 has no column 9
    release_query_tree(query_);
    RelationNode* orphan = restrict_(nullptr, nullptr);
    EXPECT_EQ(run(query(orphan)), kQueryStructureBad);
    release_query_tree(query_);
    JoinNode* one_sided = new_join_rel(base(0), nullptr, nullptr, nullptr);
    EXPECT_EQ(run(query(&one_sided->header)), kQueryStructureBad);
    release_query_tree(query_);
    QueryHeader inner{};
    QueryNode* nested = new_query_rel(base(0), &inner, -5, 0);
    EXPECT_EQ(run(query(&nested->header)), kServerNotImplemented);
}

TEST_F(QueryProjectionTest, set_operation_inputs_deliver_every_item_and_the_node_renames_the_left) {
    RelationNode* left = project(base(0), {{{-2, 1}, col(0, 2, kTypes[1])}, {{-2, 2}, col(0, 3, kInt2Type)}});
    RelationNode* right = project(base(1), {{{-3, 1}, col(1, 2, kTypes[1])}, {{-3, 2}, col(1, 1)}});
    SetOperationNode* u = new_binary_rel(left, kRelUnion, right, 2);
    u->columns[0] = {-1, 1};
    u->columns[1] = {-1, 2};
    RelationNode* top = project(&u->header, {{{-4, 1}, nullptr}});
    as<ProjectNode>(top)->specs[0].column = {-1, 2};  // passes the union's second column on
    ASSERT_EQ(run(query(top, 2)), 0);
    EXPECT_EQ(columns_of(top), (Columns{{-1, 2}}));
    EXPECT_EQ(as<ProjectNode>(top)->specs[0].value->type, kInt2Type);  // registered for the union
    EXPECT_EQ(columns_of(&u->header), (Columns{{-1, 1}, {-1, 2}}));
    EXPECT_EQ(columns_of(left), (Columns{{-2, 1}, {-2, 2}}));
    EXPECT_EQ(columns_of(right), (Columns{{-3, 1}, {-3, 2}}));
    EXPECT_EQ(u->header.description->row_length, left->description->row_length);
    // A UNION's rows are distinct, whatever its left input's were.
    EXPECT_EQ(left->description->access_flags & kDescUniqueRows, 0);
    EXPECT_EQ(u->header.description->access_flags & kDescUniqueRows, kDescUniqueRows);
}

TEST_F(QueryProjectionTest, group_reads_sorted_input_and_apply_its_weighted_count) {
    GroupNode* g = new_group_rel(base(0), 1);
    g->columns[g->count++] = {0, 2};
    g->group_id = {-1, 4};
    ApplyNode* a = new_apply_per_gid_rel(&g->header, 2);
    a->group_id = {-1, 4};
    a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 5}, {0, 0}};
    a->items[a->count++] = {kAggregateMax, 0, 0, col(0, 3, kInt2Type), {-1, 6}, {0, 0}};
    RelationNode* p = project(&a->header, {{{-2, 1}, col(-1, 5)}, {{-2, 2}, col(-1, 6, kInt2Type)}});
    ASSERT_EQ(run(query(p)), 0);

    ASSERT_EQ(g->child->kind, kRelSort);  // put below the group, by its column first
    const auto* sort = as<SortNode>(g->child);
    ASSERT_EQ(sort->count, 2);
    EXPECT_EQ(sort->items[0].column, (ColumnReference{0, 2}));
    EXPECT_EQ(sort->items[1].column, (ColumnReference{0, 3}));  // and all others: no duplicates
    const RelationNode* leaf = sort->child;
    EXPECT_EQ(columns_of(leaf), (Columns{{0, 2}, {0, 3}, {-1, 255}}));
    EXPECT_EQ(columns_of(&g->header), (Columns{{0, 2}, {0, 3}, {-1, 255}, {-1, 4}}));
    const ResultDescription* gd = g->header.description;
    EXPECT_EQ(gd->columns[3].type, kCountType);
    EXPECT_EQ(columns_of(&a->header), (Columns{{-1, 5}, {-1, 6}, {-1, 255}}));
    EXPECT_EQ(a->items[0].weighting, 1);
}

TEST_F(QueryProjectionTest, a_restriction_passes_on_the_columns_an_apply_below_computes) {
    // SELECT b, COUNT(*) FROM t GROUP BY b HAVING COUNT(*) > 0, bare and under ORDER BY b
    // (the sort orders every column): the projection on top is numbered first, yet the
    // count comes from the apply below the HAVING restriction.
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "under a sort" : "the root");
        GroupNode* g = new_group_rel(base(0), 1);
        g->columns[g->count++] = {0, 2};
        g->group_id = {-1, 2};
        ApplyNode* a = new_apply_per_gid_rel(&g->header, 3);
        a->group_id = {-1, 2};
        a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 1}, {0, 0}};
        a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 3}, {0, 0}};
        a->items[a->count++] = {kAggregatePass, 0, 0, col(0, 2), {0, 2}, {0, 0}};
        RelationNode* having = restrict_(&a->header, op2(kLess, lit(0), col(-1, 3)));
        RelationNode* p = project(having, {{{0, 2}, col(0, 2)}, {{-1, 1}, col(-1, 1)}});
        RelationNode* root = p;
        if (sorted) {
            SortNode* sort = new_sort_rel(p, 2);
            ASSERT_EQ(append_order(sort, {0, 2}), 0);
            ASSERT_EQ(append_order(sort, {-1, 1}), 0);
            root = &sort->header;
        }
        QueryHeader* q = query(root, 1, sorted ? kSelectAllRows : 0);
        ASSERT_EQ(run(q), 0);
        EXPECT_EQ(columns_of(having), (Columns{{0, 2}, {-1, 1}}));
        EXPECT_EQ(columns_of(p), (Columns{{0, 2}, {-1, 1}}));
        EXPECT_EQ(columns_of(q->root), (Columns{{0, 2}, {-1, 1}}));
        release_query_tree(query_);
        query_ = nullptr;
    }
}

TEST_F(QueryProjectionTest, an_apply_whose_rows_are_the_answer_carries_no_duplicate_count) {
    // SELECT COUNT(*) FROM t GROUP BY b, bare and under an ORDER BY: the answer holds the
    // count alone, while the count itself still reads the duplicate counts below.
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "under a sort" : "the root");
        GroupNode* g = new_group_rel(base(0), 1);
        g->columns[g->count++] = {0, 2};
        g->group_id = {-1, 4};
        ApplyNode* a = new_apply_per_gid_rel(&g->header, 1);
        a->group_id = {-1, 4};
        a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 5}, {0, 0}};
        RelationNode* root = &a->header;
        if (sorted) {
            SortNode* sort = new_sort_rel(root, 1);
            append_order(sort, {-1, 5});
            root = &sort->header;
        }
        QueryHeader* q = query(root, 1, kSelectAllRows);  // no sort for distinct rows on top
        ASSERT_EQ(run(q), 0);
        const RelationNode* apply = sorted ? as<SortNode>(q->root)->child : q->root;
        EXPECT_EQ(columns_of(apply), (Columns{{-1, 5}}));
        EXPECT_EQ(columns_of(q->root), (Columns{{-1, 5}}));
        EXPECT_EQ(as<ApplyNode>(apply)->items[0].weighting, 1);
        EXPECT_EQ(columns_of(&g->header), (Columns{{0, 2}, {-1, 255}, {-1, 4}}));
        release_query_tree(query_);
        query_ = nullptr;
    }
}

TEST_F(QueryProjectionTest, an_apply_per_group_fills_every_column_it_passes_on) {
    // SELECT a, COUNT(*) ... GROUP BY a with the client's plain-column item for a, and
    // the same query without it (ORDER BY a of a query that selects only the count).
    for (const bool client_item : {true, false}) {
        SCOPED_TRACE(client_item ? "item sent" : "item added");
        GroupNode* g = new_group_rel(base(0), 1);
        g->columns[g->count++] = {0, 1};
        g->group_id = {-1, 4};
        ApplyNode* a = new_apply_per_gid_rel(&g->header, client_item ? 2 : 1);
        a->group_id = {-1, 4};
        a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 5}, {0, 0}};
        if (client_item) a->items[a->count++] = {kAggregatePass, 0, 0, col(0, 1), {0, 1}, {0, 0}};
        RelationNode* p = project(&a->header, {{{-2, 1}, col(0, 1)}, {{-2, 2}, col(-1, 5)}});
        ASSERT_EQ(run(query(p)), 0);
        const auto* apply = as<ApplyNode>(as<ProjectNode>(p)->child);  // rebuilt when full
        EXPECT_EQ(columns_of(&apply->header), (Columns{{-1, 5}, {0, 1}, {-1, 255}})) << "a delivered once";
        ASSERT_EQ(apply->count, 2);
        const AggregateItem& pass = apply->items[1];
        EXPECT_EQ(pass.function, kAggregatePass);
        EXPECT_EQ(pass.result, (ColumnReference{0, 1}));
        ASSERT_NE(pass.argument, nullptr);
        ASSERT_EQ(pass.argument->kind, kExprColumn);
        EXPECT_EQ(as<ColumnNode>(pass.argument)->column, (ColumnReference{0, 1}));
        EXPECT_EQ(pass.argument->type, kTypes[0]);
        EXPECT_EQ(columns_of(&g->header), (Columns{{0, 1}, {-1, 255}, {-1, 4}})) << "the group delivers a";
        release_query_tree(query_);
        query_ = nullptr;
    }
}

TEST_F(QueryProjectionTest, group_over_a_sort_by_its_columns_keeps_that_sort) {
    SortNode* s = new_sort_rel(base(0), 2);
    ASSERT_EQ(append_order(s, {0, 1}), 0);
    ASSERT_EQ(append_order(s, {0, 2}), 0);
    GroupNode* g = new_group_rel(&s->header, 1);
    g->columns[g->count++] = {0, 1};
    g->group_id = {-1, 1};
    ASSERT_EQ(run(query(&g->header)), 0);
    ASSERT_EQ(g->child->kind, kRelSort);
    const auto* sort = as<SortNode>(g->child);
    ASSERT_GE(sort->count, 2);
    EXPECT_EQ(sort->items[0].column, (ColumnReference{0, 1}));
    EXPECT_EQ(sort->items[1].column, (ColumnReference{0, 2}));
    EXPECT_EQ(sort->child->kind, kRelBase);  // no second sort
}

TEST_F(QueryProjectionTest, rows_not_known_unique_are_sorted_without_duplicates_where_needed) {
    // SELECT root: table 0 has no key and not all its columns are read.
    RelationNode* p = project(base(0), {{{-1, 1}, col(0, 1)}});
    ASSERT_EQ(run(query(p)), 0);
    ASSERT_EQ(query_->root->kind, kRelSort);
    EXPECT_EQ(as<SortNode>(query_->root)->child, p);
    EXPECT_EQ(query_->root->description->access_flags & kDescUniqueRows, 0);  // removes duplicates
    EXPECT_EQ(as<SortNode>(query_->root)->count, 1);
    release_query_tree(query_);
    // Under a select flag every relation is unique: nothing added.
    p = project(base(0), {{{-1, 1}, col(0, 1)}});
    ASSERT_EQ(run(query(p, 1, kSelectAllRows)), 0);
    EXPECT_EQ(query_->root, p);
    release_query_tree(query_);
    // An UPDATE's root is left alone.
    RelationNode* b = base(0);
    ASSERT_EQ(run(query(b), true), 0);
    EXPECT_EQ(query_->root, b);
}

// Uniqueness goes by what a node delivers: a key that only a condition or a join reads
// below does not tell apart the rows of a projection without it.
TEST_F(QueryProjectionTest, a_key_read_below_but_not_delivered_leaves_rows_to_be_made_unique) {
    keyed = true;
    struct Case {
        const char* name;
        RelationNode* (*build)();
        bool sorted;  // a sort that removes duplicates is put over the root
    };
    const Case cases[] = {
        {"the key read by an OR of conditions, b delivered",
         [] {
             RelationNode* r = restrict_(base(0), op2(kOr, eq(col(0, 1), lit(1)), eq(col(0, 3, kInt2Type), lit(2, kInt2Type))));
             return project(r, {{{0, 2}, nullptr}});
         },
         true},
        {"the key delivered", [] { return project(restrict_(base(0), eq(col(0, 3, kInt2Type), lit(2, kInt2Type))),
                                                  {{{0, 1}, nullptr}, {{0, 2}, nullptr}}); },
         false},
        {"a join on both keys, a non-key column of one side delivered",
         [] {
             BaseNode* l = nullptr;
             BaseNode* r = nullptr;
             return project(&keyed_join(&l, &r)->header, {{{1, 2}, nullptr}});
         },
         true},
        {"a join on both keys, one key delivered: the other is equal to it",
         [] {
             BaseNode* l = nullptr;
             BaseNode* r = nullptr;
             return project(&keyed_join(&l, &r)->header, {{{0, 1}, nullptr}, {{1, 2}, nullptr}});
         },
         false},
        {"an outer join: the preserved side's unmatched rows meet NULL, no equality",
         [] {
             BaseNode* l = nullptr;
             BaseNode* r = nullptr;
             JoinNode* j = keyed_join(&l, &r);
             l->header.access_flags |= kDescOuterSide;
             return project(&j->header, {{{1, 1}, nullptr}, {{0, 2}, nullptr}});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelationNode* p = c.build();
        ASSERT_EQ(run(query(p, 2)), 0);
        ASSERT_EQ(query_->root->kind == kRelSort, c.sorted);
        if (c.sorted) {
            EXPECT_EQ(as<SortNode>(query_->root)->child, p);
            EXPECT_EQ(query_->root->description->access_flags & kDescUniqueRows, 0);  // removes duplicates
        }
        release_query_tree(query_);
        query_ = nullptr;
    }
}

// A DISTINCT aggregate counts each run of equal values once: its input comes sorted on
// the column it reads, also when the argument converts the column (AVG of an INTEGER
// is taken as a DECIMAL) and the input's rows are unique (the key a delivered).
TEST_F(QueryProjectionTest, a_distinct_aggregate_of_a_converted_column_reads_it_sorted) {
    keyed = true;
    for (const bool all_rows : {false, true}) {
        SCOPED_TRACE(all_rows);
        ApplyNode* a = new_apply_rel(base(0), 2);
        a->items[0] = {kAggregateAvg, 0, 1,
                       &new_convert_expr(make_type_word(kTypeDecimal, 0, 6), col(0, 3, kInt2Type))->header, {-1, 1},
                       {0, 0}};
        a->items[1] = {kAggregateMax, 0, 0, col(0, 1), {-1, 2}, {0, 0}};
        ASSERT_EQ(run(query(&a->header, 1, all_rows ? kSelectAllRows : 0)), 0);
        ASSERT_EQ(a->child->kind, kRelSort);
        const auto* sort = as<SortNode>(a->child);
        ASSERT_GE(sort->count, 1);
        EXPECT_EQ(sort->items[0].column, (ColumnReference{0, 3}));
        release_query_tree(query_);
        query_ = nullptr;
    }
}

TEST_F(QueryProjectionTest, set_operation_inputs_are_always_sorted_union_all_keeping_duplicates) {
    for (const int16_t all_rows : {0, 1}) {
        SCOPED_TRACE(all_rows);
        RelationNode* left = project(base(0), {{{-2, 1}, col(0, 1)}, {{-2, 2}, col(0, 2, kTypes[1])},
                                               {{-2, 3}, col(0, 3, kInt2Type)}});
        RelationNode* right = project(base(1), {{{-3, 1}, col(1, 1)}});
        SetOperationNode* u = new_binary_rel(left, kRelUnion, right, 1);
        u->all_rows = all_rows;
        u->columns[0] = {-1, 1};
        ASSERT_EQ(run(query(&u->header, 2, kSelectAllRows)), 0);
        for (RelationNode* side : {u->left, u->right}) {
            ASSERT_EQ(side->kind, kRelSort);
            // A UNION compares sets whatever the statement's flags: its inputs lose
            // their duplicates; UNION ALL orders them only.
            EXPECT_EQ(side->description->access_flags & kDescUniqueRows, all_rows != 0 ? kDescUniqueRows : 0);
        }
        EXPECT_EQ(as<SortNode>(u->left)->count, 3);
        release_query_tree(query_);
        query_ = nullptr;
    }
}

// Which inputs of a set operation lose their duplicates: every input of an operation
// without ALL, and under ALL the operands marked DISTINCT of their own, whatever the
// statement's flags; the others are ordered only. The operation's own rows count as
// unique under set rules, or under bag rules where the operands allow it.
TEST_F(QueryProjectionTest, set_operation_inputs_lose_duplicates_where_the_operation_or_operand_is_distinct) {
    struct Case {
        uint32_t kind;
        int16_t all_rows;
        uint32_t distinct_sides;
        bool drops_left, drops_right, unique;
    };
    const Case cases[] = {
        {kRelUnion, 0, 0, true, true, true},
        {kRelMinus, 0, 0, true, true, true},
        {kRelIntersect, 0, 0, true, true, true},
        {kRelUnion, 1, 0, false, false, false},
        {kRelUnion, 1, kSetDistinctLeft, true, false, false},
        {kRelUnion, 1, kSetDistinctRight, false, true, false},
        {kRelUnion, 1, kSetDistinctLeft | kSetDistinctRight, true, true, false},
        {kRelMinus, 1, 0, false, false, false},
        {kRelMinus, 1, kSetDistinctLeft, true, false, true},
        {kRelIntersect, 1, 0, false, false, false},
        {kRelIntersect, 1, kSetDistinctRight, false, true, true},
    };
    for (const Case& c : cases) {
        for (const uint16_t flags : {uint16_t{0}, kSelectAllRows}) {
            SCOPED_TRACE(std::to_string(&c - cases) + " flags " + std::to_string(flags));
            RelationNode* left = project(base(0), {{{-2, 1}, col(0, 1)}});
            RelationNode* right = project(base(1), {{{-3, 1}, col(1, 1)}});
            SetOperationNode* u = new_binary_rel(left, c.kind, right, 1);
            u->all_rows = c.all_rows;
            u->distinct_sides = c.distinct_sides;
            u->columns[0] = {-1, 1};
            ASSERT_EQ(run(query(&u->header, 2, flags)), 0);
            const bool drops[] = {c.drops_left, c.drops_right};
            RelationNode* sides[] = {u->left, u->right};
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(sides[i]->kind, kRelSort);
                EXPECT_EQ((sides[i]->description->access_flags & kDescUniqueRows) == 0, drops[i]) << "side " << i;
            }
            // Without flags, rows not unique are made so above the operation.
            const bool root_sorted = flags == 0 && !c.unique;
            EXPECT_EQ(query_->root->kind, root_sorted ? kRelSort : c.kind);
            release_query_tree(query_);
            query_ = nullptr;
        }
    }
}

TEST_F(QueryProjectionTest, full_order_refuses_a_key_outside_the_row_and_keeps_a_repeated_one) {
    ResultColumn columns[2] = {};
    columns[0].column = 1;
    columns[1].column = 2;
    ResultDescription d{};
    d.column_count = 2;
    d.columns = columns;
    SortNode* s = new_sort_rel(nullptr, 3);
    ASSERT_EQ(append_order(s, {0, 9}), 0);
    EXPECT_EQ(full_order(s, &d), kColumnLinkError);
    release_relation_tree(&s->header);
    // A merge join's side comparing one column with two of the other side is sorted by
    // it twice (x.c = y.w AND x.c = y.k): the full order adds the other column.
    s = new_sort_rel(nullptr, 4);
    ASSERT_EQ(append_order(s, {0, 1}), 0);
    ASSERT_EQ(append_order(s, {0, 1}), 0);
    EXPECT_EQ(full_order(s, &d), 0);
    ASSERT_EQ(s->count, 3);
    EXPECT_EQ(s->items[2].column, (ColumnReference{0, 2}));
    release_relation_tree(&s->header);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// An index of table 0 on (a, b) carrying the record id, then the rows it names.
JoinNode* record_access_join() {
    IndexNode* index = new_index_rel(0, 3, 0x5002, nullptr, 0, 0, 0);
    index->rowid_column = kRecordIdColumnBase;
    BaseNode* rows = new_base_rel(0, 0, 1);
    rows->header.access_flags = kDescRecordAccessSide;
    return new_join_rel(&index->header, &rows->header, nullptr, nullptr);
}

TEST_F(QueryProjectionTest, index_covering_the_query_replaces_its_record_access_join) {
    JoinNode* j = record_access_join();
    RelationNode* index = j->left;
    RelationNode* p = project(&j->header, {{{-1, 1}, col(0, 2, kTypes[1])}});
    ASSERT_EQ(run(query(p)), 0);
    const RelationNode* below = as<ProjectNode>(p)->child;
    ASSERT_EQ(below->kind, kRelProject);  // the join delivered fewer columns than the index
    EXPECT_EQ(as<ProjectNode>(below)->child, index);
    EXPECT_EQ(columns_of(below), (Columns{{0, 2}}));
    EXPECT_EQ(columns_of(index), (Columns{{0, 1}, {0, 2}, {-1, 256}}));
    EXPECT_NE(index->description->result_flags & kDescIndexCovers, 0);
}

TEST_F(QueryProjectionTest, record_access_join_stays_for_other_columns_or_text_builtins) {
    const OperatorWord upper = make_operator(kClassBuiltin, kBiUpper, 1);
    for (const bool text_builtin : {false, true}) {
        SCOPED_TRACE(text_builtin);
        JoinNode* j = record_access_join();
        ExpressionNode* value = text_builtin ? op1(upper, col(0, 2, kTypes[1])) : col(0, 3, kInt2Type);
        RelationNode* p = project(&j->header, {{{-1, 1}, value}});
        ASSERT_EQ(run(query(p)), 0);
        EXPECT_EQ(as<ProjectNode>(p)->child, &j->header);
        release_query_tree(query_);
        query_ = nullptr;
    }
}

// The text built-ins are the whole query's wherever they stand: a built-in beside the
// record-access join, in the other side of a join above it, keeps the join whether
// that side is projected before or after it.
TEST_F(QueryProjectionTest, a_text_builtin_beside_the_record_access_join_keeps_it) {
    const OperatorWord upper = make_operator(kClassBuiltin, kBiUpper, 1);
    for (const bool builtin_left : {false, true}) {
        for (const bool text_builtin : {false, true}) {
            SCOPED_TRACE(testing::Message() << "built-in side left " << builtin_left << ", built-in " << text_builtin);
            JoinNode* j = record_access_join();
            ExpressionNode* b = col(1, 2, kTypes[1]);
            RelationNode* other =
                restrict_(base(1), eq(text_builtin ? op1(upper, b) : b, col(1, 2, kTypes[1])));
            JoinNode* pair = builtin_left ? new_join_rel(other, &j->header, nullptr, nullptr)
                                          : new_join_rel(&j->header, other, nullptr, nullptr);
            RelationNode* p = project(&pair->header, {{{-1, 1}, col(0, 2, kTypes[1])}});
            ASSERT_EQ(run(query(p, 2)), 0);
            // Below the projections and sorts the pass puts over the side: the join, or
            // its index.
            const RelationNode* side = builtin_left ? pair->right : pair->left;
            while (side->kind == kRelProject || side->kind == kRelSort)
                side = side->kind == kRelSort ? as<SortNode>(side)->child : as<ProjectNode>(side)->child;
            EXPECT_EQ(side->kind, text_builtin ? kRelJoin : kRelIndex);
            release_query_tree(query_);
            query_ = nullptr;
        }
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

TEST_F(QueryProjectionTest, order_items_take_the_collating_sequence_of_their_columns_domain) {
    SortNode* s = new_sort_rel(nullptr, 3);
    RelationNode* p = project(base(0), {{{-1, 1}, col(0, 2, kTypes[1])}, {{-1, 2}, col(0, 1)}});
    s->child = p;
    ASSERT_EQ(append_order(s, {-1, 2}), 0);  // a: no sequence
    ASSERT_EQ(append_order(s, {-1, 1}), 0);  // a copy of b: b's sequence
    ASSERT_EQ(run(query(&s->header, 1, kSelectAllRows)), 0);
    EXPECT_EQ(s->items[0].sequence_flags, 0);
    EXPECT_EQ(s->items[1].sequence_flags, 1);
    EXPECT_EQ(s->items[1].sequence_word, 0x7080u);
    EXPECT_EQ(s->items[1].sequence_relation, 0);
}

TEST_F(QueryProjectionTest, a_projection_passes_on_the_duplicate_count_needed_below_it) {
    struct Case {
        uint8_t aggregate;
        Columns projection;
        uint16_t items;
    };
    const Case cases[] = {
        {kAggregateSum, {{0, 3}, {-1, 255}}, 2},  // SUM reads the weight of each row
        {kAggregateMax, {{0, 3}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.aggregate));
        ApplyNode* a = new_apply_rel(project(base(0), {{{0, 3}, nullptr}}), 1);
        a->items[0] = {c.aggregate, 0, 0, col(0, 3, kInt2Type), {-1, 1}, {0, 0}};
        ASSERT_EQ(run(query(&a->header)), 0);
        const auto* p = as<ProjectNode>(a->child);  // grown in place when it had no room
        EXPECT_EQ(columns_of(&p->header), c.projection);
        ASSERT_EQ(p->count, c.items);
        if (c.items == 2) {
            EXPECT_EQ(p->specs[1].column, (ColumnReference{-1, 255}));
            ASSERT_NE(p->specs[1].value, nullptr);
            EXPECT_EQ(as<ColumnNode>(p->specs[1].value)->column, (ColumnReference{-1, 255}));
            EXPECT_EQ(columns_of(p->child).back(), (ColumnReference{-1, 255}));
        }
        release_query_tree(query_);
        query_ = nullptr;
    }
}

TEST_F(QueryProjectionTest, the_duplicate_count_an_apply_reads_stays_in_its_own_subtree) {
    // x IN (S1) AND y IN (S2): the left side of the join holds S1's grouped values (an
    // apply whose COUNT reads the duplicate counts below it), the right side S2 of a key
    // projected alone. The right side, walked after the apply, neither asks for a count
    // nor gets one: the table below it outside any apply delivers none.
    for (const bool right_first : {false, true}) {
        SCOPED_TRACE(right_first ? "the projection on the left" : "the apply on the left");
        GroupNode* g = new_group_rel(project(base(0), {{{0, 3}, nullptr}}), 1);
        g->columns[g->count++] = {0, 3};
        g->group_id = {-1, 4};
        ApplyNode* a = new_apply_per_gid_rel(&g->header, 2);
        a->group_id = {-1, 4};
        a->items[a->count++] = {kAggregatePass, 0, 0, col(0, 3, kInt2Type), {0, 3}, {0, 0}};
        a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 5}, {0, 0}};
        RelationNode* keys = project(base(1), {{{1, 1}, col(1, 1)}});
        JoinNode* j = right_first ? new_join_rel(keys, &a->header, nullptr, nullptr)
                                  : new_join_rel(&a->header, keys, nullptr, nullptr);
        RelationNode* p = project(&j->header, {{{-2, 1}, col(0, 3, kInt2Type)}, {{-2, 2}, col(1, 1)}});
        ASSERT_EQ(run(query(p, 2)), 0);
        keys = right_first ? j->left : j->right;  // a projection grows in its slot
        EXPECT_EQ(columns_of(keys), (Columns{{1, 1}}));
        EXPECT_EQ(columns_of(as<ProjectNode>(keys)->child), (Columns{{1, 1}}));
        // Below the apply every input carries the count its COUNT sums.
        EXPECT_EQ(columns_of(g->child).back(), (ColumnReference{-1, 255}));
        release_query_tree(query_);
        query_ = nullptr;
    }
}

}  // namespace
}  // namespace qx::test
