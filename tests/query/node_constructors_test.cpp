// The query-tree constructors: what each builds, its size on the wire, its counts,
// the allocator it uses, and literals converted from integers and texts.
#include "query/tree/node_constructors.h"

#include <gtest/gtest.h>

#include <cstring>

#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"
#include "tests/query/query_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx {
namespace {

using namespace test;

class Constructors : public QueryTreeTest {};

// What a constructor built: a relation, an expression or a query header.
struct Built {
    // At most one of the three is set. All three stay null when the constructor answered null.
    RelationNode* relation = nullptr;
    ExpressionNode* expression = nullptr;
    QueryHeader* query = nullptr;

    bool null() const { return relation == nullptr && expression == nullptr && query == nullptr; }
    // The query is what remains when the other two are null, so null() has to be ruled out first.
    size_t wire_size() const {
        if (relation != nullptr) return relation_wire_size(relation);
        if (expression != nullptr) return expression_wire_size(expression);
        return query_wire_size(query);
    }
    // Only the node itself: its children belong to the test.
    void free() const {
        // The casts give the three pointers one common type, which the conditional operator needs.
        // The child and the operand must survive, since the next case is built over the same ones.
        free_node(relation != nullptr ? static_cast<void*>(relation)
                  : expression != nullptr ? static_cast<void*>(expression)
                                          : static_cast<void*>(query));
    }
};

// Passes a null node on as an empty Built. Forming the address of a member through a null pointer
// is not allowed, so the test comes first.
template <class T>
Built rel(T* node) {
    return Built{node != nullptr ? &node->header : nullptr};
}
template <class T>
Built expr(T* node) {
    // The first null fills the relation slot; the members are set in the order they are declared.
    return Built{nullptr, node != nullptr ? &node->header : nullptr};
}

// One constructor call and what it must produce. Constructors that append items later start with
// count 0 and a room, such as the sort with 0 of 4; those whose items exist at once have both
// equal, such as the union with 3 and 3.
struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; all they need comes in
    // through the two parameters.
    Built (*build)(RelationNode* child, ExpressionNode* operand);
    size_t wire_size;
    uint32_t kind;  // of the relation or expression
    int count;      // items counted at once (-1: no items)
    int room;       // items that fit
    // Unary constructors take over the child's number, 5 here. Joins, unions and nested queries
    // stand over more than one relation or open their own scope and get 0.
    uint8_t relation;  // relation number byte
};

// The child given to unary constructors has relation number 5.
const Case kCases[] = {
    {"base", [](RelationNode*, ExpressionNode*) { return rel(new_base_rel(5, 256, 2)); },
     16, kRelBase, -1, -1, 5},
    {"index",
     [](RelationNode*, ExpressionNode* key) {
         return rel(new_index_rel(5, 3, 0x5002, key, 2, 1, 1));
     },
     28, kRelIndex, -1, -1, 5},
    {"join",
     [](RelationNode* c, ExpressionNode* e) { return rel(new_join_rel(c, c, e, nullptr)); },
     24, kRelJoin, -1, -1, 0},
    {"restrict", [](RelationNode* c, ExpressionNode*) { return rel(new_restrict_rel(c)); },
     16, kRelRestrict, -1, -1, 5},
    {"sort", [](RelationNode* c, ExpressionNode*) { return rel(new_sort_rel(c, 4)); }, 16,
     kRelSort, 0, 4, 5},
    {"project", [](RelationNode* c, ExpressionNode*) { return rel(new_project_rel(c, 3)); },
     20, kRelProject, 0, 3, 5},
    {"apply", [](RelationNode* c, ExpressionNode*) { return rel(new_apply_rel(c, 2)); },
     16 + 2 * 16, kRelApply, 2, 2, 5},
    {"apply per group",
     [](RelationNode* c, ExpressionNode*) { return rel(new_apply_per_gid_rel(c, 2)); },
     20, kRelApplyGid, 0, 2, 5},
    {"group", [](RelationNode* c, ExpressionNode*) { return rel(new_group_rel(c, 2)); },
     20, kRelGroup, 0, 2, 5},
    {"union",
     [](RelationNode* c, ExpressionNode*) { return rel(new_binary_rel(c, kRelUnion, c, 3)); },
     24 + 3 * 4, kRelUnion, 3, 3, 0},
    {"nested query",
     [](RelationNode* c, ExpressionNode*) {
         // The support pointer is a non-null marker that must not be followed. It lets a copied
         // header be told from one whose support was cleared.
         QueryHeader header{nullptr, reinterpret_cast<QuerySupport*>(8), nullptr, 2, 1, nullptr};
         // These entries die when the lambda returns, so the node has to hold its own copy. The
         // expected size counts 8 bytes for each of the two.
         QueryTableEntry tables[2] = {{3, 0x1001}, {4, 0x2001}};
         header.tables = tables;
         return rel(new_query_rel(c, &header, -2, 4));
     },
     28 + 2 * 8, kRelQuery, 2, 2, 0},
    {"query", [](RelationNode* c, ExpressionNode*) { return Built{nullptr, nullptr, new_query(c, 3)}; },
     12 + 3 * 8, 0, 3, 3, 0},
    {"operator of no operand",
     [](RelationNode*, ExpressionNode*) { return expr(new_operator_expr(kNow, 0x800A)); },
     16, kExprOperator, 0, 0, 0},
    {"operator of three operands",
     [](RelationNode*, ExpressionNode*) {
         // The operand number is part of the operator word. Three operands of 4 bytes on top of
         // the 16 of an operator without any make 28.
         return expr(new_operator_expr(make_operator(6, 9, 3), char_type(8)));
     },
     28, kExprOperator, 3, 3, 0},
    {"unary boolean",
     [](RelationNode*, ExpressionNode* e) { return expr(new_unary_bool_expr(kIsNull, e)); },
     20, kExprOperator, 1, 1, 0},
    {"binary boolean",
     [](RelationNode*, ExpressionNode* e) { return expr(new_binary_bool_expr(kEqual, e, e)); },
     24, kExprOperator, 2, 2, 0},
    {"between",
     [](RelationNode*, ExpressionNode* e) { return expr(new_between_expr(e, e, e)); },
     28, kExprOperator, 3, 3, 0},
    {"column", [](RelationNode*, ExpressionNode*) { return expr(new_column_var(kInt4Type, 2, 3)); },
     24, kExprColumn, -1, -1, 0},
    {"conversion",
     [](RelationNode*, ExpressionNode* e) { return expr(new_convert_expr(kReal8Type, e)); },
     16, kExprConversion, -1, -1, 0},
    {"composite", [](RelationNode*, ExpressionNode*) { return expr(new_composite(3)); },
     16, kExprComposite, 0, 3, 0},
    {"literal", [](RelationNode*, ExpressionNode*) { return expr(new_literal_expr(kInt4Type, 7)); },
     16, kExprLiteral, -1, -1, 0},
};

// Reads the count from wherever the kind keeps it; -1 stands for a kind without items. An empty
// Built must not be passed, as the last switch follows the expression pointer.
int count_of(const Built& b) {
    if (b.query != nullptr) return b.query->table_count;
    if (b.relation != nullptr) {
        switch (b.relation->kind) {
            case kRelSort: return as<SortNode>(b.relation)->count;
            case kRelProject: return as<ProjectNode>(b.relation)->count;
            case kRelApply:
            case kRelApplyGid: return as<ApplyNode>(b.relation)->count;
            case kRelGroup: return as<GroupNode>(b.relation)->count;
            case kRelUnion: return as<SetOperationNode>(b.relation)->count;
            case kRelQuery: return as<QueryNode>(b.relation)->query.table_count;
            default: return -1;
        }
    }
    switch (b.expression->kind) {
        // Taken from the operator word, while room_of() reads the node's own field. Checking both
        // shows that the constructor made the two agree.
        case kExprOperator: return static_cast<int>(op_operands(as<OperatorNode>(b.expression)->word));
        case kExprComposite: return as<CompositeNode>(b.expression)->count;
        default: return -1;
    }
}

// The counterpart of count_of() for the space reserved. A new item kind in the table needs its
// line in both functions, or it falls to -1 there.
int room_of(const Built& b) {
    // A query keeps no separate capacity: its table count is also its room.
    if (b.query != nullptr) return b.query->table_count;
    if (b.relation != nullptr) {
        switch (b.relation->kind) {
            case kRelSort: return as<SortNode>(b.relation)->capacity;
            case kRelProject: return as<ProjectNode>(b.relation)->capacity;
            case kRelApply:
            case kRelApplyGid: return as<ApplyNode>(b.relation)->capacity;
            case kRelGroup: return as<GroupNode>(b.relation)->capacity;
            case kRelUnion: return as<SetOperationNode>(b.relation)->capacity;
            case kRelQuery: return as<QueryNode>(b.relation)->query.table_count;
            default: return -1;
        }
    }
    switch (b.expression->kind) {
        case kExprOperator: return as<OperatorNode>(b.expression)->room;
        case kExprComposite: return as<CompositeNode>(b.expression)->capacity;
        default: return -1;
    }
}

// Runs every row of the table over one shared child and operand. A constructor that changed or
// took them over would disturb the cases after it.
TEST_F(Constructors, each_builds_its_kind_size_and_counts_through_the_installed_allocator) {
    BaseNode* child = new_base_rel(5, 0, 0);
    ExpressionNode* operand = col(0, 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Taken after the child and the operand were built, so the difference is due to this
        // constructor alone.
        const int64_t calls = CountedNodes::calls;
        const Built b = c.build(&child->header, operand);
        ASSERT_FALSE(b.null());
        // Holds for the nodes with trailing items as well, such as the nested query with its table
        // entries: they lie in the node's own block, and a single free_node() gives all of it
        // back.
        EXPECT_EQ(CountedNodes::calls, calls + 1) << "one node, one allocation";
        EXPECT_EQ(b.wire_size(), c.wire_size);
        if (b.relation != nullptr) {
            EXPECT_EQ(b.relation->kind, c.kind);
            EXPECT_EQ(b.relation->relation, c.relation);
            EXPECT_EQ(b.relation->join_keys, 0);
            EXPECT_EQ(b.relation->access_flags, 0);
            // A plain apply without grouping promises at most one row from the start; the apply
            // per group and the other relations begin without result flags.
            EXPECT_EQ(b.relation->result_flags, c.kind == kRelApply ? kResultAtMostOneRow : 0);
            // The constructors leave the description unset; it has to be attached before anything
            // relies on it.
            EXPECT_EQ(b.relation->description, nullptr);
        } else if (b.expression != nullptr) {
            EXPECT_EQ(b.expression->kind, c.kind);
            EXPECT_EQ(b.expression->spare, 0);
        }
        EXPECT_EQ(count_of(b), c.count);
        EXPECT_EQ(room_of(b), c.room);
        b.free();
    }
    free_node(operand);
    free_node(child);
}

// Goes through the same table, so a constructor added there is also checked for a refused
// allocation.
TEST_F(Constructors, each_answers_null_when_the_allocator_fails) {
    BaseNode* child = new_base_rel(5, 0, 0);
    ExpressionNode* operand = col(0, 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Calls are numbered from 0, so the present total is the number of the next one, and that
        // one fails. It is set anew for each case because the total may have moved on.
        CountedNodes::fail_at = CountedNodes::calls;
        EXPECT_TRUE(c.build(&child->header, operand).null());
    }
    // Takes the failure back, so that allocations made after this loop succeed.
    CountedNodes::fail_at = -1;
    free_node(operand);
    free_node(child);
}

TEST_F(Constructors, fields_are_placed_as_their_arguments_say) {
    BaseNode* b = new_base_rel(5, 256, 2);
    EXPECT_EQ(b->object, 5);
    EXPECT_EQ(b->rowid_column, 256);
    EXPECT_EQ(b->access, 2);

    ExpressionNode* key = col(5, 1);
    IndexNode* x = new_index_rel(5, 3, 0x5002, key, 2, 1, 1);
    EXPECT_EQ(x->object, 5);
    EXPECT_EQ(x->database, 3u);
    EXPECT_EQ(x->index_word, 0x5002u);
    EXPECT_EQ(x->key, key);
    EXPECT_EQ(x->equal_prefix, 2);
    EXPECT_EQ(x->skipped, 1);
    EXPECT_EQ(x->mode, 1);
    EXPECT_EQ(x->rowid_column, 0);
    EXPECT_EQ(x->direction, 0);

    ProjectNode* p = new_project_rel(&b->header, 2);
    // The projection's own reference starts at column 0 of relation -1, and the specs appended
    // below take columns 1 and 2 of it.
    EXPECT_EQ(p->reference, (ColumnReference{-1, 0}));
    EXPECT_EQ(append_project_spec(p, {{-1, 1}, nullptr}), 0);
    EXPECT_EQ(append_project_spec(p, {{-1, 2}, key}), 0);
    // Both places are taken, so the third spec is refused and the count stays at 2. An append does
    // not enlarge the node, whose room is fixed when it is built.
    EXPECT_EQ(append_project_spec(p, {{-1, 3}, nullptr}), kQueryStructureBad);
    EXPECT_EQ(p->count, 2);
    EXPECT_EQ(relation_wire_size(&p->header), 20u + 2 * 8);

    SortNode* s = new_sort_rel(&p->header, 1);
    // The number 5 came from the base through the projection: each unary constructor copies it
    // from its direct child.
    EXPECT_EQ(s->header.relation, 5);
    EXPECT_EQ(append_order(s, {0, 3}), 0);
    EXPECT_EQ(s->items[0].column, (ColumnReference{0, 3}));
    EXPECT_EQ(s->items[0].descending, 0);
    EXPECT_EQ(s->items[0].sequence_flags, 0);
    EXPECT_EQ(append_order(s, {0, 4}), kQueryStructureBad);

    CompositeNode* row = new_composite(1);
    EXPECT_EQ(append_component(row, key), 0);
    // The row has room for one component, so the second append fails although the same key was
    // accepted just before.
    EXPECT_EQ(append_component(row, key), kQueryStructureBad);
    EXPECT_EQ(expression_wire_size(&row->header), 20u);

    QueryHeader header{nullptr, reinterpret_cast<QuerySupport*>(8), nullptr, 1, 1, nullptr};
    QueryTableEntry entry = {3, 0x1001};
    header.tables = &entry;
    QueryNode* n = new_query_rel(&s->header, &header, -2, 4);
    EXPECT_EQ(n->relation_number, -2);
    EXPECT_EQ(n->computed_columns, 4);
    // The root is the child passed in, not the null of the header. The support pointer is dropped,
    // while the select flags are kept.
    EXPECT_EQ(n->query.root, &s->header);
    EXPECT_EQ(n->query.support, nullptr);
    EXPECT_EQ(n->query.select_flags, 1);
    // Another address with the same contents: the entries were copied, so the local one need not
    // outlive the node.
    EXPECT_NE(n->query.tables, &entry);
    EXPECT_EQ(n->query.tables[0].object_word, 0x1001u);

    // A group is not one of the relations with two inputs, and the constructor answers null
    // instead of building it.
    EXPECT_EQ(new_binary_rel(nullptr, kRelGroup, nullptr, 1), nullptr);

    // The key hangs in this composite, in the index node and in the projection. The first two are
    // freed as single nodes, so that the key is not freed with them while the projection still
    // points to it.
    free_node(row);
    free_node(x);
    release_relation_tree(&n->header);  // the query node, the sort, the projection, the base
}

// The decimals are packed two digits to a byte, the last byte holding the hundredths: 12.00 is 00
// 00 12 00. Negative ones are stored as a ten's complement: 100000000 - 200 = 99999800 gives 99 99
// 98 00 for -2.00. In the CHAR(4) case the digits start at the left and zero bytes fill the rest.
TEST_F(Constructors, literals_hold_integers_converted_to_their_type) {
    struct Lit {
        TypeWord type;
        int32_t value;
        std::vector<uint8_t> bytes;
    };
    // The bytes of a value as they lie in memory, for comparing with what the node stores.
    auto le = [](auto v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    const Lit cases[] = {
        {kInt4Type, -7, le(int32_t{-7})},
        {kInt2Type, 300, le(int16_t{300})},
        {make_type_word(kTypeInt, 0, 1), 5, {5}},
        {kReal8Type, 3, le(3.0)},
        {make_type_word(kTypeReal, 0, 4), -1, le(-1.0f)},
        {kBooleanType, 1, {1}},
        {kBooleanType, 0, {0}},
        {char_type(4), 42, {'4', '2', 0, 0}},
        {make_type_word(kTypeDecimal, 2, 4), 12, {0x00, 0x00, 0x12, 0x00}},
        {make_type_word(kTypeDecimal, 2, 4), -2, {0x99, 0x99, 0x98, 0x00}},
    };
    for (const Lit& c : cases) {
        SCOPED_TRACE(c.type);
        LiteralNode* node = new_literal_expr(c.type, c.value);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->header.type, c.type);
        EXPECT_EQ(node->null_flag, 0);
        // Compares as many bytes as the case lists, which is the full length of the type in each
        // of them.
        EXPECT_EQ(std::vector<uint8_t>(node->value, node->value + c.bytes.size()), c.bytes);
        free_node(node);
    }
}

// The two integer types differ in more than width: 70000 exceeds the 32767 of the two-byte type,
// while -2 is refused by the one-byte type because that one has no negative values. CHAR(1) cannot
// hold the two digits of 42.
TEST_F(Constructors, a_failed_conversion_gives_null_and_frees_the_node) {
    const struct {
        TypeWord type;
        int32_t value;
    } refused[] = {
        {kInt2Type, 70000},                     // out of range
        {make_type_word(kTypeInt, 0, 1), -2},   // out of range
        {char_type(1), 42},                     // does not fit
        {make_type_word(kTypeDate, 0, 4), -2},  // no such date
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.type);
        const int64_t calls = CountedNodes::calls;
        EXPECT_EQ(new_literal_expr(r.type, r.value), nullptr);
        // One allocation took place, so the refusal came after the node existed; the live count of
        // 0 below then shows that it was given back.
        EXPECT_EQ(CountedNodes::calls, calls + 1);
        EXPECT_EQ(CountedNodes::live, 0);
    }
    // Texts go through the same rule: a text that is no number cannot become an INTEGER, and its
    // node must not be left behind.
    EXPECT_EQ(new_char_literal_expr(kInt4Type, "twelve"), nullptr);
    EXPECT_EQ(CountedNodes::live, 0);
}

// Length 0 in the type means that the text decides: "hello" gives CHAR(5). A given length is kept,
// and "hi" in CHAR(8) is followed by six zero bytes.
TEST_F(Constructors, text_literals_take_the_text_length_where_the_type_has_none) {
    LiteralNode* open = new_char_literal_expr(char_type(0), "hello");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->header.type, char_type(5));
    EXPECT_EQ(std::memcmp(open->value, "hello", 5), 0);
    LiteralNode* fixed = new_char_literal_expr(char_type(8), "hi");
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->header.type, char_type(8));
    EXPECT_EQ(std::memcmp(fixed->value, "hi\0\0\0\0\0\0", 8), 0);
    // For a type other than CHAR the text is converted, so the node holds the number 12 and not
    // the characters.
    LiteralNode* number = new_char_literal_expr(kInt4Type, "12");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(load_value<int32_t>(number->value), 12);
    free_node(open);
    free_node(fixed);
    free_node(number);
}

}  // namespace
}  // namespace qx
