// Rows of every system table with files written, read back, changed and deleted
// through accessors; an accessor whose memory is refused.
#include <gtest/gtest.h>

#include "common/base/byte_order.h"
#include "datadic/access/table_errors.h"
#include "tests/datadic/allocation_switch.h"
#include "tests/datadic/dictionary_fixture.h"

namespace qx::test {
namespace {

using Row = std::vector<uint8_t>;

// A value for every column of the table, distinct per seed; set by key where the
// table has a row description, else at the column's offsets.
Row fill_row(dd::SystemTableAccessor* a, int seed) {
    const CatalogueTable& t = *catalogue_table(a->table_number);
    ColumnPlace places[40];
    lay_out_table(a->table_number, places);
    dd::clear_row(a);
    uint8_t* row = dd::table_row_buffer(a);
    for (int i = 0; i < t.column_count; ++i) {
        const TypeWord type = t.columns[i].type;
        const uint16_t key = t.columns[i].key;
        // The setters find a column by its key, so a column without a usable key is written
        // straight into the row at its laid-out offset.
        const bool by_key = t.described && key != kUnaddressedColumn;
        // Column 3 gets 103 for seed 1 and 203 for seed 2, and as text "c103" and "c203", so a
        // value found in the wrong column or row shows up. Booleans and one-byte integers written
        // by offset are 1 for both seeds.
        const int32_t number = seed * 100 + i + 1;
        const uint32_t length = type_length(type);
        const std::string text = "c" + std::to_string(number);
        uint8_t* data = row + places[i].value;
        switch (type_code(type)) {
        case kTypeInt:
        case kTypeBoolean:
            if (by_key) {
                EXPECT_EQ(dd::set_int_col(a, key, type_code(type) == kTypeBoolean ? 1 : number), 1);
            } else if (length == 4) {
                store_le32(data, static_cast<uint32_t>(number));
            } else if (length == 2) {
                store_le16(data, static_cast<uint16_t>(number));
            } else {
                data[0] = 1;
            }
            break;
        case kTypeChar:
        case kTypeVarchar:
            if (by_key) {
                EXPECT_EQ(dd::set_str_col(a, key, text.c_str()), 1);
            } else if (type_code(type) == kTypeChar) {
                // A char column has no length in front; text longer than the column is cut to it.
                std::memcpy(data, text.data(), std::min<size_t>(text.size(), length));
            } else {
                // A varchar starts with its length in two little-endian bytes: "c103" is stored as
                // 4, 0 and then the four characters.
                store_le16(data, static_cast<uint16_t>(text.size()));
                std::memcpy(data + 2, text.data(), text.size());
            }
            break;
        case kTypeDatetime:
            if (by_key) {
                // The low half of the date word is the year, so adding the seed gives each row
                // another year and leaves day and month alone.
                EXPECT_EQ(dd::set_time_col(a, key, 0x0C0107E0u + static_cast<uint32_t>(seed), 0x0A0B0C0Du), 1);
            } else {
                store_le32(data, 0x0C0107E0u + static_cast<uint32_t>(seed));
                store_le32(data + 4, 0x0A0B0C0Du);
            }
            break;
        default:  // reals and binaries: bytes
            // At most 16 bytes are written, counting up from the seed; the rest of a longer column
            // stays as clear_row left it.
            for (uint32_t b = 0; b < std::min<uint32_t>(length, 16); ++b) data[b] = static_cast<uint8_t>(seed + b);
            break;
        }
    }
    // A copy is needed because the accessor's buffer is overwritten by the next fill or find.
    return Row(row, row + dd::table_row_size(a));
}

// The values of the table's key columns, one after the other.
Row key_of(dd::SystemTableAccessor* a, const Row& row) {
    const CatalogueTable& t = *catalogue_table(a->table_number);
    ColumnPlace places[40];
    lay_out_table(a->table_number, places);
    Row key;
    // Key columns are numbered from 1 and a 0 ends the list early; five is the most a table can
    // have.
    for (int i = 0; i < 5 && t.key_columns[i] != 0; ++i) {
        const int c = t.key_columns[i] - 1;
        // Only the value bytes go in, at the full length of the type and without null bytes or
        // padding, which is the form find_row is given below.
        key.insert(key.end(), row.begin() + places[c].value,
                   row.begin() + places[c].value + type_length(t.columns[c].type));
    }
    return key;
}

class AccessorRows : public DictionaryTest {};

TEST_F(AccessorRows, every_system_table_with_files_round_trips_its_rows) {
    create_system_tables(kMasterDatabaseId, kSysMedia);
    for (int table = 1; table <= kSysMedia; ++table) {
        SCOPED_TRACE(sys_tab_name[table - 1]);
        begin_current();
        dd::SystemTableAccessor* a = accessor(kMasterDatabaseId, table);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(dd::table_row_size(a), lay_out_table(table, nullptr));
        const Row first = fill_row(a, 1);
        ASSERT_EQ(dd::new_row(a), 0);
        const Row second = fill_row(a, 2);
        ASSERT_EQ(dd::new_row(a), 0);
        dd::exit_table(a);
        commit_current();

        // Reading back happens in a second transaction with a new accessor, so the rows come from
        // the table and not from the buffer that wrote them.
        begin_current();
        a = accessor(kMasterDatabaseId, table);
        Result32 error = -1;
        ASSERT_EQ(dd::find_row(a, 0, key_of(a, first).data(), &error), 1) << result_primary(error);
        EXPECT_EQ(Row(a->row, a->row + a->row_size), first);
        // One changed column rewrites that row only.
        const ColumnPlace last = [&] {
            ColumnPlace places[40];
            lay_out_table(table, places);
            return places[catalogue_table(table)->column_count - 1];
        }();
        // Sets the null byte alone; the value bytes stay, and the whole row is later compared with
        // `changed`.
        a->row[last.null] = 1;
        Row changed(a->row, a->row + a->row_size);
        ASSERT_EQ(dd::update_row(a), 0);
        // Fetching the other row first overwrites the buffer, so the next find has to bring the
        // changed row from the table.
        ASSERT_EQ(dd::find_row(a, 0, key_of(a, second).data(), &error), 1);
        EXPECT_EQ(Row(a->row, a->row + a->row_size), second);
        ASSERT_EQ(dd::find_row(a, 0, key_of(a, first).data(), &error), 1);
        EXPECT_EQ(Row(a->row, a->row + a->row_size), changed);
        ASSERT_EQ(dd::delete_row(a), 0);
        // Preset to -1 so that the 0 expected after a miss must have been written by find_row: a
        // missing row is no error.
        error = -1;
        EXPECT_EQ(dd::find_row(a, 0, key_of(a, first).data(), &error), 0);
        EXPECT_EQ(error, 0);
        dd::exit_table(a);
        commit_current();
    }
}

// init_table allocates the accessor with its row, then the column list: a refusal of
// either answers -12592 and gives the table's use back; a virtual table holds none.
TEST_F(AccessorRows, a_refused_allocation_answers_dictionary_no_memory_and_holds_no_use) {
    create_system_tables(kMasterDatabaseId, kSysTables);
    dd::exit_table(accessor(kMasterDatabaseId, kSysTables, 0));  // cached: no allocation of the cache's
    // Created only after the tables exist and the cache is filled, so that the requests counted
    // are those of init_table.
    AllocationSwitch memory;
    struct Case {
        int table;
        int refused;
    };
    int refusals = 0;
    for (const Case c : {Case{kSysTables, 1}, Case{kSysTables, 2}, Case{kSysConnections, 1}}) {
        // Arming with 2 lets the first request through and refuses the second, after which the
        // switch is disarmed. The refused total is not reset between cases, so it must read 1, 2
        // and 3.
        memory.fail_at(c.refused);
        Result32 error = 0;
        EXPECT_EQ(dd::init_table(kMasterDatabaseId, c.table, 0, &error), nullptr) << c.table << " " << c.refused;
        EXPECT_EQ(error, make_result(kDictionaryNoMemory)) << c.table << " " << c.refused;
        EXPECT_EQ(memory.refused(), ++refusals) << "the armed request was the accessor's";
        EXPECT_EQ(cache_uses(), 0u) << c.table << " " << c.refused;
    }
    // The switch is disarmed by now, so the same table opens normally after the refusals, this
    // time with its column list.
    dd::SystemTableAccessor* a = accessor(kMasterDatabaseId, kSysTables, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->columns, nullptr);
    dd::exit_table(a);
}

}  // namespace
}  // namespace qx::test
