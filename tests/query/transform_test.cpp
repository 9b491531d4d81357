// The row transforms of scans, their compression buffer and rows without columns.
#include "query/select/row_projection.h"
#include "tests/query/select_fixture.h"

namespace qx::test {
namespace {

// Checks how scan rows are turned into output rows, flat or compressed, projected or moved whole.
// A test describes the wanted columns, makes a leaf selection over a table, lets
// `choose_project_func` install the transform, and then either calls that transform on one stored
// row or pulls rows through the scan. The results are compared byte by byte with rows built from
// the same cells. Further tests cover the size rules of the compression buffer and scans that
// deliver no columns.
class Transforms : public SelectTest {
  protected:
    TestTable table{{kInt4Type, varchar_type(10), char_type(5), kInt2Type}};
    // The rows mix plain values, an empty text beside a NULL one, a row of NULLs, and texts that
    // fill their columns to the last character.
    std::vector<std::vector<Cell>> rows = {
        {num(1), txt("alpha"), txt("ab"), num(-7)},
        {kNull, txt(""), kNull, num(3)},
        {kNull, kNull, kNull, kNull},
        {num(-40000), txt("0123456789"), txt("xyzzy"), kNull},
    };
};

Bytes compress(const Bytes& flat) {
    Bytes out(DSmaxlen(flat.size()));
    // `size` goes in as the room available and comes back as the compressed length, to which the
    // buffer is then cut. Both lengths are 16 bits wide, so a flat row must stay below 65536
    // bytes.
    uint16_t size = static_cast<uint16_t>(out.size());
    EXPECT_EQ(DScomp(flat.data(), static_cast<uint16_t>(flat.size()), out.data(), &size), 0);
    out.resize(size);
    return out;
}

TEST_F(Transforms, the_eight_variants_give_the_same_rows) {
    // Projected variants deliver columns 3, 1 and 4 in that order; moved ones the
    // stored row. Compressed outputs expand to the flat ones.
    ResultDescription* projected = describe({{0, 3, table.types[2]}, {0, 1, table.types[0]},
                                            {0, 4, table.types[3]}});
    ResultDescription* whole = describe(all_columns(table));
    for (int variant = 0; variant < 8; ++variant) {
        // Bit 4 is compressed input, bit 2 a moved row, bit 1 compressed output. Variant 5, binary
        // 101, reads a compressed row, projects it and compresses the result.
        const bool in = (variant & 4) != 0, move = (variant & 2) != 0, out = (variant & 1) != 0;
        Selection* s = leaf(table, move ? whole : projected);
        ASSERT_EQ(choose_project_func(s, in, move, out, false), 0);
        for (const auto& cells : rows) {
            const Bytes flat_row = table.stored(cells);
            const Bytes stored = in ? compress(flat_row) : flat_row;
            // Sized for the longest compressed form, since half of the variants write compressed
            // output.
            Bytes destination(DSmaxlen(table.row_length) + 8, 0);  // gaps between columns stay 0
            ASSERT_EQ(s->row_transform(s, stored.data(), static_cast<uint32_t>(stored.size()),
                                       destination.data()),
                      0)
                << "variant " << variant;
            const Bytes expected =
                move ? flat_row
                     : row_of(projected, {cells[2], cells[0], cells[3]});
            EXPECT_EQ(flat(s, destination), expected) << "variant " << variant;
            // Variant 7 is compressed on both sides and moved, so its bytes can be compared
            // without expanding them.
            if (variant == 7) {
                EXPECT_EQ(Bytes(destination.begin(), destination.begin() + stored.size()), stored)
                    << "compressed rows travel as stored";
            }
        }
        EXPECT_EQ(close_selection(s), 0);
    }
}

TEST_F(Transforms, a_short_stored_row_reads_added_columns_as_null_and_a_long_one_is_refused) {
    // The same first two columns as the fixture's table, like a row stored before columns 3 and 4
    // were added.
    TestTable older({kInt4Type, varchar_type(10)});
    const Bytes before = older.stored({num(9), txt("kept")});
    // Guards the premise: if the older row were not shorter, the test would prove nothing about
    // absent columns.
    ASSERT_LT(before.size(), table.row_length);
    ResultDescription* d = describe(all_columns(table));
    for (bool compressed_input : {false, true}) {
        Selection* s = leaf(table, d);
        ASSERT_EQ(choose_project_func(s, compressed_input, false, false, false), 0);
        const Bytes stored = compressed_input ? compress(before) : before;
        Bytes out(table.row_length);
        ASSERT_EQ(s->row_transform(s, stored.data(), static_cast<uint32_t>(stored.size()), out.data()), 0);
        EXPECT_EQ(out, row_of(d, {num(9), txt("kept"), kNull, kNull}));
        EXPECT_EQ(close_selection(s), 0);
    }
    Selection* s = leaf(table, d);
    // Now a flat row is moved whole, the variant that copies the stored length.
    ASSERT_EQ(choose_project_func(s, false, true, false, false), 0);
    Bytes longer = table.stored(rows[0]);
    // One byte beyond a full row is enough for refusal. The output is as long as the input, so
    // even a full copy would stay inside it.
    longer.push_back(0);
    Bytes out(longer.size());
    EXPECT_EQ(s->row_transform(s, longer.data(), static_cast<uint32_t>(longer.size()), out.data()),
              kDecompressedRowTooLarge);
    EXPECT_EQ(close_selection(s), 0);
}

TEST_F(Transforms, pseudo_columns_give_the_duplicate_count_and_the_record_id) {
    // These rows are pulled through the scan, so the table itself must hold them.
    table.rows = rows;
    ResultDescription* d = describe({{0, 2, table.types[1]},
                                     {-1, kDuplicateCountColumn, kInt4Type},
                                     {-1, kRecordIdColumnBase, kInt4Type}});
    Selection* s = root(leaf(table, d));
    ASSERT_EQ(choose_project_func(s, false, false, false, false), 0);
    std::vector<Bytes> expected;
    // A stored row counts once, and record ids start at 1 in stored order: index 0 has id 1, index
    // 3 has id 4.
    for (size_t i = 0; i < rows.size(); ++i)
        expected.push_back(row_of(d, {rows[i][1], num(1), num(static_cast<int32_t>(i + 1))}));
    EXPECT_EQ(pull(s), expected);
}

TEST_F(Transforms, a_scan_column_outside_the_table_and_a_projection_of_another_kind_are_refused) {
    table.rows = rows;
    // The table has four columns. Choosing the transform for column 5 still succeeds; the error
    // comes out when rows are pulled.
    Selection* s = root(leaf(table, describe({{0, 5, kInt4Type}})));
    ASSERT_EQ(choose_project_func(s, false, false, false, false), 0);
    ResultCode error = 0;
    EXPECT_TRUE(pull(s, &error).empty());
    EXPECT_EQ(error, kColumnLinkError);
    Selection other{};
    // A sort is not a kind that `calc_projection` handles here, so the call returns an error code
    // instead of a row.
    other.kind = kSelSort;
    other.description = describe({{0, 1, kInt4Type}});
    uint8_t out[16];
    EXPECT_EQ(calc_projection(&other, out), kServerNotImplemented);
}

TEST_F(Transforms, the_compression_buffer_has_a_limit_and_grows_only_when_too_small) {
    Selection s{};
    s.kind = kSelVirtualScan;
    // The division drops its remainder, 61644 / 16 = 3852, and the sum is one more than 16 bits
    // can hold.
    s.row_length = 61644;  // 61644 / 16 + 61644 + 40 = 65536
    EXPECT_EQ(cbuf_malloc(&s), kDecompressedRowTooLarge);
    EXPECT_EQ(s.compression_buffer, nullptr);
    // Four bytes less gives 3852 + 61640 + 40 = 65532, which fits.
    s.row_length = 61640;
    ASSERT_EQ(cbuf_malloc(&s), 0);
    EXPECT_EQ(s.compression_size, DSmaxlen(61640));
    // Both lengths now need far less than the buffer holds, so neither its address nor its size
    // may change.
    s.row_length = 100;
    s.output_row_length = 1000;
    const uint8_t* kept = s.compression_buffer;
    ASSERT_EQ(cbuf_malloc(&s), 0);
    EXPECT_EQ(s.compression_buffer, kept) << "a large enough buffer is kept";
    EXPECT_EQ(s.compression_size, DSmaxlen(61640));
    EXPECT_EQ(close_selection(&s), 0);
    // Unlike an oversized row length, an oversized output length is not refused: the request
    // succeeds and the size stops at 65535.
    s.output_row_length = 70000;
    ASSERT_EQ(cbuf_malloc(&s), 0);
    EXPECT_EQ(s.compression_size, 65535u) << "the output length is capped";
    EXPECT_EQ(close_selection(&s), 0);
}

TEST_F(Transforms, rows_without_columns_come_none_once_or_once_per_input_row) {
    struct Case {
        size_t input_rows;
        uint8_t flags;
        size_t expected;
    };
    // The at-most-one flag cuts three rows to one but makes none out of an empty input; the empty
    // flag gives no rows even when the table has three.
    for (const Case& c : {Case{3, 0, 3}, Case{0, 0, 0}, Case{3, kDescAtMostOneRow, 1},
                          Case{0, kDescAtMostOneRow, 0}, Case{3, kDescEmpty, 0}}) {
        TestTable t({kInt4Type});
        for (size_t i = 0; i < c.input_rows; ++i) t.rows.push_back({num(static_cast<int32_t>(i))});
        Selection* s = leaf(t, describe({}, c.flags));
        // The last argument is true here, for a description without columns; the other tests pass
        // false.
        ASSERT_EQ(choose_project_func(s, false, false, false, true), 0);
        EXPECT_EQ(s->compression_buffer, nullptr);
        // The braces turn the flags into an int, which prints as a number and not as a character.
        EXPECT_EQ(pull(s).size(), c.expected) << c.input_rows << " rows, flags " << int{c.flags};
        EXPECT_EQ(close_selection(s), 0);
    }
}

}  // namespace
}  // namespace qx::test
