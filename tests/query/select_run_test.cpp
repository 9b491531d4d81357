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

TEST_F(SelectRun, kinds_whose_operators_are_not_installed_answer_not_implemented) {
    // Rows of every kind without an operator here; rewinding of kinds that rewind
    // through their operator or not at all.
    for (int32_t kind : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 15, 16, 18, 19, 20}) {
        Selection s{};
        s.kind = kind;
        uint8_t row[8];
        EXPECT_EQ(fetch_selection(&s, row), kServerNotImplemented) << "kind " << kind;
    }
    for (int32_t kind : {1, 2, 3, 5, 6, 7, 8, 9, 10, 14, 16, 18, 19, 20}) {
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

TEST_F(SelectRun, installed_operators_are_used_and_reset_puts_the_rules_back) {
    SelectionOperators ops;
    ops.fetch = [](Selection* s, uint8_t* row) -> ResultCode {
        row[0] = static_cast<uint8_t>(s->kind);
        return 0;
    };
    ops.rewind = [](Selection*) -> ResultCode { return 7; };
    set_selection_operators(kSelSort, ops);
    Selection s{};
    s.kind = kSelSort;
    uint8_t row[1] = {0};
    EXPECT_EQ(fetch_selection(&s, row), 0);
    EXPECT_EQ(row[0], kSelSort);
    EXPECT_EQ(rewind_selection(&s), 7);
    reset_selection_operators();
    EXPECT_EQ(fetch_selection(&s, row), kServerNotImplemented);
}

// A leaf whose own closing answers a chosen code.
ResultCode close_code(Selection* s) {
    return static_cast<ResultCode>(s->relation_id);
}

TEST_F(SelectRun, two_children_close_with_the_second_status_or_else_the_first) {
    SelectionOperators ops;
    ops.close = close_code;
    set_selection_operators(kSelBaseCount, ops);  // stands for any leaf
    struct Case {
        uint16_t first, second;
        ResultCode expected;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{0, 5, 5}, Case{4, 0, 4}, Case{4, 5, 5}}) {
        Selection a{}, b{}, join{};
        a.kind = b.kind = kSelBaseCount;
        a.relation_id = c.first;
        b.relation_id = c.second;
        join.kind = kSelJoin;
        join.first = &a;
        join.second = &b;
        EXPECT_EQ(close_selection(&join), c.expected) << c.first << "," << c.second;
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
