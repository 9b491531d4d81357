// Running Selections by the kind table: rows, closing and rewinding.
#include "tests/query/select_fixture.h"

namespace qx::test {
namespace {

class SelectRun : public SelectTest {};

TEST_F(SelectRun, closing_a_null_selection_succeeds_and_unknown_kinds_are_refused) {
    EXPECT_EQ(close_selection(nullptr), 0);
    for (int32_t kind : {0, 21, -1}) {
        Selection s{};
        s.kind = kind;
        EXPECT_EQ(close_selection(&s), kServerNotImplemented) << "kind " << kind;
        EXPECT_EQ(fetch_selection(&s, nullptr), kServerNotImplemented) << "kind " << kind;
        EXPECT_EQ(rewind_selection(&s), kServerNotImplemented) << "kind " << kind;
    }
}

TEST_F(SelectRun, kinds_without_an_operator_here_answer_not_implemented) {
    // Rows of the kinds no operator of this library runs (and of index and record
    // access Selections without their state); rewinding of the kinds that rewind
    // through an absent operator or not at all.
    for (int32_t kind : {1, 2, 3, 4, 7, 16}) {
        Selection s{};
        s.kind = kind;
        uint8_t row[8];
        EXPECT_EQ(fetch_selection(&s, row), kServerNotImplemented) << "kind " << kind;
    }
    Selection virtual_count{};
    virtual_count.kind = kSelBaseCount;
    uint8_t count_row[8];
    EXPECT_EQ(fetch_selection(&virtual_count, count_row), kVirtualTableOperation) << "no stored table to count";
    for (int32_t kind : {1, 2, 3, 7, 10, 14, 16, 18, 19, 20}) {
        Selection s{};
        s.kind = kind;
        EXPECT_EQ(rewind_selection(&s), kServerNotImplemented) << "kind " << kind;
    }
    Selection count{};
    count.kind = kSelBaseCount;
    count.rows = 5;
    EXPECT_EQ(rewind_selection(&count), 0);
    EXPECT_EQ(count.rows, 0) << "a count lookup rewinds by forgetting its rows";
}

// A virtual scan whose own closing (its terminate callback) answers the code its state
// holds.
ResultCode terminate_code(VirtualTableScan* scan) {
    return *static_cast<const ResultCode*>(scan->state);
}

TEST_F(SelectRun, two_children_close_with_the_second_status_or_else_the_first) {
    struct Case {
        ResultCode first, second;
        ResultCode expected;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{0, 5, 5}, Case{4, 0, 4}, Case{4, 5, 5}}) {
        ResultCode codes[2] = {c.first, c.second};
        VirtualTableScan scans[2]{};
        Selection leaves[2]{};
        for (int i = 0; i < 2; ++i) {
            scans[i].state = &codes[i];
            scans[i].terminate = terminate_code;
            leaves[i].kind = kSelVirtualScan;
            leaves[i].virtual_scan = &scans[i];
        }
        Selection merge{};
        merge.kind = kSelMergeUnion;  // two children and no closing of its own
        merge.first = &leaves[0];
        merge.second = &leaves[1];
        EXPECT_EQ(close_selection(&merge), c.expected) << c.first << "," << c.second;
    }
}

TEST_F(SelectRun, a_compression_buffer_is_freed_whatever_the_kind) {
    // Leak checking of the sanitizer build finds a buffer left behind.
    for (int32_t kind : {1, 13, 16, 21}) {
        Selection s{};
        s.kind = kind;
        s.row_length = 100;
        ASSERT_EQ(cbuf_malloc(&s), 0);
        close_selection(&s);
        EXPECT_EQ(s.compression_buffer, nullptr) << "kind " << kind;
    }
}

TEST_F(SelectRun, virtual_scan_closes_through_its_terminate_callback_and_rewinds_through_its_own) {
    TestTable table({kInt4Type});
    table.rows = {{num(1)}, {num(2)}};
    Selection* scan = leaf(table, describe(all_columns(table)));
    ASSERT_EQ(choose_project_func(scan, false, true, false, false), 0);
    EXPECT_EQ(pull(scan).size(), 2u);
    EXPECT_EQ(rewind_selection(scan), 0);
    EXPECT_EQ(pull(scan).size(), 2u) << "rewound to the first row";
    EXPECT_EQ(close_selection(scan), 0);
    EXPECT_EQ(close_selection(scan), 0) << "a closed scan closes again without its callback";
    EXPECT_EQ(table.terminated, 1);

    TestTable fixed({kInt4Type});
    fixed.rewindable = false;
    Selection* projecting = above(kSelProjection, leaf(fixed, describe(all_columns(fixed))),
                                  describe(all_columns(fixed)));
    EXPECT_EQ(rewind_selection(projecting->first), kServerNotImplemented);
    EXPECT_EQ(rewind_selection(projecting), kServerNotImplemented) << "rewinds its child";
    EXPECT_EQ(close_selection(projecting), 0);
    EXPECT_EQ(fixed.terminated, 1) << "closing a projection closes its child";
}

// A count over a table without stored rows: one row holding the number of rows its
// scan produces, counted again from the start after a rewind; closing ends the scan.
TEST_F(SelectRun, a_count_of_a_virtual_table_counts_the_rows_of_its_scan) {
    TestTable table({kInt4Type});
    table.rows = {{num(1)}, {num(2)}, {num(3)}};
    Selection* count = leaf(table, describe(all_columns(table)));
    count->kind = kSelBaseCount;
    count->description = nullptr;  // the count's own 8-byte row
    for (int round = 0; round < 2; ++round) {
        uint8_t row[8] = {};
        ASSERT_EQ(fetch_selection(count, row), 0) << "round " << round;
        EXPECT_EQ(load_value<int32_t>(row), 3);
        EXPECT_EQ(row[4], 0) << "not NULL";
        EXPECT_EQ(fetch_selection(count, row), kEndOfData);
        ASSERT_EQ(rewind_selection(count), 0);
    }
    EXPECT_EQ(close_selection(count), 0);
    EXPECT_EQ(table.terminated, 1);
}

TEST_F(SelectRun, without_registered_services_a_virtual_scan_cannot_start) {
    unregister_query_server_services();
    VirtualTableScan scan{};
    EXPECT_EQ(init_virtual_scan(&scan, nullptr), kServerNotImplemented);
    Selection s{};
    s.kind = kSelVirtualScan;
    uint8_t row[4];
    EXPECT_EQ(fetch_selection(&s, row), kServerNotImplemented);
}

}  // namespace
}  // namespace qx::test
