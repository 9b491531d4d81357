// Prepared trees over a test virtual table that answers -12892, -12890 or an error at a
// chosen call: the slice and the lock wait pass up and the repeated call continues, so
// the rows equal the uninterrupted run at every injection point; an error ends the
// statement with its code after the rows before it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "query/prepare/compression_prep.h"
#include "tests/query/prepare_fixture.h"

namespace qx::test {
namespace {

// Each query shape is prepared and pulled once without injection to record its rows and the number
// of calls made on the test table. It is then prepared and pulled anew for each status at each of
// those call numbers. All runs share one TestTable, whose position, call count and injection list
// outlive a Selection tree, so they are reset before each preparation.
const TypeWord kWide = make_type_word(kTypeChar, 0, 120);

class PrepareInjection : public PrepareTest {
  protected:
    // Prepares the query the builder makes, with its answer compression.
    Selection* prepared(const std::function<QueryHeader*()>& build) {
        QueryHeader* q = build();
        Selection* root = nullptr;
        EXPECT_EQ(prepare(q, &root), 0);
        EXPECT_EQ(prep_compression(q), 0);
        // prep_compression can put a new Selection above the root that prepare has just pushed.
        // The entry is replaced rather than a second one added, so roots_ lists the tree once, by
        // its top; nothing else may be pushed between the two steps.
        if (q->table_set->selection != root) roots_.back() = q->table_set->selection;
        return q->table_set->selection;
    }
};

TEST_F(PrepareInjection, interrupted_runs_equal_the_uninterrupted_one) {
    TestTable& t = table({kInt4Type, kWide, kInt4Type});
    // Column 2 is null in rows 0, 3 and 6, column 3 in rows 0, 4 and 8. The restriction below 7
    // keeps rows 0 to 6, the one above 2 keeps rows 3 to 8.
    for (int32_t i = 0; i < 9; ++i)
        t.rows.push_back({num(i), i % 3 == 0 ? kNull : txt("r" + std::to_string(i)), i % 4 == 0 ? kNull : num(i * 7)});
    struct Shape {
        std::string name;
        std::function<QueryHeader*()> build;
        int32_t top_kind;
    };
    const Shape shapes[] = {
        {"projection over a restriction, compressed on top",
         [] {
             return query(project(restrict_(base(0), op2(kLess, col(0, 1), lit(7))),
                                  {{{-1, 1}, op(kAdd, kInt4Type, {col(0, 3), lit(1)})}, {{0, 2}, nullptr}}),
                          1, kSelectAllRows);
         },
         kSelCompression},
        {"projection folded into the scan, compressing its own rows",
         [] { return query(project(base(0), {{{0, 2}, nullptr}, {{0, 1}, nullptr}}), 1, kSelectAllRows); },
         kSelVirtualScan},
        {"narrow projection over a restriction, flat",
         [] {
             return query(project(restrict_(base(0), op2(kLess, lit(2), col(0, 1))), {{{0, 3}, nullptr}}), 1,
                          kSelectAllRows);
         },
         kSelProjection},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        t.position = 0;
        t.calls = 0;
        t.inject.clear();
        Selection* root = prepared(shape.build);
        ASSERT_EQ(root->kind, shape.top_kind);
        ResultCode failed = 0;
        const std::vector<Bytes> expected = pull(root, &failed);
        ASSERT_EQ(failed, 0);
        const int calls = t.calls;
        // Keeps the comparisons below from passing on an empty or nearly empty answer.
        ASSERT_GT(expected.size(), 2u);
        for (ResultCode status : {kSliceUsedUp, kWaitAndRetry, kQueryStructureBad}) {
            for (int at = 0; at < calls; ++at) {
                SCOPED_TRACE("status " + std::to_string(status) + " at call " + std::to_string(at));
                t.position = 0;
                t.calls = 0;
                t.inject = {{at, status}};
                Selection* again = prepared(shape.build);
                ResultCode error = 0;
                int pauses = 0;
                const std::vector<Bytes> rows = pull(again, &error, &pauses);
                if (status == kQueryStructureBad) {
                    EXPECT_EQ(error, status);
                    // Must stop the test here: with more rows than expected, the range built next
                    // would run past the end of expected.
                    ASSERT_LE(rows.size(), expected.size());
                    EXPECT_EQ(rows, std::vector<Bytes>(expected.begin(), expected.begin() + rows.size()));
                } else {
                    EXPECT_EQ(error, 0);
                    // Equal rows alone would also pass if the status never came up; the single
                    // pause shows that it did, and only once.
                    EXPECT_EQ(pauses, 1);
                    EXPECT_EQ(rows, expected);
                }
            }
        }
    }
}

}  // namespace
}  // namespace qx::test
