// The record ids a statement made (RecordSet): members wherever they lie in the file,
// the set grown below and above its first record without losing any, and its size
// following the span of the records, not their distance from the file's start.
#include <gtest/gtest.h>

#include <vector>

#include "query/dml/dml.h"
#include "tests/query/current_process_fixture.h"

namespace qx::test {
namespace {

using RecordSetTest = CurrentProcessTest;

TEST_F(RecordSetTest, records_added_in_any_order_are_members_and_their_neighbours_are_not) {
    const struct {
        const char* name;
        std::vector<int32_t> records;
    } cases[] = {
        {"one record far into the file", {40000000}},
        {"growing upward", {600000, 600001, 600007, 600008, 700000, 2000000}},
        {"growing downward", {2000000, 1999999, 700000, 8, 2}},
        {"both ways around the first", {5000, 4999, 5001, 100, 90000, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordSet set{};
        EXPECT_FALSE(record_in_set(&set, c.records[0]));
        for (const int32_t r : c.records) ASSERT_EQ(add_record_to_set(&set, r), 0);
        for (const int32_t r : c.records) {
            EXPECT_TRUE(record_in_set(&set, r)) << r;
            for (const int32_t n : {r - 1, r + 1}) {
                bool member = false;
                for (const int32_t other : c.records) member = member || other == n;
                EXPECT_EQ(record_in_set(&set, n), member) << n;
            }
        }
        EXPECT_FALSE(record_in_set(&set, -1));
        EXPECT_FALSE(record_in_set(nullptr, c.records[0]));
    }
}

// A statement of one row far into a large file takes a small bitmap (it took one of the
// record's distance from the start, per statement).
TEST_F(RecordSetTest, the_bitmap_spans_the_records_made_not_the_file_before_them) {
    RecordSet set{};
    ASSERT_EQ(add_record_to_set(&set, 5000000), 0);
    EXPECT_LE(set.size, 256u);
    ASSERT_EQ(add_record_to_set(&set, 5000000 + 8 * 1000), 0);
    EXPECT_LE(set.size, 2048u);
    EXPECT_TRUE(record_in_set(&set, 5000000));
}

}  // namespace
}  // namespace qx::test
