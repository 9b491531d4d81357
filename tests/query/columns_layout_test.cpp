// Row layouts of the projection pass: where each column's value and indicator lie,
// the row length, and the flags of a finished description.
#include "query/columns/result_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/base/codes.h"
#include "tests/query/current_process_fixture.h"

namespace qx::test {
namespace {

// Checks how columns gathered in a working description become a row layout and then a kept
// description. A test starts the description from a relation node, adds columns one by one, and
// either places them directly or lets calc_result_offsets produce the finished copy with its
// flags. start_description has to come first, since one working description serves case after
// case.
constexpr TypeWord chr(uint32_t n) { return make_type_word(kTypeChar, 0, n); }
constexpr TypeWord kInt2 = make_type_word(kTypeInt, 0, 2);
constexpr TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);
constexpr TypeWord kWord8 = make_type_word(kTypeWord, 0, 8);
constexpr TypeWord kReal8 = make_type_word(kTypeReal, 0, 8);
constexpr TypeWord kReal4 = make_type_word(kTypeReal, 0, 4);
constexpr TypeWord kBlobRef = make_type_word(kTypeLongchar, 0, 12);
constexpr TypeWord kBinRef = make_type_word(kTypeLongbin, 0, 12);

// Both are byte offsets from the start of the row; the indicator takes one byte, directly after
// its value or directly before it.
struct Place {
    uint16_t value;
    uint16_t indicator;
};

struct LayoutCase {
    const char* name;
    std::vector<TypeWord> types;
    std::vector<Place> places;
    uint32_t row_length;
};

class LayoutTest : public CurrentProcessTest {
  protected:
    // A failed ASSERT_TRUE leaves only this helper, not the calling test, which would run on with
    // fewer columns.
    void collect(const std::vector<TypeWord>& types) {
        RelationNode node{};
        start_description(work_.get(), &node);
        int16_t c = 1;
        for (TypeWord t : types) ASSERT_TRUE(set_column(work_.get(), 0, c++, t));
    }
    std::unique_ptr<WorkingDescription> work_ = std::make_unique<WorkingDescription>();
};

// A value goes to the next free byte if that suits its alignment, with the indicator behind it;
// otherwise the indicator takes the byte just before the aligned value. For chr(2) then kInt4, the
// characters take 0 and 1 and their indicator 2; byte 3 is not a multiple of 4, so the integer's
// indicator goes there and its value at 4, ending the row at 8.
TEST_F(LayoutTest, columns_take_value_and_indicator_places_by_alignment) {
    const LayoutCase cases[] = {
        {"char2_then_integer", {chr(2), kInt4}, {{0, 2}, {4, 3}}, 8},
        {"char3_then_integer", {chr(3), kInt4}, {{0, 3}, {4, 8}}, 12},
        {"odd_offset_before_smallint", {chr(2), kInt2}, {{0, 2}, {4, 3}}, 6},
        {"even_offset_before_smallint", {chr(1), kInt2}, {{0, 1}, {2, 4}}, 6},
        {"odd_offset_before_char", {kInt2, chr(3)}, {{0, 2}, {4, 3}}, 8},
        {"real8_after_smallint", {kInt2, kReal8}, {{0, 2}, {8, 7}}, 16},
        {"real8_first_rounds_row_to_8", {kReal8, chr(1)}, {{0, 8}, {10, 9}}, 16},
        {"word8_and_real4", {kWord8, kReal4}, {{0, 8}, {12, 11}}, 16},
        {"aligned_integers", {kInt4, kInt4}, {{0, 4}, {8, 7}}, 12},
        {"blob_reference_aligns_to_4", {chr(1), kBlobRef}, {{0, 1}, {4, 3}}, 16},
        {"blob_reference_at_multiple_of_4", {chr(3), kBinRef}, {{0, 3}, {4, 16}}, 20},
        {"char_only_rounds_to_2", {chr(4)}, {{0, 4}}, 6},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        collect(c.types);
        place_columns(work_.get());
        ASSERT_EQ(work_->head.column_count, c.places.size());
        for (size_t i = 0; i < c.places.size(); ++i) {
            EXPECT_EQ(work_->columns[i].value_offset, c.places[i].value) << "column " << i;
            EXPECT_EQ(work_->columns[i].indicator_offset, c.places[i].indicator) << "column " << i;
        }
        // The length is rounded up to the strictest alignment in the row, at least 2: chr(3) then
        // kInt4 ends at 9 and becomes 12, chr(4) alone ends at 5 and becomes 6.
        EXPECT_EQ(work_->head.row_length, c.row_length);
    }
}

TEST_F(LayoutTest, kept_description_lives_in_the_arena_with_its_columns) {
    RelationNode node{3, 254, kDescOuterSide, 0, kRelJoin, nullptr};
    start_description(work_.get(), &node);
    ASSERT_TRUE(set_column(work_.get(), 0, 2, kInt4));
    ASSERT_TRUE(set_column(work_.get(), -1, 7, chr(5)));
    // Starts nonzero, so the 0 expected below must have been stored by the call.
    ResultCode error = 1;
    ResultDescription* d = calc_result_offsets(work_.get(), false, &error);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(error, 0);
    const auto* area = process_->arena.area;
    EXPECT_TRUE(reinterpret_cast<uint8_t*>(d) >= area &&
                reinterpret_cast<uint8_t*>(d) < area + kStatementAreaSize);
    EXPECT_EQ(d->join_keys, 3);
    EXPECT_EQ(d->relation, 254);
    EXPECT_EQ(d->access_flags, kDescOuterSide);
    // The integer and its indicator fill 0 to 4, the five characters 6 to 10; the end at 11 rounds
    // up to 12.
    EXPECT_EQ(d->row_length, 12u);
    ASSERT_EQ(d->column_count, 2);
    EXPECT_EQ(d->columns[1].relation, -1);
    EXPECT_EQ(d->columns[1].column, 7);
    EXPECT_EQ(d->columns[1].value_offset, 6);
    EXPECT_EQ(d->columns[1].indicator_offset, 5);  // odd offset: indicator first
    // The working description is reused for the next node; the kept one stays.
    start_description(work_.get(), &node);
    EXPECT_EQ(d->columns[0].column, 2);
}

TEST_F(LayoutTest, description_flags_for_unique_empty_and_columnless_rows) {
    struct Case {
        const char* name;
        std::vector<TypeWord> types;
        bool unique;
        uint8_t result_flags;  // of the node
        uint8_t access_expected;
        uint8_t result_expected;
        bool rows_counted = false;  // the statement keeps equal rows
    };
    // Rows without columns are all alike, so they shrink to at most one, unless the statement
    // counts equal rows; an empty node keeps just kDescEmpty.
    const Case cases[] = {
        {"plain", {kInt4}, false, 0, 0, 0},
        {"unique", {kInt4}, true, 0, kDescUniqueRows, 0},
        {"row_too_long_to_sort_is_unique", {chr(65535)}, false, 0, kDescUniqueRows, 0},
        {"no_columns_at_most_one_row", {}, false, 0, kDescNoColumns, kDescAtMostOneRow},
        {"no_columns_of_empty_relation", {}, false, kDescEmpty, kDescNoColumns, kDescEmpty},
        {"no_columns_with_counted_rows_yields_every_row", {}, true, 0, kDescUniqueRows | kDescNoColumns, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelationNode node{0, 0, 0, c.result_flags, kRelBase, nullptr};
        // Set before start_description, which must leave it as it is: the last case depends on it
        // to get no kDescAtMostOneRow.
        work_->rows_counted = c.rows_counted;
        start_description(work_.get(), &node);
        int16_t n = 1;
        for (TypeWord t : c.types) ASSERT_TRUE(set_column(work_.get(), 0, n++, t));
        ResultCode error = 1;
        ResultDescription* d = calc_result_offsets(work_.get(), c.unique, &error);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->access_flags, c.access_expected);
        EXPECT_EQ(d->result_flags, c.result_expected);
    }
}

TEST_F(LayoutTest, working_description_holds_at_most_512_columns) {
    RelationNode node{};
    start_description(work_.get(), &node);
    for (int16_t c = 0; c < 512; ++c) ASSERT_TRUE(set_column(work_.get(), 0, c, chr(1)));
    // The refused column leaves the count at 512.
    EXPECT_FALSE(set_column(work_.get(), 0, 512, chr(1)));
    EXPECT_EQ(work_->head.column_count, 512);
}

TEST_F(LayoutTest, no_current_process_means_no_memory) {
    // Cleared before the description is started: filling it needs no process, but the finished
    // copy does.
    current = nullptr;
    RelationNode node{};
    start_description(work_.get(), &node);
    ResultCode error = 0;
    EXPECT_EQ(calc_result_offsets(work_.get(), false, &error), nullptr);
    EXPECT_EQ(error, kServerNoMemory);
}

}  // namespace
}  // namespace qx::test
