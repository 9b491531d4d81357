// Prepared shapes over tables without a stored file: one table over node kinds (kind,
// flags, relation id, row lengths, status), lock modes, the order a filter derives
// from its child, and how answer rows travel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "query/prepare/compression_prep.h"
#include "query/prepare/derived_order.h"
#include "query/process/compare_item.h"
#include "tests/query/prepare_fixture.h"

namespace qx::test {
namespace {

// Builds small query trees over in-memory tables, prepares them and compares the resulting
// Selection with a row of expected values. The tests of whole statements go through prepare(),
// which finds its tables through the fixture's `described` list. The others call one step
// directly, such as needed_set_lock, unary_derived_order or prep_compression, on objects filled in
// by hand. The lock tests install the statement code and the process flags before the call,
// because the lock choice depends on that state and does not get it through its arguments.
const TypeWord kChar6 = make_type_word(kTypeChar, 0, 6);

class PrepareShapes : public PrepareTest {};

TEST_F(PrepareShapes, node_kinds_give_their_selection) {
    struct Case {
        std::string name;
        // Called inside the loop once that case's table exists, so the nodes are built anew for
        // each case and not while the array is initialised.
        std::function<RelationNode*()> tree;
        ResultCode code;
        int32_t kind;
        uint8_t flags;         // expected flag bits (0x08, 0x02, 0x80)
        int32_t row_length;    // -1: the table's stored row length
        int32_t output;        // -1: the root description's row length
        int32_t child_kind;    // 0: no child
    };
    const Case cases[] = {
        {"read all, no stored file", [] { return base(0); }, 0, kSelVirtualScan, kSelStoredRows, -1, -1, 0},
        {"read by record id", [] { return &new_base_rel(0, 0, 1)->header; }, 0, kSelRecordAccess,
         kSelStoredRows, -1, -1, 0},
        {"count rows", [] { return &new_base_rel(0, 0, 2)->header; }, 0, kSelBaseCount, kSelStoredRows, 8,
         -1, 0},
        {"other access kind", [] { return &new_base_rel(0, 0, 3)->header; }, kServerNotImplemented, 0, 0, 0,
         0, 0},
        {"restriction over a virtual scan",
         [] { return restrict_(base(0), op2(kLess, col(0, 1), lit(5))); }, 0, kSelRestriction, 0, -1, -1,
         kSelVirtualScan},
        {"projection of every column in order folds into the scan",
         [] { return project(base(0), {{{0, 1}, nullptr}, {{0, 2}, nullptr}, {{0, 3}, nullptr}}); }, 0,
         kSelVirtualScan, kSelStoredRows | kSelMoveWhole, -1, -1, 0},
        {"projection computing a column folds into the scan",
         [] { return project(base(0), {{{-1, 1}, op(kAdd, kInt4Type, {col(0, 1), lit(1)})}}); }, 0, kSelVirtualScan,
         kSelStoredRows | kSelComputes, -1, -1, 0},
        {"restriction over a projection is a filter",
         [] {
             // The inner projection folds into the scan, which is why the expected child is a
             // virtual scan and no projection stands between. Column 1 is the second column the
             // projection delivers, so the predicate has to find it by number and not by position.
             return restrict_(project(base(0), {{{0, 3}, nullptr}, {{0, 1}, nullptr}}),
                              op2(kLess, col(0, 1), lit(5)));
         },
         0, kSelRestriction, 0, -1, -1, kSelVirtualScan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three columns, so the case that projects 1, 2, 3 names the whole row in order and earns
        // kSelMoveWhole.
        TestTable& t = table({kInt4Type, kChar6, kInt4Type});
        described = {&t};
        Selection* root = nullptr;
        ASSERT_EQ(prepare(query(c.tree(), 1, kSelectAllRows), &root), c.code);
        if (c.code != 0) {
            // A failed preparation must hand back no half-built tree.
            EXPECT_EQ(root, nullptr);
            continue;
        }
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->kind, c.kind);
        // Other flag bits are masked out, so a preparer may set more flags without disturbing
        // these cases.
        EXPECT_EQ(root->flags & (kSelStoredRows | kSelMoveWhole | kSelComputes), c.flags);
        // A leaf has relation id 0 here, while a restriction takes over the id of the child whose
        // rows it passes on.
        EXPECT_EQ(root->relation_id, c.child_kind == 0 ? 0 : root->first->relation_id);
        // A leaf's row length comes from the stored table, except for the count, whose row is 8
        // bytes. A Selection with a child is checked further down against that child.
        if (c.child_kind == 0) {
            EXPECT_EQ(root->row_length,
                      c.row_length == -1 ? static_cast<int32_t>(t.row_length) : c.row_length);
        }
        ASSERT_NE(root->description, nullptr);
        EXPECT_EQ(root->output_row_length, root->description->row_length);
        // This holds for the folded projections too: the Selection is then a scan, but its logical
        // node is the projection at the root of the query.
        EXPECT_EQ(root->logical_node, process_->query->root);
        if (c.child_kind != 0) {
            ASSERT_NE(root->first, nullptr);
            EXPECT_EQ(root->first->kind, c.child_kind);
            // The rows a parent reads are the rows its child writes, so the two lengths have to
            // agree or the parent would read past or short of a row.
            EXPECT_EQ(root->row_length, static_cast<int32_t>(root->first->output_row_length));
        }
        // Preparation leaves the root as the current relation, not the child that was prepared on
        // the way.
        EXPECT_EQ(current_relation(), root);
    }
}

TEST_F(PrepareShapes, node_kinds_without_a_preparer_answer_not_implemented) {
    table({kInt4Type});
    for (uint32_t kind : {uint32_t{kRelQuery}, 200u}) {
        RelationNode node{};
        node.kind = kind;
        // Starts as a non-null pointer that is never followed, so the null check below proves that
        // prep_relation cleared it.
        Selection* out = reinterpret_cast<Selection*>(this);
        EXPECT_EQ(prep_relation(&node, &out), kServerNotImplemented) << kind;
        EXPECT_EQ(out, nullptr);
    }
    Selection* out = nullptr;
    // A null node gets the same answer as an unknown kind.
    EXPECT_EQ(prep_relation(nullptr, &out), kServerNotImplemented);
}

TEST_F(PrepareShapes, a_failing_child_leaves_the_statement_with_its_code) {
    table({kInt4Type, kInt4Type});
    // The predicate names a column the scan does not deliver.
    Selection* root = nullptr;
    // The projection passes on column 2 alone, so column 7 cannot be bound although the scan
    // itself prepares without trouble.
    QueryHeader* q = query(restrict_(project(base(0), {{{0, 2}, nullptr}}), op2(kLess, col(0, 7), lit(1))), 1,
                           kSelectAllRows);
    // Just a nonzero code is required here; which one the binding reports is left open.
    EXPECT_NE(prepare(q, &root), 0);
    described.clear();
    // A table the dictionary cannot describe stops the statement with its code.
    EXPECT_EQ(prepare(query(base(0), 1, kSelectAllRows)), kServerNotImplemented);
}

// Checks how the statement, the object's table and the mode given for it combine. Object 0 is the
// modified table, and object 2 is the same table under another index, so SELECT FOR UPDATE locks
// both exclusively and leaves object 1 shared. An INSERT asks for a shared lock even on object 0.
TEST_F(PrepareShapes, lock_modes) {
    QueryObject objects[3]{};
    const uint32_t tables[3] = {10, 11, 10};  // the modified table, another, it again
    for (int i = 0; i < 3; ++i) {
        objects[i].database = 1;
        objects[i].object = object_word(tables[i], 1);
    }
    set_query_object_array(objects, 3);
    struct Case {
        uint8_t code;
        bool for_update;
        int16_t index;
        // Works as a lower bound: a SELECT given 1 is raised to the shared mode and a DELETE given
        // 3 to the exclusive one, while an UPDATE given 6 keeps 6.
        uint8_t given;
        uint8_t expected;
    };
    const Case cases[] = {
        {kStmtSelect, false, 0, 0, kSharedLock},     {kStmtSelect, false, 0, 1, kSharedLock},
        {kStmtSelect, false, 0, 4, 4},               {kStmtSelect, true, 0, 0, kExclusiveLock},
        {kStmtSelect, true, 1, 0, kSharedLock},      {kStmtSelect, true, 2, 0, kExclusiveLock},
        {kStmtUpdate, false, 0, 0, kExclusiveLock},  {kStmtDelete, false, 0, 3, kExclusiveLock},
        {kStmtDelete, false, 1, 0, kSharedLock},     {kStmtUpdate, false, 1, 6, 6},
        {kStmtInsert, false, 0, 0, kSharedLock},     {kStmtUpdate, false, 0, 6, 6},
    };
    for (const Case& c : cases) {
        // Statement code and update flag reach needed_set_lock through the prepared statement, so
        // it is replaced before each call.
        set_prepared_statement(PreparedStatement{process_.get(), c.code, c.for_update, false});
        EXPECT_EQ(needed_set_lock(c.index, c.given), c.expected)
            << int(c.code) << " update " << c.for_update << " object " << c.index << " given " << int(c.given);
    }
}

// What a read by record id asks of its table's two lock modes under the process's flags.
TEST_F(PrepareShapes, record_access_raises_locks_by_the_process) {
    struct Case {
        uint8_t process_flags;
        uint8_t code;
        // One mode sits in each half of the byte. 0x33 is mode 3 twice; with kProcOwnTransaction
        // the upper half stays 0 and 0x03 remains; with kProcRowLocking the SELECT asks for
        // neither.
        uint8_t expected;  // the lock byte
    };
    const Case cases[] = {
        {0, kStmtSelect, 0x33},
        {kProcRowLocking, kStmtSelect, 0x00},
        {kProcOwnTransaction, kStmtSelect, 0x03},
        {0, kStmtDelete, 0x55},
        {kProcOwnTransaction, kStmtDelete, 0x05},
    };
    for (const Case& c : cases) {
        TestTable& t = table({kInt4Type});
        described = {&t};
        process_->flags = c.process_flags;
        // The statement code is stored in the process's statement header as well as in the
        // prepared statement below, and the two are kept equal.
        process_->arena.area[statement_header::kStatementCode] = c.code;
        QueryHeader* q = query(&new_base_rel(0, 0, 1)->header, 1, kSelectAllRows);
        set_prepared_statement(PreparedStatement{process_.get(), c.code, false, false});
        EXPECT_EQ(prepare(q), 0);
        EXPECT_EQ(q->table_set->entries[0].lock_modes, c.expected) << int(c.process_flags) << " " << int(c.code);
    }
}

// The derived order is the longest run of the child's order items that the filter can still
// express in its own columns. A child item whose column the filter lacks is skipped when constant,
// and otherwise ends the run.
TEST_F(PrepareShapes, a_filter_derives_its_order_from_its_child) {
    TestTable& t = table({kInt4Type, kInt4Type, kInt4Type});
    ResultDescription* below = describe({{0, 1, kInt4Type}, {0, 2, kInt4Type}, {0, 3, kInt4Type}});
    // Its address alone matters, as a mark that shows whether the pointer was carried over.
    static const int sequence = 0;
    // Gives the child the order column 1 descending with a sequence, column 2 constant, column 3
    // plain.
    auto child_items = [&](Selection* child) {
        child->order_count = 3;
        child->order_items = arena<CompareItem>(3);
        for (uint32_t i = 0; i < 3; ++i) {
            const ResultColumn& c = below->columns[i];
            child->order_items[i] = CompareItem{nullptr, c.type, c.indicator_offset, c.value_offset,
                                                i == 0 ? &sequence : nullptr, item_flags_with_column(0, i)};
        }
        child->order_items[0].flags |= kItemDescending;
        child->order_items[1].flags |= kItemConstant;  // column 2 is constant
    };
    struct Case {
        std::vector<int16_t> own;       // columns of the filter, in its order
        std::vector<int16_t> expected;  // columns of the derived items
    };
    // For a filter with columns 3 and 1, item 1 is kept, item 2 is missing but constant and so
    // skipped, and item 3 is kept. For columns 2 and 3, item 1 is missing and not constant, so no
    // item remains even though both others exist.
    const Case cases[] = {
        {{3, 2, 1}, {1, 2, 3}},
        {{3, 1}, {1, 3}},      // the constant column skipped
        {{2, 1}, {1, 2}},      // cut at column 3
        {{2, 3}, {}},          // cut at once
    };
    for (const Case& c : cases) {
        Selection* child = leaf(t, below);
        child_items(child);
        std::vector<Described> own;
        for (int16_t column : c.own) own.push_back({0, column, kInt4Type});
        Selection* filter = root(above(kSelRestriction, child, describe(own)));
        ASSERT_EQ(unary_derived_order(filter), 0);
        ASSERT_EQ(filter->order_count, c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const CompareItem& item = filter->order_items[i];
            // The index refers to the filter's own columns, not the child's. With the filter's
            // columns 3, 2, 1, the item for column 1 carries index 2.
            const uint32_t at = item_column_index(item.flags);
            ASSERT_LT(at, filter->description->column_count);
            const ResultColumn& column = filter->description->columns[at];
            EXPECT_EQ(column.column, c.expected[i]);
            // Offsets must be those of the filter's row, since its columns are laid out in another
            // order than the child's.
            EXPECT_EQ(item.value_offset, column.value_offset);
            EXPECT_EQ(item.indicator_offset, column.indicator_offset);
            EXPECT_EQ(item.type, column.type);
            // Direction and sequence belong to the item for column 1 and must follow it to its new
            // position.
            EXPECT_EQ(item.flags & kItemDescending, c.expected[i] == 1 ? kItemDescending : 0u);
            EXPECT_EQ(item.sequence, c.expected[i] == 1 ? &sequence : nullptr);
        }
    }
}

TEST_F(PrepareShapes, answer_rows_travel_flat_or_compressed_by_size) {
    TestTable& t = table({kInt4Type});
    struct Case {
        uint32_t row_length;
        uint16_t columns;
        int32_t root_kind;
        ResultCode code;
        int32_t top_kind;  // 0: unchanged, rows flat
    };
    // Up to 100 bytes and 20 columns a row stays flat; one more of either compresses it. 61400
    // bytes is the longest row accepted and 61401 is refused. The scans and the record access
    // compress their own output, whereas other roots get a compression Selection on top.
    const Case cases[] = {
        {100, 20, kSelProjection, 0, 0},
        {101, 20, kSelProjection, 0, kSelCompression},
        {100, 21, kSelRestriction, 0, kSelCompression},
        {61400, 1, kSelProjection, 0, kSelCompression},
        {61401, 1, kSelProjection, kRequestedRowTooLarge, 0},
        {101, 1, kSelVirtualScan, 0, kSelVirtualScan},
        {101, 1, kSelSequentialScan, 0, kSelSequentialScan},
        {101, 1, kSelRestrictSeqScan, 0, kSelRestrictSeqScan},
        {101, 1, kSelRecordAccess, 0, kSelRecordAccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row_length) + " bytes, " + std::to_string(c.columns) + " columns, kind " +
                     std::to_string(c.root_kind));
        ResultDescription* d = describe({{0, 1, kInt4Type}});
        // The sizes are written over a one-column description, so a 61400-byte row needs no real
        // layout.
        d->row_length = c.row_length;
        d->column_count = c.columns;
        Selection* r = leaf(t, describe({{0, 1, kInt4Type}}));
        r->kind = c.root_kind;
        r->description = d;
        r->output_row_length = c.row_length;
        QueryHeader header{};
        QueryTableSet set{};
        set.selection = r;
        header.table_set = &set;
        EXPECT_EQ(prep_compression(&header), c.code);
        Selection* top = set.selection;
        // A refused row leaves the tree as untouched as a row that stays flat.
        if (c.top_kind == 0 || c.code != 0) {
            EXPECT_EQ(top, r);
            EXPECT_EQ(r->flags & kSelCompressOut, 0);
            EXPECT_EQ(r->compressed, 0);
            // The other kind was put on a plain leaf just for the check, so it is taken off again
            // before the leaf goes to `roots_`.
            r->kind = kSelVirtualScan;
        } else if (c.top_kind == kSelCompression) {
            ASSERT_EQ(top->kind, kSelCompression);
            EXPECT_EQ(top->first, r);
            EXPECT_EQ(top->description, d);
            EXPECT_EQ(top->output_row_length, c.row_length);
            EXPECT_EQ(top->relation_id, r->relation_id);
            EXPECT_NE(top->flags & kSelCompressOut, 0);
            EXPECT_EQ(top->compressed, 1);
            EXPECT_EQ(r->compressed, 0);
            r->kind = kSelVirtualScan;
            top->first = nullptr;  // the leaf is closed on its own
            EXPECT_EQ(close_selection(top), 0);
        } else {
            EXPECT_EQ(top, r);
            EXPECT_NE(r->flags & kSelCompressOut, 0);
            EXPECT_EQ(r->compressed, 1);
            EXPECT_NE(r->compression_buffer, nullptr);
            r->kind = kSelVirtualScan;
        }
        roots_.push_back(r);
    }
    // Without a root or its description nothing happens.
    QueryHeader header{};
    // Here the header has no table set; the call below has a table set without a Selection.
    EXPECT_EQ(prep_compression(&header), 0);
    QueryTableSet set{};
    header.table_set = &set;
    EXPECT_EQ(prep_compression(&header), 0);
}

}  // namespace
}  // namespace qx::test
