// Projection and aggregate rewriting and the unnesting of subqueries over hand-built
// translated trees and the dictionary of the accessors' tests, with indexes added:
//   u(k NOT NULL): index 30 on k
//   t(a NULL, m, ..., x y z): word index 31 on a (listed first), index 32 on a, index
//                          33 on (x, y, z), index 35 on m (of the domain money)
//   w(q NULL): word index 34 on q
// The plan vectors are the printed trees the data server receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/optimiser/aggregates/aggregate_rules.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting.h"
#include "client/translation/tree_free.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "datadic/memory/dictionary_orders.h"
#include "query/tree/node_constructors.h"
#include "tests/client/dictionary_fixture.h"
#include "tests/client/tree_printer.h"

namespace qx::test {
namespace {

using DB = AccessorDatabase;

// These ids go into a query's table list through run(), while base(n) and col(n, ...) name a
// position in that list. Table 0 is therefore u in one test and w in another, depending on the
// list handed over with the tree.
constexpr uint32_t kU = DB::kKeyed;
constexpr uint32_t kT = DB::kTable;
constexpr uint32_t kW = DB::kKeyless;

// A null argument stands for COUNT(*) and prints as a dash, as in 1:-->{-1,1}. A DISTINCT item
// prints with a d behind its function code, as in 1d:. The result is the column under which the
// nodes above the apply read the value.
AggregateItem item(int16_t function, ExpressionNode* argument, ColumnReference result, uint8_t distinct = 0) {
    return AggregateItem{function, 0, distinct, argument, result, {}};
}

// An apply without grouping: its items are folded over the whole child. The item count is left to
// the constructor here and the slots are filled by index, whereas grouped() below advances the
// count itself as it appends.
RelationNode* apply(RelationNode* child, std::vector<AggregateItem> items) {
    ApplyNode* a = new_apply_rel(child, static_cast<uint16_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) a->items[i] = items[i];
    return &a->header;
}

// applygid(group(child; {-1,g}; columns); {-1,g}; items)
RelationNode* grouped(RelationNode* child, int16_t g, std::vector<ColumnReference> columns,
                      std::vector<AggregateItem> items) {
    // The group starts with no columns and room for the given number; count grows with each
    // append. The same id {-1, g} goes into the group and into the apply above it, which ties the
    // two together, so g must not clash with a derived column of the same test query.
    GroupNode* group = new_group_rel(child, static_cast<uint16_t>(columns.size()));
    for (ColumnReference c : columns) group->columns[group->count++] = c;
    group->group_id = {-1, g};
    ApplyNode* a = new_apply_per_gid_rel(&group->header, static_cast<uint16_t>(items.size()));
    a->group_id = {-1, g};
    for (const AggregateItem& it : items) a->items[a->count++] = it;
    return &a->header;
}

// A subquery over the given tables of the database.
ExpressionNode* sub(RelationNode* root, std::vector<uint32_t> tables, TypeWord type = kInt4Type) {
    // The node and its table entries come from one constructor call, which hands back where the
    // entries lie. The subquery numbers its tables from 0 again, so base(0) inside root means
    // tables[0] of this list and not the outer query's table 0.
    QueryTableEntry* entries = nullptr;
    auto* node = new_node_with_items<SubqueryNode, QueryTableEntry>(static_cast<uint16_t>(tables.size()), &entries);
    node->header.kind = kExprSubquery;
    node->header.type = type;
    node->query.root = root;
    node->query.table_count = static_cast<uint16_t>(tables.size());
    node->query.select_flags = kSelectAllRows;
    node->query.tables = entries;
    for (size_t i = 0; i < tables.size(); ++i) entries[i] = {static_cast<uint32_t>(DB::kId), tables[i]};
    return &node->header;
}

// Builds x compared with the rows of s. Code 3 is equality: not negated with any set it is IN, and
// negated without any it is NOT IN, that is unequal to ALL. Code 1 without any is the tests' k >
// ALL.
ExpressionNode* quantified(uint32_t code, bool negated, bool any, ExpressionNode* x, ExpressionNode* s) {
    OperatorWord w = make_operator(kClassQuantified, code, 2, negated);
    if (any) w |= kAnyBit;
    // The row value bit follows from the shape of x, so a caller passes row({...}) and need not
    // say that several columns are compared.
    if (x->kind == kExprComposite) w |= kRowValueBit;
    return op2(w, x, s);
}

// {elements}, a row value compared with a subquery's columns.
ExpressionNode* row(std::vector<ExpressionNode*> elements) {
    // The composite has room for exactly the given elements and takes over their nodes, so freeing
    // the row frees them too.
    CompositeNode* c = new_composite(static_cast<uint16_t>(elements.size()));
    for (ExpressionNode* e : elements) append_component(c, e);
    return &c->header;
}

// Runs the optimiser on hand-built trees without a compiler before it or a data server behind it.
// Trees are written with table positions, given their table ids in run(), and compared as printed
// text, which also shows the index chosen for a table.
class AggregateRules : public AccessorTest {
  protected:
    void SetUp() override {
        // The indexes go into the dictionary before the base class sets itself up. The table
        // numbers 6, 2 and 7 are u, t and w, as the index numbers listed at the top tell.
        MemoryDictionary* m = database_.d.get();
        indexes_of(m, 6, {{30, {1}}}, {0});
        // The last list holds one mark per index in the same order; 2 marks a word index, which
        // the first test reads back as its unique field. Index 31 stands before 32 on the same
        // column on purpose: a search that took the first index on a would meet the word index.
        indexes_of(m, 2, {{31, {1}}, {32, {1}}, {33, {4, 5, 6}}, {35, {2}}}, {2, 0, 0, 0});
        indexes_of(m, 7, {{34, {1}}}, {2});
        AccessorTest::SetUp();
        set_new_node_func(nullptr, nullptr);
    }
    void TearDown() override {
        // The optimiser's state outlives a statement, so it is released here, before the base
        // class takes down what the test ran on.
        release_opt_state();
        AccessorTest::TearDown();
    }

    // A SELECT over the tables; its optimiser code and printed tree.
    struct Outcome {
        // The low 16 bits of the optimiser's result read as a signed number, so negative codes
        // compare equal to the named constants. On a code other than 0 the tree stays empty and
        // both preserved flags stay false.
        int16_t code;
        std::string tree;
        uint16_t select_flags;
        bool preserved = false;  // a join's first input is an outer join's preserved side
        bool inner_preserved = false;  // and so is that input's own first input, a join
    };
    // Steps down through projects and restricts to the outermost join and tells whether its left
    // input carries the flag 0x02 of a preserved side. Another node on the way, a sort for
    // example, ends the search with false, and the right input's flag is not looked at.
    static bool preserved_side(const RelationNode* node) {
        while (node != nullptr) {
            switch (node->kind) {
                case kRelProject: node = as<ProjectNode>(node)->child; break;
                case kRelRestrict: node = as<RestrictNode>(node)->child; break;
                case kRelJoin: return (as<JoinNode>(node)->left->access_flags & 0x02) != 0;
                default: return false;
            }
        }
        return false;
    }
    // Takes over the root: it becomes part of a statement that is freed before the return, so a
    // tree can be run once and must be built anew for a second run. What a test wants to know is
    // copied into the Outcome before that.
    Outcome run(RelationNode* root, std::vector<uint32_t> tables, uint32_t version = 5000) {
        TreeStatement* s = new_tree_statement(kStmtSelect, 64);
        s->query = new_query(root, static_cast<uint16_t>(tables.size()));
        // The statement starts out asking for all rows, so a missing bit in the returned flags
        // means that the optimiser made the result distinct.
        s->query->select_flags = kSelectAllRows;
        for (size_t i = 0; i < tables.size(); ++i) s->query->tables[i] = {static_cast<uint32_t>(DB::kId), tables[i]};
        Outcome out;
        out.code = static_cast<int16_t>(opt_statement(s, server_, version, -1, 0) & 0xFFFF);
        out.tree = out.code == 0 ? relation_text(s->query->root) : "";
        out.preserved = out.code == 0 && preserved_side(s->query->root);
        // Entered only when the outermost join has a preserved left input. The loop finds that
        // join again and asks the same question of its left input: in join(join(T0, T1), S) the
        // first flag speaks of join(T0, T1) and the second of T0.
        for (const RelationNode* n = out.preserved ? s->query->root : nullptr; n != nullptr;) {
            if (n->kind == kRelJoin) {
                out.inner_preserved = preserved_side(as<JoinNode>(n)->left);
                break;
            }
            n = n->kind == kRelProject ? as<ProjectNode>(n)->child : n->kind == kRelRestrict ? as<RestrictNode>(n)->child : nullptr;
        }
        out.select_flags = s->query->select_flags;
        // Frees the optimised tree along with the statement. The tests that look at single nodes
        // afterwards build their statement by hand instead of calling run().
        free_statement(s);
        return out;
    }
};

// Checks the dictionary readers on which the index choices of the later tests rest: the order of
// the indexes, the mark of the word index and the column lists of a composite one.
TEST_F(AggregateRules, a_tables_indexes_and_keys_are_counted_and_read_in_description_order) {
    const uint8_t* head = nullptr;
    ASSERT_EQ(client::describe(entry_, kT, 0, &head), 0);
    // Without a buffer the call returns how many indexes there are, here 4, although the room
    // given is 0.
    EXPECT_EQ(client::ret_table_indexes(head, nullptr, 0), 4);
    const std::vector<client::TableIndexInfo> indexes = table_indexes(head);
    ASSERT_EQ(indexes.size(), 4u);
    EXPECT_EQ(indexes[0].unique, 2) << "the word index, listed first";
    EXPECT_EQ(indexes[1].usable, 1);
    ASSERT_EQ(indexes[2].column_count, 3);
    EXPECT_EQ(std::vector<uint16_t>(indexes[2].columns, indexes[2].columns + 3), (std::vector<uint16_t>{4, 5, 6}));
    // the candidate key on a, the primary key on a composite column
    EXPECT_EQ(client::ret_table_keys(head, nullptr, 0), 2);
    client::TableKeyInfo one[1]{};
    // With a buffer the result is limited by its room: the table has 2 keys, one slot is offered,
    // and 1 comes back.
    EXPECT_EQ(client::ret_table_keys(head, one, 1), 1) << "room for one";
}

// In the printed trees T0 is a table read by rows and I0(30;2;one) its index 30 read for one
// entry. The number after the index is 0 for a plain read, 2 for the last entry, 3 for the first
// and 7 for both, and =- is a column copied from the child as it is.
TEST_F(AggregateRules, plan_vectors) {
    struct Case {
        const char* name;
        RelationNode* root;
        std::vector<uint32_t> tables;
        const char* tree;
        uint32_t version = 5000;
    };
    // Columns with -1 for a table are derived: they are results of aggregates and expressions and
    // belong to no table. Group ids share this number space.
    const ColumnReference r1{-1, 1}, r2{-1, 2};
    // The bound is put on the left, so k > 2 goes in as 2 < k. The expected trees show it turned
    // round with the column first, [8120000:100B {0,1}:400D 2:400D], the form in which it limits
    // the index.
    const auto greater = [](ExpressionNode* column, int bound) { return op2(kLess, lit(bound), column); };
    // The cases come in pairs that differ in one condition. Nullability decides for MAX: k gives
    // the last entry of index 30, while the nullable a reads T0. MIN(a) still takes the first
    // entry of index 32. In (x, y, z) with x = 1 fixed, MIN(y) takes one entry because y comes
    // next, while MIN(z) reads the whole range for x = 1.
    const std::vector<Case> cases = {
        {"SELECT COUNT(*) FROM u: the row count, nothing read",
         apply(base(0), {item(kAggregateCount, nullptr, r1)}), {kU}, "T0:count{-1,1}"},
        {"SELECT COUNT(k) FROM u, k NOT NULL", apply(base(0), {item(kAggregateCount, col(0, 1), r1)}), {kU},
         "T0:count{-1,1}"},
        {"SELECT COUNT(q) FROM w, q nullable: rows are read",
         apply(base(0), {item(kAggregateCount, col(0, 1), r1)}), {kW}, "apply(T0; 1:{0,1}:400D->{-1,1})"},
        {"SELECT COUNT(*) FROM u WHERE k = 1: the index on k is read without the table (it covers the query)",
         apply(restrict_(base(0), eq(col(0, 1), lit(1))), {item(kAggregateCount, nullptr, r1)}), {kU},
         "apply(I0(30;0; [18120000:100B {0,1}:400D 1:400D]); 1:-->{-1,1})"},
        {"SELECT MAX(k) FROM u: the last entry", apply(base(0), {item(kAggregateMax, col(0, 1), r1)}), {kU},
         "apply(I0(30;2;one); 2:{0,1}:400D->{-1,1})"},
        {"SELECT MAX(a) FROM t, a nullable: no shortcut", apply(base(0), {item(kAggregateMax, col(0, 1), r1)}),
         {kT}, "apply(T0; 2:{0,1}:400D->{-1,1})"},
        {"SELECT MIN(a) FROM t: the first entry of index 32 (31 is a word index)",
         apply(base(0), {item(kAggregateMin, col(0, 1), r1)}), {kT}, "apply(I0(32;3;one); 3:{0,1}:400D->{-1,1})"},
        {"SELECT MIN(q) FROM w: a word index serves no shortcut",
         apply(base(0), {item(kAggregateMin, col(0, 1), r1)}), {kW}, "apply(T0; 3:{0,1}:400D->{-1,1})"},
        {"SELECT COUNT(*) FROM u, its count column 0: a fresh derived column",
         apply(base(0), {item(kAggregateCount, nullptr, {-1, 0})}), {kU}, "T0:count{-1,509}"},
        {"SELECT COUNT(*) FROM u WHERE FALSE: the child proved empty, the count's row still sent",
         apply(restrict_(base(0), lit(0, kBooleanType)), {item(kAggregateCount, nullptr, r1)}),
         {kU}, "apply(restrict(T0; [101A0000:100B 0:100B 0:100B]); 1:-->{-1,1})"},
        {"SELECT MIN(k) FROM u WHERE k > 2: the first entry of the key range",
         apply(restrict_(base(0), greater(col(0, 1), 2)), {item(kAggregateMin, col(0, 1), r1)}), {kU},
         "apply(I0(30;3;one; [8120000:100B {0,1}:400D 2:400D]); 3:{0,1}:400D->{-1,1})"},
        {"SELECT MAX(k) FROM u WHERE k > 2: the last entry of the key range",
         apply(restrict_(base(0), greater(col(0, 1), 2)), {item(kAggregateMax, col(0, 1), r1)}), {kU},
         "apply(I0(30;2;one; [8120000:100B {0,1}:400D 2:400D]); 2:{0,1}:400D->{-1,1})"},
        {"SELECT MIN(y) FROM t WHERE x = 1: y follows the equality prefix in (x, y, z)",
         apply(restrict_(base(0), eq(col(0, 4, kInt2Type), lit(1))), {item(kAggregateMin, col(0, 5, kInt2Type), r1)}), {kT},
         "apply(I0(33;3;one; [18120000:100B {0,4}:200D 1:400D]); 3:{0,5}:200D->{-1,1})"},
        {"SELECT MIN(z) FROM t WHERE x = 1: z lies beyond it",
         apply(restrict_(base(0), eq(col(0, 4, kInt2Type), lit(1))), {item(kAggregateMin, col(0, 6, kInt2Type), r1)}), {kT},
         "apply(I0(33;0; [18120000:100B {0,4}:200D 1:400D]); 3:{0,6}:200D->{-1,1})"},
        {"SELECT MAX(y) FROM t WHERE x = 1, y nullable: no last entry",
         apply(restrict_(base(0), eq(col(0, 4, kInt2Type), lit(1))), {item(kAggregateMax, col(0, 5, kInt2Type), r1)}), {kT},
         "apply(I0(33;0; [18120000:100B {0,4}:200D 1:400D]); 2:{0,5}:200D->{-1,1})"},
        {"SELECT MIN(k), MAX(k) FROM u: code 7",
         apply(base(0), {item(kAggregateMin, col(0, 1), r1), item(kAggregateMax, col(0, 1), r2)}), {kU},
         "apply(I0(30;7); 3:{0,1}:400D->{-1,1} 2:{0,1}:400D->{-1,2})"},
        {"SELECT MIN(a), MAX(a) FROM t, a nullable: no code 7",
         apply(base(0), {item(kAggregateMin, col(0, 1), r1), item(kAggregateMax, col(0, 1), r2)}), {kT},
         "apply(T0; 3:{0,1}:400D->{-1,1} 2:{0,1}:400D->{-1,2})"},
        {"SELECT x, y FROM t: read from index 33, the columns copied",
         project(base(0), {{{0, 4}, col(0, 4, kInt2Type)}, {{0, 5}, col(0, 5, kInt2Type)}}), {kT},
         "project(I0(33;0); {0,4}=- {0,5}=-)"},
        {"SELECT y, z FROM t: index 33 is not led by a projected column",
         project(base(0), {{{0, 5}, col(0, 5, kInt2Type)}, {{0, 6}, col(0, 6, kInt2Type)}}), {kT},
         "project(T0; {0,5}=- {0,6}=-)"},
        {"SELECT x, y FROM t, server 4004: small integers from index 33",
         project(base(0), {{{0, 4}, col(0, 4, kInt2Type)}, {{0, 5}, col(0, 5, kInt2Type)}}), {kT},
         "project(I0(33;0); {0,4}=- {0,5}=-)", 4004},
        {"SELECT m FROM t: read from index 35", project(base(0), {{{0, 2}, col(0, 2)}}), {kT}, "project(I0(35;0); {0,2}=-)"},
        {"SELECT m FROM t, server 4004: a domain of a typed length is not read from a key",
         project(base(0), {{{0, 2}, col(0, 2)}}), {kT}, "project(T0; {0,2}=-)", 4004},
        {"SELECT x, a FROM t: no index holds both",
         project(base(0), {{{0, 4}, col(0, 4, kInt2Type)}, {{0, 1}, col(0, 1)}}), {kT},
         "project(T0; {0,4}=- {0,1}=-)"},
        {"SELECT a FROM t GROUP BY a: a project over t",
         project(grouped(base(0), 2, {{0, 1}}, {item(kAggregatePass, col(0, 1), {0, 1})}), {{{0, 1}, col(0, 1)}}),
         {kT}, "project(I0(32;0); {0,1}=-)"},
        {"SELECT a, COUNT(*) FROM t GROUP BY a: the pass-through project goes, the items in its order",
         project(grouped(base(0), 2, {{0, 1}}, {item(kAggregateCount, nullptr, r1), item(kAggregatePass, col(0, 1), {0, 1})}),
                 {{{0, 1}, col(0, 1)}, {r1, col(-1, 1)}}),
         {kT}, "applygid(group(T0; {-1,2}; {0,1}); {-1,2}; 0:{0,1}:400D->{0,1} 1:-->{-1,1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trees of the whole list were built before the first run, and each run uses up its
        // own. A case can therefore not be run a second time with another version; it needs an
        // entry with a tree of its own.
        const Outcome out = run(c.root, c.tables, c.version);
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(out.tree, c.tree);
    }
}

// SELECT words(k) ...: the word index on k alone, read whole, delivers the words as its
// keys when the query reads the table only through words(k) (projected, grouped,
// aggregated, beside another table); under a word condition it finds the rows.
TEST_F(AggregateRules, words_of_a_word_indexed_column_are_read_from_its_index) {
    // Builds words(column) as a builtin operator with one operand. Left in place it prints as
    // [68310000:F5007 ...]. When the word index is read in the table's place its key already is
    // the word, so the expected text becomes a conversion, cvt:F5007(...), of the bare column.
    const auto words = [](ExpressionNode* column) {
        OperatorNode* w = new_operator_expr(make_operator(kClassBuiltin, kBiWords, 1), kWordsVarcharType);
        w->operands[0] = column;
        return &w->header;
    };
    // The literal's type carries its length, taken from the text: "red" has 3 characters and
    // prints as 'red':3006, "red teal" has 8 and prints as 'red teal':8006.
    const auto word = [](const char* text) {
        return &new_char_literal_expr(make_type_word(kTypeChar, 0, static_cast<uint32_t>(strlen(text))), text)->header;
    };
    const ColumnReference r1{-1, 1}, r2{-1, 2};
    struct Case {
        const char* name;
        RelationNode* root;
        // The first table of the query. A second one is added in the loop below by way of the
        // case's name.
        uint32_t table;
        uint32_t version;
        // The expected tree, or an empty text when it is enough that index 34 does not serve as
        // the source of table 0.
        const char* tree;
    };
    // A literal of one word, 'red', lets the entries of index 34 answer the query alone. With the
    // number 1 or the two words 'red teal' the index finds the rows and T0 is joined to it.
    // Selecting q beside words(q) needs the column itself, so no index is used there, and server
    // 4004 does not get the shortcut at all.
    const std::vector<Case> cases = {
        {"SELECT words(q) FROM w: the entries of index 34", project(base(0), {{r1, words(col(0, 1))}}), kW, 5000,
         "project(I0(34;0); {-1,1}=cvt:F5007({0,1}:400D))"},
        {"SELECT words(q), words(q) + 1 FROM w",
         project(base(0), {{r1, words(col(0, 1))}, {r2, op2(kAdd, words(col(0, 1)), lit(1))}}), kW, 5000,
         "project(I0(34;0); {-1,1}=cvt:F5007({0,1}:400D) {-1,2}=[80A0000:100B cvt:F5007({0,1}:400D) 1:400D])"},
        {"SELECT words(a) FROM t: word index 31, listed before the plain index on a",
         project(base(0), {{r1, words(col(0, 1))}}), kT, 5000, "project(I0(31;0); {-1,1}=cvt:F5007({0,1}:400D))"},
        {"SELECT words(q), q FROM w: the rows are read", project(base(0), {{r1, words(col(0, 1))}, {{0, 1}, col(0, 1)}}),
         kW, 5000, "project(T0; {-1,1}=[68310000:F5007 {0,1}:400D] {0,1}=-)"},
        {"SELECT words(k) FROM u: no word index on k", project(base(0), {{r1, words(col(0, 1))}}), kU, 5000,
         "project(T0; {-1,1}=[68310000:F5007 {0,1}:400D])"},
        {"SELECT words(q) FROM w, server 4004", project(base(0), {{r1, words(col(0, 1))}}), kW, 4004,
         "project(T0; {-1,1}=[68310000:F5007 {0,1}:400D])"},
        {"SELECT words(q) FROM w WHERE words(q) = 1: the entries of that word",
         project(restrict_(base(0), eq(words(col(0, 1)), lit(1))), {{r1, words(col(0, 1))}}), kW, 5000,
         "project(join(I0(34;0; [18120000:100B {0,1}:F5007 1:400D]), T0; -; -); {-1,1}=cvt:F5007({0,1}:400D))"},
        {"SELECT words(q) FROM w WHERE words(q) = 'red': the index alone, its entries of that word",
         project(restrict_(base(0), eq(words(col(0, 1)), word("red"))), {{r1, words(col(0, 1))}}), kW, 5000,
         "project(I0(34;0; [18120000:100B {0,1}:F5007 'red':3006]); {-1,1}=cvt:F5007({0,1}:400D))"},
        {"SELECT words(q) FROM w WHERE words(q) = 'red teal': two words find rows, which are read",
         project(restrict_(base(0), eq(words(col(0, 1)), word("red teal"))), {{r1, words(col(0, 1))}}), kW, 5000,
         "project(join(I0(34;0; [18120000:100B {0,1}:F5007 'red teal':8006]), T0; -; -); "
         "{-1,1}=cvt:F5007({0,1}:400D))"},
        {"SELECT words(q), COUNT(*) FROM w GROUP BY q: the entries grouped by word",
         project(grouped(base(0), 3, {{0, 1}}, {item(kAggregatePass, col(0, 1), {0, 1}), item(kAggregateCount, nullptr, r2)}),
                 {{r1, words(col(0, 1))}, {{-1, 4}, col(-1, 2)}}),
         kW, 5000,
         "project(applygid(group(I0(34;0); {-1,3}; {0,1}); {-1,3}; 0:{0,1}:400D->{0,1} 1:-->{-1,2}); "
         "{-1,1}=cvt:F5007({0,1}:400D) {-1,4}={-1,2}:400D)"},
        {"SELECT words(q), q, COUNT(*) FROM w GROUP BY q: q itself, the rows are grouped",
         project(grouped(base(0), 3, {{0, 1}}, {item(kAggregatePass, col(0, 1), {0, 1}), item(kAggregateCount, nullptr, r2)}),
                 {{r1, words(col(0, 1))}, {{0, 1}, col(0, 1)}}),
         kW, 5000, ""},
        {"SELECT COUNT(DISTINCT words(q)) FROM w", apply(base(0), {item(kAggregateCount, words(col(0, 1)), r1, 1)}), kW,
         5000, "apply(I0(34;0); 1d:cvt:F5007({0,1}:400D)->{-1,1})"},
        {"SELECT words(q), k FROM w, u: w read from its index beside u, read from its covering index on k",
         project(&new_join_rel(base(0), base(1), nullptr, nullptr)->header, {{r1, words(col(0, 1))}, {{1, 1}, col(1, 1)}}),
         kW, 5000, "project(join(I1(30;0), I0(34;0); -; -); {-1,1}=cvt:F5007({0,1}:400D) {1,1}=-)"},
        {"SELECT words(q) FROM w WHERE q > 1: not read whole",
         project(restrict_(base(0), op2(make_operator(kClassCompare, 1, 2), col(0, 1), lit(1))), {{r1, words(col(0, 1))}}),
         kW, 5000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> tables{c.table};
        // The case's name is read as data here: a name containing " u:" gets u as table 1. That is
        // meant for the join of w and u, but the case over u alone matches as well and gets a
        // second entry to which no node refers. Rewording a name can thus change the query.
        if (std::string(c.name).find(" u:") != std::string::npos) tables.push_back(kU);
        const Outcome out = run(c.root, tables, c.version);
        EXPECT_EQ(out.code, 0);
        if (*c.tree != 0) {
            EXPECT_EQ(out.tree, c.tree);
        } else {
            // The text I0(34 is how a read of index 34 for table 0 would begin, so its absence is
            // the whole check for these cases.
            EXPECT_EQ(out.tree.find("I0(34"), std::string::npos) << out.tree;
        }
    }
}

// A grouping whose items are its own columns does no more than remove duplicates. When it is the
// result, the distinct flag of the query can take its place; the later parts show where that
// exchange would change the answer.
TEST_F(AggregateRules, a_grouping_without_aggregates_makes_the_rows_distinct_only_as_the_result) {
    const Outcome root = run(project(grouped(base(0), 2, {{0, 1}}, {item(kAggregatePass, col(0, 1), {0, 1})}),
                                     {{{0, 1}, col(0, 1)}}),
                             {kW});
    EXPECT_EQ(root.code, 0);
    EXPECT_EQ(root.tree, "project(T0; {0,1}=-)");
    // run() set the bit, so its absence here is the optimiser's work. Dropping the group without
    // clearing the bit would send duplicate values of q.
    EXPECT_EQ(root.select_flags & kSelectAllRows, 0) << "the group's rows are the distinct result rows";
    // Under a join the grouping stays: its rows are not the result's.
    RelationNode* g = grouped(base(0), 3, {{0, 1}}, {item(kAggregatePass, col(0, 1), {0, 1})});
    // The grouped w is table 0 and u is table 1, and the result shows a column of u only. Making
    // the final rows distinct could not replace the grouping here: it would also merge rows that
    // belong to different groups of w.
    JoinNode* j = new_join_rel(base(1), g, nullptr, nullptr);
    const Outcome joined = run(project(&j->header, {{{1, 1}, col(1, 1)}}), {kW, kU});
    EXPECT_EQ(joined.code, 0);
    EXPECT_EQ(joined.tree, "project(join(T1, applygid(group(T0; {-1,3}; {0,1}); {-1,3}; 0:{0,1}:400D->{0,1}); -; -); {1,1}=-)");
    EXPECT_EQ(joined.select_flags & kSelectAllRows, kSelectAllRows);
    // A pass-through item that names no grouping column becomes MAX.
    const Outcome max = run(grouped(base(0), 2, {{0, 4}}, {item(kAggregatePass, col(0, 1), {0, 1}),
                                                           item(kAggregatePass, col(0, 4, kInt2Type), {0, 4})}),
                            {kT});
    // The item for {0,4}, the grouping column, keeps code 0, and the one for {0,1} turns from 0
    // into 2, the code of MAX.
    EXPECT_EQ(max.tree, "applygid(group(T0; {-1,2}; {0,4}); {-1,2}; 2:{0,1}:400D->{0,1} 0:{0,4}:200D->{0,4})");
    // A grouping column that is no item: the distinct items would merge groups (GROUP BY
    // v, f selecting f has a row per pair), so the grouping stays and so do all rows.
    const Outcome narrower =
        run(project(grouped(base(0), 2, {{0, 4}, {0, 1}}, {item(kAggregatePass, col(0, 1), {0, 1})}),
                    {{{0, 1}, col(0, 1)}}),
            {kW});
    EXPECT_EQ(narrower.code, 0);
    // The search from position 0 is a test of the beginning: the root must be the grouping itself,
    // with both columns. With the groups (1, 5) and (2, 5) the query owes two rows of 5, and a
    // distinct result would send one.
    EXPECT_EQ(narrower.tree.rfind("applygid(group(T0; {-1,2}; {0,4} {0,1});", 0), 0u) << narrower.tree;
    EXPECT_EQ(narrower.select_flags & kSelectAllRows, kSelectAllRows);
}

// Calls the item check directly, without a statement around it, so the test sets up the
// optimiser's state itself and owns the arguments.
TEST_F(AggregateRules, aggregate_items_are_checked_and_prepared) {
    struct Case {
        const char* name;
        std::vector<AggregateItem> items;
        uint32_t version;
        int16_t code;
    };
    const ColumnReference r1{-1, 1}, r2{-1, 2};
    // The list is not const because the check changes items in place. Two DISTINCT arguments are
    // compared without the conversion around them: x, x as DECIMAL and x as INTEGER pass as one,
    // whereas a beside x as DECIMAL is refused. MIN and MAX stay out of this, since duplicates do
    // not change them.
    std::vector<Case> cases = {
        {"two different DISTINCT arguments", {item(kAggregateCount, col(0, 1), r1, 1), item(kAggregateSum, col(0, 4, kInt2Type), r2, 1)}, 5000, kDistinctRepeated},
        {"the same DISTINCT argument twice", {item(kAggregateCount, col(0, 1), r1, 1), item(kAggregateSum, col(0, 1), r2, 1)}, 5000, 0},
        // AVG's argument converted to DECIMAL, SUM's SMALLINT to INTEGER: still one argument
        {"one DISTINCT argument, once converted",
         {item(kAggregateCount, col(0, 4, kInt2Type), r1, 1),
          item(kAggregateAvg, &new_convert_expr(make_type_word(kTypeDecimal, 0, 6), col(0, 4, kInt2Type))->header, r2, 1),
          item(kAggregateSum, &new_convert_expr(kInt4Type, col(0, 4, kInt2Type))->header, ColumnReference{-1, 3}, 1)},
         5000, 0},
        {"a converted DISTINCT argument beside another column",
         {item(kAggregateCount, col(0, 1), r1, 1),
          item(kAggregateAvg, &new_convert_expr(make_type_word(kTypeDecimal, 0, 6), col(0, 4, kInt2Type))->header, r2, 1)},
         5000, kDistinctRepeated},
        {"DISTINCT MIN and MAX are not checked", {item(kAggregateMin, col(0, 1), r1, 1), item(kAggregateMax, col(0, 4, kInt2Type), r2, 1)}, 5000, 0},
        {"DISTINCT beside a plain SUM, server 4004", {item(kAggregateCount, col(0, 1), r1, 1), item(kAggregateSum, col(0, 4, kInt2Type), r2)}, 4004, kOptNotImplemented},
        {"DISTINCT beside a plain SUM, server 4005", {item(kAggregateCount, col(0, 1), r1, 1), item(kAggregateSum, col(0, 4, kInt2Type), r2)}, 4005, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // opt_statement would take the version from its caller. As it is not called here, the
        // version is put into the global state and the stack is reset before each case.
        opt_global.server_version = c.version;
        reset_opt_stack(nullptr);
        EXPECT_EQ(opt_column_func(static_cast<uint16_t>(c.items.size()), c.items.data()), c.code);
        for (const AggregateItem& it : c.items) {
            if (c.code == 0) {
                // Only a plain item with a server above 4004 gets a weight. Among the cases that
                // succeed this is just the SUM under 4005, whose weight column is {-1,255}; the
                // COUNT DISTINCT beside it keeps weighting 0 and an empty weight column.
                const bool weighted = it.distinct == 0 && c.version > 4004;
                EXPECT_EQ(it.weighting, weighted ? 1 : 0);
                EXPECT_EQ(it.weight, (weighted ? ColumnReference{-1, 255} : ColumnReference{}));
                EXPECT_NE(it.argument->kind, kExprOperator) << "the argument is not multiplied by the weight";
            }
            // These items belong to no tree, so no statement frees their arguments. The loop frees
            // them after a refusal too.
            free_expression(it.argument);
        }
    }
    // A composite argument: COUNT counts the rows where it IS NOT NULL; SUM is refused.
    opt_global.server_version = 5000;
    for (int16_t function : {kAggregateCount, kAggregateSum}) {
        // This local row hides the helper function of the same name, so the composite is put
        // together by hand.
        CompositeNode* row = new_composite(2);
        append_component(row, col(0, 4, kInt2Type));
        append_component(row, col(0, 5, kInt2Type));
        AggregateItem it = item(function, &row->header, r1);
        // The item goes in by address, because for COUNT its argument is replaced by the test on
        // the row.
        const int16_t code = opt_column_func(1, &it);
        if (function == kAggregateCount) {
            EXPECT_EQ(code, 0);
            // 48910000 is IS NOT NULL. It differs by one bit from the 48110000 that stands for IS
            // NULL in the subquery trees further down.
            EXPECT_EQ(expression_text(it.argument), "[48910000:100B row({0,4}:200D {0,5}:200D)]");
        } else {
            EXPECT_EQ(code, kCompositeAggregate);
        }
        // Reads the argument from the item and not from row, since after a successful COUNT the
        // row is an operand of the new operator and is freed with it.
        free_expression(it.argument);
    }
    // A server up to 4004 counts the primary key columns of the joined tables.
    const Outcome older = run(apply(restrict_(base(0), eq(col(0, 1), lit(1))), {item(kAggregateCount, nullptr, r1)}),
                              {kU}, 4004);
    // With server 5000 the same query reads index 30 alone, as a case in plan_vectors shows. Here
    // the index is joined with T0, and a project of the key column {0,1} stands between the join
    // and the count.
    EXPECT_EQ(older.tree,
              "apply(project(join(I0(30;0; [18120000:100B {0,1}:400D 1:400D]), T0; -; -); {0,1}={0,1}:400D); 1:-->{-1,1})");
    // An item without function code in an apply without grouping.
    EXPECT_EQ(run(apply(base(0), {item(kAggregatePass, col(0, 1), {0, 1})}), {kU}).code, kNotInGroupBy);
}

// A project that hands on columns unchanged costs a step and adds nothing, so it is merged or
// dropped where the node above can do its work. The cases go through what may stand below it,
// above it, and a column that is not there.
TEST_F(AggregateRules, pass_through_projects_are_removed_outside_joins) {
    const ColumnReference r1{-1, 1};
    // over a project: the outer one takes the inner one's expressions
    const Outcome nested = run(project(project(base(0), {{{0, 4}, col(0, 4, kInt2Type)}, {{-1, 1}, op2(kAdd, col(0, 1), lit(1))}}),
                                       {{{-1, 1}, col(-1, 1)}, {{0, 4}, col(0, 4, kInt2Type)}}),
                               {kT});
    // The outer project sets the order: {-1,1} comes first although the inner one lists {0,4}
    // first. The sum moves up into the place where the outer project merely named it.
    EXPECT_EQ(nested.tree, "project(T0; {-1,1}=[80A0000:100B {0,1}:400D 1:400D] {0,4}=-)");
    // over a union in the union's own order
    SetOperationNode* u = new_binary_rel(project(base(0), {{r1, col(0, 1)}}), kRelUnion,
                                         project(base(1), {{r1, col(1, 1)}}), 1);
    // The constructor was given the number of columns, 1; the column itself is filled in
    // afterwards. It is the one the project above asks for, in the same order, which is why that
    // project can go.
    u->columns[0] = r1;
    const Outcome over_union = run(project(&u->header, {{r1, col(-1, 1)}}), {kU, kW});
    EXPECT_EQ(over_union.tree, "union(project(T0; {-1,1}={0,1}:400D), project(T1; {-1,1}={1,1}:400D); 0; {-1,1})");
    // inside another project: replaced by its child
    const Outcome inside = run(project(project(base(0), {{{0, 4}, col(0, 4, kInt2Type)}, {{0, 1}, col(0, 1)}}),
                                       {{{-1, 2}, op2(kAdd, col(0, 4, kInt2Type), lit(1))}}),
                               {kT});
    // The inner project only copies {0,4} and {0,1}, so the outer expression can read {0,4} from
    // the table directly.
    EXPECT_EQ(inside.tree, "project(T0; {-1,2}=[80A0000:100B {0,4}:200D 1:400D])");
    // a project below the outermost keeps its columns' expressions
    const Outcome below = run(project(project(base(0), {{{0, 4}, col(0, 4, kInt2Type)}, {{-1, 1}, op2(kAdd, col(0, 1), lit(1))}}),
                                      {{{-1, 2}, op2(kAdd, col(0, 4, kInt2Type), lit(1))}}),
                              {kT});
    // One computed column is enough to keep the inner project, even though the outer one does not
    // use {-1,1}.
    EXPECT_EQ(below.tree, "project(project(T0; {0,4}={0,4}:200D {-1,1}=[80A0000:100B {0,1}:400D 1:400D]); "
                          "{-1,2}=[80A0000:100B {0,4}:200D 1:400D])");
    // under a join: kept
    const Outcome joined = run(project(&new_join_rel(project(base(0), {{{0, 1}, col(0, 1)}}), base(1), nullptr,
                                                     eq(col(0, 1), col(1, 1)))->header,
                                       {{{0, 1}, col(0, 1)}, {{1, 1}, col(1, 1)}}),
                               {kU, kW});
    EXPECT_NE(joined.tree.find("project(I0(30;0); {0,1}={0,1}:400D)"), std::string::npos) << joined.tree;
    // over a project that does not deliver one of its columns: a broken structure
    const Outcome missing = run(project(project(base(0), {{{0, 4}, col(0, 4, kInt2Type)}, {{-1, 1}, op2(kAdd, col(0, 1), lit(1))}}),
                                        {{{0, 4}, col(0, 4, kInt2Type)}, {{0, 5}, col(0, 5, kInt2Type)}}),
                                {kT});
    // The inner project delivers {0,4} and {-1,1}, and the outer one asks for {0,5}. That the
    // column exists in the table does not help, for it can be read only through the node below.
    EXPECT_EQ(missing.code, kOptBadStructure);
    // a project whose column the grouping does not deliver is a broken structure
    const Outcome broken = run(project(grouped(base(0), 2, {{0, 1}}, {item(kAggregateCount, nullptr, r1)}),
                                       {{{-1, 7}, col(-1, 7)}}),
                               {kT});
    EXPECT_EQ(broken.code, kOptBadStructure);
}

// Calls the counting pass alone, so that its rewriting of NOT and EXISTS can be seen before the
// later passes turn the subqueries into joins. Boolean code 4 with one operand is NOT.
TEST_F(AggregateRules, counting_finds_not_exists_and_for_all_and_refuses_deep_nesting) {
    // NOT EXISTS (SELECT * FROM e WHERE NOT EXISTS (SELECT * FROM s)) over t:
    // EXISTS (SELECT * FROM e WHERE FOR ALL (S)), the middle tables counted twice.
    ExpressionNode* inner = sub(base(0), {kW});
    ExpressionNode* middle = sub(restrict_(base(0), op1(make_operator(kClassBoolean, 4, 1), op1(kExists, inner))), {kU});
    RelationNode* root = restrict_(base(0), op1(make_operator(kClassBoolean, 4, 1), op1(kExists, middle)));
    SubqueryCounts counts{};
    count_subq_relation(root, &counts);
    EXPECT_EQ(counts.error, 0);
    // The doubled middle query gives 2 for u, and w in the innermost adds 1. Too small a number
    // here would leave the renumbering without room for the copies.
    EXPECT_EQ(counts.tables, 3);
    const std::string text = expression_text(as<RestrictNode>(root)->condition);
    // Fourteen characters are the bracket, eight digits, the colon and the type, so the comparison
    // covers the operator alone. 50110000 is EXISTS; had the NOT stayed with it, it would read
    // 50910000.
    EXPECT_EQ(text.substr(0, 14), "[50110000:100B") << text << ": EXISTS";
    EXPECT_NE(text.find("[58110000:100B sub"), std::string::npos) << text << ": FOR ALL";
    free_relation(root);
    // a plain NOT EXISTS
    root = restrict_(base(0), op1(make_operator(kClassBoolean, 4, 1), op1(kExists, sub(base(0), {kW}))));
    // The same counts are used again without being cleared. The expected 1 after the earlier 3
    // shows that the call starts its counting anew.
    count_subq_relation(root, &counts);
    EXPECT_EQ(expression_text(as<RestrictNode>(root)->condition).substr(0, 14), "[50910000:100B");
    EXPECT_EQ(counts.tables, 1);
    free_relation(root);
    // NOT EXISTS (w) AND EXISTS (SELECT * FROM e WHERE NOT EXISTS (S)): neither is a
    // FOR ALL construct; both NOT EXISTS keep their meaning
    inner = sub(base(0), {kW});
    middle = sub(restrict_(base(0), op1(make_operator(kClassBoolean, 4, 1), op1(kExists, inner))), {kU});
    // The two conditions stand side by side under AND: a negated EXISTS with nothing nested in it,
    // and a nested one whose outer EXISTS is not negated. The construct needs both negations, one
    // inside the other.
    root = restrict_(base(0), and_(op1(make_operator(kClassBoolean, 4, 1), op1(kExists, sub(base(0), {kW}))),
                                   op1(kExists, middle)));
    count_subq_relation(root, &counts);
    const std::string beside = expression_text(as<RestrictNode>(root)->condition);
    EXPECT_NE(beside.find("[50910000:100B sub"), std::string::npos) << beside << ": the first NOT EXISTS";
    EXPECT_EQ(beside.find("[58110000:100B"), std::string::npos) << beside << ": no FOR ALL";
    free_relation(root);
    // 128 levels: refused before anything is rewritten
    RelationNode* deep = base(0);
    // Each round puts the tree so far into a subquery of one more level. The outermost query is
    // not among the 128.
    for (int level = 0; level < 128; ++level) deep = restrict_(base(0), op1(kExists, sub(deep, {kW})));
    EXPECT_EQ(run(deep, {kW}).code, kOptInvalidSubquery);
}

// These limits are hard to reach through opt_statement, because the counting refuses deep nesting
// first. The renumbering gives the tables of the subqueries their places in one common list, and
// here it is called with a room chosen by the test.
TEST_F(AggregateRules, renumbering_refuses_a_full_frame_stack_and_a_missing_node) {
    // the renumbering's own checks, called without the counting before it
    const auto renumber = [](RelationNode* root, uint16_t room) {
        QueryHeader* q = new_query(root, 1);
        q->tables[0] = {static_cast<uint32_t>(DB::kId), kW};
        std::vector<SubqueryMark> marks;
        // The header is passed by address and freed afterwards through the same variable, so the
        // test holds whatever header the call leaves there.
        const int16_t rc = adjust_subquerys(&q, room, &marks);
        free_client_query(q);
        return rc;
    };
    RelationNode* deep = base(0);
    for (int level = 0; level < 127; ++level) deep = restrict_(base(0), op1(kExists, sub(deep, {kW})));
    // Each level has one table, so 127 levels use up the room of 127 exactly and still pass.
    EXPECT_EQ(renumber(deep, 127), 0) << "127 levels below the outermost";
    deep = base(0);
    for (int level = 0; level < 128; ++level) deep = restrict_(base(0), op1(kExists, sub(deep, {kW})));
    // The room of 128 would be enough for the tables, so it is the depth that is refused.
    EXPECT_EQ(renumber(deep, 128), kOptInvalidSubquery);
    EXPECT_EQ(renumber(restrict_(base(0), op1(kExists, sub(nullptr, {kW}))), 1), kOptBadStructure) << "no root";
    // The subquery lists two tables while the room given is 1.
    EXPECT_EQ(renumber(restrict_(base(0), op1(kExists, sub(base(0), {kW, kU}))), 1), kOptBadStructure)
        << "more tables than counted";
    // Levels count from the outermost query, which is 0. Inside a subquery of the first level
    // outer_col(0, ...) would be the query around it, while outer_col(1, ...) names the subquery's
    // own tables and is no outer column.
    EXPECT_EQ(renumber(restrict_(base(0), op1(kExists, sub(restrict_(base(0), eq(col(0, 1), outer_col(1, 0, 1))), {kW}))), 1),
              kOptBadStructure)
        << "an outer column of its own level";
}

// Each predicate stands over u and its subquery S is turned into an input of a join. S is first
// reduced to one row per joined value, or to a single row, because otherwise a row of u would come
// out once for each match. The sort without columns around S holds its rows for the join.
TEST_F(AggregateRules, subqueries_become_joins) {
    struct Case {
        const char* name;
        ExpressionNode* predicate;
        // The text lacks the project that the loop puts around each predicate, and it is not
        // compared for a refusal.
        const char* tree;  // the restriction's, or empty for a refusal
        int16_t code;
        // Set for the cases that must keep rows of u without a partner: NOT IN, NOT EXISTS, and a
        // correlated COUNT or ALL.
        bool preserved = false;  // joined outer, u's rows kept
    };
    // A function rather than one shared tree, since each case is freed with its own statement and
    // a node in two trees would be freed twice.
    const auto s_of_w = [] { return sub(project(base(0), {{{0, 1}, col(0, 1)}}), {kW}); };
    // SELECT q FROM w WHERE q = u.k
    const auto correlated = [] {
        // The outer column is level 0, table 0, column 1, which is u.k, while col(0, 1) is w.q.
        // After the unnesting w becomes table 1, so the pair is printed as {0,1} and {1,1}.
        return sub(project(restrict_(base(0), eq(col(0, 1), outer_col(0, 0, 1))), {{{0, 1}, col(0, 1)}}), {kW});
    };
    // With no condition this COUNT yields one row even over an empty w, so the comparison with it
    // needs no outer join.
    const auto count_of_w = [] {
        return sub(apply(base(0), {item(kAggregateCount, nullptr, {-1, 1})}), {kW});
    };
    // An inner join shows 1:100B, true, as its last part and has its condition in the restrict
    // above. An outer join carries the condition itself. EXISTS with q < u.k becomes k > MIN(q):
    // with q in 3 and 7, k = 5 passes because 5 > 3. For ALL a COUNT stands beside MAX, and a
    // count of 0 makes the condition true. A missing group leaves its COUNT NULL, and [C0320000
    // ... 0] turns that into 0.
    const std::vector<Case> cases = {
        {"k IN (SELECT q FROM w): a join with the distinct values of q", quantified(3, false, true, col(0, 1), s_of_w()),
         "restrict(join(T0, sort(applygid(group(project(T1; {1,1}={1,1}:400D); {-1,1}; {1,1}); {-1,1}; "
         "0:{1,1}:400D->{1,1} 1:-->{-1,2});); -; 1:100B); [18120000:100B {0,1}:400D {1,1}:400D])", 0},
        {"k IN (SELECT q FROM w) under a conversion: it moves into S's project, whose values are made distinct "
         "after it",
         quantified(3, false, true, col(0, 1),
                    &new_convert_expr(make_type_word(kTypeInt, 0, 2), s_of_w())->header),
         "restrict(join(T0, sort(applygid(group(project(T1; {-1,1}=cvt:200D({1,1}:400D)); {-1,2}; {-1,1}); {-1,2}; "
         "0:{-1,1}:200D->{-1,1} 1:-->{-1,3});); -; 1:100B); [18120000:100B {0,1}:400D {-1,1}:200D])", 0},
        {"{k, 2} NOT IN (SELECT q, q FROM w): every pair meets or holds a NULL, an anti-join",
         quantified(3, true, false, row({col(0, 1), lit(2)}),
                    sub(project(base(0), {{{0, 1}, col(0, 1)}, {{-1, 1}, col(0, 1)}}), {kW})),
         "restrict(join(T0, sort(applygid(group(T1; {-1,2}; {1,1}); {-1,2}; 0:{1,1}:400D->{1,1} 1:-->{-1,3});); -; "
         "[101A0000:100B [81A0000:100B [18120000:100B {0,1}:400D {1,1}:400D] [48110000:100B {1,1}:400D]] "
         "[20120000:100B {1,1}:400D 2:400D]]); [48110000:100B {-1,3}:400D])", 0, true},
        {"{k, k} IN (SELECT q FROM w): mismatched column counts", quantified(3, false, true, row({col(0, 1), col(0, 1)}), s_of_w()),
         "", kQueryColumnCount},
        {"k IN (SELECT k FROM u), k the key of u: its values are distinct already, u joined as a table on the key",
         quantified(3, false, true, col(0, 1), sub(project(base(0), {{{0, 1}, col(0, 1)}}), {kU})),
         "join(I1(30;0), I0(30;0); [18120000:100B {0,1}:400D {1,1}:400D]; -)", 0},
        {"k IN (SELECT k FROM u WHERE k > 2): S's WHERE joins the outer conditions",
         quantified(3, false, true, col(0, 1),
                    sub(project(restrict_(base(0), op2(kLess, lit(2), col(0, 1))), {{{0, 1}, col(0, 1)}}), {kU})),
         "join(I1(30;0; [8120000:100B {1,1}:400D 2:400D]), I0(30;0; [8120000:100B {0,1}:400D 2:400D]); "
         "[18120000:100B {0,1}:400D {1,1}:400D]; -)", 0},
        {"EXISTS (SELECT q FROM w): COUNT(*) > 0, the row count of w", op1(kExists, s_of_w()),
         "restrict(join(T0, sort(T1:count{-1,1};); -; 1:100B); [8120000:100B {-1,1}:400D 0:400D])", 0},
        {"k = (SELECT COUNT(*) FROM w): computed once", eq(col(0, 1), count_of_w()),
         "restrict(join(T0, sort(T1:count{-1,1};); -; 1:100B); [18120000:100B {0,1}:400D {-1,1}:400D])", 0},
        {"k > ALL (SELECT q FROM w): MAX, or no value", quantified(1, false, false, col(0, 1), s_of_w()),
         "restrict(join(T0, sort(apply(project(T1; {1,1}={1,1}:400D); 2:{1,1}:400D->{-1,1} 1:{1,1}:400D->{-1,2});); -; "
         "1:100B); [81A0000:100B [18120000:100B {-1,2}:400D 0:400D] [8120000:100B {0,1}:400D {-1,1}:400D]])", 0},
        {"k < (SELECT q FROM w): a comparison with a set of rows", op2(kLess, col(0, 1), s_of_w()), "",
         kOptInvalidSubquery},
        {"k NOT IN (SELECT q FROM w): an anti-join meeting q = k OR q IS NULL OR k IS NULL",
         quantified(3, true, false, col(0, 1), s_of_w()), "restrict(join(T0, sort(applygid(group(T1; {-1,1}; {1,1}); {-1,1}; 0:{1,1}:400D->{1,1} "
         "1:-->{-1,2});); -; [81A0000:100B [18120000:100B {0,1}:400D {1,1}:400D] [48110000:100B "
         "{1,1}:400D]]); [48110000:100B {-1,2}:400D])", 0, true},
        {"2 NOT IN (SELECT q FROM w): a literal is no NULL", quantified(3, true, false, lit(2), s_of_w()), "restrict(join(T0, sort(applygid(group(T1; {-1,1}; {1,1}); {-1,1}; 0:{1,1}:400D->{1,1} "
         "1:-->{-1,2});); -; [20120000:100B {1,1}:400D 2:400D]); [48110000:100B {-1,2}:400D])", 0, true},
        {"EXISTS correlated by q = u.k: a join with the distinct values of q", op1(kExists, correlated()),
         "restrict(join(T0, sort(applygid(group(T1; {-1,1}; {1,1}); {-1,1}; 0:{1,1}:400D->{1,1} "
         "1:-->{-1,2});); -; 1:100B); [18120000:100B {0,1}:400D {1,1}:400D])", 0},
        {"k < (SELECT MAX(q) FROM w WHERE q = u.k): MAX per q, joined on q",
         op2(kLess, col(0, 1), sub(apply(restrict_(base(0), eq(col(0, 1), outer_col(0, 0, 1))),
                                         {item(kAggregateMax, col(0, 1), {-1, 1})}),
                                   {kW})),
         "restrict(join(T0, sort(applygid(group(T1; {-1,2}; {1,1}); {-1,2}; 0:{1,1}:400D->{1,1} "
         "2:{1,1}:400D->{-1,1});); -; 1:100B); [101A0000:100B [18120000:100B {0,1}:400D {1,1}:400D] "
         "[10120000:100B {0,1}:400D {-1,1}:400D]])", 0},
        {"k = (SELECT COUNT(*) FROM w WHERE q = u.k): counted per q, joined outer, through nvl",
         eq(col(0, 1), sub(apply(restrict_(base(0), eq(col(0, 1), outer_col(0, 0, 1))),
                                 {item(kAggregateCount, nullptr, {-1, 1})}),
                           {kW})),
         "restrict(join(T0, sort(applygid(group(T1; {-1,2}; {1,1}); {-1,2}; "
         "0:{1,1}:400D->{1,1} 1:-->{-1,1});); -; [18120000:100B {0,1}:400D {1,1}:400D]); [18120000:100B "
         "{0,1}:400D [C0320000:400D {-1,1}:400D 0:400D]])", 0, true},
        {"a correlated NOT EXISTS: an anti-join on the correlation", op1(kExists | kNegateBit, correlated()), "restrict(join(T0, sort(applygid(group(T1; {-1,1}; {1,1}); {-1,1}; "
         "0:{1,1}:400D->{1,1} 1:-->{-1,2});); -; [18120000:100B {0,1}:400D {1,1}:400D]); [48110000:100B "
         "{-1,2}:400D])", 0, true},
        {"k NOT IN (SELECT q FROM w WHERE q = u.k): the correlation beside the NOT IN arms",
         quantified(3, true, false, col(0, 1), correlated()), "restrict(join(T0, sort(applygid(group(T1; {-1,1}; {1,1}); {-1,1}; "
         "0:{1,1}:400D->{1,1} 1:-->{-1,2});); -; [18120000:100B {0,1}:400D {1,1}:400D]); [48110000:100B "
         "{-1,2}:400D])", 0, true},
        {"NOT EXISTS (SELECT q FROM w WHERE q < u.k): the theta condition is the anti-join's residual",
         op1(kExists | kNegateBit,
             sub(project(restrict_(base(0), op2(kLess, outer_col(0, 0, 1), col(0, 1))), {{{0, 1}, col(0, 1)}}), {kW})),
         "restrict(join(T0, sort(applygid(group(T1; {-1,1}; {1,1}); {-1,1}; "
         "0:{1,1}:400D->{1,1} 1:-->{-1,2});); -; [8120000:100B {1,1}:400D {0,1}:400D]); [48110000:100B "
         "{-1,2}:400D])", 0, true},
        {"k > ALL (SELECT q FROM w WHERE q = u.k): MAX and COUNT per q, joined outer",
         quantified(1, false, false, col(0, 1), correlated()), "restrict(join(T0, sort(applygid(group(T1; {-1,3}; {1,1}); {-1,3}; "
         "0:{1,1}:400D->{1,1} 2:{1,1}:400D->{-1,1} 1:{1,1}:400D->{-1,2});); -; [18120000:100B {0,1}:400D "
         "{1,1}:400D]); [81A0000:100B [18120000:100B [C0320000:400D {-1,2}:400D 0:400D] 0:400D] "
         "[8120000:100B {0,1}:400D {-1,1}:400D]])", 0, true},
        // one theta correlation: u.k > ANY (S's q), the comparison with MIN(q)
        {"EXISTS with a theta correlation: u.k above S's least q",
         op1(kExists, sub(project(restrict_(base(0), op2(kLess, col(0, 1), outer_col(0, 0, 1))), {{{0, 1}, col(0, 1)}}),
                          {kW})),
         "restrict(join(T0, sort(apply(project(T1; {1,1}={1,1}:400D); 3:{1,1}:400D->{-1,1} 1:{1,1}:400D->{-1,2});); "
         "-; 1:100B); [8120000:100B {0,1}:400D {-1,1}:400D])",
         0},
        // two: S joined with a copy of u (T2), grouped on the copy's k, joined on u.k = k
        {"EXISTS with two theta correlations: the distinct u.k that some row of S passes",
         op1(kExists, sub(project(restrict_(base(0), op2(kAnd, op2(kLess, col(0, 1), outer_col(0, 0, 1)),
                                                         op2(kLess, outer_col(0, 0, 1), col(0, 2)))),
                                  {{{0, 1}, col(0, 1)}}),
                          {kW})),
         "restrict(join(T0, sort(applygid(group(project(join(I2(30;0), T1; -; [101A0000:100B [10120000:100B "
         "{1,1}:400D {2,1}:400D] [8120000:100B {1,2}:400D {2,1}:400D]]); {2,1}={2,1}:400D); {-1,1}; {2,1}); "
         "{-1,1}; 0:{2,1}:400D->{2,1} 1:-->{-1,2});); -; 1:100B); [18120000:100B {0,1}:400D {2,1}:400D])",
         0},
        // counted per distinct k of a copy of u (T2) over the rows of S it passes, joined
        // outer on u.k = k and read through nvl: no row of S counts 0
        {"a correlated COUNT by a theta condition: counted per distinct u.k",
         eq(col(0, 1), sub(apply(restrict_(base(0), op2(kLess, col(0, 1), outer_col(0, 0, 1))),
                                 {item(kAggregateCount, nullptr, {-1, 1})}),
                           {kW})),
         "restrict(join(T0, sort(applygid(group(join(applygid(group(project(I2(30;0); {2,1}={2,1}:400D); {-1,2}; "
         "{2,1}); {-1,2}; 0:{2,1}:400D->{2,1} 1:-->{-1,3}), restrict(T1; 1:100B); -; [10120000:100B {1,1}:400D "
         "{2,1}:400D]); {-1,4}; {2,1}); {-1,4}; 0:{2,1}:400D->{2,1} 1:-->{-1,1});); -; [18120000:100B {0,1}:400D "
         "{2,1}:400D]); [18120000:100B {0,1}:400D [C0320000:400D {-1,1}:400D 0:400D]])",
         0, true},
        {"EXISTS under OR: refused", op2(kOr, eq(col(0, 1), lit(1)), op1(kExists, s_of_w())), "", kOptInvalidSubquery},
        {"NOT IN in a value: refused",
         op2(kEqual, op2(kEqual, col(0, 1), lit(1)), quantified(3, true, false, col(0, 1), s_of_w())), "",
         kOptInvalidSubquery},
        // S without a FROM part (a tree the compiler does not build) is never sent
        {"k = (SELECT COUNT(*)), no FROM part: its tables yield no relation",
         eq(col(0, 1), sub(apply(nullptr, {item(kAggregateCount, nullptr, {-1, 1})}), {})), "", kOptInvalidJoin},
        {"k = (SELECT MAX(1)) through its project, no FROM part",
         eq(col(0, 1), sub(project(apply(nullptr, {item(kAggregateMax, lit(1), {-1, 1})}), {{{-1, 1}, col(-1, 1)}}), {})),
         "", kOptInvalidJoin},
        {"EXISTS (SELECT 1), no FROM part", op1(kExists, sub(project(nullptr, {{{-1, 1}, lit(1)}}), {})), "",
         kOptInvalidJoin},
        {"k > ALL (SELECT 1), no FROM part",
         quantified(1, false, false, col(0, 1), sub(project(nullptr, {{{-1, 1}, lit(1)}}), {})), "", kOptInvalidJoin},
        {"k IN (SELECT 1), no FROM part to join",
         quantified(3, false, true, col(0, 1), sub(project(nullptr, {{{-1, 1}, lit(1)}}), {})), "", kOptInvalidSubquery},
        {"{k, k} IN (SELECT 1, 1), no FROM part to join",
         quantified(3, false, true, row({col(0, 1), col(0, 1)}),
                    sub(project(nullptr, {{{-1, 1}, lit(1)}, {{-1, 2}, lit(1)}}), {})),
         "", kOptInvalidSubquery},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The predicate refers to u as table 0 and the project shows u.k alone, so the column that
        // S adds for the join does not reach the result.
        const Outcome out = run(project(restrict_(base(0), c.predicate), {{{0, 1}, col(0, 1)}}), {kU});
        EXPECT_EQ(out.code, c.code);
        if (c.code == 0) {
            // The project around the case is the same for all, and =- says that u.k is handed on
            // unchanged.
            EXPECT_EQ(out.tree, std::string("project(") + c.tree + "; {0,1}=-)");
        }
        // an anti-join or outer join keeps every row of u: its side is the preserved one
        EXPECT_EQ(out.preserved, c.preserved);
    }
}

TEST_F(AggregateRules, a_count_over_two_outer_relations_is_refused_and_the_division_counted) {
    // k = (SELECT COUNT(*) FROM w WHERE q = u.k AND q = t.a) over u and t: an outer
    // join keeps the rows of one relation only
    ExpressionNode* count = sub(apply(restrict_(base(0), and_(eq(col(0, 1), outer_col(0, 0, 1)),
                                                              eq(col(0, 1), outer_col(0, 1, 1)))),
                                      {item(kAggregateCount, nullptr, {-1, 1})}),
                                {kW});
    // The two FROM tables are joined without a condition, u as table 0 and t as table 1, so the
    // count depends on a column of each.
    RelationNode* both = &new_join_rel(base(0), base(1), nullptr, nullptr)->header;
    EXPECT_EQ(run(project(restrict_(both, eq(col(0, 1), count)), {{{0, 1}, col(0, 1)}}), {kU, kT}).code,
              kOptInvalidSubquery);
    // NOT EXISTS (SELECT * FROM t WHERE NOT EXISTS (SELECT * FROM w WHERE q = t.a AND
    // q = u.k)): FOR ALL; t's distinct a counted (with its rows and non-NULL a), w's
    // distinct q over w joined with the copy of t (T3, after w's T2) per q, joined outer on q = u.k
    ExpressionNode* inner = sub(project(restrict_(base(0), and_(eq(col(0, 1), outer_col(1, 0, 1)),
                                                                eq(col(0, 1), outer_col(0, 0, 1)))),
                                        {{{0, 1}, col(0, 1)}}),
                                {kW});
    // The middle query is level 1 and S is level 2, so within S outer_col(1, 0, 1) is t.a and
    // outer_col(0, 0, 1) is u.k.
    ExpressionNode* middle =
        sub(project(restrict_(base(0), op1(kExists | kNegateBit, inner)), {{{0, 1}, col(0, 1)}}), {kT});
    const Outcome division = run(project(restrict_(base(0), op1(kExists | kNegateBit, middle)), {{{0, 1}, col(0, 1)}}), {kU});
    EXPECT_EQ(division.code, 0);
    // A row of u stays when t has no NULL a, {-1,2} = {-1,3}, and its matched distinct values are
    // as many as t has, {-1,1} = {-1,4}. With a in 1 and 2 the totals are 2, 2 and 2; k = 1
    // matches one value and 1 is not 2, so it goes. With a twice 1 there is 1 distinct value and
    // it stays. An empty t gives 0 = 0 and keeps u whole.
    EXPECT_EQ(division.tree,
              "project(restrict(join(join(T0, sort(applygid(group(join(sort(T2; {2,1}), I3(32;0); [18120000:100B "
              "{2,1}:400D {3,1}:400D]; -); {-1,5}; {2,1}); {-1,5}; 0:{2,1}:400D->{2,1} "
              "1d:{2,1}:400D->{-1,4});); -; [18120000:100B {0,1}:400D {2,1}:400D]), sort(apply(I1(32;0); "
              "1d:{1,1}:400D->{-1,1} 1:-->{-1,2} 1:{1,1}:400D->{-1,3});); -; 1:100B); [101A0000:100B [18120000:100B "
              "{-1,2}:400D {-1,3}:400D] [18120000:100B {-1,1}:400D [C0320000:400D {-1,4}:400D 0:400D]]]); {0,1}=-)");
    // with a server up to 4004 the DISTINCT count stands apart from the plain ones:
    // t's rows and non-NULL a counted over a third copy of t (T4, after the second)
    inner = sub(project(restrict_(base(0), and_(eq(col(0, 1), outer_col(1, 0, 1)), eq(col(0, 1), outer_col(0, 0, 1)))),
                        {{{0, 1}, col(0, 1)}}),
                {kW});
    middle = sub(project(restrict_(base(0), op1(kExists | kNegateBit, inner)), {{{0, 1}, col(0, 1)}}), {kT});
    const Outcome older = run(project(restrict_(base(0), op1(kExists | kNegateBit, middle)), {{{0, 1}, col(0, 1)}}), {kU}, 4004);
    EXPECT_EQ(older.code, 0);
    // Server 4004 refuses DISTINCT beside a plain aggregate in one apply, as the item test above
    // shows. So {-1,1} comes from one apply over t, and {-1,2} and {-1,3} come from another. The
    // condition at the end is the same as for the newer server.
    EXPECT_EQ(older.tree,
              "project(restrict(join(join(join(T0, sort(applygid(group(join(sort(T2; {2,1}), join(I3(32;0), T3; -; -); "
              "[18120000:100B {2,1}:400D {3,1}:400D]; -); {-1,5}; {2,1}); {-1,5}; 0:{2,1}:400D->{2,1} "
              "1d:{2,1}:400D->{-1,4});); -; [18120000:100B {0,1}:400D {2,1}:400D]), sort(apply(join(I1(32;0), T1; -; -); "
              "1d:{1,1}:400D->{-1,1});); -; 1:100B), sort(apply(join(I4(32;0), T4; -; -); 1:-->{-1,2} "
              "1:{4,1}:400D->{-1,3});); -; 1:100B); [101A0000:100B [18120000:100B {-1,2}:400D {-1,3}:400D] "
              "[18120000:100B {-1,1}:400D [C0320000:400D {-1,4}:400D 0:400D]]]); {0,1}=-)");
    // beside it an uncorrelated EXISTS (SELECT q FROM w): only the middle query's EXISTS
    // is the FOR ALL construct's, the other one still counts w's rows (COUNT > 0)
    inner = sub(project(restrict_(base(0), eq(col(0, 1), outer_col(1, 0, 1))), {{{0, 1}, col(0, 1)}}), {kW});
    // This time S refers to t only. Its count {-1,4} is then one number for the whole query,
    // joined without grouping, and is compared without the replacement of NULL by 0.
    middle = sub(project(restrict_(base(0), op1(kExists | kNegateBit, inner)), {{{0, 1}, col(0, 1)}}), {kT});
    const Outcome beside = run(project(restrict_(base(0), and_(op1(kExists | kNegateBit, middle),
                                                             op1(kExists, sub(project(base(0), {{{0, 1}, col(0, 1)}}), {kW})))),
                                       {{{0, 1}, col(0, 1)}}),
                               {kU});
    EXPECT_EQ(beside.code, 0);
    // {-1,5} is the row count of w taken for the separate EXISTS, tested as > 0. It gets a table
    // number and a column of its own after those of the construct.
    EXPECT_EQ(beside.tree,
              "project(restrict(join(join(join(T0, sort(apply(join(sort(T2; {2,1}), I3(32;0); [18120000:100B "
              "{2,1}:400D {3,1}:400D]; -); 1d:{2,1}:400D->{-1,4});); -; 1:100B), sort(apply(I1(32;0); "
              "1d:{1,1}:400D->{-1,1} 1:-->{-1,2} 1:{1,1}:400D->{-1,3});); -; 1:100B), sort(T4:count{-1,5};); -; "
              "1:100B); [101A0000:100B [101A0000:100B [18120000:100B {-1,2}:400D {-1,3}:400D] [8120000:100B {-1,5}:400D "
              "0:400D]] [18120000:100B {-1,1}:400D {-1,4}:400D]]); {0,1}=-)");
    // FOR ALL shapes left to the refusal: S tied to the middle query by a theta
    // condition or by two equalities, a middle query of two tables or correlated with
    // the outermost one, S's count over two outer relations
    struct Shape {
        const char* name;
        // Built for one particular place in the nesting: the levels in its outer columns hold only
        // inside the middle query put together in the loop.
        ExpressionNode* s_where;      // over w (q), t one level up, u and t at the outermost
        // Two ids make the middle query one of two tables, although the relation built in the loop
        // reads just the first of them.
        std::vector<uint32_t> middle;  // the middle query's tables
        ExpressionNode* middle_where;  // beside NOT EXISTS (S)
    };
    std::vector<Shape> shapes = {
        {"q < t.a", op2(kLess, col(0, 1), outer_col(1, 0, 1)), {kT}, nullptr},
        {"q = t.a AND q = t.x", and_(eq(col(0, 1), outer_col(1, 0, 1)), eq(col(0, 1), outer_col(1, 0, 4))),
         {kT}, nullptr},
        {"a middle query over t and u", eq(col(0, 1), outer_col(1, 0, 1)), {kT, kU}, nullptr},
        {"a middle query with a = u.k", eq(col(0, 1), outer_col(1, 0, 1)), {kT}, eq(col(0, 1), outer_col(0, 0, 1))},
        {"q = t.a AND q = u.k AND q = t2.a",
         and_(and_(eq(col(0, 1), outer_col(1, 0, 1)), eq(col(0, 1), outer_col(0, 0, 1))), eq(col(0, 1), outer_col(0, 1, 1))),
         {kT}, nullptr},
    };
    // A refusal must come back as a code for each of these. Counting them like the simple division
    // would give wrong rows: under q < t.a, for example, one q matches many values of a.
    for (Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ExpressionNode* s = sub(project(restrict_(base(0), shape.s_where), {{{0, 1}, col(0, 1)}}), {kW});
        ExpressionNode* where = op1(kExists | kNegateBit, s);
        // The extra condition goes in front of the NOT EXISTS and becomes part of the same tree,
        // to be freed with it.
        if (shape.middle_where != nullptr) where = and_(shape.middle_where, where);
        ExpressionNode* m = sub(project(restrict_(base(0), where), {{{0, 1}, col(0, 1)}}), shape.middle);
        // The outermost query has two tables in each shape, because the last one refers to table 1
        // of level 0. The other shapes do not refer to it.
        RelationNode* from = &new_join_rel(base(0), base(1), nullptr, nullptr)->header;
        EXPECT_EQ(run(project(restrict_(from, op1(kExists | kNegateBit, m)), {{{0, 1}, col(0, 1)}}), {kU, kT}).code,
                  kOptInvalidSubquery);
    }
}

// Two outer joins from different sources meet here, one written by the user and one made for the
// COUNT. Both must keep u's rows, and the condition on the count may be tested only after both.
TEST_F(AggregateRules, a_users_outer_join_beside_an_unnested_subquery_is_joined_outer_here) {
    // u LEFT OUTER JOIN t ON t.a = u.k WHERE k = (SELECT COUNT(*) FROM w WHERE q = u.k):
    // u joined outer with t on the plain equality, u preserved; the count joined
    // outer to that; the WHERE above both
    const auto count_of_w = [] {
        return sub(apply(restrict_(base(0), eq(col(0, 1), outer_col(0, 0, 1))), {item(kAggregateCount, nullptr, {-1, 1})}),
                   {kW});
    };
    // The user's outer join arrives as a comparison in WHERE, with an operator that keeps the rows
    // of its first operand's table, here u. In the expected tree it is a plain equality, 18120000,
    // and the keeping has moved into the flag of the join's input.
    const OperatorWord keep_first = make_operator(kClassCompare, kCompEqualFirstNull, 2);
    RelationNode* from = &new_join_rel(base(0), base(1), nullptr, nullptr)->header;
    const Outcome out = run(project(restrict_(from, and_(op2(keep_first, col(0, 1), col(1, 1)), eq(col(0, 1), count_of_w()))),
                                    {{{0, 1}, col(0, 1)}}),
                            {kU, kT});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.tree,
              "project(restrict(join(join(T0, T1; -; [18120000:100B {0,1}:400D {1,1}:400D]), sort(applygid(group("
              "T2; {-1,2}; {2,1}); {-1,2}; 0:{2,1}:400D->{2,1} 1:-->{-1,1});); -; [18120000:100B "
              "{0,1}:400D {2,1}:400D]); [18120000:100B {0,1}:400D [C0320000:400D {-1,1}:400D 0:400D]]); {0,1}=-)");
    // The joins are nested to the left: the outer flag says that join(T0, T1) is kept against the
    // counts, the inner one that T0 is kept against t. The printed text shows neither flag, so
    // they are checked apart from it.
    EXPECT_TRUE(out.preserved);
    EXPECT_TRUE(out.inner_preserved);
}

// The first input of the outermost join under the root's project and restrict.
const RelationNode* first_join_input(const RelationNode* node) {
    // Unlike preserved_side it returns the input node itself, so a test can look at its kind and
    // below it. The result is null when no join stands directly under the projects and restricts.
    while (node != nullptr && (node->kind == kRelProject || node->kind == kRelRestrict))
        node = node->kind == kRelProject ? as<ProjectNode>(node)->child : as<RestrictNode>(node)->child;
    return node != nullptr && node->kind == kRelJoin ? as<JoinNode>(node)->left : nullptr;
}

TEST_F(AggregateRules, a_users_full_outer_join_beside_an_unnested_subquery_is_a_from_part_of_its_own) {
    // u OUTER JOIN t ON t.a = u.k WHERE NOT EXISTS (SELECT q FROM w WHERE q = u.k): the
    // nested-loop joins keep one side's unmatched rows only, so the full outer join is
    // built by the join trees alone, under a keyless sort; the anti-join joins w's groups
    // outer to it, the sort and the FROM part under it preserved
    const OperatorWord keep_both = make_operator(kClassCompare, kCompEqualOrNull, 2);
    // After the FROM part's two tables w becomes table 2, hence {2,1} for its q in the expected
    // tree.
    ExpressionNode* none_in_w =
        op1(kExists | kNegateBit,
            sub(project(restrict_(base(0), eq(col(0, 1), outer_col(0, 0, 1))), {{{0, 1}, col(0, 1)}}), {kW}));
    RelationNode* from = &new_join_rel(base(0), base(1), nullptr, nullptr)->header;
    RelationNode* root = project(restrict_(from, and_(op2(keep_both, col(0, 1), col(1, 1)), none_in_w)), {{{0, 1}, col(0, 1)}});
    // The statement is built here and not by run(), since the nodes under the join are inspected
    // after the optimising and run() would have freed them.
    TreeStatement* s = new_tree_statement(kStmtSelect, 64);
    s->query = new_query(root, 2);
    s->query->select_flags = kSelectAllRows;
    s->query->tables[0] = {static_cast<uint32_t>(DB::kId), kU};
    s->query->tables[1] = {static_cast<uint32_t>(DB::kId), kT};
    ASSERT_EQ(opt_statement(s, server_, 5000, -1, 0) & 0xFFFF, 0u);
    const std::string tree = relation_text(s->query->root);
    EXPECT_EQ(tree,
              "project(restrict(join(sort(join(sort(I1(32;0); {1,1}), sort(I0(30;0); {0,1}); [18120000:100B {0,1}:400D "
              "{1,1}:400D]; -);), sort(applygid(group(T2; {-1,1}; {2,1}); {-1,1}; 0:{2,1}:400D->{2,1} 1:-->{-1,2});); -; "
              "[18120000:100B {0,1}:400D {2,1}:400D]); [48110000:100B {-1,2}:400D]); {0,1}=-)");
    // The left input is a sort without columns, at which preserved_side would stop if asked about
    // it. The test therefore takes the node and goes on by hand.
    const RelationNode* buffer = first_join_input(s->query->root);
    ASSERT_NE(buffer, nullptr) << tree;
    ASSERT_EQ(buffer->kind, kRelSort) << tree;
    EXPECT_NE(buffer->access_flags & 0x02, 0) << "the full outer join's rows are the preserved side";
    const RelationNode* part = as<SortNode>(buffer)->child;
    EXPECT_NE(part->access_flags & 0x02, 0) << "the data server reads the flag under the sort";
    // the full outer join keeps both its inputs' unmatched rows
    const RelationNode* full = part;
    while (full->kind == kRelRestrict) full = as<RestrictNode>(full)->child;
    // A restrict may lie between the sort and the join. It is passed over, because the flags that
    // count here sit on the join's own inputs.
    ASSERT_EQ(full->kind, kRelJoin) << tree;
    EXPECT_NE(as<JoinNode>(full)->left->access_flags & 0x02, 0) << tree;
    // The second flag makes the difference from a left outer join. With both set it does not
    // matter that t comes first and u second in the chosen join.
    EXPECT_NE(as<JoinNode>(full)->right->access_flags & 0x02, 0) << tree;
    free_statement(s);
}

// Shows how far the unnesting reaches inwards. The inner EXISTS becomes a join with T1 below w's
// grouping, where w's rows still exist one by one.
TEST_F(AggregateRules, a_nested_level_is_unnested_when_it_refers_to_the_level_around_it_only) {
    // EXISTS (SELECT * FROM w WHERE q = u.k AND EXISTS (SELECT * FROM t WHERE a = w.q
    // [AND a = u.k])): the inner level refers to w (then unnested inside w's grouping),
    // or also to u, which the grouping of w hides (refused)
    for (const bool to_u : {false, true}) {
        SCOPED_TRACE(to_u ? "also to u" : "to w only");
        // Level 1 is the query over w, so this is a = w.q. The condition added below refers to
        // level 0, which is u.
        ExpressionNode* inner_where = eq(col(0, 1), outer_col(1, 0, 1));
        if (to_u) inner_where = and_(inner_where, eq(col(0, 1), outer_col(0, 0, 1)));
        ExpressionNode* inner = sub(project(restrict_(base(0), inner_where), {{{0, 1}, col(0, 1)}}), {kT});
        ExpressionNode* middle = sub(project(restrict_(base(0), and_(eq(col(0, 1), outer_col(0, 0, 1)), op1(kExists, inner))),
                                             {{{0, 1}, col(0, 1)}}),
                                     {kW});
        const Outcome out = run(project(restrict_(base(0), op1(kExists, middle)), {{{0, 1}, col(0, 1)}}), {kU});
        // After grouping, w delivers its q and a count. A condition between t and u would have to
        // be tested under that grouping, where no row of u is at hand.
        EXPECT_EQ(out.code, to_u ? kOptInvalidSubquery : 0);
        EXPECT_EQ(out.tree, to_u ? ""
                                 : "project(restrict(join(T0, sort(applygid(group(restrict(join(T1, sort(applygid(group("
                                   "I2(32;0); {-1,3}; {2,1}); {-1,3}; 0:{2,1}:400D->{2,1} 1:-->{-1,4});); -; "
                                   "1:100B); [18120000:100B {1,1}:400D {2,1}:400D]); {-1,1}; {1,1}); {-1,1}; "
                                   "0:{1,1}:400D->{1,1} 1:-->{-1,2});); -; 1:100B); [18120000:100B {0,1}:400D "
                                   "{1,1}:400D]); {0,1}=-)");
    }
}

// Each sort that is a keyed join's input and the node under it carry the same key count
// (the data server gives a sort its child's description); the first that does not.
std::string unkeyed_sort_input(const RelationNode* node) {
    if (node == nullptr) return "";
    // Sorts with a key count of 0 are the plain buffers and are passed over. A keyed sort must
    // have a child, whose count is read without a check.
    if (node->kind == kRelSort && node->join_keys != 0 && as<SortNode>(node)->child->join_keys != node->join_keys)
        return relation_text(node);
    std::string found;
    // The visitor wants a node it could change, hence the cast, but the callback only reads. It
    // carries the result text as its context and calls this function again for each child.
    visit_relation_children(const_cast<RelationNode*>(node),
                            {&found,
                             [](void* out, RelationNode* child) {
                                 auto* text = static_cast<std::string*>(out);
                                 // Once a text is there, the remaining children are no longer
                                 // searched, so the outermost fault on the first path is what the
                                 // test prints.
                                 if (text->empty()) *text = unkeyed_sort_input(child);
                             },
                             nullptr});
    return found;
}

TEST_F(AggregateRules, a_grouped_join_built_at_its_apply_and_again_at_the_root_keeps_its_keys) {
    // SELECT a, COUNT(*) FROM t, w WHERE a = q AND q <> 21 GROUP BY a: w's input is a
    // restrict under a sort; the second build took it apart and made it again without
    // its key count, and the data server joined the inputs as a cartesian product
    const OperatorWord not_equal = make_operator(kClassCompare, kCompEqual, 2, true);
    // t is table 0 and w is table 1, in the order of the table entries below. The condition on q
    // alone can be tested on w before the join.
    RelationNode* from = &new_join_rel(base(0), base(1), nullptr, nullptr)->header;
    RelationNode* where = restrict_(from, and_(eq(col(0, 1), col(1, 1)), op2(not_equal, col(1, 1), lit(21))));
    RelationNode* root = project(
        grouped(where, 2, {{0, 1}}, {item(kAggregateCount, nullptr, {-1, 1}), item(kAggregatePass, col(0, 1), {0, 1})}),
        {{{0, 1}, col(0, 1)}, {{-1, 1}, col(-1, 1)}});
    TreeStatement* s = new_tree_statement(kStmtSelect, 64);
    s->query = new_query(root, 2);
    s->query->select_flags = kSelectAllRows;
    s->query->tables[0] = {static_cast<uint32_t>(DB::kId), kT};
    s->query->tables[1] = {static_cast<uint32_t>(DB::kId), kW};
    ASSERT_EQ(opt_statement(s, server_, 5000, -1, 0) & 0xFFFF, 0u);
    const std::string tree = relation_text(s->query->root);
    // Makes sure that the plan still has the restrict on w which this test is about. Were another
    // plan chosen, the next check could pass without having looked at such an input.
    EXPECT_NE(tree.find("restrict(T1;"), std::string::npos) << tree;
    // An empty text means that each keyed sort agrees with its child. The printed tree does not
    // tell the key counts, so a comparison of texts would miss the difference.
    EXPECT_EQ(unkeyed_sort_input(s->query->root), "") << tree;
    free_statement(s);
}

TEST_F(AggregateRules, a_users_outer_join_beside_an_in_over_a_key_stays_outer) {
    // u LEFT OUTER JOIN t ON t.a = u.k WHERE k IN (SELECT k FROM u): S's table is joined
    // on its key without a grouping, so every leaf of the FROM part is a table; the join
    // trees took the nested-loop outer join apart again and joined u and t inner
    const OperatorWord keep_first = make_operator(kClassCompare, kCompEqualFirstNull, 2);
    RelationNode* from = &new_join_rel(base(0), base(1), nullptr, nullptr)->header;
    // The subquery reads u a second time, and this copy becomes T2. As k is the key of u a row
    // meets at most one partner, so the copy is joined as a plain table with no grouping to remove
    // duplicates.
    ExpressionNode* in_u = quantified(kCompEqual, false, true, col(0, 1), sub(project(base(0), {{{0, 1}, col(0, 1)}}), {kU}));
    TreeStatement* s = new_tree_statement(kStmtSelect, 64);
    s->query = new_query(project(restrict_(from, and_(op2(keep_first, col(0, 1), col(1, 1)), in_u)), {{{0, 1}, col(0, 1)}}), 2);
    s->query->select_flags = kSelectAllRows;
    s->query->tables[0] = {static_cast<uint32_t>(DB::kId), kU};
    s->query->tables[1] = {static_cast<uint32_t>(DB::kId), kT};
    ASSERT_EQ(opt_statement(s, server_, 5000, -1, 0) & 0xFFFF, 0u);
    const std::string tree = relation_text(s->query->root);
    // The equality of u and t stands in the inner join's last part, as an outer join needs it. The
    // IN's equality is tested in the restrict above the second join, which has just true, 1:100B,
    // as its condition. Moving the first one up there as well would drop the rows of u without a
    // partner in t.
    EXPECT_EQ(tree,
              "project(restrict(join(join(T0, T1; -; [18120000:100B {0,1}:400D {1,1}:400D]), T2; -; 1:100B); "
              "[18120000:100B {0,1}:400D {2,1}:400D]); {0,1}=-)");
    // the join of u and t keeps u's unmatched rows
    const RelationNode* node = as<ProjectNode>(s->query->root)->child;
    // The way down is checked step by step, because as<> takes the node for the named kind and the
    // next step reads that kind's fields.
    ASSERT_EQ(node->kind, kRelRestrict);
    node = as<RestrictNode>(node)->child;
    ASSERT_EQ(node->kind, kRelJoin);
    const RelationNode* outer = as<JoinNode>(node)->left;
    ASSERT_EQ(outer->kind, kRelJoin) << tree;
    // Left of the upper join is the join of u and t, and left of that is u. The flag on u is what
    // keeps a row whose k is not found in t.a; the printed text would be the same without it.
    EXPECT_NE(as<JoinNode>(outer)->left->access_flags & 0x02, 0) << "u is the preserved side";
    free_statement(s);
}

}  // namespace
}  // namespace qx::test
