// Projecting, Restriction_Filter and Compression over the test virtual table: result
// columns, rows whose columns are all NULL, and the statuses they pass up.
#include "query/select/projection_prep.h"
#include "tests/query/select_fixture.h"

namespace qx::test {
namespace {

// Runs projections, restrictions and compression over a virtual table and compares the delivered
// rows byte by byte. The helpers stack Selections by hand: a scan at the bottom, then a projection
// computing k + 1, a restriction, and compression on top. Each level is bound to its child's
// columns before pull() draws rows through the whole stack from the root. The later tests inject
// pauses and errors into the table's calls and check that they come up through the levels without
// losing or repeating a row.
inline constexpr OperatorWord kPlus = make_operator(kClassMath, 1, 2);

const TypeWord kText = varchar_type(10);

class Projection : public SelectTest {
  protected:
    // Covers each mix of NULL and value in the two columns. k + 1 is then 2, NULL, NULL, 6 and -1,
    // which is what the expected rows below rest on.
    std::vector<std::vector<Cell>> rows = {
        {num(1), txt("a")}, {kNull, txt("bb")}, {kNull, kNull}, {num(5), kNull}, {num(-2), txt("ccc")},
    };

    void fill(TestTable& t) { t.rows = rows; }

    // A scan of the table delivering its stored rows whole.
    Selection* scan(TestTable& t) {
        Selection* s = leaf(t, describe(all_columns(t)));
        // The description lists the table's columns in order, so whole rows may be moved; the flag
        // agrees with the `true` passed to choose_project_func.
        s->flags |= kSelMoveWhole;
        EXPECT_EQ(choose_project_func(s, false, true, false, false), 0);
        return s;
    }

    // Projecting (k + 1, c) as relation -1 over the scan.
    Selection* projecting(TestTable& t) {
        // The node has no child of its own, since the rows come from the scan Selection placed
        // under it below.
        auto* p = as<ProjectNode>(node(project(
            nullptr, {{{-1, 1}, op(kPlus, kInt4Type, {col(0, 1), lit(1)})}, {{-1, 2}, col(0, 2, kText)}})));
        Selection* s = above(kSelProjection, scan(t),
                             describe({{-1, 1, kInt4Type}, {-1, 2, kText}}), &p->header);
        EXPECT_EQ(bind_projection(s), 0);
        EXPECT_EQ(set_result_columns(s), 0);
        return s;
    }

    Selection* restriction(Selection* child, ExpressionNode* predicate,
                           const std::vector<Described>& out) {
        Selection* s = above(kSelRestriction, child, describe(out));
        s->predicate = keep(predicate);
        // Columns in the predicate are looked up through `s`, so its child must already be in
        // place. They may be child columns that `out` does not deliver.
        EXPECT_EQ(prep_expression(predicate, selection_binding_source(s)), 0);
        EXPECT_EQ(set_result_columns(s), 0);
        return s;
    }

    Selection* compression(Selection* child) {
        // Shares the child's description, because compression changes the form of a row and not
        // its columns.
        Selection* s = above(kSelCompression, child, child->description);
        s->flags |= kSelCompressOut;
        s->compressed = 1;
        return s;
    }
};

TEST_F(Projection, projecting_computes_its_columns_and_delivers_rows_that_are_all_null) {
    TestTable& t = make_table({kInt4Type, kText});
    fill(t);
    Selection* s = root(projecting(t));
    EXPECT_NE(s->flags & kSelBoundByExpr, 0);
    EXPECT_NE(s->flags & kSelComputes, 0);
    // The third row is NULL in both columns and must still arrive as a row, neither dropped nor
    // taken for the end.
    const std::vector<Bytes> expected = {
        row_of(s->description, {num(2), txt("a")}), row_of(s->description, {kNull, txt("bb")}),
        row_of(s->description, {kNull, kNull}), row_of(s->description, {num(6), kNull}),
        row_of(s->description, {num(-1), txt("ccc")})};
    EXPECT_EQ(pull(s), expected);
    EXPECT_EQ(s->rows, 5);
}

TEST_F(Projection, restriction_filters_copy_their_columns_by_offset) {
    struct Case {
        const char* name;
        bool null_test;
        std::vector<Cell> expected;  // the c column of the delivered rows
    };
    // k + 1 < 3 accepts the rows with 2 and -1; a NULL sum is not less than 3 and is rejected. IS
    // NULL accepts the second and third rows, whose texts are "bb" and NULL.
    for (const Case& c : {Case{"k + 1 < 3", false, {txt("a"), txt("ccc")}},
                          Case{"k + 1 IS NULL", true, {txt("bb"), kNull}}}) {
        TestTable& t = make_table({kInt4Type, kText});
        fill(t);
        ExpressionNode* predicate =
            c.null_test ? op(kIsNull, kBooleanType, {col(-1, 1)}) : op2(kLess, col(-1, 1), lit(3));
        Selection* s = restriction(projecting(t), predicate, {{-1, 2, kText}});
        // The output column is copied straight from the child's row, unlike the projection, whose
        // columns are expressions.
        EXPECT_NE(s->flags & kSelBoundByOffset, 0);
        std::vector<Bytes> expected;
        // A NULL value's bytes hold its indicator, as a projection writes them, not what
        // the caller's buffer held (0).
        for (const Cell& cell : c.expected) expected.push_back(row_of(s->description, {cell}));
        EXPECT_EQ(pull(s), expected) << c.name;
        EXPECT_EQ(close_selection(s), 0);
    }
}

TEST_F(Projection, a_varchar_whose_prefix_does_not_fit_its_column_is_delivered_empty) {
    TestTable& t = make_table({kInt4Type, kText});
    fill(t);
    const TypeWord narrow = varchar_type(2);
    // The output column is declared with room for 2 characters although the child's has 10. "bb"
    // fits and is copied; "ccc" does not, and arrives as an empty text and not cut to "cc".
    Selection* s = root(restriction(scan(t), op(kIsNull, kBooleanType, {col(0, 1)}), {{0, 2, narrow}}));
    // Set after the tree is built, which works because rows are read when they are pulled. Both
    // have a NULL k, so the predicate accepts both.
    t.rows = {{kNull, txt("bb")}, {kNull, txt("ccc")}};
    EXPECT_EQ(pull(s), (std::vector<Bytes>{row_of(s->description, {txt("bb")}),
                                           row_of(s->description, {txt("")})}));
}

TEST_F(Projection, result_columns_found_in_no_child_or_longer_than_its_column_and_kinds_without_binding_are_refused) {
    TestTable& t = make_table({kInt4Type, kText});
    Selection* child = scan(t);
    // The first column does not exist in the child. The second exists, but 11 characters are asked
    // of a column of 10; a narrower one is accepted, as the test above shows.
    for (const Described& missing : {Described{0, 3, kInt4Type}, Described{0, 2, varchar_type(11)}}) {
        Selection* s = above(kSelRestriction, child, describe({missing}));
        EXPECT_EQ(set_result_columns(s), kColumnLinkError) << "column " << missing.column;
    }
    // Both Selections above used the same child, so it is closed once, after the loop.
    EXPECT_EQ(close_selection(child), 0);
    for (int32_t kind : {2, 3, 7, 16}) {
        // Nothing but the kind is filled in, so the refusal has to come from the kind alone.
        Selection other{};
        other.kind = kind;
        EXPECT_EQ(set_result_columns(&other), kServerNotImplemented) << "kind " << kind;
    }
}

TEST_F(Projection, a_projection_folds_into_a_scan_and_moves_whole_rows_only_for_all_columns_in_order) {
    struct Case {
        const char* name;
        std::vector<int16_t> columns;  // table columns projected, in order; 0: k + 1
        bool over_scan, whole, computes;
    };
    for (const Case& c : {Case{"all in order", {1, 2}, true, true, false},
                          Case{"reordered", {2, 1}, true, false, false},
                          Case{"fewer", {2}, true, false, false},
                          Case{"computed", {0, 2}, true, false, true},
                          Case{"over another child", {1, 2}, false, false, false}}) {
        TestTable& t = make_table({kInt4Type, kText});
        fill(t);
        std::vector<ProjectSpec> specs;
        std::vector<Described> out;
        for (size_t i = 0; i < c.columns.size(); ++i) {
            const int16_t k = c.columns[i];
            // For 0 the output keeps the number and type of column 1, but its value is the
            // expression k + 1.
            const ColumnReference ref{0, static_cast<int16_t>(k == 0 ? 1 : k)};
            specs.push_back({ref, k == 0 ? op(kPlus, kInt4Type, {col(0, 1), lit(1)})
                                         : col(0, k, t.types[k - 1])});
            out.push_back({ref.relation, ref.column, t.types[ref.column - 1]});
        }
        auto* p = as<ProjectNode>(node(project(nullptr, specs)));
        p->header.description = describe(out);
        Selection* child = leaf(t, describe(all_columns(t)));
        // NULL keys pass the first half and 1, 5 and -2 are below 100, so no row is lost. What
        // changes is that the child is no longer a scan, and the projection cannot fold into it.
        if (!c.over_scan)  // a filter passing every row
            child = restriction(scan(t),
                                op2(kOr, op(kIsNull, kBooleanType, {col(0, 1)}),
                                    op2(kLess, col(0, 1), lit(100))),
                                all_columns(t));
        Selection* s = nullptr;
        // Hands back the child itself when the projection folds into the scan, and otherwise a new
        // Selection above it. From here on just `s` is used and closed.
        ASSERT_EQ(place_projection(p, child, &s), 0) << c.name;
        ASSERT_EQ(set_result_columns(s), 0) << c.name;
        EXPECT_EQ(s == child, c.over_scan) << c.name;
        EXPECT_EQ(s->kind, c.over_scan ? kSelVirtualScan : kSelProjection) << c.name;
        EXPECT_EQ((s->flags & kSelMoveWhole) != 0, c.whole) << c.name;
        EXPECT_EQ((s->flags & kSelComputes) != 0, c.computes) << c.name;
        std::vector<Bytes> expected;
        for (const auto& r : rows) {
            std::vector<Cell> cells;
            for (int16_t k : c.columns)
                cells.push_back(k != 0 ? r[k - 1] : r[0].null ? kNull : num(r[0].number + 1));
            // A row moved whole is compared with the stored bytes, and a row built column by
            // column with the layout of the result description.
            expected.push_back(c.whole ? t.stored(r) : row_of(s->description, cells));
        }
        EXPECT_EQ(pull(s), expected) << c.name;
        EXPECT_EQ(close_selection(s), 0);
    }
}

// A child that delivers the raw rows the test gives it.
std::vector<Bytes> raw_rows;
// Position in raw_rows, shared with the fetch function; a test sets it to 0 when it fills the
// rows.
size_t raw_next = 0;
// Each raw row must hold at least output_row_length bytes, since that many are copied whatever its
// size.
ResultCode raw_fetch(Selection* s, uint8_t* row) {
    if (raw_next >= raw_rows.size()) return kEndOfData;
    std::memcpy(row, raw_rows[raw_next].data(), s->output_row_length);
    ++raw_next;
    return 0;
}

TEST_F(Projection, rows_differing_only_past_their_text_or_in_null_values_compress_alike) {
    // A virtual scan whose rows the test gives raw stands for any child.
    QueryServerServices raw;
    raw.return_virtual_row = raw_fetch;
    // Replaces the row source for virtual scans as long as this object lives, so it must outlast
    // the fetches.
    ScopedQueryServerServices raw_rows_scan(raw);
    ResultDescription* d = describe({{0, 1, kText}, {0, 2, kInt4Type}});
    const Bytes clean = row_of(d, {txt("ab"), kNull});
    Bytes dirty = clean;
    // The text is 2 characters long, so this byte lies in the unused rest of the column. Neither
    // changed byte alters the row's meaning, and neither may reach the compressed form.
    dirty[d->columns[0].value_offset + 5] = 'z';   // past the text
    dirty[d->columns[1].value_offset + 2] = 0x77;  // inside a NULL value
    raw_rows = {clean, dirty};
    raw_next = 0;
    Selection* child = arena<Selection>();
    child->kind = kSelVirtualScan;
    child->description = d;
    child->output_row_length = d->row_length;
    Selection* s = root(compression(child));
    // Sized for the worst case, because a compressed row can be longer than the flat one.
    Bytes first(DSmaxlen(d->row_length)), second(first.size());
    ASSERT_EQ(fetch_selection(s, first.data()), 0);
    const int32_t first_length = s->current_row_length;
    ASSERT_EQ(fetch_selection(s, second.data()), 0);
    EXPECT_EQ(s->current_row_length, first_length);
    // The whole buffers can be compared because both began as zeroes and the compressed lengths
    // are equal.
    EXPECT_EQ(first, second);
    // Expanding the dirty row gives the clean one, so the stray bytes are gone and not merely
    // hidden.
    EXPECT_EQ(flat(s, second), clean);
    EXPECT_EQ(fetch_selection(s, second.data()), kEndOfData);
}

// Compression over a restriction over a projection over the table.
class Interrupted : public Projection {
  protected:
    // The predicate accepts sums below 3 and NULL sums, so of the five rows only the one with 6 is
    // rejected and four come out. The rejected row matters: the restriction must then fetch again
    // within one call, and a pause can fall there.
    Selection* tree(TestTable& t) {
        ExpressionNode* predicate = op2(kOr, op2(kLess, col(-1, 1), lit(3)),
                                        op(kIsNull, kBooleanType, {col(-1, 1)}));
        return compression(
            restriction(projecting(t), predicate, {{-1, 2, kText}, {-1, 1, kInt4Type}}));
    }
};

TEST_F(Interrupted, yields_and_waits_at_any_call_continue_exactly) {
    TestTable& whole = make_table({kInt4Type, kText});
    fill(whole);
    Selection* s = tree(whole);
    const std::vector<Bytes> expected = pull(s);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(close_selection(s), 0);
    // An undisturbed run gives the number of table calls, including the one that finds the end, so
    // the loop can interrupt at each of them.
    const int calls = whole.calls;
    for (ResultCode code : {kSliceUsedUp, kWaitAndRetry}) {
        for (int at = 0; at < calls; ++at) {
            TestTable& t = make_table({kInt4Type, kText});
            fill(t);
            // Two calls in a row are interrupted, so the repeated call is paused as well and the
            // resume point has to survive both.
            t.inject = {{at, code}, {at + 1, code}};
            Selection* run = tree(t);
            int pauses = 0;
            EXPECT_EQ(pull(run, nullptr, &pauses), expected) << code << " at call " << at;
            EXPECT_EQ(pauses, 2) << "passed up unchanged";
            EXPECT_EQ(close_selection(run), 0);
        }
    }
}

TEST_F(Interrupted, an_error_at_any_call_ends_the_rows_with_that_error) {
    TestTable& whole = make_table({kInt4Type, kText});
    fill(whole);
    Selection* s = tree(whole);
    const std::vector<Bytes> expected = pull(s);
    EXPECT_EQ(close_selection(s), 0);
    for (int at = 0; at < whole.calls; ++at) {
        TestTable& t = make_table({kInt4Type, kText});
        fill(t);
        t.inject = {{at, kRecordInconsistent}};
        Selection* run = tree(t);
        ResultCode error = 0;
        const std::vector<Bytes> got = pull(run, &error);
        EXPECT_EQ(error, kRecordInconsistent) << "at call " << at;
        // The rows before the error must be a prefix of the full result. This check also keeps
        // std::equal from running past `expected`.
        ASSERT_LE(got.size(), expected.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "at call " << at;
        EXPECT_EQ(close_selection(run), 0);
    }
}

TEST_F(Projection, an_evaluation_error_ends_the_rows_with_its_code) {
    // Converting the text "x1" to an integer fails on the second row, in a projection
    // and in a restriction.
    for (bool filter : {false, true}) {
        // "12" converts, "x1" does not, and "7" would again, so a third row in the output would
        // show that the run went on past the error.
        TestTable& t = make_table({kInt4Type, kText});
        t.rows = {{num(1), txt("12")}, {num(2), txt("x1")}, {num(3), txt("7")}};
        ExpressionNode* number = &new_convert_expr(kInt4Type, col(0, 2, kText))->header;
        Selection* s = nullptr;
        if (filter) {
            s = restriction(scan(t), op2(kLess, number, lit(100)), {{0, 1, kInt4Type}});
        } else {
            auto* p = as<ProjectNode>(node(project(nullptr, {{{-1, 1}, number}})));
            s = above(kSelProjection, scan(t), describe({{-1, 1, kInt4Type}}), &p->header);
            ASSERT_EQ(bind_projection(s), 0);
            ASSERT_EQ(set_result_columns(s), 0);
        }
        ResultCode error = 0;
        const std::vector<Bytes> got = pull(s, &error);
        // One row comes before the failure: the restriction delivers its k, 1, and the projection
        // the converted text, 12.
        EXPECT_EQ(got, std::vector<Bytes>{row_of(s->description, {num(filter ? 1 : 12)})});
        EXPECT_NE(error, 0);
        // The status passed up is the value engine's own error and not a general one.
        EXPECT_EQ(error, calc_error);
        EXPECT_EQ(close_selection(s), 0);
    }
}

}  // namespace
}  // namespace qx::test
