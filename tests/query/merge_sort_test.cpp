// Set operations over sorts, as the projection pass shapes them: results against the
// bag and set rules under slices of every length, and the sort pages given back at
// the end unless the merge is rewindable.
#include <gtest/gtest.h>

#include <random>

#include "tests/query/merge_fixture.h"
#include "tests/query/sort_fixture.h"

namespace qx::test {
namespace {

const TypeWord kInt = kInt4Type;

class MergeOverSorts : public SortTest {
  protected:
    // A sort by both columns over a table of (INTEGER, INTEGER[, duplicate count 1])
    // rows in the order given: with a count it joins duplicates adding their counts,
    // without one it drops them unless `keep` (the ordering sort below UNION ALL).
    RelationNode* sorted_input(const std::vector<SetRow>& rows, bool count, bool keep) {
        TestTable& t = make_table(count ? std::vector<TypeWord>{kInt, kInt, kInt} : std::vector<TypeWord>{kInt, kInt});
        for (const SetRow& r : rows) {
            std::vector<Cell> cells;
            for (const Maybe& v : r) cells.push_back(v ? num(*v) : kNull);
            if (count) cells.push_back(num(1));
            t.rows.push_back(cells);
        }
        RelationNode* b = base(tables_.size() - 1);
        std::vector<Described> columns{{0, 1, kInt}, {0, 2, kInt}};
        if (count) columns.push_back({kComputedRelation, kDuplicateCountColumn, kInt});
        b->description = describe(columns);
        ResultDescription* d = describe(columns);
        if (keep) d->access_flags |= kDescUniqueRows;
        SortNode* n = sort_node(b, {{1}, {2}}, d);
        nodes_.pop_back();  // released with the set operation above it
        return &n->header;
    }

    Selection* set_operation(uint32_t kind, bool all, RelationNode* left, RelationNode* right,
                             uint8_t result_flags = 0) {
        SetOperationNode* set = new_binary_rel(left, static_cast<uint16_t>(kind), right, 0);
        set->all_rows = all ? 1 : 0;
        std::vector<Described> columns;
        const ResultDescription* l = left->description;
        for (uint16_t i = 0; i < l->column_count; ++i)
            columns.push_back({l->columns[i].relation, l->columns[i].column, l->columns[i].type});
        set->header.description = describe(columns, result_flags);
        node(&set->header);
        Selection* s = nullptr;
        EXPECT_EQ(prep_relation(&set->header, &s), 0);
        return root(s);
    }

    static std::vector<SetRow> rows_of(const Selection* s, const std::vector<Bytes>& rows) {
        std::vector<SetRow> out;
        for (const Bytes& r : rows) MergeTest::expand(s->description, r, &out);
        return out;
    }
};

std::vector<SetRow> generate(size_t count, std::mt19937& random) {
    std::vector<SetRow> rows(count);
    for (SetRow& r : rows) {
        for (int k = 0; k < 2; ++k)
            r.push_back(random() % 7 == 0 ? Maybe{} : Maybe{static_cast<int32_t>(random() % 4)});
    }
    return rows;
}

TEST_F(MergeOverSorts, results_follow_the_rules_under_every_slice) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Enough rows for several run pages and an external merge below each input.
    const std::vector<SetRow> left = generate(1500, random), right = generate(1200, random);
    for (uint32_t kind : {kRelUnion, kRelIntersect, kRelMinus}) {
        for (bool all : {false, true}) {
            for (bool count : {false, true}) {
                const std::vector<SetRow> expected = reference(kind, all, left, right);
                for (uint32_t slice : {0u, 1u, 2u, 3u, 7u}) {
                    SCOPED_TRACE(std::to_string(kind) + (all ? " ALL" : "") + (count ? " counted" : "") +
                                 " slice " + std::to_string(slice));
                    Selection* s = set_operation(kind, all, sorted_input(left, count, all), sorted_input(right, count, all));
                    ResultCode error = 0;
                    int pauses = 0;
                    std::vector<SetRow> got = rows_of(s, drain(s, slice, &error, &pauses));
                    EXPECT_EQ(error, 0);
                    if (slice == 1) {
                        EXPECT_GT(pauses, 0);
                    } else if (slice == 0) {
                        EXPECT_EQ(pauses, 0);
                    }
                    if (kind == kRelUnion && all && !count) got = sorted(got);
                    EXPECT_EQ(got, expected);
                    EXPECT_EQ(resident_store_pages(), 0) << "both sorts gave their pages back";
                }
            }
        }
    }
}

TEST_F(MergeOverSorts, pages_are_given_back_at_the_end_unless_the_merge_is_rewindable) {
    // One page per input, which a sort keeps until it is released; INTERSECT ends with
    // its left input, the right one only partly read.
    const std::vector<SetRow> left = {{Maybe{1}, Maybe{1}}};
    std::vector<SetRow> right;
    for (int32_t i = 0; i < 40; ++i) right.push_back({Maybe{i}, Maybe{i}});
    for (bool rewindable : {false, true}) {
        SCOPED_TRACE(rewindable ? "rewindable" : "not rewindable");
        Selection* s = set_operation(kRelIntersect, false, sorted_input(left, false, false),
                                     sorted_input(right, false, false), rewindable ? kDescRewindable : 0);
        EXPECT_EQ(rows_of(s, drain(s)), (std::vector<SetRow>{{Maybe{1}, Maybe{1}}}));
        if (rewindable)
            EXPECT_GT(resident_store_pages(), 0);
        else
            EXPECT_EQ(resident_store_pages(), 0);
        EXPECT_EQ(close_selection(s), 0);
        roots_.clear();
        EXPECT_EQ(resident_store_pages(), 0);
    }
}

}  // namespace
}  // namespace qx::test
