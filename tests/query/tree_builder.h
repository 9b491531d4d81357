// Query trees for tests, built through the constructors and the installed
// NodeAllocator in the shapes the client's optimiser sends, and their images.
//
// `tree_cases()` lists trees that together hold every relation kind (0..13) and every
// expression kind the format accepts (0..6, 8), each nullable reference both null and
// set. Other test folders may include this header.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "query/tree/tree_decoder.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"

namespace qx::test {

// Builds query trees by hand for the tests and turns them into byte images. The short helpers
// return pointers to the common relation or expression header, so that calls can be nested the way
// a query reads, and `query` puts a header with table entries on top. A parent takes over the
// nodes handed to it, so a finished tree is released once, from its query header. `tree_cases`
// returns builders instead of trees, and `encode_image` encodes a tree twice, first to learn the
// length and then to fill a buffer of that size.
inline constexpr TypeWord kInt2Type = 0x200D;
inline constexpr TypeWord kReal8Type = 0x800E;

// The last argument is the operand count, 2 for a comparison and 1 for a test such as kIsNull. In
// the finished word it sits in bits 16 to 19: kEqual is 0x18120000.
inline constexpr OperatorWord kEqual = make_operator(kClassCompare, 3, 2);
inline constexpr OperatorWord kLess = make_operator(kClassCompare, 2, 2);
inline constexpr OperatorWord kIsNull = make_operator(kClassCompare, 9, 1);
inline constexpr OperatorWord kAnd = make_operator(kClassBoolean, 2, 2);
inline constexpr OperatorWord kOr = make_operator(kClassBoolean, 1, 2);
inline constexpr OperatorWord kAdd = make_operator(kClassMath, 1, 2);
// Bit 24 is set on top of the quantified comparison; the operand on the right is a value list.
inline constexpr OperatorWord kInAny = make_operator(kClassQuantified, 3, 2) | (1u << 24);
inline constexpr OperatorWord kExists = make_operator(kClassCompare, 10, 1);
// Bits 16 to 19 are 0, so this operator takes no operands and is built with `new_operator_expr`.
inline constexpr OperatorWord kNow = 0x08300000;
// The same word as kEqual except for bit 26; its operands are composites, compared component by
// component.
inline constexpr OperatorWord kRowEqual = kEqual | (1u << 26);

inline TypeWord char_type(uint32_t n) {
    return make_type_word(kTypeChar, 0, n);
}
inline TypeWord varchar_type(uint32_t capacity) {
    // Two bytes are added for the length stored in front of the text: a capacity of 10 gives a
    // type length of 12.
    return make_type_word(kTypeVarchar, 0, capacity + 2);
}

// Returns the embedded header, not the column node; `as<ColumnNode>` leads back to the whole node.
inline ExpressionNode* col(int16_t relation, int16_t column, TypeWord type = kInt4Type) {
    return &new_column_var(type, relation, column)->header;
}
inline ExpressionNode* lit(int32_t value, TypeWord type = kInt4Type) {
    return &new_literal_expr(type, value)->header;
}
inline ExpressionNode* text(const char* value, TypeWord type) {
    return &new_char_literal_expr(type, value)->header;
}
inline ExpressionNode* null_lit(TypeWord type = kInt4Type) {
    LiteralNode* node = new_literal_expr(type, 0);
    // The value bytes under a NULL are set to 1 rather than left at 0, so a round trip also shows
    // whether they are carried along. A 4-byte integer gets four such bytes.
    node->null_flag = 1;
    for (uint32_t i = 0; i < type_length(type); ++i) node->value[i] = 1;
    return &node->header;
}
inline ExpressionNode* op2(OperatorWord word, ExpressionNode* a, ExpressionNode* b) {
    return &new_binary_bool_expr(word, a, b)->header;
}
inline ExpressionNode* op1(OperatorWord word, ExpressionNode* a) {
    return &new_unary_bool_expr(word, a)->header;
}
inline ExpressionNode* eq(ExpressionNode* a, ExpressionNode* b) {
    // The operands now belong to the new node; using one of them in a second place would make two
    // parents share it.
    return op2(kEqual, a, b);
}
// The underscore is needed because `and` is a reserved word in C++.
inline ExpressionNode* and_(ExpressionNode* a, ExpressionNode* b) {
    return op2(kAnd, a, b);
}

// A value list of 4-byte integers (the constructors have no builder for one).
inline ExpressionNode* int_list(const std::vector<int32_t>& values) {
    uint8_t* bytes = nullptr;
    // Node and values come from one allocation, with `bytes` set to the start of the values. The
    // list {3, 1, 2} asks for 12 bytes behind the node.
    auto* node = new_node_with_items<ValueListNode, uint8_t>(4 * values.size(), &bytes);
    node->header.kind = kExprValueList;
    node->header.type = kInt4Type;
    node->count = static_cast<uint32_t>(values.size());
    // Must be set before the loop, which moves `bytes` on by 4 for each value and leaves it past
    // the end.
    node->values = bytes;
    for (int32_t v : values) {
        store_value<int32_t>(bytes, v);
        bytes += 4;
    }
    return &node->header;
}

// A column of an enclosing query (expression kind 1).
inline ExpressionNode* outer_col(int16_t level, int16_t relation, int16_t column) {
    auto* node = static_cast<OuterColumnNode*>(new_node(sizeof(OuterColumnNode)));
    node->header.kind = kExprOuterColumn;
    node->header.type = kInt4Type;
    // The level counts enclosing queries outwards: 1 is the query directly around the subquery.
    node->level = level;
    node->column = {relation, column};
    return &node->header;
}

inline RelationNode* base(int16_t relation) {
    // With both further arguments 0 this is a plain scan of the table.
    return &new_base_rel(relation, 0, 0)->header;
}
inline RelationNode* restrict_(RelationNode* child, ExpressionNode* condition) {
    RestrictNode* node = new_restrict_rel(child);
    // The condition is attached after construction. It must not stay null if the tree is to be
    // read back, since the decoder refuses a restriction without one.
    node->condition = condition;
    return &node->header;
}
inline RelationNode* project(RelationNode* child, std::vector<ProjectSpec> specs) {
    // Room is reserved for exactly as many specs as are passed, so each append below is expected
    // to succeed.
    ProjectNode* node = new_project_rel(child, static_cast<uint16_t>(specs.size()));
    for (const ProjectSpec& s : specs) EXPECT_EQ(append_project_spec(node, s), 0);
    return &node->header;
}

// A query of `tables` entries {database 3, table i + 1} over the root.
inline QueryHeader* query(RelationNode* root, uint16_t tables = 1, uint16_t flags = 0) {
    // The constructor reserves the table entries; the loop below must fill each of them.
    QueryHeader* q = new_query(root, tables);
    q->select_flags = flags;
    // The cast comes before the shift, so the number is shifted as 32 bits. Entry 0 becomes 0x1001
    // and entry 1 becomes 0x2001.
    for (uint16_t i = 0; i < tables; ++i) q->tables[i] = {3, static_cast<uint32_t>(i + 1) << 12 | 1};
    return q;
}

// A subquery expression embedding a query of one table over the root.
inline ExpressionNode* subquery(RelationNode* root) {
    QueryTableEntry* tables = nullptr;
    // The query header lies inside the node and its single table entry behind it in the same
    // allocation, so neither is to be freed by itself.
    auto* node = new_node_with_items<SubqueryNode, QueryTableEntry>(1, &tables);
    node->header.kind = kExprSubquery;
    node->header.type = kInt4Type;
    node->query.root = root;
    node->query.table_count = 1;
    node->query.select_flags = kSelectAllRows;
    node->query.tables = tables;
    // The same entry that `query` gives to its first table.
    tables[0] = {3, 1u << 12 | 1};
    return &node->header;
}

struct TreeCase {
    std::string name;
    // A plain function pointer, so the case lambdas cannot capture anything. Each call builds a
    // new tree, which the caller must release.
    QueryHeader* (*build)();
};

// Every relation kind and every accepted expression kind, nullable fields null and set.
inline std::vector<TreeCase> tree_cases() {
    return {
        {"base_scan", [] { return query(base(0)); }},
        {"base_count_with_rowid",
         [] {
             BaseNode* b = new_base_rel(0, 256, 2);
             // The fields get values other than 0 so that a decoder losing one of them would
             // produce a different second image.
             b->spare = 7;
             b->header.join_keys = 1;
             b->header.access_flags = 0x10;
             b->header.result_flags = 0x30;
             return query(&b->header);
         }},
        {"index_with_key",
         [] {
             IndexNode* x = new_index_rel(0, 3, 0x5002, eq(col(0, 2), lit(5)), 1, 0, 1);
             x->direction = 7;
             x->rowid_column = 256;
             return query(&x->header);
         }},
        {"index_full_read",
         [] { return query(&new_index_rel(0, 3, 0x5002, nullptr, 0, 0, 0)->header); }},
        {"join_with_both_conditions",
         [] {
             // The first condition is the equality of the keys, the second an extra comparison;
             // the next case leaves both null.
             JoinNode* j = new_join_rel(base(0), base(1), eq(col(0, 1), col(1, 1)),
                                        op2(kLess, col(0, 2), col(1, 3)));
             return query(&j->header, 2);
         }},
        {"join_without_conditions",
         [] { return query(&new_join_rel(base(0), base(1), nullptr, nullptr)->header, 2); }},
        {"restrict_with_every_literal",
         [] {
             ExpressionNode* c = and_(
                 and_(eq(col(0, 1, char_type(6)), text("abc", char_type(6))),
                      eq(col(0, 2, varchar_type(10)), text("xy", varchar_type(10)))),
                 and_(op1(kIsNull, col(0, 3)),
                      op2(kOr, eq(col(0, 4), null_lit()), eq(col(0, 5, kReal8Type),
                                                             lit(-2, kReal8Type)))));
             return query(restrict_(base(0), c));
         }},
        {"project_with_null_and_computed_specs",
         [] {
             // Three kinds of spec: a plain column, a null value reference, and a conversion
             // around an addition.
             RelationNode* p = project(
                 base(0), {{{0, 1}, col(0, 1)},
                           {{-1, 1}, nullptr},
                           {{-1, 2}, &new_convert_expr(kReal8Type, op2(kAdd, col(0, 2), lit(1)))
                                          ->header}});
             return query(p);
         }},
        {"project_with_reference",
         [] {
             ProjectNode* p = as<ProjectNode>(project(base(0), {{{-1, 1}, lit(9)}}));
             // Both projection kinds use the same node type, so the kind can be changed in place;
             // the reference is then filled in.
             p->header.kind = kRelProjectRef;
             p->reference = {-3, 4};
             return query(&p->header);
         }},
        {"union_minus_intersect",
         [] {
             // Each operation becomes the left side of the next, over tables 0 to 3, and each
             // gives its result a derived relation number of its own.
             auto side = [](int16_t r) { return project(base(r), {{{-1, 1}, col(r, 1)}}); };
             SetOperationNode* u = new_binary_rel(side(0), kRelUnion, side(1), 1);
             u->columns[0] = {-2, 1};
             u->all_rows = 1;
             SetOperationNode* m = new_binary_rel(&u->header, kRelMinus, side(2), 1);
             m->columns[0] = {-3, 1};
             SetOperationNode* i = new_binary_rel(&m->header, kRelIntersect, side(3), 1);
             i->columns[0] = {-4, 1};
             // Four different bytes, so that a swapped or shortened copy would show.
             i->distinct_sides = 0x01020304;
             return query(&i->header, 4);
         }},
        {"apply_per_group_over_group_over_sort",
         [] {
             SortNode* s = new_sort_rel(base(0), 2);
             EXPECT_EQ(append_order(s, {0, 2}), 0);
             EXPECT_EQ(append_order(s, {0, 3}), 0);
             // Only the second sort item gets these fields; the first keeps what `append_order`
             // gave it.
             s->items[1].descending = 1;
             s->items[1].sequence_flags = 1;
             s->items[1].sequence_relation = 0;
             s->items[1].sequence_word = 0x7080;
             s->rewindable = 1;
             GroupNode* g = new_group_rel(&s->header, 1);
             // The constructor's argument is room, not a count: the count rises as each column is
             // filled in, and so do the items of the apply node below.
             g->columns[g->count++] = {0, 2};
             g->group_id = {-1, 4};
             ApplyNode* a = new_apply_per_gid_rel(&g->header, 2);
             // The same reference as in the group node beneath, which ties the aggregates to the
             // groups formed there.
             a->group_id = {-1, 4};
             a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 5}, {0, 0}};
             a->items[a->count++] = {kAggregateSum, 1, 1, col(0, 3), {-1, 6}, {-1, 255}};
             return query(&a->header);
         }},
        {"apply_over_whole_input",
         [] {
             ApplyNode* a = new_apply_rel(base(0), 2);
             // Here the items are filled by index and the count is left alone, unlike in the
             // per-group case above.
             a->items[0] = {kAggregateMax, 0, 0, col(0, 1), {-1, 1}, {0, 0}};
             a->items[1] = {kAggregateCount, 0, 1, nullptr, {-1, 2}, {0, 0}};
             return query(&a->header);
         }},
        {"nested_query_relation",
         [] {
             QueryHeader* inner = query(project(base(0), {{{-1, 1}, col(0, 1)}}), 2, 1);
             QueryNode* n = new_query_rel(inner->root, inner, -2, 1);
             n->spare = 5;
             // Gives back just the inner header. Its root now hangs under the new node, so
             // releasing the whole inner query would destroy it.
             free_node(inner);
             return query(restrict_(&n->header, eq(col(-2, 1), lit(3))), 2);
         }},
        {"subquery_composite_list_and_outer_column",
         [] {
             // The outer column at level 1 ties the subquery to the table of the query around it.
             ExpressionNode* inner_cond = eq(col(0, 1), outer_col(1, 0, 2));
             CompositeNode* left = new_composite(2);
             EXPECT_EQ(append_component(left, col(0, 1)), 0);
             EXPECT_EQ(append_component(left, col(0, 2)), 0);
             CompositeNode* right = new_composite(2);
             EXPECT_EQ(append_component(right, lit(1)), 0);
             EXPECT_EQ(append_component(right, lit(2)), 0);
             ExpressionNode* c = and_(
                 and_(op1(kExists, subquery(restrict_(base(0), inner_cond))),
                      op2(kRowEqual, &left->header, &right->header)),
                 and_(op2(kInAny, col(0, 3), int_list({3, 1, 2})),
                      &new_between_expr(col(0, 4), lit(9), lit(1))->header));
             OperatorNode* now = new_operator_expr(kNow, 0x800A);
             return query(project(restrict_(base(0), c), {{{-1, 1}, &now->header}}));
         }},
    };
}

// The image of a tree: `prefix` bytes of zeros (the statement record), then the tree's
// pieces; `reference` receives the reference of its first piece.
inline std::vector<uint8_t> encode_image(const QueryHeader* q, uint32_t base, size_t prefix,
                                         uint32_t* reference) {
    // A writer without a buffer stores nothing but still adds up the length, prefix included.
    TreeImageWriter sizing{nullptr, 0, prefix, base, nullptr};
    EXPECT_EQ(encode_query_tree(&sizing, q, reference), 0);
    // The zeros matter: the prefix and the gaps from rounding are compared along with the pieces.
    std::vector<uint8_t> image(sizing.length, 0);
    TreeImageWriter writer{image.data(), image.size(), prefix, base, nullptr};
    EXPECT_EQ(encode_query_tree(&writer, q, reference), 0);
    // Both passes must arrive at the same length, or the buffer was sized wrongly.
    EXPECT_EQ(writer.length, image.size());
    return image;
}

}  // namespace qx::test
