// The VALUES record of INSERT byte by byte: its head, the row prefilled with the marker
// for no value, each column type's value bytes as set_insert_value stores them (with
// the alias's conversion table and with the byte-swap flag of the connection), and the
// compression of records above 570 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "client/dml/insert_record.h"
#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "dal/names/database_alias.h"
#include "isam/compression/record_compression.h"
#include "query/dml/dml_layout.h"
#include "values/literal.h"
#include "values/unicode/conversion_table.h"

namespace qx::test {
namespace {

namespace df = dml_fields;
using Bytes = std::vector<uint8_t>;

// One case of the table. All four byte vectors must be exactly as long as the length in type,
// because fill() reads type_length bytes from the row and compares whole vectors; a shorter
// expectation fails even where its bytes agree.
struct Column {
    const char* name;
    TypeWord type;
    Bytes value;  // the literal's bytes, of the column's own type
    Bytes plain;  // what the row holds
    Bytes converted;  // with the conversion table (a-z to A-Z)
    Bytes swapped;    // in the other byte order
};

TypeWord tw(uint32_t code, uint32_t length) {
    return make_type_word(code, 0, length);
}

// The position in this table is the column number everywhere: layout() builds its descriptors in
// the same order and fill() uses one index for both. INTEGER has to stay first, since the record
// head test reads column 0 as four value bytes. In the swapped bytes only multi-byte numbers turn
// round: a VARCHAR's two-byte length 2, 0 becomes 0, 2 while its text stays, and a DATE turns only
// its first two bytes.
const std::vector<Column>& columns() {
    static const std::vector<Column> all = {
        {"INTEGER", tw(kTypeInt, 4), {4, 3, 2, 1}, {4, 3, 2, 1}, {4, 3, 2, 1}, {1, 2, 3, 4}},
        {"SMALLINT", tw(kTypeInt, 2), {2, 1}, {2, 1}, {2, 1}, {1, 2}},
        {"WORD", tw(kTypeWord, 2), {0x34, 0x12}, {0x34, 0x12}, {0x34, 0x12}, {0x12, 0x34}},
        {"REAL 4", tw(kTypeReal, 4), {0, 0, 0xC0, 0x3F}, {0, 0, 0xC0, 0x3F}, {0, 0, 0xC0, 0x3F}, {0x3F, 0xC0, 0, 0}},
        {"REAL 8", tw(kTypeReal, 8), {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8},
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"CHAR", tw(kTypeChar, 5), {'a', 'b', 0, 0, 0}, {'a', 'b', 0, 0, 0}, {'A', 'B', 0, 0, 0}, {'a', 'b', 0, 0, 0}},
        // The length and the text; the rest of the column zeroed.
        {"VARCHAR", tw(kTypeVarchar, 7), {2, 0, 'x', 'y', '?', '?', '?'}, {2, 0, 'x', 'y', 0, 0, 0},
         {2, 0, 'X', 'Y', 0, 0, 0}, {0, 2, 'x', 'y', 0, 0, 0}},
        {"VARBIN", tw(kTypeVarbin, 5), {2, 0, 'a', 2, 9}, {2, 0, 'a', 2, 0}, {2, 0, 'a', 2, 0}, {0, 2, 'a', 2, 0}},
        {"DATE", tw(kTypeDate, 4), {0xE8, 0x07, 3, 5}, {0xE8, 0x07, 3, 5}, {0xE8, 0x07, 3, 5}, {0x07, 0xE8, 3, 5}},
        {"TIME", tw(kTypeTime, 4), {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"TIMESTAMP", tw(kTypeDatetime, 8), {0xE8, 0x07, 3, 5, 1, 2, 3, 4}, {0xE8, 0x07, 3, 5, 1, 2, 3, 4},
         {0xE8, 0x07, 3, 5, 1, 2, 3, 4}, {0x07, 0xE8, 3, 5, 1, 2, 3, 4}},
        // Unit by unit, unless it starts with the byte-order mark.
        {"UNICODE", tw(kTypeUnicode, 4), {'a', 0, 'b', 0}, {'a', 0, 'b', 0}, {'a', 0, 'b', 0}, {0, 'a', 0, 'b'}},
        {"UNICODE marked", tw(kTypeUnicode, 4), {0xFF, 0xFE, 'b', 0}, {0xFF, 0xFE, 'b', 0}, {0xFF, 0xFE, 'b', 0},
         {0xFF, 0xFE, 'b', 0}},
        {"BOOLEAN", tw(kTypeBoolean, 1), {1}, {1}, {1}, {1}},
    };
    return all;
}

struct Layout {
    std::vector<ColumnDescriptor> descriptors;
    uint32_t row_length = 0;
};

// Turns the table into descriptors and lets calc_offsets place them in a row. Only name and type
// are filled in here; the other fields start at zero.
Layout layout() {
    Layout l;
    for (const Column& c : columns()) {
        ColumnDescriptor d{};
        std::snprintf(d.name, sizeof d.name, "%s", c.name);
        d.type = c.type;
        l.descriptors.push_back(d);
    }
    // Has to follow the loop: besides returning the row length, it sets the null_offset and
    // value_offset in the descriptors that the tests read the row with.
    l.row_length = calc_offsets(static_cast<int32_t>(l.descriptors.size()), l.descriptors.data());
    return l;
}

// Lower case to upper case on the way to the database.
ConversionTable upper_case() {
    ConversionTable t{};
    // All 256 entries are filled, so a byte outside a-z maps to itself and not to the zero of the
    // initialiser; 'a' (97) becomes 'A' (65).
    for (int b = 0; b < 256; ++b) t.maps.backward[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
    return t;
}

class InsertRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        alias_.resolved = 1;
        // The alias keeps a pointer to the fixture's own connection, so a byte_swap set on
        // connection_ later in a test is seen through alias_ as well.
        alias_.connection = &connection_;
    }
    // Every column set from its literal; the row bytes of each column.
    std::vector<Bytes> fill(TreeStatement* record, const Layout& l) {
        std::vector<Bytes> out;
        // Taken once for all columns, which relies on record->record staying where it is while
        // values are set.
        const uint8_t* row = record->record + df::kInsertRow;
        for (size_t i = 0; i < columns().size(); ++i) {
            const Column& c = columns()[i];
            Literal* value = new_basic_literal(c.type, c.value.data());
            // EXPECT and not ASSERT, because the fatal gtest macros return without a value and
            // cannot be used in a function that returns a vector.
            EXPECT_NE(value, nullptr);
            EXPECT_EQ(set_insert_value(record, &alias_, static_cast<int32_t>(i), l.descriptors.data(), value, 0), 1)
                << c.name;
            const ColumnDescriptor& d = l.descriptors[i];
            // The indicator byte tells three states apart: 0 for a value, 1 for NULL and 3 for a
            // column not set yet.
            EXPECT_EQ(row[d.null_offset], 0) << c.name;
            out.emplace_back(row + d.value_offset, row + d.value_offset + type_length(d.type));
        }
        return out;
    }
    DbmsConnection connection_{};
    DatabaseAlias alias_{};
};

TEST_F(InsertRecord, the_record_head_and_the_row_marked_as_without_values) {
    const Layout l = layout();
    TreeStatement* record = make_insert_stat(l.row_length, 7, 0x3001);
    ASSERT_NE(record, nullptr);
    const uint8_t* r = record->record;
    // The row starts at byte 76, and its length plus 9 is rounded up to a multiple of 32 on top of
    // 68 bytes. A row of 470 bytes gives 479, rounded to 480, so 548 in all.
    const uint32_t size = 68 + ((l.row_length + 40) & ~31u);
    EXPECT_EQ(record->record_size, size);
    EXPECT_EQ(r[statement_header::kStatementCode], 63);
    EXPECT_EQ(load_le32(r + statement_header::kLength), size) << "a flat record carries its size";
    EXPECT_EQ(load_le32(r + 48), 7u);
    EXPECT_EQ(load_le32(r + 52), 0x3001u);
    // Of these four, the field at 60 is the one the compression test expects to be 1 once the row
    // is packed.
    for (size_t at : {56, 58, 60, 62}) EXPECT_EQ(load_le16(r + at), 0) << at;
    EXPECT_EQ(load_le32(r + 64), 0u);
    EXPECT_EQ(load_le16(r + 72), l.row_length + 9);
    // Must run before any value is set, as that overwrites the marker 3. ASSERT stops at the first
    // wrong byte.
    for (uint32_t i = 0; i < l.row_length; ++i) ASSERT_EQ(r[76 + i], 3) << i;
    // NULL and no value: the indicator and every value byte hold the marker.
    ASSERT_EQ(set_insert_value(record, &alias_, 0, l.descriptors.data(), nullptr, 1), 1);
    const ColumnDescriptor& first = l.descriptors[0];
    EXPECT_EQ(r[76 + first.null_offset], 1);
    EXPECT_EQ(Bytes(r + 76 + first.value_offset, r + 76 + first.value_offset + 4), Bytes(4, 1));
    free_statement(record);
}

TEST_F(InsertRecord, values_of_each_type_in_the_row_converted_and_swapped) {
    const Layout l = layout();
    ConversionTable upper = upper_case();
    struct Run {
        const char* what;
        ConversionTable* table;
        uint8_t swap;
        // A pointer to member picks which of the expected vectors a run compares with, so one loop
        // serves all three.
        Bytes Column::*expected;
    };
    for (const Run& run : {Run{"plain", nullptr, 0, &Column::plain}, Run{"converted", &upper, 0, &Column::converted},
                           Run{"swapped", nullptr, 1, &Column::swapped}}) {
        SCOPED_TRACE(run.what);
        // Table and swap flag are both set in every run, so nothing carries over: the swapped run
        // puts the table back to null.
        alias_.conversion_table = run.table;
        connection_.byte_swap = run.swap;
        // A new record per run starts with 3 in every row byte. The zeros expected behind a short
        // VARCHAR therefore prove that the rest was cleared, being neither the marker nor the
        // literal's '?'.
        TreeStatement* record = make_insert_stat(l.row_length, 7, 0x3001);
        ASSERT_NE(record, nullptr);
        const std::vector<Bytes> got = fill(record, l);
        for (size_t i = 0; i < columns().size(); ++i) EXPECT_EQ(got[i], columns()[i].*run.expected) << columns()[i].name;
        free_statement(record);
    }
}

TEST_F(InsertRecord, records_above_570_bytes_are_compressed) {
    // Rows of up to 470 bytes give a 548-byte record, rows of 472 a 580-byte one.
    for (uint32_t row_length : {470u, 472u}) {
        SCOPED_TRACE(row_length);
        std::vector<ColumnDescriptor> d(1);
        // The row needs two bytes more than the value of its single column; the next line checks
        // this.
        d[0].type = tw(kTypeChar, row_length - 2);
        ASSERT_EQ(calc_offsets(1, d.data()), row_length);
        TreeStatement* record = make_insert_stat(row_length, 7, 0x3001);
        ASSERT_NE(record, nullptr);
        Bytes text(row_length - 2);
        // 100 bytes of repeated "abc" and then only 'z', 370 of them in the longer row, so the
        // text has long repeats to compress.
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i < 100 ? 'a' + i % 3 : 'z');
        ASSERT_EQ(set_insert_value(record, &alias_, 0, d.data(), new_basic_literal(d[0].type, text.data()), 0), 1);
        // Copied before the call below, which may replace the row with its packed form.
        const Bytes row(record->record + 76, record->record + 76 + row_length);
        // The result replaces record, and only that pointer is read and freed afterwards.
        record = post_manipulate_insert(record, row_length, nullptr, 0, 1, d.data());
        ASSERT_NE(record, nullptr);
        const uint8_t* r = record->record;
        if (row_length == 470) {
            EXPECT_EQ(record->record_size, 548u);
            EXPECT_EQ(load_le16(r + 60), 0);
            EXPECT_EQ(Bytes(r + 76, r + 76 + row_length), row);
        } else {
            EXPECT_EQ(load_le16(r + 60), 1);
            // The field at 72 holds the stored length plus 9, here that of the packed bytes and
            // not of the row.
            const uint16_t packed = static_cast<uint16_t>(load_le16(r + 72) - 9);
            // The size follows the same rounding as a flat record, but from the packed length, and
            // the length in the head has to agree with it.
            EXPECT_EQ(record->record_size, 68 + ((packed + 40u) & ~31u));
            EXPECT_EQ(load_le32(r + statement_header::kLength), record->record_size);
            EXPECT_LT(record->record_size, 580u);
            Bytes back(row_length);
            // Goes in as the size of back and is compared after the call as the unpacked length.
            uint16_t size = static_cast<uint16_t>(row_length);
            ASSERT_EQ(DSdecomp(r + 76, packed, back.data(), &size), 0);
            EXPECT_EQ(size, row_length);
            EXPECT_EQ(back, row);
        }
        free_statement(record);
    }
}

}  // namespace
}  // namespace qx::test
