// Merging set operations: UNION, INTERSECT and MINUS with their ALL forms over ordered
// inputs carrying repeated rows or duplicate counts; NULL rows; pauses and errors of
// an input in the middle.
#include <gtest/gtest.h>

#include <limits>

#include "query/merge/merge_rows.h"
#include "tests/query/merge_fixture.h"

namespace qx::test {
namespace {

// A row of one value column, so the case tables can be written as short lists.
SetRow R(int32_t v) {
    return SetRow{Maybe{v}};
}
// The one-column row whose value is NULL. In the expected lists it stands after the numbers, which
// is the order the merge has to give.
const SetRow N{Maybe{}};

// Used for trace messages; a kind that is neither UNION nor INTERSECT is printed as MINUS.
const char* name_of(uint32_t kind) {
    return kind == kRelUnion ? "UNION" : kind == kRelIntersect ? "INTERSECT" : "MINUS";
}

// Builds a merge over two leaf inputs and remembers both input nodes, so that a test can reach
// their tables afterwards to count calls or inject a status.
class MergeRows : public MergeTest {
  protected:
    // The set operation over rows shaped as `counts` says; one value column.
    Selection* merge(uint32_t kind, bool all, Counts counts, const std::vector<SetRow>& left,
                     const std::vector<SetRow>& right, size_t columns = 1, std::mt19937* rng = nullptr) {
        // Collapsed and split rows need a duplicate count column to hold their numbers; repeated
        // rows stand for themselves and go without one. Both inputs get the same choice here, so
        // mixed inputs have to be built by hand.
        const bool count = counts != Counts::kRepeated;
        // Left is shaped before right. With a generator passed in, this order decides which draws
        // each side gets, so swapping the lines changes the inputs a given seed yields.
        last_left_ = input(shape(left, counts, rng), columns, count);
        last_right_ = input(shape(right, counts, rng), columns, count);
        return prepared(set_node(kind, all, last_left_, last_right_));
    }
    // Each call of merge() replaces both nodes. Whatever a test needs from the earlier tables has
    // to be read before the next merge is built.
    RelationNode* last_left_ = nullptr;
    RelationNode* last_right_ = nullptr;
};

// One operation with its two inputs. The expected rows are written out copy by copy, so the same
// list serves inputs with repeated rows and inputs with counts.
struct SetCase {
    uint32_t kind;
    bool all;
    std::vector<SetRow> left, right;
    std::vector<SetRow> expected;  // expanded, ascending
};

// For the ALL forms the copies of a row are added, cut to the smaller number, or subtracted. With
// 2 and 1 copies of row 1 UNION ALL gives 3, with 3 and 2 INTERSECT ALL gives 2, with 3 and 1
// MINUS ALL gives 2. MINUS ALL stops at zero: 1 copy less 2 leaves none. The set forms are given
// inputs that are already distinct.
TEST_F(MergeRows, each_operation_and_its_all_form_over_repeated_rows_and_counts) {
    const SetCase cases[] = {
        {kRelUnion, false, {R(1), R(2)}, {R(2), R(3)}, {R(1), R(2), R(3)}},
        {kRelIntersect, false, {R(1), R(2)}, {R(2), R(3)}, {R(2)}},
        {kRelMinus, false, {R(1), R(2)}, {R(2), R(3)}, {R(1)}},
        {kRelUnion, false, {}, {R(2), R(3)}, {R(2), R(3)}},
        {kRelUnion, false, {R(2), R(3)}, {}, {R(2), R(3)}},
        {kRelMinus, false, {R(1), R(2)}, {}, {R(1), R(2)}},
        {kRelMinus, false, {}, {R(1)}, {}},
        {kRelIntersect, false, {}, {R(1)}, {}},
        {kRelIntersect, false, {R(1)}, {}, {}},
        {kRelUnion, false, {}, {}, {}},
        {kRelIntersect, false, {}, {}, {}},
        {kRelMinus, false, {}, {}, {}},
        // Two NULLs are equal: a NULL row is matched and emitted once.
        {kRelUnion, false, {N}, {N}, {N}},
        {kRelIntersect, false, {R(1), N}, {N}, {N}},
        {kRelMinus, false, {R(1), N}, {N}, {R(1)}},
        {kRelUnion, false, {R(1), N}, {R(2)}, {R(1), R(2), N}},
        // Bag rules.
        {kRelUnion, true, {R(1), R(1), R(2)}, {R(1), R(3)}, {R(1), R(1), R(1), R(2), R(3)}},
        {kRelUnion, true, {R(9), R(13)}, {R(9), R(13)}, {R(9), R(9), R(13), R(13)}},
        {kRelUnion, true, {R(2), N}, {R(1), N, N}, {R(1), R(2), N, N, N}},
        {kRelIntersect, true, {R(1), R(1), R(1), R(2)}, {R(1), R(1), R(3)}, {R(1), R(1)}},
        {kRelIntersect, true, {R(1)}, {R(1), R(1), R(1)}, {R(1)}},
        {kRelMinus, true, {R(1), R(1), R(1), R(2)}, {R(1), R(3)}, {R(1), R(1), R(2)}},
        {kRelMinus, true, {R(1)}, {R(1), R(1)}, {}},
        {kRelMinus, true, {R(1), R(1)}, {}, {R(1), R(1)}},
        {kRelIntersect, true, {N, N}, {N, R(4)}, {N}},
        {kRelUnion, true, {}, {N, N}, {N, N}},
    };
    for (const SetCase& c : cases) {
        for (Counts counts : {Counts::kRepeated, Counts::kCollapsed}) {
            // The case number comes from the distance between c and the start of the array, so the
            // loop has to take c by reference; a copy would lie elsewhere.
            SCOPED_TRACE(std::string(name_of(c.kind)) + (c.all ? " ALL" : "") +
                         (counts == Counts::kRepeated ? " repeated rows" : " counts") + ", case " +
                         std::to_string(&c - cases));
            Selection* s = merge(c.kind, c.all, counts, c.left, c.right);
            ResultCode error = 0;
            const std::vector<SetRow> got = expanded(s, &error);
            EXPECT_EQ(error, 0);
            // Ascending whatever the operation: a sort above takes the order as given.
            EXPECT_EQ(got, c.expected);
            // One more fetch after the end must answer the same status rather than read the inputs
            // again. The temporary buffer lives until the whole call is done.
            EXPECT_EQ(fetch_selection(s, std::vector<uint8_t>(16).data()), kEndOfData)
                << "the end is given again";
        }
    }
}

TEST_F(MergeRows, generated_inputs_follow_the_bag_and_set_rules) {
    // A new seed for every run, shown with a failure. All rounds draw from one generator, so a
    // failing round is repeated by fixing the seed here and running the loops from the start, not
    // by starting at that round.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        for (uint32_t kind : {kRelUnion, kRelIntersect, kRelMinus}) {
            for (bool all : {false, true}) {
                for (Counts counts : {Counts::kRepeated, Counts::kCollapsed, Counts::kSplit}) {
                    if (!all && counts == Counts::kSplit) continue;  // set inputs are distinct
                    auto generate = [&] {
                        // Between 0 and 24 rows, so empty inputs come up too. A column is NULL or
                        // one of three numbers, which leaves 16 different rows and makes
                        // duplicates and matches between the sides frequent.
                        std::vector<SetRow> rows(rng() % 25);
                        for (SetRow& r : rows) {
                            for (int k = 0; k < 2; ++k)
                                r.push_back(rng() % 5 == 0 ? Maybe{} : Maybe{static_cast<int32_t>(rng() % 3)});
                        }
                        // Set operations expect distinct inputs. std::unique drops equal
                        // neighbours, so the rows have to be sorted first.
                        if (!all) {
                            rows = sorted(rows);
                            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                        }
                        return rows;
                    };
                    // The two initializers run from left to right, which keeps the inputs
                    // repeatable for a given seed.
                    const std::vector<SetRow> left = generate(), right = generate();
                    SCOPED_TRACE(std::string(name_of(kind)) + (all ? " ALL" : "") + " counts " +
                                 std::to_string(static_cast<int>(counts)) + " round " + std::to_string(round));
                    // The shaping draws from the same generator, so it too is covered by the
                    // printed seed.
                    Selection* s = merge(kind, all, counts, left, right, 2, &rng);
                    // The reference is ascending: so is the merge's output.
                    ASSERT_EQ(expanded(s), reference(kind, all, left, right));
                }
            }
        }
    }
}

// The raw rows of a run that stops at the first status other than 0.
std::vector<Bytes> rows_until_status(Selection* s, ResultCode* status) {
    std::vector<Bytes> out;
    // One buffer serves all rows; each is copied out before the next fetch writes over it.
    Bytes buffer(s->output_row_length + 8);
    for (;;) {
        *status = fetch_selection(s, buffer.data());
        // A pause, the end and an error all leave here with the rows gathered so far. After a
        // pause the caller can call again with the same selection to get the remaining rows.
        if (*status != 0) return out;
        out.emplace_back(buffer.begin(), buffer.begin() + s->output_row_length);
    }
}

// A run without pauses first tells how often each input is called. Then the merge is rebuilt once
// for every such call, with a pause injected there. Raw rows are compared, not expanded ones, so a
// pause may not even change how copies are spread over rows with counts.
TEST_F(MergeRows, a_pause_of_either_input_at_any_call_continues_with_the_same_rows) {
    // Inputs with duplicate counts and one with repeated rows whose output carries no
    // count (the right input's counts become copies).
    const std::vector<SetRow> left = {R(1), R(1), R(2), N, R(5), R(5), R(5), N};
    const std::vector<SetRow> right = {R(1), R(3), R(5), N, R(5), R(2), R(2)};
    std::mt19937 rng(7);
    for (uint32_t kind : {kRelUnion, kRelIntersect, kRelMinus}) {
        for (bool all : {false, true}) {
            for (int shape_kind = 0; shape_kind < 3; ++shape_kind) {
                auto build = [&] {
                    // Duplicates stay in these inputs for the set forms as well. That does no harm
                    // to the check, which compares with an undisturbed run of the same build and
                    // not with the reference rules.
                    if (shape_kind == 2) {  // left repeated, right counted: the output has no count
                        last_left_ = input(shape(left, Counts::kRepeated), 1, false);
                        last_right_ = input(shape(right, Counts::kCollapsed), 1, true);
                        return prepared(set_node(kind, all, last_left_, last_right_));
                    }
                    // Seeded anew in every build, so each one splits the counts alike. Otherwise
                    // neither the expected bytes nor the call numbers would carry over from the
                    // plain run.
                    std::mt19937 fixed(11);
                    const Counts counts = shape_kind == 0 ? Counts::kRepeated : Counts::kSplit;
                    std::vector<SetRow> l = left, r = right;
                    if (!all) {
                        l = sorted(l), r = sorted(r);
                        l.erase(std::unique(l.begin(), l.end()), l.end());
                        r.erase(std::unique(r.begin(), r.end()), r.end());
                    }
                    return merge(kind, all, counts, l, r, 1, &fixed);
                };
                Selection* plain = build();
                ResultCode status = 0;
                const std::vector<Bytes> expected = rows_until_status(plain, &status);
                ASSERT_EQ(status, kEndOfData);
                // Read now, because the next build() puts other nodes into last_left_ and
                // last_right_.
                const int calls[2] = {table_of(last_left_).calls, table_of(last_right_).calls};
                for (int side = 0; side < 2; ++side) {
                    for (int call = 0; call < calls[side]; ++call) {
                        SCOPED_TRACE(std::string(name_of(kind)) + (all ? " ALL" : "") + " shape " +
                                     std::to_string(shape_kind) + " side " + std::to_string(side) +
                                     " call " + std::to_string(call));
                        Selection* s = build();
                        // Looked up after build(), so that the status goes into the table of the
                        // new merge.
                        TestTable& t = table_of(side == 0 ? last_left_ : last_right_);
                        // Even calls run out of their slice and odd ones have to wait, so both
                        // kinds of pause are tried.
                        t.inject[call] = call % 2 == 0 ? kSliceUsedUp : kWaitAndRetry;
                        std::vector<Bytes> got = rows_until_status(s, &status);
                        // The merge hands the input's pause code up unchanged.
                        EXPECT_EQ(status, t.inject[call]);
                        const std::vector<Bytes> rest = rows_until_status(s, &status);
                        EXPECT_EQ(status, kEndOfData);
                        // The rows from before and after the pause together must be the plain
                        // run's rows: none lost, none given twice.
                        got.insert(got.end(), rest.begin(), rest.end());
                        EXPECT_EQ(got, expected);
                        // The row counter runs on across the pause and counts each emitted row
                        // once.
                        EXPECT_EQ(s->rows, static_cast<int32_t>(expected.size()));
                    }
                }
            }
        }
    }
}

// Unlike a pause, an error is final: the failing side is marked and later fetches repeat its code.
TEST_F(MergeRows, an_error_of_an_input_ends_the_merge_with_its_code) {
    const ResultCode failure = kSortMemoryOverflow;  // any code of a lower layer
    for (int side = 0; side < 2; ++side) {
        // Each input has three rows, so calls 0 to 2 would give a row and call 3 would give the
        // end. A failure in place of the end must not be taken for it.
        for (int call = 0; call < 4; ++call) {
            SCOPED_TRACE("side " + std::to_string(side) + " call " + std::to_string(call));
            Selection* s = merge(kRelUnion, false, Counts::kCollapsed, {R(1), R(3), R(5)}, {R(2), R(4), R(6)});
            table_of(side == 0 ? last_left_ : last_right_).inject[call] = failure;
            ResultCode status = 0;
            rows_until_status(s, &status);
            EXPECT_EQ(status, failure);
            const auto* st = static_cast<const MergeState*>(s->state);
            EXPECT_EQ((side == 0 ? st->left : st->right).state, kSideFailed);
            uint8_t row[16];
            EXPECT_EQ(fetch_selection(s, row), failure) << "a failed merge stays failed";
        }
    }
}

// UNION ALL adds the counts of equal rows: 2147483647 + 1 is one more than a signed 32-bit count
// can hold. The merge must report this rather than emit a wrapped number.
TEST_F(MergeRows, a_count_beyond_32_bits_fails_with_size_overflow) {
    // The counts are given directly here; writing out that many copies for shape() would not be
    // practical.
    RelationNode* l = input({{R(1), std::numeric_limits<int32_t>::max()}}, 1, true);
    RelationNode* r = input({{R(1), 1}}, 1, true);
    Selection* s = prepared(set_node(kRelUnion, true, l, r));
    ResultCode error = 0;
    expanded(s, &error);
    EXPECT_EQ(error, kSizeOverflow);
}

TEST_F(MergeRows, inputs_laid_out_unlike_the_output_are_copied_column_by_column) {
    // The right input holds its duplicate count first, so its rows lie elsewhere.
    RelationNode* l = input(shape({R(1), R(2), R(2), N}, Counts::kCollapsed), 1, true);
    // The last argument puts the count before the value. The output keeps its count last, as the
    // left input does, so copying a right row whole would put the count where the value belongs.
    RelationNode* r = input(shape({R(2), N, N, R(7)}, Counts::kCollapsed), 1, true, true);
    for (uint32_t kind : {kRelUnion, kRelIntersect}) {
        SCOPED_TRACE(name_of(kind));
        // Fresh leaves for the second operation.
        RelationNode* left = kind == kRelUnion ? l : input(shape({R(1), R(2), R(2), N}, Counts::kCollapsed), 1, true);
        RelationNode* right =
            kind == kRelUnion ? r : input(shape({R(2), N, N, R(7)}, Counts::kCollapsed), 1, true, true);
        Selection* s = prepared(set_node(kind, true, left, right));
        const auto* st = static_cast<const MergeState*>(s->state);
        EXPECT_TRUE(st->left.same_layout);
        EXPECT_FALSE(st->right.same_layout);
        // Row 2 has 2 copies on the left and 1 on the right, NULL has 1 and 2. UNION ALL adds them
        // to 3 each, INTERSECT ALL keeps 1 each. Rows 2 and NULL check that matches across the two
        // layouts are found, row 7 that a row from the right alone is copied correctly.
        const std::vector<SetRow> expected =
            kind == kRelUnion ? std::vector<SetRow>{R(1), R(2), R(2), R(2), R(7), N, N, N}
                              : std::vector<SetRow>{R(2), N};
        EXPECT_EQ(expanded(s), expected);
    }
}

}  // namespace
}  // namespace qx::test
