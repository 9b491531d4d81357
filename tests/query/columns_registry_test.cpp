// The computed-column registry: derived relation numbers, registered columns and
// their sources, the needed bits and the included-relation map.
#include "query/columns/calc_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/base/codes.h"
#include "query/tree/tree_nodes.h"

namespace qx {
namespace {

// Every test starts with a registry of its own, because the test framework builds a new fixture
// object per test. TearDown runs while that object is still alive, so the reset works on a live
// registry, and it also runs when a failed ASSERT has left the test body early.
class RegistryTest : public ::testing::Test {
  protected:
    void TearDown() override { reset_calc_registry(reg_.get()); }  // gives back the entries
    std::unique_ptr<CalcRegistry> reg_ = std::make_unique<CalcRegistry>();  // zeroed
};

TEST_F(RegistryTest, derived_relations_are_numbered_downward_up_to_128) {
    EXPECT_EQ(next_derived_relation(reg_.get()), -1);
    EXPECT_EQ(next_derived_relation(reg_.get()), -2);
    // The two calls above took -1 and -2, so the loop goes on from 3 and ends with the last
    // number, -128.
    for (int i = 3; i <= 128; ++i) ASSERT_EQ(next_derived_relation(reg_.get()), -i);
    // The 129th request gets 0 instead of -129. Zero is no derived relation, so a caller can take
    // it as the sign that the numbers have run out.
    EXPECT_EQ(next_derived_relation(reg_.get()), 0);
    // The conversion to a byte is modulo 256: -1 becomes 255 and -128 becomes 128, so the 128
    // derived relations fill the bytes 128 to 255.
    EXPECT_EQ(static_cast<uint8_t>(int16_t{-1}), 255);  // the node's relation byte
}

TEST_F(RegistryTest, registered_columns_keep_type_computing_relation_and_source) {
    ASSERT_EQ(register_calc_column(reg_.get(), -1, 0, kInt4Type, -1, 2, 5), 0);
    // Together with (-1, 0) above, this reaches the two extreme corners of the registry: the
    // lowest relation number with the highest column.
    ASSERT_EQ(register_calc_column(reg_.get(), -128, 511, kInt4Type, -3, -1, 0), 0);
    const CalcColumn* a = get_calc_column(reg_.get(), -1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, kInt4Type);
    EXPECT_EQ(a->computed_by, -1);
    EXPECT_EQ(a->source_relation, 2);
    EXPECT_EQ(a->source_column, 5);
    const CalcColumn* b = get_calc_column(reg_.get(), -128, 511);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->computed_by, -3);
    EXPECT_EQ(b->source_relation, -1);
    EXPECT_EQ(get_calc_column(reg_.get(), -2, 0), nullptr);  // never registered
}

// A reset registry knows no column, whatever its entries and needed bits held before
// (the bits are not cleared); a column registered again after the reset is known.
TEST_F(RegistryTest, a_reset_forgets_every_registered_column_and_bit) {
    // Sixteen entries spread from the first corner to the last, so that the reset has widely
    // separated ones to forget.
    for (const int16_t relation : {-1, -2, -64, -128})
        for (const int16_t column : {0, 1, 255, 511})
            ASSERT_EQ(register_calc_column(reg_.get(), relation, column, kInt4Type, -1, -1, 0), 0);
    ASSERT_TRUE(set_calc_column(reg_.get(), -128, 511));
    // The pattern 0x5A mixes set and clear bits. Since the reset leaves these bytes alone, the
    // later checks for unneeded columns must come out false in spite of the stale bits.
    std::memset(reg_->needed, 0x5A, sizeof reg_->needed);
    // The number taken and the included mark are state of the registry too. After the reset the
    // mark must be gone and numbering must begin at -1 again.
    next_derived_relation(reg_.get());
    set_derived_included(reg_.get(), -1);
    reset_calc_registry(reg_.get());
    for (const int16_t relation : {-1, -2, -64, -128})
        for (const int16_t column : {0, 1, 255, 511}) {
            EXPECT_EQ(get_calc_column(reg_.get(), relation, column), nullptr)
                << relation << "," << column;
            EXPECT_FALSE(test_calc_column(reg_.get(), relation, column));
        }
    EXPECT_FALSE(test_derived_included(reg_.get(), -1));
    EXPECT_EQ(next_derived_relation(reg_.get()), -1);
    ASSERT_EQ(register_calc_column(reg_.get(), -2, 7, kInt4Type, -2, 0, 3), 0);
    ASSERT_NE(get_calc_column(reg_.get(), -2, 7), nullptr);
    EXPECT_EQ(get_calc_column(reg_.get(), -2, 7)->source_column, 3);
    EXPECT_EQ(get_calc_column(reg_.get(), -2, 6), nullptr);
    // Registering and needing the last entry leaves every entry between unknown and
    // unneeded, the earlier registration known.
    ASSERT_EQ(register_calc_column(reg_.get(), -128, 511, kInt4Type, -128, -1, 0), 0);
    EXPECT_TRUE(set_calc_column(reg_.get(), -128, 511));
    // The probes avoid columns 7 and 511, the two registered since the reset, and 510 is the
    // direct neighbour of the last entry.
    for (const int16_t relation : {-2, -3, -64, -127, -128})
        for (const int16_t column : {0, 255, 510}) {
            EXPECT_EQ(get_calc_column(reg_.get(), relation, column), nullptr)
                << relation << "," << column;
            EXPECT_FALSE(test_calc_column(reg_.get(), relation, column));
        }
    EXPECT_NE(get_calc_column(reg_.get(), -2, 7), nullptr);
    EXPECT_TRUE(test_calc_column(reg_.get(), -128, 511));
    // The second reset must also forget what was registered after the first one.
    reset_calc_registry(reg_.get());
    EXPECT_EQ(get_calc_column(reg_.get(), -2, 7), nullptr);
    EXPECT_EQ(get_calc_column(reg_.get(), -128, 511), nullptr);
    EXPECT_FALSE(test_calc_column(reg_.get(), -128, 511));
}

// Every one of the 128 relations holds columns of its own, its first and last among
// them; a column of one is never found under another, and a reset gives them all back.
TEST_F(RegistryTest, each_of_128_relations_keeps_its_own_columns) {
    // Spreads one column per relation over the range: with 512 columns, relation 1 gets 37,
    // relation 2 gets 74 and relation 14 gets 518 - 512 = 6. As 37 and 512 share no factor, the
    // 128 relations get different columns.
    const auto column_of = [](int r) {
        return static_cast<int16_t>((r * 37) % kMaxComputedColumns);
    };
    for (int r = 1; r <= kMaxDerivedRelations; ++r) {
        const auto relation = static_cast<int16_t>(-r);
        // For r = 83 the computed column is 3071 mod 512 = 511, so that column is registered
        // twice, and the second registration must answer 0 as well.
        for (const int16_t column : {int16_t{0}, column_of(r), int16_t{511}})
            ASSERT_EQ(register_calc_column(reg_.get(), relation, column, kInt4Type, relation,
                                           static_cast<int16_t>(r), column),
                      0);
    }
    for (int r = 1; r <= kMaxDerivedRelations; ++r) {
        SCOPED_TRACE(r);
        const auto relation = static_cast<int16_t>(-r);
        for (const int16_t column : {int16_t{0}, column_of(r), int16_t{511}}) {
            const CalcColumn* c = get_calc_column(reg_.get(), relation, column);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->computed_by, relation);
            // The source relation was set to r, which differs for each relation, so an entry that
            // belongs to another relation would show here.
            EXPECT_EQ(c->source_relation, r);
            EXPECT_EQ(c->source_column, column);
        }
        // The next relation's column is not this one's.
        const int16_t other = column_of(r == kMaxDerivedRelations ? 1 : r + 1);
        // Relation 82 is the exception: the column of its successor 83 is 511, which relation 82
        // has registered itself.
        if (other != 511) {
            EXPECT_EQ(get_calc_column(reg_.get(), relation, other), nullptr);
        }
        // No r up to 128 yields 510 (the first that would is 166), so this neighbour of the
        // registered 511 must be unknown everywhere.
        EXPECT_EQ(get_calc_column(reg_.get(), relation, 510), nullptr);
    }
    reset_calc_registry(reg_.get());
    for (int r = 1; r <= kMaxDerivedRelations; ++r)
        EXPECT_EQ(get_calc_column(reg_.get(), static_cast<int16_t>(-r), column_of(r)), nullptr)
            << r;
}

TEST_F(RegistryTest, columns_outside_the_registry_are_refused) {
    // The pairs lie just beyond the edges: relations that are not negative, one below -128, and
    // columns one above 511 and one below 0.
    const struct {
        int16_t relation;
        int16_t column;
    } outside[] = {{0, 1}, {3, 1}, {-129, 0}, {-1, 512}, {-1, -1}};
    for (const auto& o : outside) {
        SCOPED_TRACE(testing::Message() << o.relation << "," << o.column);
        EXPECT_EQ(register_calc_column(reg_.get(), o.relation, o.column, kInt4Type, -1, -1, 0),
                  kColumnLinkError);
        EXPECT_EQ(get_calc_column(reg_.get(), o.relation, o.column), nullptr);
        // Marking a column outside the range must leave no trace that the test on the next line
        // could find.
        set_calc_column(reg_.get(), o.relation, o.column);
        EXPECT_FALSE(test_calc_column(reg_.get(), o.relation, o.column));
    }
}

// Nothing is registered in this test: a needed bit can be set, read and cleared without a
// registered column behind it.
TEST_F(RegistryTest, needed_bits_belong_to_one_relation_and_column) {
    set_calc_column(reg_.get(), -1, 5);
    set_calc_column(reg_.get(), -2, 511);
    EXPECT_TRUE(test_calc_column(reg_.get(), -1, 5));
    EXPECT_FALSE(test_calc_column(reg_.get(), -2, 5));
    EXPECT_FALSE(test_calc_column(reg_.get(), -1, 4));
    EXPECT_FALSE(test_calc_column(reg_.get(), -3, 0));  // next to (-2, 511)
    EXPECT_TRUE(test_calc_column(reg_.get(), -2, 511));
    reset_calc_column(reg_.get(), -1, 5);
    EXPECT_FALSE(test_calc_column(reg_.get(), -1, 5));
    EXPECT_TRUE(test_calc_column(reg_.get(), -2, 511));
    // Clears the remaining bits in one go, whereas reset_calc_column above took away a single bit
    // and left (-2, 511) set.
    clear_calc_needed(reg_.get());
    EXPECT_FALSE(test_calc_column(reg_.get(), -2, 511));
}

TEST_F(RegistryTest, included_map_is_kept_by_relation_byte) {
    set_derived_included(reg_.get(), -1);
    // As bytes, -1 and -128 are 255 and 128, the two ends of the part of the map that derived
    // relations use.
    set_derived_included(reg_.get(), -128);
    EXPECT_TRUE(test_derived_included(reg_.get(), -1));
    EXPECT_TRUE(test_derived_included(reg_.get(), -128));
    EXPECT_FALSE(test_derived_included(reg_.get(), -2));
    clear_derived_included(reg_.get());
    EXPECT_FALSE(test_derived_included(reg_.get(), -1));
}

}  // namespace
}  // namespace qx
