// Column access by key on an accessor built by hand over a column list: the text,
// integer and time columns, NULLs, unknown keys and wrong types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/memory/server_memory.h"
#include "common/time/timestamp.h"
#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue.h"
#include "tests/trans/manual_clock.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

// Tests the column getters and setters on an accessor put together by hand over a private row
// buffer, with no table behind it. A test writes through a setter, then looks at the raw bytes and
// the null byte or reads the value back through a getter. Setters answer 1 for a column they found
// and 0 for an unknown key, while getters report an error code that includes the table's secondary
// code. The keys run from 1 in the order of the column list, which the helper class relies on to
// find a column. Each test builds its own accessor, so nothing carries over between them.
enum Key : uint16_t { kChar8 = 1, kVarchar31, kInt1, kInt2, kInt4, kDate, kTime, kStamp, kReal };

// An accessor of SysTables in the Master (secondary code -12544) without a table.
class HandMadeAccessor {
  public:
    HandMadeAccessor() {
        // The order must follow Key, because column() takes entry `key - 1`. The varchar type is
        // 33 long for 31 characters: two bytes hold the length.
        const std::vector<std::pair<uint16_t, TypeWord>> columns = {
            {kChar8, make_type_word(kTypeChar, 0, 8)},      {kVarchar31, make_type_word(kTypeVarchar, 0, 33)},
            {kInt1, make_type_word(kTypeInt, 0, 1)},        {kInt2, make_type_word(kTypeInt, 0, 2)},
            {kInt4, make_type_word(kTypeInt, 0, 4)},        {kDate, make_type_word(kTypeDate, 0, 4)},
            {kTime, make_type_word(kTypeTime, 0, 4)},       {kStamp, make_type_word(kTypeDatetime, 0, 8)},
            {kReal, make_type_word(kTypeReal, 0, 8)},
        };
        RowPlacement placement;
        for (const auto& [key, type] : columns) {
            uint64_t value = 0;
            uint64_t null = 0;
            // The placement moves on with each call, so the columns have to be placed in row
            // order.
            place_column(&placement, type, &value, &null);
            list_.push_back({type, key, static_cast<uint16_t>(null), static_cast<uint16_t>(value)});
        }
        row_.assign(row_length(placement), 0);
        // The accessor keeps plain pointers into list_ and row_, so it is filled in last, and
        // neither vector may be resized afterwards.
        accessor_ = dd::SystemTableAccessor{nullptr, nullptr, kMasterDatabaseId, kSysTables, false, false,
                                            static_cast<int16_t>(list_.size()), 0, list_.data(),
                                            static_cast<uint32_t>(row_.size()), row_.data()};
    }
    dd::SystemTableAccessor* operator->() { return &accessor_; }
    dd::SystemTableAccessor* get() { return &accessor_; }
    const dd::AccessorColumn& column(uint16_t key) const { return list_[key - 1]; }
    const uint8_t* data(uint16_t key) const { return row_.data() + column(key).data_offset; }
    uint8_t null_byte(uint16_t key) const { return row_[column(key).null_offset]; }

  private:
    std::vector<dd::AccessorColumn> list_;
    std::vector<uint8_t> row_;
    dd::SystemTableAccessor accessor_{};
};

std::string bytes(const uint8_t* p, size_t n) {
    // The explicit length keeps zero bytes, which would otherwise end the string.
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(Columns, texts_are_cut_to_their_columns_and_zero_filled) {
    HandMadeAccessor a;
    const std::string forty(40, 'x');
    // The expected strings with zero bytes are built with a length for the same reason. "\37" is
    // octal for 31, the length left when forty characters are cut to the column. Eight characters
    // fill the char column completely, with no terminating zero.
    const struct {
        uint16_t key;
        const char* text;
        std::string stored;  // the column's bytes after the write
    } cases[] = {
        {kChar8, "abc", std::string("abc\0\0\0\0\0", 8)},
        {kChar8, "abcdefghijklmnopqrst", "abcdefgh"},
        {kVarchar31, "abc", std::string("\3\0abc", 5) + std::string(28, '\0')},
        {kVarchar31, forty.c_str(), std::string("\37\0", 2) + std::string(31, 'x')},
    };
    for (const auto& c : cases) {
        // Filling the row with a nonzero pattern proves that set_str_col itself writes the zero
        // tail and clears the null byte.
        std::memset(a->row, 0x55, a->row_size);
        EXPECT_EQ(dd::set_str_col(a.get(), c.key, c.text), 1) << c.text;
        EXPECT_EQ(bytes(a.data(c.key), c.stored.size()), c.stored) << c.text;
        EXPECT_EQ(a.null_byte(c.key), 0) << c.text;
    }
    // A null text pointer stores NULL.
    EXPECT_EQ(dd::set_str_col(a.get(), kVarchar31, nullptr), 1);
    EXPECT_EQ(a.null_byte(kVarchar31), 1);
}

TEST(Columns, reading_texts_stops_at_the_destination_and_gives_null_as_empty) {
    HandMadeAccessor a;
    dd::set_str_col(a.get(), kVarchar31, "abcdefghijklmnopqrstuvwxyz");
    char out[10];
    // Ten bytes hold nine characters and the terminator; cutting the text is not an error, so the
    // answer is still 0.
    EXPECT_EQ(dd::get_str_col(a.get(), kVarchar31, out, sizeof out), 0);
    EXPECT_STREQ(out, "abcdefghi");
    dd::set_str_col(a.get(), kChar8, "abc");
    char wide[32];
    EXPECT_EQ(dd::get_str_col(a.get(), kChar8, wide, sizeof wide), 0);
    EXPECT_STREQ(wide, "abc");
    Result32 error = 0;
    // Needs no destination size and returns the full 26 letters; the caller owns the copy and
    // gives it back with sql_free.
    char* copy = dd::alloc_str_col(a.get(), kVarchar31, &error);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abcdefghijklmnopqrstuvwxyz");
    sql_free(copy);
    dd::set_str_col(a.get(), kVarchar31, nullptr);
    // Old content is put in first so that the empty string must come from reading the NULL.
    std::strcpy(out, "old");
    EXPECT_EQ(dd::get_str_col(a.get(), kVarchar31, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(Columns, integers_are_signed_by_length_and_null_reads_zero) {
    HandMadeAccessor a;
    // The column keeps the low bytes of the number and reads them as signed: 200 in one byte gives
    // 200 - 256 = -56, and 40000 in two bytes gives -25536.
    const struct {
        uint16_t key;
        int32_t written;
        int32_t read;
    } cases[] = {
        {kInt1, -5, -5}, {kInt1, 200, -56}, {kInt2, -30000, -30000}, {kInt2, 40000, 40000 - 65536},
        {kInt4, -2000000000, -2000000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dd::set_int_col(a.get(), c.key, c.written), 1);
        Result32 error = 0;
        EXPECT_EQ(dd::get_int_col(a.get(), c.key, &error), c.read) << c.written;
        EXPECT_EQ(error, 0);
    }
    // For this setter 0 means NULL, while the 7 written further down is stored as a value and
    // clears the mark.
    EXPECT_EQ(dd::set_null_int_col(a.get(), kInt4, 0), 1);
    EXPECT_EQ(a.null_byte(kInt4), 1);
    Result32 error = 0;
    EXPECT_EQ(dd::get_int_col(a.get(), kInt4, &error), 0);
    EXPECT_EQ(dd::set_null_int_col(a.get(), kInt4, 7), 1);
    EXPECT_EQ(dd::get_int_col(a.get(), kInt4, &error), 7);
    // The last number written to this column was 40000, so reading 0 shows that the null mark
    // decides.
    EXPECT_EQ(dd::set_mark_col(a.get(), kInt2, 1), 1);
    EXPECT_EQ(dd::get_int_col(a.get(), kInt2, &error), 0);
    EXPECT_EQ(error, 0);
}

TEST(Columns, wrong_types_and_unknown_keys_carry_the_tables_secondary_code) {
    HandMadeAccessor a;
    Result32 error = 0;
    dd::get_int_col(a.get(), kVarchar31, &error);
    EXPECT_EQ(error, make_result(kIllegalTypeInCalculation, kSysTablesError));
    // Cleared so that the code of the first failure cannot pass for that of the second.
    error = 0;
    dd::get_int_col(a.get(), 99, &error);
    EXPECT_EQ(error, make_result(kIntegrityColumnNotFound, kSysTablesError));
    char out[8];
    EXPECT_EQ(dd::get_str_col(a.get(), kInt4, out, sizeof out), make_result(kIllegalTypeInCalculation, kSysTablesError));
    EXPECT_EQ(dd::get_str_col(a.get(), 99, out, sizeof out), make_result(kIntegrityColumnNotFound, kSysTablesError));
    // Setters of an unknown key write nothing.
    std::vector<uint8_t> before(a->row, a->row + a->row_size);
    EXPECT_EQ(dd::set_int_col(a.get(), 99, 1), 0);
    EXPECT_EQ(dd::set_str_col(a.get(), 99, "x"), 0);
    EXPECT_EQ(dd::set_mark_col(a.get(), 99, 1), 0);
    EXPECT_EQ(dd::set_time_col(a.get(), 99, 1, 2), 0);
    EXPECT_EQ(dd::stamp_col(a.get(), 99), 0);
    // The whole row is compared because an unknown key has no column of its own to look at.
    EXPECT_EQ(std::vector<uint8_t>(a->row, a->row + a->row_size), before);
}

TEST(Columns, time_columns_fill_the_words_of_their_code) {
    HandMadeAccessor a;
    const uint32_t date = 0x0C0107E0u;
    const uint32_t time = 0x0A0B0C0Du;
    // A date or time column holds a single word, so the word it lacks must read as 0 although both
    // were passed to the setter.
    const struct {
        uint16_t key;
        uint32_t date, time;  // read back
    } cases[] = {{kDate, date, 0}, {kTime, 0, time}, {kStamp, date, time}};
    for (const auto& c : cases) {
        EXPECT_EQ(dd::set_time_col(a.get(), c.key, date, time), 1);
        // Preset to 9 so that an expected 0 must have been written by get_time_col.
        uint32_t words[2] = {9, 9};
        EXPECT_EQ(dd::get_time_col(a.get(), c.key, words), 0);
        EXPECT_EQ(words[0], c.date) << c.key;
        EXPECT_EQ(words[1], c.time) << c.key;
        dd::set_mark_col(a.get(), c.key, 1);
        EXPECT_EQ(dd::get_time_col(a.get(), c.key, words), 0);
        EXPECT_EQ(words[0], 0u);
        EXPECT_EQ(words[1], 0u);
    }
    uint32_t words[2];
    EXPECT_EQ(dd::get_time_col(a.get(), kInt4, words), make_result(kIllegalTypeInCalculation, kSysTablesError));
}

TEST(Columns, stamp_writes_the_current_timestamp) {
    // Put in place before either reading of the time, since the stamp is compared with a timestamp
    // taken separately.
    ManualClock clock;
    HandMadeAccessor a;
    DateTime now;
    timestamp(&now);
    EXPECT_EQ(dd::stamp_col(a.get(), kStamp), 1);
    // A stamp starts with the year in two little-endian bytes, followed by one byte each for
    // month, day, hour, minute and second.
    EXPECT_EQ(load_le16(a.data(kStamp)), now.date.year);
    EXPECT_EQ(a.data(kStamp)[2], now.date.month);
    EXPECT_EQ(a.data(kStamp)[3], now.date.day);
    EXPECT_EQ(a.data(kStamp)[4], now.time.hour);
    EXPECT_EQ(a.data(kStamp)[5], now.time.minute);
    EXPECT_EQ(a.data(kStamp)[6], now.time.second);
}

}  // namespace
}  // namespace qx::test
