// Deep copies of query trees: a copy encodes to the same image as its original for
// every kind, owns no node of the original, and on every failing allocation gives the
// documented result without leaking (the counting allocator ends at zero).
#include "query/tree/tree_copy.h"

#include <gtest/gtest.h>

#include "tests/query/query_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx {
namespace {

using namespace test;

// Both functions go through CountedNodes, so the nodes of a copy count in CountedNodes::live and
// the call numbered fail_at, counted from 0, can be made to fail.
constexpr NodeAllocator kCounted = {CountedNodes::allocate, CountedNodes::release};
// For releasing a copy with the counting function named outright instead of the default policy.
constexpr ReleasePolicy kCountedRelease = {CountedNodes::release, nullptr};

class TreeCopy : public QueryTreeTest {};

// Both images of a comparison start from the same base 0x1000, so a difference between them comes
// from the trees and not from where they were placed.
std::vector<uint8_t> image_of(const QueryHeader* q) {
    uint32_t reference = 0;
    return encode_image(q, 0x1000, 0, &reference);
}

// Encodes twice. The first pass has no buffer and only adds up the length; the second writes into
// a buffer of exactly that size, so both passes must visit the tree alike.
std::vector<uint8_t> image_of(const ExpressionNode* node) {
    TreeImageWriter sizing{nullptr, 0, 0, 0x1000, nullptr};
    uint32_t reference = 0;
    EXPECT_EQ(encode_expression_tree(&sizing, node, &reference), 0);
    std::vector<uint8_t> image(sizing.length, 0);
    TreeImageWriter writer{image.data(), image.size(), 0, 0x1000, nullptr};
    EXPECT_EQ(encode_expression_tree(&writer, node, &reference), 0);
    return image;
}

// A node of a kind the copy refuses.
ExpressionNode* variable_node(uint16_t kind = kExprVariable) {
    auto* node = static_cast<VariableNode*>(new_node(sizeof(VariableNode)));
    node->header.kind = kind;
    node->object_word = 0x3080;
    return &node->header;
}

TEST_F(TreeCopy, a_copied_relation_tree_encodes_like_its_original_for_every_kind) {
    for (const TreeCase& c : tree_cases()) {
        SCOPED_TRACE(c.name);
        QueryHeader* q = c.build();
        const int64_t before = CountedNodes::live;
        ResultCode err = kOk;
        RelationNode* copy = dup_relation_using(kCounted, q->root, &err);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(err, kOk);
        // The query header is one of the nodes in `before`, and the relation copy does not
        // duplicate it. With a header and four tree nodes `before` is 5 and the copy adds 4.
        EXPECT_EQ(CountedNodes::live - before, before - 1) << "one new node per node of the tree";
        // A header on the stack lends the copied tree the original's tables, so that whole queries
        // can be compared. It shares those tables, so only `copy` is released below, not `copied`.
        QueryHeader copied = *q;
        copied.root = copy;
        EXPECT_EQ(image_of(&copied), image_of(q));
        // The original goes first: the copy must not lean on it.
        release_query_tree(q);
        release_relation_tree(copy);
    }
}

TEST_F(TreeCopy, a_relation_copy_that_runs_out_of_memory_leaves_nothing) {
    for (const TreeCase& c : tree_cases()) {
        SCOPED_TRACE(c.name);
        QueryHeader* q = c.build();
        const int64_t before = CountedNodes::live;
        // Moves the failing call on by one per round until the copy succeeds, so no allocation
        // count has to be written down per tree. With four allocations, rounds 0 to 3 fail and
        // round 4 ends the loop.
        for (int64_t fail = 0;; ++fail) {
            CountedNodes::calls = 0;
            CountedNodes::fail_at = fail;
            ResultCode err = kOk;
            RelationNode* copy = dup_relation_using(kCounted, q->root, &err);
            // Switched off at once, so that the injected failure touches the copy and nothing
            // after it.
            CountedNodes::fail_at = -1;
            if (copy != nullptr) {
                release_relation_tree(copy);
                break;
            }
            EXPECT_EQ(err, kOutOfMemory);
            // A leak stops the test here, since `before` would no longer be the right base for the
            // following rounds.
            ASSERT_EQ(CountedNodes::live, before) << "allocation " << fail;
        }
        release_query_tree(q);
    }
}

TEST_F(TreeCopy, an_expression_copy_clears_what_belongs_to_the_original) {
    CompositeNode* row = new_composite(2);
    row->domain = &row;  // any client pointer
    ASSERT_EQ(append_component(row, col(0, 1)), 0);
    ASSERT_EQ(append_component(row, lit(4)), 0);
    OperatorNode* op = as<OperatorNode>(op2(kRowEqual, &row->header, col(0, 2)));
    // Gives the original non-zero values in three fields the copy must reset. Without them the
    // zero checks below would pass for a plain byte copy too.
    op->header.spare = 9;
    op->inline_result[0] = 0x55;
    op->flags = kBetweenOrdered;
    ExpressionNode* copy = nullptr;
    ASSERT_EQ(copy_expression_using(kCounted, &copy, &op->header), kOk);
    auto* c = as<OperatorNode>(copy);
    EXPECT_EQ(c->header.spare, 0);
    EXPECT_EQ(c->word, op->word);
    // The result pointer must lead to the copy's own inline buffer; one taken over from the
    // original would dangle once that is released.
    EXPECT_EQ(c->result, c->inline_result);
    EXPECT_EQ(c->inline_result[0], 0);
    EXPECT_EQ(c->flags, 0);
    auto* r = as<CompositeNode>(c->operands[0]);
    EXPECT_EQ(r->domain, nullptr);
    EXPECT_EQ(r->count, 2);
    EXPECT_NE(r->elements[0], row->elements[0]);
    op->header.spare = 0;  // the one difference the image shows
    EXPECT_EQ(image_of(copy), image_of(&op->header));
    release_expression_tree(&op->header);
    release_expression_tree(copy);
    // Starts non-null, so the check shows that copying a null tree also writes null to the output.
    ExpressionNode* none = &op->header;
    EXPECT_EQ(copy_expression(&none, nullptr), kOk);
    EXPECT_EQ(none, nullptr);
}

TEST_F(TreeCopy, refused_kinds_give_not_implemented) {
    struct Case {
        const char* name;
        ExpressionNode* (*build)();
        bool partial;  // the operator above the refused node is kept
    };
    const Case cases[] = {
        {"a database variable", [] { return variable_node(); }, false},
        {"a kind above 8", [] { return variable_node(9); }, false},
        {"a variable under an operator", [] { return eq(col(0, 1), variable_node()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpressionNode* tree = c.build();
        const int64_t before = CountedNodes::live;
        ExpressionNode* copy = nullptr;
        // copy_expression_using has its own code for a refused kind; dup_expression and
        // dup_relation_using below report the same refusal as kOutOfMemory.
        EXPECT_EQ(copy_expression_using(kCounted, &copy, tree), kOptimizerNotImplemented);
        EXPECT_EQ(copy != nullptr, c.partial);
        if (copy != nullptr) {
            // Operands are copied in order: the column is there, the variable's slot empty.
            EXPECT_NE(as<OperatorNode>(copy)->operands[0], nullptr);
            EXPECT_EQ(as<OperatorNode>(copy)->operands[1], nullptr);
        } else {
            EXPECT_EQ(CountedNodes::live, before) << "nothing allocated";
        }
        // What was copied before the refusal belongs to the caller. In the two cases without a
        // partial copy the pointer is null here.
        release_expression_tree(copy);
        // dup_expression frees the partial copy itself (the leak check would tell).
        ResultCode err = kOk;
        EXPECT_EQ(dup_expression(tree, &err), nullptr);
        EXPECT_EQ(err, kOutOfMemory);
        release_expression_tree(tree);
        err = kOk;
        // Builds the refused tree anew, because `tree` has just been released and the restriction
        // is released together with its predicate.
        RelationNode* with_it = restrict_(base(0), c.build());
        EXPECT_EQ(dup_relation_using(kCounted, with_it, &err), nullptr);
        EXPECT_EQ(err, kOutOfMemory);
        release_relation_tree(with_it);
    }
}

TEST_F(TreeCopy, an_expression_copy_out_of_memory_keeps_the_partial_copy_for_the_caller) {
    ExpressionNode* tree = and_(eq(col(0, 1), lit(2)), op2(kInAny, col(0, 3), int_list({1, 2})));
    const int64_t before = CountedNodes::live;
    // Unlike the relation copy, the expression copy leaves what it has built in `copy`, so a
    // failed round must release it before the live count can return to `before`.
    for (int64_t fail = 0;; ++fail) {
        CountedNodes::calls = 0;
        CountedNodes::fail_at = fail;
        ExpressionNode* copy = nullptr;
        const ResultCode rc = copy_expression_using(kCounted, &copy, tree);
        CountedNodes::fail_at = -1;
        if (rc == kOk) {
            release_expression_tree(copy);
            break;
        }
        EXPECT_EQ(rc, kOptimizerNoMemory);
        // The root operator is the first allocation. If that fails there is nothing to hand over;
        // from allocation 1 on the root exists and comes back incomplete.
        EXPECT_EQ(copy == nullptr, fail == 0) << "allocation " << fail;
        release_expression_tree(copy, kCountedRelease);
        ASSERT_EQ(CountedNodes::live, before) << "allocation " << fail;
    }
    release_expression_tree(tree);
}

TEST_F(TreeCopy, a_subquery_whose_relations_cannot_be_copied_leaves_no_node) {
    // NOT EXISTS (subquery over restrict(base)): the operator, the subquery, then its
    // relations; failing at the restriction drops the subquery node altogether.
    ExpressionNode* tree = op1(kExists, subquery(restrict_(base(0), eq(col(0, 1), lit(1)))));
    const int64_t before = CountedNodes::live;
    // Starts at 2 because calls 0 and 1 make the operator and the subquery node, so these failures
    // fall among the subquery's relations.
    for (int64_t fail = 2; fail < 6; ++fail) {
        SCOPED_TRACE(fail);
        CountedNodes::calls = 0;
        CountedNodes::fail_at = fail;
        ExpressionNode* copy = nullptr;
        EXPECT_EQ(copy_expression_using(kCounted, &copy, tree), kOptimizerNoMemory);
        CountedNodes::fail_at = -1;
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(as<OperatorNode>(copy)->operands[0], nullptr);
        EXPECT_EQ(CountedNodes::live, before + 1) << "only the operator remains";
        release_expression_tree(copy);
    }
    release_expression_tree(tree);
}

TEST_F(TreeCopy, a_query_copy_carries_tables_and_tree_but_no_support) {
    // Picked by position, so the order of tree_cases() matters: entry 4 must have two tables for
    // the lines below to fill.
    QueryHeader* q = tree_cases()[4].build();  // a join over two tables
    q->tables[0] = {7, 0x2001};
    q->tables[1] = {7, 0x3001};
    q->support = reinterpret_cast<QuerySupport*>(q);  // any client pointer
    ResultCode err = kOk;
    // dup_query takes no allocator argument and uses the installed functions. Nodes must be
    // released under the functions that allocated them, hence `copy` goes before the counting pair
    // is put back and `q` after it.
    set_new_node_func(nullptr, nullptr);  // the copy's own allocator frees it
    QueryHeader* copy = dup_query(q, &err);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->support, nullptr);
    EXPECT_EQ(copy->table_count, 2);
    EXPECT_EQ(copy->tables[1].object_word, 0x3001u);
    EXPECT_NE(copy->tables, q->tables);
    // Taken off again before encoding and release, since it points at the header itself and not at
    // a support object.
    q->support = nullptr;
    EXPECT_EQ(image_of(copy), image_of(q));
    release_query_tree(copy);
    set_new_node_func(CountedNodes::allocate, CountedNodes::release);
    release_query_tree(q);
}

}  // namespace
}  // namespace qx
