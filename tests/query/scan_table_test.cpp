// Sequential_Scan and Restrict_Seq_Scan over a real table (made and loaded with the
// isam fixtures): every live row once in file order through each row transform or by
// the Selection's flags, plain and compressed; short stored rows read as NULL; all-NULL
// rows delivered; the slice; a stored row longer than the row length refused uncopied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/log/error_registry.h"
#include "isam/compression/record_compression.h"
#include "query/process/result_description.h"
#include "query/eval/expression_binding.h"
#include "query/select/result_columns.h"
#include "query/select/row_transforms.h"
#include "query/select/selection_run.h"
#include "query/select/table_scan.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_release.h"
#include "tests/isam/row_fixture.h"
#include "trans/manager/transaction_manager.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

// Scans tables written to disk and checks each row delivered, in whole or projected form and plain
// or compressed on either side. The fixture computes the column layout once and uses it both to
// write rows and to describe them to the scan. scan() fills the one Selection of the fixture,
// which points into other members, and next() fetches and expands a row from it. A test that scans
// repeatedly closes the Selection before calling scan() again. The remaining tests cover time
// slices, damaged rows and the error details recorded for them.
const TypeWord kInt = make_type_word(kTypeInt, 0, 4);
constexpr OperatorWord kLess = make_operator(kClassCompare, 2, 2);

// Predicates over the table's columns (relation 0) and integer literals.
ExpressionNode* column(int16_t c) {
    return &new_column_var(kInt, 0, c)->header;
}
ExpressionNode* literal(int32_t v) {
    return &new_literal_expr(kInt, v)->header;
}
ExpressionNode* less(ExpressionNode* a, ExpressionNode* b) {
    return &new_binary_bool_expr(kLess, a, b)->header;
}

// A table of (id INTEGER, name CHAR(8), a INTEGER) laid out by the row-layout rule.
class TableScanTest : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        RowPlacement placement;
        // place_column advances `placement`, so the order of the types fixes the offsets, and the
        // row length is known only after the last one.
        for (TypeWord t : {kInt, char_type(8), kInt}) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, t, &value, &indicator);
            layout_.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(indicator), t, 0});
        }
        length_ = static_cast<uint16_t>(row_length(placement));
    }
    void TearDown() override {
        // Closed first, while the predicate and the table it refers to still exist; the predicates
        // are released next, and the base class tears down last.
        close_selection(&selection_);
        for (ExpressionNode* e : kept_) release_expression_tree(e);
        unregister_tick_source();
        RowTest::TearDown();
    }

    // A stored row; a negative `a` is NULL.
    Bytes row(int32_t id, const std::string& name, int32_t a) const {
        Bytes r(length_, 0);
        store_value<int32_t>(&r[layout_[0].value_offset], id);
        put_text(r, layout_[1].value_offset, name, 8);
        r[layout_[2].indicator_offset] = a < 0 ? 1 : 0;
        // The value bytes of a NULL are filled with its indicator, 1, and not left zero. Rows
        // moved whole are compared byte by byte, so this pattern has to match what comes back.
        if (a < 0) std::memset(&r[layout_[2].value_offset], 1, 4);
        else store_value<int32_t>(&r[layout_[2].value_offset], a);
        return r;
    }

    // The table with ids 1..n loaded with IsNew in one committed transaction, and
    // read in a new one.
    IsamTable* loaded(bool compressed, int n) {
        IsamTable* t = make_table(compressed ? "packed" : "plain", length_, {}, 0, compressed);
        // Odd ids get a = id * 10 and even ids NULL, so both indicator values occur in any table
        // of two rows or more.
        for (int32_t id = 1; id <= n; ++id)
            EXPECT_EQ(IsNew(t, row(id, "n" + std::to_string(id), id % 2 ? id * 10 : -1).data()), 1);
        commit_current();
        begin_current();
        return t;
    }

    // The Selection of a scan of `t` as preparation makes it: the description holds
    // `columns` (column numbers of the table; 256 the record id) or, when `move`, the
    // whole stored row.
    Selection* scan(IsamTable* t, std::vector<int16_t> columns, bool move, bool compressed_out,
                    ExpressionNode* predicate = nullptr) {
        RowPlacement placement;
        // The member is reused by each call, so the columns of the previous scan must go before
        // new ones are added.
        result_columns_.clear();
        for (int16_t c : columns) {
            ResultColumn rc{};
            // Numbers from kRecordIdColumnBase upward are no table columns, so they take the
            // computed relation and the count type and are not looked up in `layout_`.
            rc.relation = c >= kRecordIdColumnBase ? kComputedRelation : 0;
            rc.column = c;
            rc.type = c >= kRecordIdColumnBase ? kCountType : layout_[c - 1].type;
            uint64_t value = 0, indicator = 0;
            place_column(&placement, rc.type, &value, &indicator);
            rc.value_offset = static_cast<uint32_t>(value);
            rc.indicator_offset = static_cast<uint32_t>(indicator);
            result_columns_.push_back(rc);
        }
        description_ = ResultDescription{};
        description_.column_count = static_cast<uint16_t>(result_columns_.size());
        // Set after the loop, since adding columns can move the vector's storage and leave an
        // earlier pointer dangling.
        description_.columns = result_columns_.data();
        // A whole-row move writes the stored row, so the output length is the table's and the
        // listed columns play no part in it.
        description_.row_length = move ? length_ : static_cast<uint32_t>(row_length(placement));
        object_ = QueryObject{};
        object_.table = t;
        buffer_.assign(length_, 0);
        // Overwrites whatever the last scan held, so an open Selection must be closed before this
        // point.
        selection_ = Selection{};
        selection_.kind = predicate != nullptr ? kSelRestrictSeqScan : kSelSequentialScan;
        selection_.flags = kSelStoredRows | (move ? kSelMoveWhole : 0) | (compressed_out ? kSelCompressOut : 0);
        selection_.object = &object_;
        selection_.row_length = length_;
        selection_.row_buffer = buffer_.data();
        selection_.description = &description_;
        selection_.output_row_length = description_.row_length;
        selection_.stored_columns = layout_.data();
        selection_.stored_column_count = static_cast<uint16_t>(layout_.size());
        open_table_scan(&selection_, &area_);
        // The row transform follows from three choices: whether the stored rows are compressed,
        // whether they move whole, and whether the output is compressed.
        EXPECT_EQ(choose_project_func(&selection_, t->compressed != 0, move, compressed_out, false), 0);
        if (predicate != nullptr) {
            selection_.predicate = predicate;
            kept_.push_back(predicate);
            // Binding comes after the stored columns are set, because the predicate reads table
            // columns that need not be in the output. `kept_` holds the tree until TearDown, after
            // the Selection is closed.
            EXPECT_EQ(prep_expression(predicate, selection_binding_source(&selection_)), 0);
        }
        return &selection_;
    }

    // The next output row, expanded when compressed; the status in *code.
    Bytes next(ResultCode* code) {
        // A compressed row can exceed the flat length, so room is taken from DSmaxlen with some to
        // spare.
        Bytes out(DSmaxlen(selection_.output_row_length) + 8, 0);
        *code = fetch_selection(&selection_, out.data());
        if (*code != 0) return {};
        if (selection_.compressed == 0) return Bytes(out.begin(), out.begin() + selection_.output_row_length);
        Bytes flat(selection_.output_row_length);
        // Goes in as the room available and comes back as the expanded length, which must be
        // exactly one output row.
        uint16_t size = static_cast<uint16_t>(flat.size());
        EXPECT_EQ(DSdecomp(out.data(), static_cast<size_t>(selection_.current_row_length), flat.data(), &size), 0);
        EXPECT_EQ(size, flat.size());
        return flat;
    }
    std::vector<Bytes> all(ResultCode* last) {
        std::vector<Bytes> rows;
        // Stops at the first nonzero status, be it the end or an error, and leaves it in `*last`
        // for the caller to check.
        for (Bytes r = next(last); *last == 0; r = next(last)) rows.push_back(r);
        return rows;
    }

    std::vector<StoredColumn> layout_;
    uint16_t length_ = 0;
    std::vector<ResultColumn> result_columns_;
    ResultDescription description_{};
    QueryObject object_{};
    Bytes buffer_;
    // Points into `description_`, `object_`, `buffer_`, `layout_` and `area_`, so these must stay
    // in place while it is open.
    Selection selection_{};
    TableScan area_{};
    std::vector<ExpressionNode*> kept_;
};

TEST_F(TableScanTest, every_stored_row_comes_once_in_file_order_through_each_transform) {
    for (bool compressed : {false, true}) {
        IsamTable* t = loaded(compressed, 5);
        for (int variant = 0; variant < 4; ++variant) {
            // The variant's bit 1 selects whole rows and bit 0 compressed output, so 0 to 3 cover
            // the four combinations.
            const bool move = (variant & 2) != 0, compressed_out = (variant & 1) != 0;
            SCOPED_TRACE(testing::Message() << "compressed " << compressed << " variant " << variant);
            // The record id comes first and the table columns are reversed, so a transform that
            // merely copied from the front would fail.
            scan(t, {256, 3, 1}, move, compressed_out);
            ResultCode last = 0;
            const std::vector<Bytes> rows = all(&last);
            EXPECT_EQ(last, kEndOfData);
            ASSERT_EQ(rows.size(), 5u);
            EXPECT_EQ(selection_.rows, 5);
            // Starting from 0 also requires the first record id to be positive.
            int32_t previous_block = 0;
            for (int32_t id = 1; id <= 5; ++id) {
                const Bytes& r = rows[id - 1];
                if (move) {
                    EXPECT_EQ(r, row(id, "n" + std::to_string(id), id % 2 ? id * 10 : -1));
                    continue;
                }
                const ResultColumn* c = result_columns_.data();
                const auto block = load_value<int32_t>(&r[c[0].value_offset]);
                EXPECT_GT(block, previous_block);  // file order, the block as record id
                previous_block = block;
                EXPECT_EQ(r[c[1].indicator_offset], id % 2 ? 0 : 1);
                // The value is compared for odd ids only, as the even ones are NULL and have no
                // number to check.
                if (id % 2) {
                    EXPECT_EQ(load_value<int32_t>(&r[c[1].value_offset]), id * 10);
                }
                EXPECT_EQ(load_value<int32_t>(&r[c[2].value_offset]), id);
            }
            EXPECT_EQ(close_selection(&selection_), 0);
        }
    }
}

TEST_F(TableScanTest, short_rows_read_as_null_and_all_null_rows_are_delivered) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        IsamTable* t = loaded(compressed, 0);
        // Written before the name and a were added: only the id.
        const size_t short_length = layout_[0].value_offset + 4;
        // The row is cut right after the id, so the name and a lie wholly past the stored bytes.
        const Bytes whole = row(7, "", 0);
        store_record(t, Bytes(whole.begin(), whole.begin() + static_cast<long>(short_length)));
        // Only the two columns that are not stored are asked for. Both read as NULL, and the row
        // must still be delivered and not mistaken for the end.
        scan(t, {2, 3}, false, false);
        ResultCode code = 0;
        const Bytes r = next(&code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(r[result_columns_[0].indicator_offset], 1);
        EXPECT_EQ(r[result_columns_[1].indicator_offset], 1);
        next(&code);
        EXPECT_EQ(code, kEndOfData);
        EXPECT_EQ(close_selection(&selection_), 0);
    }
}

TEST_F(TableScanTest, a_used_up_slice_stops_before_the_read_and_the_scan_goes_on) {
    IsamTable* t = loaded(false, 3);
    // Static so that the hooks can read it without a capture.
    static uint32_t now = 0;
    register_tick_source({[] { return now; }});
    ServerGlobalServices global;
    global.current_process = []() -> ServerProcess* { return reinterpret_cast<ServerProcess*>(&fake_process()); };
    global.slice_deadline = [](uint32_t* tick) {
        *tick = 10;
        return true;
    };
    register_server_global(global);
    scan(t, {1}, false, false);
    std::vector<int32_t> ids;
    ResultCode code = 0;
    int pauses = 0;
    // The bound of 20 keeps a scan that never finishes from hanging the test.
    for (int call = 0; call < 20; ++call) {
        // The deadline is tick 10: at 10 the scan may still run, at 11 its slice is over. Pauses
        // therefore fall on calls 0, 2, 4 and 6, the ids come on 1, 3 and 5, and call 7 finds the
        // end, which makes four pauses.
        now = call % 2 == 0 ? 11 : 10;  // every other call finds its slice used up
        const Bytes r = next(&code);
        if (code == kSliceUsedUp) {
            EXPECT_EQ(call % 2, 0);
            ++pauses;
            continue;
        }
        if (code != 0) break;
        ids.push_back(load_value<int32_t>(&r[result_columns_[0].value_offset]));
    }
    EXPECT_EQ(code, kEndOfData);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(pauses, 4);
    // After the end a rewind makes the same open scan deliver rows again.
    ASSERT_EQ(rewind_selection(&selection_), 0);
    now = 0;
    EXPECT_EQ(next(&code).size(), selection_.output_row_length);
    EXPECT_EQ(code, 0);
}

TEST_F(TableScanTest, a_stored_row_the_transform_refuses_is_reported_at_its_place) {
    IsamTable* t = loaded(false, 0);
    // Six bytes longer than the table allows, and filled with one value so that any copied byte
    // can be counted afterwards.
    const int32_t block = store_record(t, Bytes(length_ + 6u, 0x5A));
    // Blocks are numbered from 1 and start 512 bytes into the file, so block 1 lies at offset 512
    // and each further one a granule later.
    const auto offset = static_cast<int32_t>((block - 1) * t->data_file->granule + 512);
    for (bool move : {true, false}) {
        scan(t, {1}, move, false);
        // Longer than the stored row by 10 bytes, so a wrong copy would land inside the buffer and
        // be counted.
        Bytes out(length_ + 16u, 0);
        // Cleared so that the error examined below can only come from this fetch.
        tm_global_error = 0;
        EXPECT_EQ(fetch_selection(&selection_, out.data()), kDecompressedRowTooLarge);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A), 0);  // never copied
        EXPECT_EQ(std::count(buffer_.begin(), buffer_.end(), 0x5A), 0);
        EXPECT_EQ(primary_error(tm_global_error), kDecompressedRowTooLarge);
        ErrorDescription d;
        ASSERT_TRUE(get_error_description(tm_global_error, &d));
        EXPECT_EQ(d.offset, offset);
        EXPECT_EQ(d.bytes, length_ + 6);
        EXPECT_EQ(close_selection(&selection_), 0);
    }
}

// A compressed row damaged after the columns a projection reads: the projecting scan,
// which expands only what it reads, reports it as the scan moving whole rows does.
TEST_F(TableScanTest, a_compressed_row_damaged_past_the_projected_columns_is_reported_alike) {
    const Bytes whole = row(4, "abc", 7);
    // The end of everything column 1 needs, value or indicator, whichever lies further back.
    const size_t id_end = std::max<size_t>(layout_[0].indicator_offset + 1, layout_[0].value_offset + 4);
    ASSERT_LT(id_end + 2, whole.size());
    Bytes head(DSmaxlen(id_end));
    uint16_t size = static_cast<uint16_t>(head.size());
    // Just the front of the row is compressed, which gives a sound beginning to which each case
    // adds its own damaged tail.
    ASSERT_EQ(DScomp(whole.data(), static_cast<uint16_t>(id_end), head.data(), &size), 0);
    head.resize(size);
    // Each tail comes after the id, so a projection of the id alone already has its value when the
    // damage begins. Reporting it still requires the scan to check the rest of the row.
    struct Case {
        const char* what;
        Bytes tail;
        ResultCode code;
    };
    const Case cases[] = {
        {"a cut literal block", {0, 3, 'q'}, kRecordInconsistent},
        {"a run past the row length", {255, 'z'}, kDecompressedRowTooLarge},
        {"a lone trailing byte", {2}, kRecordInconsistent},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsamTable* t = make_table("damaged" + std::to_string(++made), length_, {}, 0, true);
        Bytes payload = head;
        payload.insert(payload.end(), c.tail.begin(), c.tail.end());
        uint32_t block = 0;
        // The payload is written directly as a block, because a row stored the usual way would be
        // compressed correctly.
        ASSERT_EQ(BLK_new(t->data_file, &block, payload.data(), static_cast<uint32_t>(payload.size()), 10), 0);
        const auto offset = static_cast<int32_t>((block - 1) * t->data_file->granule + 512);
        for (bool move : {false, true}) {
            SCOPED_TRACE(move ? "moved whole" : "projected");
            scan(t, {1}, move, false);
            Bytes out(length_ + 16u, 0);
            tm_global_error = 0;
            EXPECT_EQ(fetch_selection(&selection_, out.data()), c.code);
            EXPECT_EQ(primary_error(tm_global_error), c.code);
            ErrorDescription d;
            ASSERT_TRUE(get_error_description(tm_global_error, &d));
            EXPECT_EQ(d.offset, offset);
            // The size reported is that of the stored, compressed record and not of the row it
            // would expand to.
            EXPECT_EQ(d.bytes, static_cast<int32_t>(payload.size()));
            EXPECT_EQ(close_selection(&selection_), 0);
        }
    }
}

TEST_F(TableScanTest, a_restricted_scan_delivers_the_rows_its_predicate_accepts_by_its_flags) {
    for (bool compressed : {false, true}) {
        IsamTable* t = loaded(compressed, 6);  // a: 10, NULL, 30, NULL, 50, NULL
        for (int variant = 0; variant < 4; ++variant) {
            const bool move = (variant & 2) != 0, compressed_out = (variant & 1) != 0;
            SCOPED_TRACE(testing::Message() << "compressed " << compressed << " variant " << variant);
            // The predicate reads column 3, which is not among the output columns, so it must be
            // evaluated on the stored row and not on the projected one.
            scan(t, {1, 256}, move, compressed_out, less(column(3), literal(40)));
            ResultCode last = 0;
            const std::vector<Bytes> rows = all(&last);
            EXPECT_EQ(last, kEndOfData);
            ASSERT_EQ(rows.size(), 2u);  // NULL is not less than 40
            for (size_t i = 0; i < 2; ++i) {
                // Of 10, 30 and 50 the first two are below 40, and they belong to ids 1 and 3.
                const int32_t id = i == 0 ? 1 : 3;
                if (move) {
                    EXPECT_EQ(rows[i], row(id, "n" + std::to_string(id), id * 10));
                } else {
                    EXPECT_EQ(load_value<int32_t>(&rows[i][result_columns_[0].value_offset]), id);
                    EXPECT_GT(load_value<int32_t>(&rows[i][result_columns_[1].value_offset]), 0);
                }
            }
            EXPECT_EQ(close_selection(&selection_), 0);
        }
    }
}

// A run of rejected rows must not hold the processor past the slice, so the scan checks the time
// again after each rejection. What it has already rejected must not be read again when it resumes.
TEST_F(TableScanTest, a_restricted_scan_yields_after_a_rejected_row_and_goes_on_after_it) {
    IsamTable* t = loaded(false, 6);
    static uint32_t now = 0;
    static uint32_t deadline = 0;
    // The clock moves by one with each reading, so the number of checks in a fetch decides when
    // the slice ends.
    register_tick_source({[] { return ++now; }});  // one tick per reading
    ServerGlobalServices global;
    global.current_process = []() -> ServerProcess* { return reinterpret_cast<ServerProcess*>(&fake_process()); };
    global.slice_deadline = [](uint32_t* tick) {
        *tick = deadline;
        return true;
    };
    register_server_global(global);
    scan(t, {1}, false, false, less(literal(3), column(1)));  // id > 3
    std::vector<int32_t> seen;  // 0 for each -12892
    ResultCode code = 0;
    for (int call = 0; call < 20; ++call) {
        // The check before the read sees now + 1, which equals the deadline and passes. If the row
        // is rejected, the next check sees now + 2 and yields. Ids 1, 2 and 3 therefore cost one
        // pause each, while 4, 5 and 6 are accepted before a second check.
        deadline = now + 1;  // the check before the read passes, the next one does not
        const Bytes r = next(&code);
        if (code == kSliceUsedUp) {
            seen.push_back(0);
            continue;
        }
        if (code != 0) break;
        seen.push_back(load_value<int32_t>(&r[result_columns_[0].value_offset]));
    }
    EXPECT_EQ(code, kEndOfData);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0, 4, 5, 6}));
}

TEST_F(TableScanTest, a_restricted_scan_of_a_relation_flagged_empty_ends_at_once) {
    IsamTable* t = loaded(false, 2);
    // The predicate 0 < id would accept both rows, so an empty result can only come from the flag.
    scan(t, {1}, false, false, less(literal(0), column(1)));
    // Set after scan(), which resets the description; the Selection points to it and so sees the
    // change.
    description_.result_flags |= kDescEmpty;
    ResultCode code = 0;
    next(&code);
    EXPECT_EQ(code, kEndOfData);
    EXPECT_EQ(selection_.rows, 0);
}

}  // namespace
}  // namespace qx::test
