// Index layouts: key types of long texts, the key columns and record id an index
// relation delivers, and the flag that the index alone covers the query's columns.
#include "query/columns/index_layout.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/base/codes.h"
#include "query/tree/key_matching.h"

namespace qx {
namespace {

TEST(IndexLayout, long_texts_are_described_by_their_key_prefix) {
    // The four kinds of outcome: Unicode text keeps its type but is cut to length 244. Char and
    // varchar stay as they are up to 243, and from 244 on become one common long-text type.
    // Longchar takes that type even at length 12. Numbers and binaries are left alone, at length
    // 1000 too.
    const struct {
        const char* name;
        TypeWord column;
        TypeWord key;
    } cases[] = {
        {"unicode_243_kept", make_type_word(kTypeUnicode, 0, 243), make_type_word(kTypeUnicode, 0, 243)},
        {"unicode_244_kept", make_type_word(kTypeUnicode, 0, 244), make_type_word(kTypeUnicode, 0, 244)},
        {"unicode_500_cut_to_244", make_type_word(kTypeUnicode, 0, 500), make_type_word(kTypeUnicode, 0, 244)},
        {"unicode_keeps_low_bits", make_type_word(kTypeUnicode, 5, 300), make_type_word(kTypeUnicode, 5, 244)},
        {"char_243_kept", make_type_word(kTypeChar, 0, 243), make_type_word(kTypeChar, 0, 243)},
        {"char_244_long", make_type_word(kTypeChar, 0, 244), 1003527},
        {"varchar_1000_long", make_type_word(kTypeVarchar, 0, 1000), 1003527},
        {"longchar_long", make_type_word(kTypeLongchar, 0, 12), 1003527},
        {"integer_kept", kInt4Type, kInt4Type},
        {"long_binary_kept", make_type_word(kTypeBin, 0, 1000), make_type_word(kTypeBin, 0, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index_key_type(c.column), c.key);
    }
    // The common type is a varchar of length 245, whatever the type and length of the column it
    // stands for.
    EXPECT_EQ(kLongTextKeyType, make_type_word(kTypeVarchar, 0, 245));
}

class IndexColumnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The description starts from an index relation of table 2, the same table the first test
        // names in its IndexColumns.
        RelationNode node{0, 2, 0, 0, kRelIndex, nullptr};
        start_description(work_.get(), &node);
    }
    // The types of a table with three columns. Column numbers start at 1, so column n has types_[n
    // - 1].
    const TypeWord types_[3] = {kInt4Type, make_type_word(kTypeVarchar, 0, 400),
                                make_type_word(kTypeChar, 0, 2)};
    std::unique_ptr<WorkingDescription> work_ = std::make_unique<WorkingDescription>();
};

TEST_F(IndexColumnsTest, key_columns_in_key_order_then_the_record_id) {
    // The keys are deliberately not in table order. Column 3 comes first with its type unchanged;
    // column 2, a varchar of 400, comes second as the long-text key type.
    const uint16_t keys[] = {3, 2};
    ASSERT_EQ(set_index_columns(work_.get(), IndexColumns{2, 2, keys, 3, types_}, true), 0);
    // Two keys and the record id, which the last argument asked for.
    ASSERT_EQ(work_->head.column_count, 3);
    EXPECT_EQ(work_->columns[0].relation, 2);
    EXPECT_EQ(work_->columns[0].column, 3);
    EXPECT_EQ(work_->columns[0].type, types_[2]);
    EXPECT_EQ(work_->columns[1].column, 2);
    EXPECT_EQ(work_->columns[1].type, kLongTextKeyType);
    EXPECT_EQ(work_->columns[2].relation, kComputedRelation);
    // The record id belongs to no table column: it carries the computed relation's number, and its
    // column number is the base plus the table's number, here 2.
    EXPECT_EQ(work_->columns[2].column, kRecordIdColumnBase + 2);
    EXPECT_EQ(work_->columns[2].type, 16397u);
}

TEST_F(IndexColumnsTest, key_column_the_table_lacks_is_refused) {
    // Column 1 exists, so it is the second key that is refused: the table has only three columns.
    const uint16_t keys[] = {1, 4};
    EXPECT_EQ(set_index_columns(work_.get(), IndexColumns{0, 2, keys, 3, types_}, false),
              kColumnLinkError);
    // Column numbers start at 1; a 0 let through would read the type in front of the array.
    const uint16_t zero[] = {0};
    EXPECT_EQ(set_index_columns(work_.get(), IndexColumns{0, 1, zero, 3, types_}, false),
              kColumnLinkError);
}

TEST_F(IndexColumnsTest, index_covers_needed_columns_only_without_the_record_id) {
    // The index has columns 1 and 3. Needing 3 alone stays within them; needing 2 as well goes
    // beyond them.
    uint32_t keys[kColumnSetWords] = {};
    set_column_bit(keys, 1);
    set_column_bit(keys, 3);
    uint32_t within[kColumnSetWords] = {};
    set_column_bit(within, 3);
    uint32_t beyond[kColumnSetWords] = {};
    set_column_bit(beyond, 3);
    set_column_bit(beyond, 2);
    // With no column needed, neither flag is set, although an empty set would lie within any keys.
    const uint32_t none[kColumnSetWords] = {};
    const struct {
        const char* name;
        const uint32_t* needed;
        bool record_id;
        bool covers;
        bool keys_only;  // the keys needed and no other column, a record id aside
    } cases[] = {
        {"needed_within_keys", within, false, true, true},
        {"record_id_needed", within, true, false, true},
        {"needed_beyond_keys", beyond, false, false, false},
        {"nothing_needed", none, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the description anew, so flags set by the case before can't show up in this one.
        SetUp();
        mark_index_cover(work_.get(), keys, c.needed, c.record_id);
        EXPECT_EQ((work_->head.result_flags & kDescIndexCovers) != 0, c.covers);
        EXPECT_EQ((work_->head.result_flags & kDescIndexKeysOnly) != 0, c.keys_only);
    }
}

}  // namespace
}  // namespace qx
