// The row layout of a dictionary table written into its statistics entry.
#include <gtest/gtest.h>

#include "datadic/memory/dictionary_row_layout.h"
#include "tests/datadic/memory/dictionary_builder.h"
#include "values/type_word.h"

namespace qx {
namespace {

using test::add_table;
using test::OwnedDictionary;

// A table of the given column types with a statistics entry of room for them.
DicAddress typed_table(MemoryDictionary* d, std::initializer_list<TypeWord> types) {
    DicAddress table = add_table(d, 1, "ann", "t", {"a", "b", "c", "d"});
    DicAddress columns = dic_field32(d, table, dic::kTabColumns);
    uint16_t i = 0;
    for (TypeWord type : types) {
        DicAddress column = dic_field32(d, columns, 4 * size_t{i++});
        dic_set_field32(d, column, dic::kColType + dic::kCompTypeWord, type);
    }
    dic_set_field32(d, table, dic::kTabStatEntry, ds_stat_alloc(d, 24 + 4 * 4));
    return table;
}

TEST(DictionaryRowLayout, columns_are_placed_by_their_alignment_and_the_row_rounded_up) {
    OwnedDictionary d;
    DicAddress table = typed_table(
        d.get(), {make_type_word(kTypeChar, 0, 3), make_type_word(kTypeInt, 0, 4),
                  make_type_word(kTypeBoolean, 0, 1), make_type_word(kTypeReal, 0, 8)});
    ASSERT_EQ(calc_col_offsets(d.get(), table), kOk);
    const uint8_t* entry = stat_entry(d.get(), dic_field32(d.get(), table, dic::kTabStatEntry));
    // char(3) at 0 (indicator 3); int at 4 (8); boolean: odd 9 is the indicator, value
    // 10; real aligned to 8: indicator 15, value 16; the row 24 (a multiple of 8).
    const uint16_t expected[4][2] = {{0, 3}, {4, 8}, {10, 9}, {16, 15}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(load_le16(entry + dic::kStatColumns + 4 * i), expected[i][0]) << i;
        EXPECT_EQ(load_le16(entry + dic::kStatColumns + 4 * i + 2), expected[i][1]) << i;
    }
    EXPECT_EQ(load_le16(entry + dic::kStatRowSize), 24);
    EXPECT_EQ(load_le16(entry + dic::kStatColumnCount), 4);
}

TEST(DictionaryRowLayout, rows_past_16_bits_and_tables_without_entry_are_refused) {
    OwnedDictionary d;
    TypeWord wide = make_type_word(kTypeChar, 0, 30000);
    DicAddress table = typed_table(d.get(), {wide, wide, make_type_word(kTypeChar, 0, 1400), wide});
    EXPECT_EQ(calc_col_offsets(d.get(), table), kDictionaryLoadFailed);
    dic_set_field16(d.get(), table, dic::kTabSimpleCount, 2);  // 60000 + 2 bytes fit
    EXPECT_EQ(calc_col_offsets(d.get(), table), kOk);
    dic_set_field32(d.get(), table, dic::kTabStatEntry, 0);
    EXPECT_EQ(calc_col_offsets(d.get(), table), kDictionaryLoadFailed);
}

}  // namespace
}  // namespace qx
