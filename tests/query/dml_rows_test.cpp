// INSERT, UPDATE and DELETE at table level on the anchor table: the rows each statement
// leaves, its count, its refusals, and the indexes agreeing with the rows afterwards.
#include "common/base/crash_point.h"
#include "common/log/error_registry.h"
#include "tests/datadic/allocation_switch.h"
#include "tests/query/dml_fixture.h"

namespace qx::test {
namespace {

// Row i gets id i, k = i mod 4, pad "p" and the text "c" followed by i, or NULL when i is a
// multiple of 3. So sample(3) is {1, 1, "c1"}, {2, 2, "c2"}, {3, 3, NULL}. The ids rise from 1
// without gaps, which the other tests rely on when they work out counts from a condition on id.
std::vector<Anchor> sample(int n) {
    std::vector<Anchor> rows;
    for (int i = 1; i <= n; ++i) rows.push_back({i, i % 4, i % 3 == 0 ? std::nullopt : std::optional<std::string>("c" + std::to_string(i)), "p"});
    return rows;
}

TEST_F(DmlTest, insert_of_values_stores_the_row_by_its_indicators) {
    // A case edits the bytes of a valid row image before it is inserted. An empty `stored` means
    // that the insert must be refused and the table must stay empty.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
        ResultCode expected;
        std::optional<Anchor> stored;
    };
    const Anchor base{7, 3, std::string("seven"), "x"};
    const std::vector<Case> cases = {
        {"plain row", [](Bytes&) {}, 0, base},
        {"c NULL with indicator 2 is stored as 1 with bytes 1", [this](Bytes& r) { r[layout_[2].indicator_offset] = 2; },
         0, Anchor{7, 3, std::nullopt, "x"}},
        {"c not given (3) becomes NULL", [this](Bytes& r) { r[layout_[2].indicator_offset] = 3; }, 0,
         Anchor{7, 3, std::nullopt, "x"}},
        {"an indicator above 3", [this](Bytes& r) { r[layout_[2].indicator_offset] = 4; }, kNullInNotNullColumn,
         std::nullopt},
        {"NULL in the NOT NULL id", [this](Bytes& r) { r[layout_[0].indicator_offset] = 1; }, kNullInNotNullColumn,
         std::nullopt},
    };
    // The five cases share id 7 and differ in a single indicator byte, so a differing result can
    // come from that byte alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes row = stored(base);
        c.edit(row);
        const Outcome out = run(insert_values(row));
        ASSERT_EQ(out.prepared, 0);
        EXPECT_EQ(out.result, c.expected);
        if (c.stored) {
            EXPECT_EQ(out.count, 1u);
            EXPECT_EQ(rows(), std::vector<Anchor>{*c.stored});
            // The stored NULL reads as indicator 1 and value bytes 1.
            Bytes r(length_);
            // The row is read again as raw bytes, because rows() gives a NULL as an empty optional
            // and would hide which indicator and fill bytes were stored.
            ASSERT_EQ(IsFirst(table_, 0, r.data()), 1);
            if (!c.stored->c) {
                EXPECT_EQ(r[layout_[2].indicator_offset], 1);
                // This offset lies inside the value of c, where the base row held part of "seven"
                // or its padding. A NULL that changed only the indicator would leave that old byte
                // here instead of 1.
                EXPECT_EQ(r[layout_[2].value_offset + 5], 1);
            }
        } else {
            EXPECT_EQ(rows(), std::vector<Anchor>{});
        }
        expect_indexes_agree();
        // The insert is undone so that the next case starts from an empty table. Otherwise id 7
        // would still be there and the next case would end in a duplicate key instead of its own
        // result.
        rollback();
        begin();
    }
}

TEST_F(DmlTest, insert_refuses_a_row_of_another_length_and_a_duplicate_key) {
    load(sample(3));
    Bytes shorter = stored({9, 1, std::nullopt, ""});
    // One byte short is enough. The length is compared during preparation, so the refusal shows in
    // `prepared`, while the duplicate key below shows in `result`, once the row meets the unique
    // index.
    shorter.pop_back();
    EXPECT_EQ(run(insert_values(shorter)).prepared, kInsertDataError);
    // Id 2 is already in sample(3) and k 9 is not, so the refusal can come only from the unique
    // key.
    const Outcome duplicate = run(insert_values(stored({2, 9, std::nullopt, "dup"})));
    EXPECT_EQ(duplicate.result, kDuplicateKey);
    EXPECT_EQ(rows(), sample(3));
    expect_indexes_agree();
}

TEST_F(DmlTest, insert_answers_the_returned_columns_in_a_page_row) {
    // The returned columns are asked for in the order 2, 1, the reverse of the table's. An answer
    // that kept table order would put 5 where 2 is expected below.
    const Outcome out = run(insert_values(stored({5, 2, std::string("five"), "p"}), {2, 1}));
    ASSERT_EQ(out.prepared, 0);
    ASSERT_EQ(out.result, 0);
    const uint8_t* a = process_->answer;
    EXPECT_EQ(a[server_answer::kType], server_answer::kResPage);
    EXPECT_EQ(load_le16(a + server_answer::kPageRowCount), 1);
    // k then id, each an INTEGER with its indicator, by the row-layout rule.
    const ResultDescription* d = process_->table_list->selection->description;
    ASSERT_EQ(d->column_count, 2);
    EXPECT_EQ(load_le32(a + server_answer::kPageRowLength), d->row_length);
    EXPECT_EQ(load_value<int32_t>(a + server_answer::kPageRows + d->columns[0].value_offset), 2);
    EXPECT_EQ(load_value<int32_t>(a + server_answer::kPageRows + d->columns[1].value_offset), 5);
    // The anchor table has four columns, so returned column 5 cannot be linked and the statement
    // fails in preparation.
    EXPECT_EQ(run(insert_values(stored({6, 2, std::nullopt, ""}), {5})).prepared, kColumnLinkError);
}

TEST_F(DmlTest, preparation_refuses_unknown_modes_missing_sets_and_a_failing_session) {
    Bytes image = insert_values(stored({1, 1, std::nullopt, ""}));
    // The mode is overwritten in a finished image, leaving the rest of the statement valid, so the
    // refusal rests on the mode alone.
    store_le16(&image[df::kInsertMode], 7);
    EXPECT_EQ(run(image).prepared, kServerNotImplemented);
    Bytes deletion = remove(nullptr);
    store_le16(&deletion[df::kDeleteMode], 2);
    EXPECT_EQ(run(deletion).prepared, kServerNotImplemented);
    // Preparation must hand back the session's failure code unchanged. The code is set to 0 again
    // before the last check, which needs a session that works.
    session_failure_ = kConnectionTerminated;
    EXPECT_EQ(run(remove(nullptr)).prepared, kConnectionTerminated);
    session_failure_ = 0;
    take(remove(nullptr));
    // The table set is taken away between take() and preparation, so prep_process is called
    // directly here instead of through run().
    process_->table_list = nullptr;
    EXPECT_EQ(prep_process(process_), kServerNoMemory);
}

// The query of an UPDATE or DELETE must deliver the target's record ids in root rows of
// at most 12 bytes: a query of whole rows is refused before any row changes.
TEST_F(DmlTest, update_and_delete_refuse_a_query_of_whole_rows) {
    load(sample(5));
    EXPECT_EQ(run(update(client_tree([] { return copy_query(0); }), {{2, client_tree([] { return literal(0); })}}))
                  .prepared,
              kColumnLinkError);
    close_statement();
    EXPECT_EQ(run(remove(client_tree([] { return copy_query(0); }))).prepared, kColumnLinkError);
    close_statement();
    EXPECT_EQ(rows(), sample(5));
}

TEST_F(DmlTest, update_of_every_row_changes_each_row_once) {
    load(sample(40));
    // `value` builds the assigned expression and `expect` applies the same change to a row in
    // memory. `index_assigned` tells whether the statement must be marked as touching a column
    // that an index reads.
    struct Case {
        const char* name;
        int16_t column;
        std::function<ExpressionNode*()> value;
        std::function<void(Anchor&)> expect;
        bool index_assigned;
    };
    // The third text has 13 characters and the pad column keeps 12 of them, so "a new padding" is
    // expected back as "a new paddin".
    const std::vector<Case> cases = {
        {"an indexed key moved: delete and insert", 2, [] { return plus(column(2), literal(1)); },
         [](Anchor& a) { a.k += 1; }, true},
        {"the unique key moved", 1, [] { return plus(column(1), literal(1000)); }, [](Anchor& a) { a.id += 1000; },
         true},
        {"a column no index reads: in place", 4, [] { return &new_char_literal_expr(kDmlPad, "a new padding")->header; },
         [](Anchor& a) { a.pad = "a new paddin"; }, false},
    };
    // There is no rollback between the cases, so each works on the rows the one before left. For
    // this reason the expected rows start from rows() and not from sample(40): id 1 has k 2, not
    // 1, when its id becomes 1001.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Anchor> expected = rows();
        for (Anchor& a : expected) c.expect(a);
        std::sort(expected.begin(), expected.end());
        // With no query the statement runs over the whole table. A run that reaches the end of its
        // rows answers kEndOfData, which is the successful result here, and the count of 40 shows
        // that no row was taken twice.
        const Outcome out = run(update(nullptr, {{c.column, client_tree(c.value)}}));
        ASSERT_EQ(out.prepared, 0);
        EXPECT_EQ(out.result, kEndOfData);
        EXPECT_EQ(out.count, 40u);
        EXPECT_EQ((process_->table_list->flags & kSetIndexAssigned) != 0, c.index_assigned);
        EXPECT_EQ(rows(), expected);
        expect_indexes_agree();
    }
}

TEST_F(DmlTest, update_through_a_query_changes_the_rows_it_delivers) {
    load(sample(20));
    // Ids 1 to 5 of the 20 satisfy id < 6, hence the count of 5. Row 1 goes from k 1 to k 11, and
    // row 6 keeps k 2.
    QueryHeader* q = client_tree([] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(6))->header); });
    ExpressionNode* v = client_tree([] { return plus(column(2), literal(10)); });
    const Outcome out = run(update(q, {{2, v}}));
    ASSERT_EQ(out.prepared, 0);
    EXPECT_EQ(out.result, kEndOfData);
    EXPECT_EQ(out.count, 5u);
    std::vector<Anchor> expected = sample(20);
    for (Anchor& a : expected)
        if (a.id < 6) a.k += 10;
    EXPECT_EQ(rows(), expected);
    expect_indexes_agree();
}

TEST_F(DmlTest, update_assigning_a_duplicate_unique_key_is_refused) {
    load(sample(5));
    // The query delivers the single row with id 2, and the assignment gives it id 3, which another
    // row holds.
    QueryHeader* q = client_tree([] { return anchor_query(&new_binary_bool_expr(kDmlEqual, column(1), literal(2))->header); });
    const Outcome out = run(update(q, {{1, client_tree([] { return literal(3); })}}));
    ASSERT_EQ(out.prepared, 0);
    EXPECT_EQ(out.result, kDuplicateKey);
    // The rows are compared after the rollback, so this test fixes what the transaction as a whole
    // leaves, not what the table holds between the refusal and the rollback.
    rollback();
    begin();
    EXPECT_EQ(rows(), sample(5));
    expect_indexes_agree();
}

TEST_F(DmlTest, update_of_null_into_an_int_column_fills_its_bytes_with_the_indicator) {
    load(sample(2));
    // update_set_row is called on its own, with a state filled in by hand: the layout of four
    // columns and one assignment to column 2. A whole UPDATE would go on to the NOT NULL test and
    // the filled bytes could not be looked at.
    DmlState state{};
    state.layout = layout_.data();
    state.columns = 4;
    state.assignment_count = 1;
    // The NULL literal's indicator v fills the value bytes (the NOT NULL test comes after).
    LiteralNode* null_literal = client_tree([] { return new_literal_expr(kDmlInt, 0); });
    // The literal is built as the integer 0 and then turned into a NULL by hand, with its flag and
    // its four value bytes set to 1.
    null_literal->null_flag = 1;
    std::memset(null_literal->value, 1, 4);
    DmlAssignment a{2, &null_literal->header};
    state.assignments = &a;
    // The DELETE is taken but not run. It serves to give the process a table list on which the
    // state can be hung.
    take(remove(nullptr));
    process_->table_list->state = &state;
    // The buffer has room for three rows and 16 bytes more, and the old row is copied to its
    // start. The new values are expected in that same first row.
    Bytes row(3 * length_ + 16, 0);
    Bytes one = stored({1, 5, std::nullopt, ""});
    std::memcpy(row.data(), one.data(), length_);
    EXPECT_EQ(update_set_row(process_, layout_.data(), kAnchorDatabase, row.data(), length_), 0);
    EXPECT_EQ(row[layout_[1].indicator_offset], 1);
    // Four bytes of 1 read as 0x01010101, in place of the 5 that k held before.
    EXPECT_EQ(load_value<uint32_t>(&row[layout_[1].value_offset]), 0x01010101u);
    // The state lives on this function's stack, so the process must let go of it before the
    // function returns.
    process_->table_list->state = nullptr;
    set_new_node_func(nullptr, nullptr);
    release_expression_tree(&null_literal->header);
}

TEST_F(DmlTest, delete_through_a_query_removes_its_rows_and_their_index_entries) {
    load(sample(30));
    // Ids 1 to 10 of the 30 satisfy id < 11, so 10 rows go and the rows from id 11 on stay.
    QueryHeader* q = client_tree([] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(11))->header); });
    const Outcome out = run(remove(q));
    ASSERT_EQ(out.prepared, 0);
    EXPECT_EQ(out.result, kEndOfData);
    EXPECT_EQ(out.count, 10u);
    std::vector<Anchor> expected;
    for (const Anchor& a : sample(30))
        if (a.id >= 11) expected.push_back(a);
    EXPECT_EQ(rows(), expected);
    expect_indexes_agree();
}

TEST_F(DmlTest, delete_of_every_row_clears_the_table_and_keeps_its_indexes) {
    load(sample(25));
    const Outcome out = run(remove(nullptr));
    ASSERT_EQ(out.prepared, 0);
    EXPECT_EQ(out.result, kEndOfData);
    EXPECT_EQ(out.count, 25u);
    // Clearing the table closes its handle, so table_ must be opened again before rows() or any
    // other call can use it.
    ASSERT_EQ(table_, nullptr);
    table_ = open_table("anchor");
    ASSERT_NE(table_, nullptr);
    EXPECT_EQ(rows(), std::vector<Anchor>{});
    EXPECT_EQ(table_->index_count, 2);
    // The unique index is still there: a second equal id is refused.
    ASSERT_EQ(IsNew(table_, stored({1, 1, std::nullopt, ""}).data()), 1);
    EXPECT_EQ(IsNew(table_, stored({1, 2, std::nullopt, ""}).data()), 0);
    EXPECT_EQ(isam_error_state.iserr, kDuplicateKey);
}

TEST_F(DmlTest, delete_of_every_row_rolled_back_brings_the_old_files_back) {
    load(sample(12));
    ASSERT_EQ(run(remove(nullptr)).result, kEndOfData);
    rollback();
    begin();
    // The clearing statement closed the handle, and the rollback does not bring it back, so the
    // table is opened again to read the restored rows.
    table_ = open_table("anchor");
    ASSERT_NE(table_, nullptr);
    EXPECT_EQ(rows(), sample(12));
    expect_indexes_agree();
}

TEST_F(DmlTest, delete_of_every_row_of_a_table_in_use_is_refused) {
    load(sample(3));
    // The refusal comes while the statement runs, before the table is closed: the next line reads
    // the rows through the same handle without opening it again.
    table_in_use_ = true;
    EXPECT_EQ(run(remove(nullptr)).result, kObjectInUse);
    EXPECT_EQ(rows(), sample(3));
}

// The copies of the table's descriptions refused (the first request of the clearing
// step): -12596, and the table keeps its files and rows.
TEST_F(DmlTest, delete_of_every_row_without_memory_for_its_copies_answers_12596_and_loses_nothing) {
    load(sample(9));
    const Bytes image = remove(nullptr);
    // The statement is taken before the switch is set, so that the requests made by take() are not
    // counted and the refused one falls inside run_taken().
    take(image);
    Outcome out;
    {
        AllocationSwitch heap;
        heap.fail_at(1);
        out = run_taken(image);
        // This proves that the refusal took place. With `prepared` at 0 below, it also shows that
        // preparation got through and that the failure came in the run itself.
        ASSERT_EQ(heap.refused(), 1);
    }
    EXPECT_EQ(out.prepared, 0);
    EXPECT_EQ(out.result, kServerNoMemory);
    // The switch has left its scope, so closing, rolling back and reading the rows have memory
    // again.
    close_statement();
    rollback();
    begin();
    ASSERT_NE(table_, nullptr) << "the table was not closed";
    EXPECT_EQ(rows(), sample(9));
    expect_indexes_agree();
    // And it clears once memory is there.
    EXPECT_EQ(run(remove(nullptr)).result, kEndOfData);
}

TEST_F(DmlTest, insert_from_the_target_itself_doubles_the_rows) {
    load(sample(15));
    // The query copies each row with 100 added to its id, so ids 1 to 15 give 101 to 115 and
    // cannot collide with their sources. A count of 15 shows that the new rows were not read as
    // sources in turn.
    QueryHeader* q = client_tree([] { return copy_query(100); });
    const Outcome out = run(insert_query(q, {1, 2, 3, 4}));
    ASSERT_EQ(out.prepared, 0);
    EXPECT_EQ(out.result, kEndOfData);
    EXPECT_EQ(out.count, 15u);
    std::vector<Anchor> expected = sample(15);
    for (Anchor a : sample(15)) {
        a.id += 100;
        expected.push_back(a);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows(), expected);
    expect_indexes_agree();
}

// Rows a statement made lie ahead of the index read that drives it: each row is changed
// once, and INSERT ... SELECT from the target ends; again in slices of one tick.
TEST_F(DmlTest, rows_read_through_an_index_are_changed_once) {
    // Slice 0 runs without a pause and slice 1 pauses at least once, which expect_run checks
    // through `pauses`. The DELETE that ends each round leaves the table empty for the next
    // load().
    for (const uint32_t slice : {0u, 1u}) {
        SCOPED_TRACE(slice);
        slice_ = slice;
        // The statement ran to its end over `count` rows, paused when slices are short.
        auto expect_run = [&](const char* name, const Bytes& image, uint32_t count) {
            SCOPED_TRACE(name);
            const Outcome out = run(image);
            ASSERT_EQ(out.prepared, 0);
            EXPECT_EQ(out.result, kEndOfData);
            EXPECT_EQ(out.pauses > 0, slice != 0);
            EXPECT_EQ(out.count, count);
        };
        load(sample(20));
        // The keys 0 to 3 become 10 to 13, ahead of the read that goes through the same index. A
        // row met a second time would end at k + 20 and push the count past 20.
        expect_run("UPDATE of k through the index on k",
                   update(client_tree([] { return index_query(2); }),
                          {{2, client_tree([] { return plus(column(2), literal(10)); })}}),
                   20);
        expect_run("UPDATE of the unique key through its index",
                   update(client_tree([] { return index_query(1); }),
                          {{1, client_tree([] { return plus(column(1), literal(100)); })}}),
                   20);
        std::vector<Anchor> expected = sample(20);
        for (Anchor& a : expected) {
            a.k += 10;
            a.id += 100;
        }
        EXPECT_EQ(rows(), expected);
        expect_indexes_agree();
        expect_run("INSERT ... SELECT from the target through the index on id",
                   insert_query(client_tree([] { return copy_through_index(1000); }), {1, 2, 3, 4}), 20);
        // The loop runs over a copy, because push_back on `expected` could move its elements and
        // invalidate the iterators.
        for (Anchor a : std::vector<Anchor>(expected)) {
            a.id += 1000;
            expected.push_back(a);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows(), expected);
        expect_indexes_agree();
        // The INSERT doubled the 20 rows, so 40 are there to delete.
        expect_run("DELETE through the index on k", remove(client_tree([] { return index_query(2); })), 40);
        EXPECT_EQ(rows(), std::vector<Anchor>{});
        expect_indexes_agree();
    }
}

// The same through a non-unique index of the older format, whose equal keys lie in
// duplicate lists that the statement's own changes reorder: few keys, long lists.
TEST_F(DmlTest, rows_read_through_duplicate_lists_are_changed_once) {
    use_duplicate_lists();
    for (const uint32_t slice : {0u, 1u}) {
        SCOPED_TRACE(slice);
        slice_ = slice;
        std::vector<Anchor> start = sample(30);
        // The keys 0 to 3 are folded to 0 to 2, so the 30 rows share three keys: 14 rows have k 0,
        // 8 have k 1 and 8 have k 2.
        for (Anchor& a : start) a.k %= 3;
        load(start);
        // Adding 1 moves a row from the list of its key to the next one, which the read has yet to
        // reach. A row changed twice would end at k + 2, and the comparison below would show it.
        const Outcome moved = run(update(client_tree([] { return index_query(2); }),
                                         {{2, client_tree([] { return plus(column(2), literal(1)); })}}));
        EXPECT_EQ(moved.result, kEndOfData);
        EXPECT_EQ(moved.count, 30u);
        std::vector<Anchor> expected = start;
        for (Anchor& a : expected) a.k += 1;
        EXPECT_EQ(rows(), expected);
        expect_indexes_agree();
        const Outcome removed = run(remove(client_tree([] { return index_query(2); })));
        EXPECT_EQ(removed.result, kEndOfData);
        EXPECT_EQ(removed.count, 30u);
        EXPECT_EQ(rows(), std::vector<Anchor>{});
        expect_indexes_agree();
    }
}

TEST_F(DmlTest, insert_from_a_query_refuses_repeated_and_unknown_target_columns) {
    // The three lists are a column named twice, a number above the table's four columns, and 0,
    // which lies below the first column number, 1. All three must fail in preparation, before a
    // row is read.
    for (const std::vector<uint16_t>& columns : {std::vector<uint16_t>{1, 1}, std::vector<uint16_t>{1, 9},
                                                  std::vector<uint16_t>{0}}) {
        QueryHeader* q = client_tree([] { return anchor_query(nullptr); });
        EXPECT_EQ(run(insert_query(q, columns)).prepared, kColumnLinkError);
    }
}

TEST_F(DmlTest, the_connections_table_drops_another_connection_for_an_administrator_only) {
    // del_virtual is called directly with a made-up target. Only the object word and the state
    // pointer are filled in, and no statement runs.
    DmlState state{};
    QueryObject connections{};
    connections.object = object_word(27, kObjectKindTable);
    state.target = &connections;
    take(remove(nullptr));
    process_->table_list->state = &state;
    process_->connection = 4;
    // Connection 4 is the caller's own, set on the line above, and is refused.
    EXPECT_EQ(del_virtual(process_, 4), kVirtualTableOperation);
    session_.privilege = 2;
    EXPECT_EQ(del_virtual(process_, 5), kCommandPrivilegeViolation);
    EXPECT_EQ(result_secondary(static_cast<Result32>(process_->error)), kSaRequired);
    // The refusal for privilege 2 must come before anything is dropped. With privilege 1 the same
    // call drops connection 5.
    EXPECT_TRUE(dropped_.empty());
    session_.privilege = 1;
    EXPECT_EQ(del_virtual(process_, 5), 0);
    EXPECT_EQ(dropped_, std::vector<int32_t>{5});
    // The state points at this object, so changing its word here changes the target of the next
    // call. With 28 in place of 27 it is refused, even for the administrator.
    connections.object = object_word(28, kObjectKindTable);
    EXPECT_EQ(del_virtual(process_, 5), kVirtualTableOperation);
    process_->table_list->state = nullptr;
}

TEST_F(DmlTest, record_checks_refuse_headers_that_are_not_live_rows) {
    load(sample(3));
    Bytes buffer(length_);
    // Neither 0 nor 1 names a row that can be updated, and both must be answered with
    // kNoRecordRead.
    EXPECT_EQ(IsPreUpd(table_, 0, buffer.data()), kNoRecordRead);
    EXPECT_EQ(IsPreUpd(table_, 1, buffer.data()), kNoRecordRead);
    // A deleted row's item (type 1) is no row to change or delete again.
    ASSERT_EQ(IsRead(table_, int4_key(2).data(), 0, buffer.data()), 1);
    // The number is kept before the delete so that both checks below can name the record after its
    // row is gone. The order matters: IsRead sets the current row, IsLkCurr locks it and IsDel
    // removes it.
    const int32_t record = table_->position.record;
    ASSERT_EQ(IsLkCurr(table_), 1);
    ASSERT_EQ(IsDel(table_), 1);
    // Registered against the file: the code names the registration of -11705.
    EXPECT_EQ(primary_error(IsPreUpd(table_, record, buffer.data())), kBadRecordHeader);
    EXPECT_EQ(primary_error(delete_data(table_->data_file, record)), kBadRecordHeader);
    ASSERT_EQ(IsRead(table_, int4_key(3).data(), 0, buffer.data()), 1);
    uint32_t length = 0, stored_length = 0;
    // A live row passes where the deleted one failed. read_row and primary_key_exists answer 0 for
    // success, while IsRead answers 1.
    EXPECT_EQ(read_row(table_, table_->position.record, buffer.data(), &length, &stored_length), 0);
    EXPECT_EQ(anchor(buffer.data()), sample(3)[2]);
    EXPECT_EQ(primary_key_exists(table_), 0);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The same statements cut into slices of 1, 2, 3 and 7 ticks leave the table and the
// count an uninterrupted run leaves.
TEST_F(DmlTest, every_statement_resumes_exactly_after_its_slice_ends) {
    // Each case pairs a function that builds its statement with the count a full run must give: id
    // < 9 matches 8 of the 30 rows, id < 17 matches 16, and the others take all 30.
    const std::vector<SliceCase> cases = {
        {"UPDATE of every row moving its key", [this] { return update(nullptr, {{2, client_tree([] { return plus(column(2), literal(5)); })}}); }, 30},
        {"UPDATE through a query", [this] {
             return update(client_tree([] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(9))->header); }),
                           {{4, client_tree([] { return &new_char_literal_expr(kDmlPad, "sliced......")->header; })}});
         }, 8},
        {"DELETE through a query", [this] {
             return remove(client_tree([] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(17))->header); }));
         }, 16},
        {"INSERT from the target", [this] {
             return insert_query(client_tree([] {
                                     // The projection gives two columns: id + 500, computed, and k
                                     // passed through unchanged. Rows 1 to 30 become 501 to 530,
                                     // so they do not collide with their sources, and c and pad
                                     // are not given.
                                     ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 2);
                                     append_project_spec(p, {{-1, 1}, plus(column(1), literal(500))});
                                     append_project_spec(p, {{0, 2}, nullptr});
                                     QueryHeader* h = new_query(&p->header, 1);
                                     h->tables[0] = {static_cast<uint32_t>(kAnchorDatabase), kAnchorWord};
                                     return h;
                                 }),
                                 {1, 2});
         }, 30},
        {"UPDATE of k through the index on k", [this] {
             return update(client_tree([] { return index_query(2); }), {{2, client_tree([] { return plus(column(2), literal(10)); })}});
         }, 30},
        {"INSERT ... SELECT from the target through the index on id", [this] {
             return insert_query(client_tree([] { return copy_through_index(1000); }), {1, 2, 3, 4});
         }, 30},
        {"DELETE through the index on id", [this] { return remove(client_tree([] { return index_query(1); })); }, 30},
    };
    // The rows are loaded once for all the cases, and each count is reckoned from these 30. The
    // INSERT after the DELETE of 16 rows still expects 30, so each case has to begin with the
    // loaded rows.
    load(sample(30));
    expect_slices_give_one_run(cases);
}

// Only the storage form differs from the base fixture. The statements, the loading and the checks
// are inherited.
class CompressedDmlTest : public DmlTest {
  protected:
    bool compressed() const override { return true; }
};

// In a table of compressed rows the stored length follows c: a text lengthened past
// the row's granules moves the row (delete and insert), a short one stays in place;
// each counts one row.
TEST_F(CompressedDmlTest, a_text_lengthened_past_its_granules_moves_the_row_and_counts_one) {
    load(sample(10));
    const std::vector<Anchor> before = rows();
    struct Case {
        const char* name;
        const char* text;
        bool moved;
    };
    // Row 4 holds "c4". The text "ab" is just as long, so the row fits where it is, while the
    // second text has 20 characters and outgrows its place.
    for (const Case& c : {Case{"short text: in place", "ab", false}, Case{"long text: moved", "twenty characters...", true}}) {
        SCOPED_TRACE(c.name);
        QueryHeader* q = client_tree([] { return anchor_query(&new_binary_bool_expr(kDmlEqual, column(1), literal(4))->header); });
        Bytes id4(length_);
        ASSERT_EQ(IsRead(table_, int4_key(4).data(), 0, id4.data()), 1);
        // The record number before the update is compared with the one found afterwards: equal
        // means the row was rewritten in place, different means it moved.
        const int32_t record = table_->position.record;
        // Counts the crash points passed (the hit is never reached): a row rewritten in
        // place passes only the in-place write's, a moved row its delete and insert halves'.
        arm_crash_point("dml.update.after_inplace_write", 1u << 30);
        const Outcome out = run(update(q, {{3, client_tree([&] { return &new_char_literal_expr(kDmlText, c.text)->header; })}}));
        ASSERT_EQ(out.prepared, 0);
        EXPECT_EQ(out.result, kEndOfData);
        EXPECT_EQ(crash_point_hits() == 1, !c.moved) << crash_point_hits() << " crash points passed";
        // The count is read before this call, and the reads and checks below then run with no
        // crash point armed.
        disarm_crash_points();
        EXPECT_EQ(out.count, 1u);
        std::vector<Anchor> expected = before;
        for (Anchor& a : expected)
            if (a.id == 4) a.c = c.text;
        EXPECT_EQ(rows(), expected);
        ASSERT_EQ(IsRead(table_, int4_key(4).data(), 0, id4.data()), 1);
        EXPECT_EQ(table_->position.record != record, c.moved);
        expect_indexes_agree();
        // The rollback gives row 4 its "c4" back, so the second case also starts from `before`.
        rollback();
        begin();
    }
}

// Rows lengthened past their granules move (delete and insert) while the scan that
// drives the statement goes on: in slices too, each row is changed once.
TEST_F(CompressedDmlTest, rows_moved_by_a_lengthening_update_resume_exactly_after_their_slices) {
    load(sample(20));
    // Each row grows from a NULL or at most three characters, as in "c20", to 20, so all of them
    // are lengthened. The first case takes all 20 rows and the second the 10 with id < 11.
    expect_slices_give_one_run({
        {"UPDATE of c on every row, moved", [this] {
             return update(nullptr, {{3, client_tree([] { return &new_char_literal_expr(kDmlText, "twenty characters...")->header; })}});
         }, 20},
        {"UPDATE of c through a query, moved", [this] {
             return update(client_tree([] { return anchor_query(&new_binary_bool_expr(kDmlLess, column(1), literal(11))->header); }),
                           {{3, client_tree([] { return &new_char_literal_expr(kDmlText, "twenty characters...")->header; })}});
         }, 10},
    });
}

}  // namespace
}  // namespace qx::test
