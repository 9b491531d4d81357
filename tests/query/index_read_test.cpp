// Index Selections over a real table (made with IsCreat, loaded with IsNew): a
// NOT NULL int index with duplicates and a compound index over two nullable int
// columns. Each restriction's rows are compared with a plain filter over the loaded
// rows, in key order, with the positioned reads counted; preparation's refusals; the
// slice; Record_Access and Base_Count_Lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "common/base/statement_codes.h"
#include "tests/datadic/allocation_switch.h"
#include "tests/query/index_fixture.h"
#include "trans/cache/page_cache.h"
#include "trans/locks/lock_manager.h"

namespace qx::test {
namespace {

using IndexReadTest = IndexTest;

// One case of the table shared by the filter test and the slice test. `keys` names the index's
// columns, `prefix` goes to prepare with them, and `keep` states the wanted rows as a plain
// predicate on a loaded row, so that it does not depend on the index code.
struct ReadCase {
    const char* name;
    // Builds a new tree at each call, because a case is prepared again for another test or slice
    // length and a preparation should not start from a tree that an earlier one has used.
    std::function<ExpressionNode*()> restriction;
    std::vector<int16_t> keys;
    uint8_t prefix;
    std::function<bool(const Row&)> keep;
    int positioned;  // IsKeyRead calls; -1 not checked
    int16_t mode;    // the read mode prepared
};

// The filters show what the operator words mean here: 1 is greater, 2 less, 3 equal, 4 equal or
// NULL, 12 greater or NULL. A second argument of true negates, so cmp(2, true) with 45 keeps x >=
// 45 and cmp(1, true) with 3 keeps x <= 3.
std::vector<ReadCase> read_cases() {
    using R = const Row&;
    // The positioned count is the start plus the jumps. Not equal to 7 costs 2, the start at the
    // first key and one jump past the 7s; equal or NULL costs 2, one read to the value and one to
    // the NULL keys. A range costs 1, since it ends by reading on to its upper limit.
    return {
        {"range_starts_above_10_and_ends_at_20", [] { return both(compare(cmp(1), 1, 10), compare(cmp(2), 1, 20)); },
         {1}, 1, [](R r) { return r.x > 10 && r.x < 20; }, 1, kModeAbove},
        {"in_list_visits_its_values", [] { return in_list(1, {9, 1, 5, 5}); }, {1}, 1,
         [](R r) { return r.x == 1 || r.x == 5 || r.x == 9; }, 1, kModeNotBelow},
        {"in_list_with_misses_repositions", [] { return in_list(1, {0, 30, 45, 77}); }, {1}, 1,
         [](R r) { return r.x == 0 || r.x == 30 || r.x == 45; }, -1, kModeNotBelow},
        {"not_in_list", [] { return in_list(1, {3, 4, 3}, true); }, {1}, 1, [](R r) { return r.x != 3 && r.x != 4; }, -1,
         kModeFirst},
        {"not_equal_jumps_once", [] { return compare(cmp(3, true), 1, 7); }, {1}, 1, [](R r) { return r.x != 7; }, 2,
         kModeFirst},
        {"between_in_either_order", [] { return between(1, 20, 10); }, {1}, 1, [](R r) { return r.x >= 10 && r.x <= 20; },
         1, kModeNotBelow},
        {"not_between_jumps_past_the_range", [] { return between(1, 5, 40, true); }, {1}, 1,
         [](R r) { return r.x < 5 || r.x > 40; }, 2, kModeFirst},
        {"greater_or_equal", [] { return compare(cmp(2, true), 1, 45); }, {1}, 1, [](R r) { return r.x >= 45; }, 1,
         kModeNotBelow},
        {"less_or_equal_ends_the_read", [] { return compare(cmp(1, true), 1, 3); }, {1}, 1, [](R r) { return r.x <= 3; }, 1,
         kModeFirst},
        {"equal_on_the_compound_prefix", [] { return both(compare(cmp(3), 2, 3), compare(cmp(2), 3, 3)); }, {2, 3}, 2,
         [](R r) { return r.a == 3 && r.b && *r.b < 3; }, 1, kModeNotBelow},
        {"is_null_on_the_compound_key", [] { return is_null(2); }, {2, 3}, 1, [](R r) { return !r.a; }, 1, kModeNotBelow},
        {"is_not_null_skips_null_keys", [] { return is_null(3, true); }, {2, 3}, 0, [](R r) { return r.b.has_value(); }, 1,
         kModeFirst},
        {"non_leading_item_on_the_second_column", [] { return compare(cmp(3), 3, 2); }, {2, 3}, 0,
         [](R r) { return r.b == 2; }, 1, kModeFirst},
        {"greater_skips_null_keys", [] { return compare(cmp(1), 2, 4); }, {2, 3}, 1, [](R r) { return r.a && *r.a > 4; }, 1,
         kModeAbove},
        {"equal_or_null_reads_its_value_then_the_null_keys", [] { return compare(cmp(4), 2, 2); }, {2, 3}, 0,
         [](R r) { return !r.a || *r.a == 2; }, 2, kModeNotBelow},
        // behind the equality prefix (here none, then one column) the next column's
        // limits start and end the read
        {"between_after_no_equality_starts_and_ends_the_read", [] { return between(1, 10, 20); }, {1}, 0,
         [](R r) { return r.x >= 10 && r.x <= 20; }, 1, kModeNotBelow},
        {"less_after_no_equality_ends_the_read", [] { return compare(cmp(2), 1, 6); }, {1}, 0,
         [](R r) { return r.x < 6; }, 1, kModeFirst},
        {"range_after_an_equality_starts_and_ends_the_read",
         [] { return both(compare(cmp(3), 2, 3), both(compare(cmp(1), 3, 1), compare(cmp(2), 3, 4))); }, {2, 3}, 1,
         [](R r) { return r.a == 3 && r.b && *r.b > 1 && *r.b < 4; }, 1, kModeNotBelow},
        {"is_null_after_an_equality_or_null_jumps_to_the_null_keys",
         [] { return both(both(compare(cmp(4), 3, 4), is_null(2)), compare(cmp(6), 2, 4)); }, {2, 3}, 1,
         [](R r) { return !r.a && (!r.b || *r.b == 4); }, 2, kModeNotBelow},
        {"greater_or_null_with_is_null_on_both_columns",
         [] { return both(both(compare(cmp(12), 2, 9), is_null(3)), is_null(2)); }, {2, 3}, 0,
         [](R r) { return !r.a && !r.b; }, 1, kModeNotBelow},
        {"no_restriction_reads_all", [] { return nullptr; }, {1}, 0, [](R) { return true; }, 1, kModeFirst},
    };
}

// Prepares each case afresh over one loaded table and compares the instance's chosen mode, the
// Selection's kind and flags, the rows and the number of positioned reads. A change in how the
// start is chosen shows up in the mode or the count even where the rows stay right.
TEST_F(IndexReadTest, restrictions_give_the_rows_of_a_filter_in_key_order) {
    load(sample(200));
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(prepare(c.keys, c.restriction(), c.prefix), 0);
        EXPECT_EQ(index_instance(selection_)->mode, c.mode);
        EXPECT_EQ(selection_->kind, kSelIndex);
        // Of the four bits in the mask exactly 0x10 and kSelBoundByOffset must be set;
        // kSelMoveWhole and kSelBoundByExpr must be clear. Bits outside the mask are not looked
        // at.
        EXPECT_EQ(selection_->flags & (0x10 | kSelBoundByOffset | kSelMoveWhole | kSelBoundByExpr), 0x10 | kSelBoundByOffset);
        // The counter runs on across cases, so the difference is what counts. It is sampled after
        // preparation and compared before the rewind, which keeps the second reading out of the
        // figure.
        const uint64_t before = index_positioned_reads();
        ResultCode last = 0;
        const auto rows = read_all(&last);
        EXPECT_EQ(last, kEndOfData);
        // Both sides are ordered lists of key and record id, so a row that is missing, repeated or
        // out of key order fails here, also among duplicates of one key.
        EXPECT_EQ(rows, expected(c.keys, c.keep));
        if (c.positioned >= 0) {
            EXPECT_EQ(index_positioned_reads() - before, static_cast<uint64_t>(c.positioned));
        }
        // Rewinding reads the same rows again.
        ASSERT_EQ(rewind_selection(selection_), 0);
        EXPECT_EQ(read_all(&last), rows);
    }
}

// Runs the same cases with the read cut into slices. An interrupted read has to go on exactly
// where it stopped, or the list would lose or repeat a row against the filter's.
TEST_F(IndexReadTest, slices_of_any_length_give_the_rows_of_the_uninterrupted_run) {
    load(sample(120));
    for (uint32_t slice : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(slice);
        slice_ = slice;
        for (const ReadCase& c : read_cases()) {
            SCOPED_TRACE(c.name);
            // Slicing is off while the case is prepared, because the preparation is expected to
            // answer 0 in one call.
            sliced = false;
            ASSERT_EQ(prepare(c.keys, c.restriction(), c.prefix), 0);
            sliced = true;
            // The first deadline counts from the present clock value, so it is set after
            // preparation and directly before the reading.
            deadline = now + slice;
            ResultCode last = 0;
            int pauses = 0;
            EXPECT_EQ(read_all(&last, &pauses), expected(c.keys, c.keep));
            EXPECT_EQ(last, kEndOfData);
            // At least one pause is demanded of the shortest slice, which proves that the reads
            // really were interrupted. For the longer slices pauses are not checked.
            if (slice == 1) {
                EXPECT_GT(pauses, 0);
            }
            sliced = false;
        }
    }
}

TEST_F(IndexReadTest, preparation_refuses_what_an_index_cannot_carry) {
    load(sample(10));
    // 50 items are accepted, the 51st is not.
    for (int n : {50, 51}) {
        // Builds a conjunction of n items, one here and n - 1 in the loop, all on the same column,
        // so that the number of items is the one thing that differs between the accepted and the
        // refused tree.
        ExpressionNode* e = compare(cmp(1), 1, 0);
        for (int i = 1; i < n; ++i) e = both(e, compare(cmp(1), 1, i));
        EXPECT_EQ(prepare({1}, e, 1), n == 50 ? 0 : kSumOverflow) << n;
    }
    // Items joined by AND are taken apart into the index's items; an OR at the top cannot be, even
    // though both of its sides are comparisons that would be accepted alone.
    EXPECT_EQ(prepare({1}, &new_binary_bool_expr(kOrWord, compare(cmp(1), 1, 1), compare(cmp(2), 1, 5))->header, 1),
              kServerNotImplemented);
    // A bare column is no comparison, so there is no item to make of it.
    EXPECT_EQ(prepare({1}, column(1), 1), kServerNotImplemented);
    // A column the key does not hold.
    EXPECT_EQ(prepare({1}, compare(cmp(3), 2, 1), 1), kColumnLinkError);
    // Key columns no index of the table holds.
    EXPECT_EQ(prepare({3}, nullptr, 0), kBadIndexNumber);
    // The order of the key columns matters: {2, 3} names the compound index, while the same two
    // columns the other way round match none.
    EXPECT_EQ(prepare({3, 2}, nullptr, 0), kBadIndexNumber);
}

// Preparation without memory: each allocation it makes refused in turn, first the
// process arena's (the Selection, the instance, its items, keys and lists), then the
// heap's (an IN list too long for the statement area): -12596, and once the failed
// Selection is closed and the arena reset as the statement's end does, the heap holds
// no block more than before; the preparation that gets its memory reads the filter's rows.
TEST_F(IndexReadTest, preparation_without_memory_answers_no_memory_and_leaves_no_block) {
    load(sample(200));
    // 1600 multiples of 3, from 0 to 4797. The length serves to outgrow the statement area; the
    // regular step lets the filter be written as x % 3 == 0 instead of a search through the list.
    std::vector<int32_t> long_list;
    for (int32_t v = 0; v < 1600; ++v) long_list.push_back(3 * v);
    struct Shape {
        const char* name;
        std::function<ExpressionNode*()> restriction;
        std::vector<int16_t> keys;
        uint8_t prefix;
        std::function<bool(const Row&)> keep;
        // Tells whether the heap pass must see a refusal. It is true for the long IN list and
        // false for the shapes that fit into the statement area.
        bool heap_blocks;  // a request the arena takes from the heap
    };
    const Shape shapes[] = {
        {"range", [] { return both(compare(cmp(1), 1, 10), compare(cmp(2), 1, 20)); }, {1}, 1,
         [](const Row& r) { return r.x > 10 && r.x < 20; }, false},
        {"compound equality then range", [] { return both(compare(cmp(3), 2, 3), between(3, 1, 3)); }, {2, 3}, 2,
         [](const Row& r) { return r.a == 3 && r.b && *r.b >= 1 && *r.b <= 3; }, false},
        {"IN list past the statement area", [&] { return in_list(1, long_list); }, {1}, 1,
         [](const Row& r) { return r.x % 3 == 0; }, true},
        {"open read", [] { return nullptr; }, {2, 3}, 0, [](const Row&) { return true; }, false},
    };
    AllocationSwitch heap;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // The arena refusing its (k + 1)th request, then the heap its kth.
        for (const bool arena : {true, false}) {
            const int refusals = heap.refused();
            // The arena pass starts at 0, which refuses its very first request. The heap pass
            // starts at 1, because fail_at(0) is what switches heap failures off below. Each pass
            // ends at the first k that lets the preparation succeed; 400 is just a bound.
            for (int k = arena ? 0 : 1; k < 400; ++k) {
                SCOPED_TRACE(testing::Message() << (arena ? "arena after " : "heap at ") << k);
                // The node is built before the live and refused counts are taken and before a
                // failure is armed, so its own allocations neither fail nor disturb the
                // comparison.
                IndexNode* node = index_node(shape.keys, shape.restriction(), shape.prefix, 0, 0);
                const size_t live = heap.live();
                const int refused = heap.refused();
                if (arena) fail_arena_alloc_after(k);
                else heap.fail_at(k);
                // Starts as null because a failed preparation may stop before it has a Selection
                // to hand back; the close below is made with whatever s then holds.
                Selection* s = nullptr;
                const ResultCode code = prep_relation(&node->header, &s);
                // Both switches are turned off directly after the preparation, so that the
                // reading, the closing and the filter's own vectors do not run into the injected
                // failure.
                fail_arena_alloc_after(-1);
                heap.fail_at(0);
                if (code == 0) {
                    // The Selection, the instance, its keys and its row buffer at least.
                    if (arena) {
                        // Succeeding when the arena refuses after k requests means that no more
                        // than k were made. A k below 4 would mean that one of the four named
                        // allocations did not come from the arena.
                        EXPECT_GE(k, 4);
                    }
                    // read_all is given no Selection and reads the fixture's current one, so the
                    // Selection prepared by hand has to be put there first.
                    selection_ = s;
                    ResultCode last = 0;
                    EXPECT_EQ(read_all(&last), expected(shape.keys, shape.keep));
                    EXPECT_EQ(last, kEndOfData);
                } else {
                    EXPECT_EQ(code, kServerNoMemory);
                    // In the heap pass a failure must go with a refusal counted during this very
                    // attempt. The arena's refusals do not show in the heap's counter, so that
                    // pass is exempt.
                    EXPECT_TRUE(arena || heap.refused() > refused) << "failed with memory to spare";
                }
                // The order matters: the Selection lies in the arena, so it is closed before the
                // reset takes its memory away, and the live blocks are compared after both. This
                // runs after success and failure alike.
                EXPECT_EQ(close_selection(s), 0);
                reset_arena(&process_->arena);
                EXPECT_EQ(heap.live(), live);
                if (code == 0) break;
            }
            if (!arena) {
                // Compares over the whole heap pass. A shape that asks nothing of the heap
                // succeeds at k = 1 with no refusal, while the long list must have been refused at
                // least once before it succeeded.
                EXPECT_EQ(heap.refused() > refusals, shape.heap_blocks);
            }
        }
    }
}

// Three items on one column, x > 30, x = 35 and x < 40, given with the equality in the middle.
// Preparation has to put the equality first and start the read from it, leaving x > 30 as a test
// on the keys read.
TEST_F(IndexReadTest, a_later_lower_limit_only_skips_and_items_are_ordered) {
    load(sample(100));
    ASSERT_EQ(prepare({1}, both(compare(cmp(1), 1, 30), both(compare(cmp(3), 1, 35), compare(cmp(2), 1, 40))), 1), 0);
    const IndexItem* first = index_instance(selection_)->items;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(op_code(first->comparison->word), 3u);  // the equality first
    EXPECT_EQ(first->flags & kItemLeading, kItemLeading);
    EXPECT_EQ(first->next->flags & kItemLeading, 0);  // x > 30: a later lower limit
    EXPECT_EQ(first->next->next->flags & kItemLeading, kItemLeading);  // x < 40 ends the read
    // The start key is 35, from the equality. With 30, from the item that was written first, the
    // read would start too low and pass over the keys below 35.
    EXPECT_EQ(load_value<int32_t>(index_instance(selection_)->search_key), 35);
    ResultCode last = 0;
    EXPECT_EQ(read_all(&last), expected({1}, [](const Row& r) { return r.x == 35; }));
}

// Calls the limit and mode functions directly with operator words, without a table, so that a
// wrong entry is reported with its word in hexadecimal and not merely as a wrong set of rows.
TEST_F(IndexReadTest, limits_and_search_modes_follow_the_operator_tables) {
    struct Limit {
        OperatorWord word;
        int lower;
        bool upper_in_160;
    };
    // The lower value is a kind and not a yes or no: plain greater gives 1, at least (less,
    // negated) gives 2, equality 5, and words that set no start give 0. Of these words just plain
    // less and the equalities 3 and 6 report an upper limit under kModeNotAbove.
    const Limit limits[] = {
        {cmp(1), 1, false},       {cmp(12), 1, false},       {cmp(2), 0, true},         {cmp(3), 5, true},
        {cmp(6), 5, true},        {cmp(7, false, 3), 3, false}, {cmp(8), 4, false},     {cmp(9, false, 1), 0, false},
        {cmp(2, true), 2, false}, {cmp(1, true), 0, false},  {cmp(3, true), 0, false},  {kInWord, 3, false},
        {kNotInWord, 0, false},
    };
    for (const Limit& l : limits) {
        EXPECT_EQ(has_lower_limit(l.word), l.lower) << std::hex << l.word;
        EXPECT_EQ(has_upper_limit(l.word, kModeNotAbove), l.upper_in_160) << std::hex << l.word;
        // Under kModeNotBelow none of the listed words reports an upper limit, not even less or
        // equal.
        EXPECT_FALSE(has_upper_limit(l.word, kModeNotBelow));
    }
    struct Mode {
        OperatorWord word;
        uint8_t mode_byte, direction, constrained;
        bool word_index;
        int16_t expected;
    };
    // The rows differ in one input at a time where it decides. Less gives kModeBelow with mode
    // byte 1 and direction 2 together, but kModeFirst when either is 0. Equality with mode byte 1
    // gives kModeEqual where `constrained` is 2, the same number as the key column count passed in
    // the call below.
    const Mode modes[] = {
        {kInWord, 0, 0, 1, true, kModeWords},     {kInWord, 0, 0, 1, false, kModeNotBelow},
        {kNotInWord, 0, 0, 1, false, kModeFirst}, {cmp(2, true), 0, 0, 1, false, kModeNotBelow},
        {cmp(3, true), 0, 0, 1, false, kModeFirst}, {cmp(1), 0, 0, 1, false, kModeAbove},
        {cmp(2), 1, 2, 1, false, kModeBelow},     {cmp(2), 0, 2, 1, false, kModeFirst},
        {cmp(2), 1, 0, 1, false, kModeFirst},     {cmp(3), 1, 0, 2, false, kModeEqual},
        {cmp(3), 1, 2, 1, false, kModeNotAbove},  {cmp(3), 1, 7, 1, false, kModeNotBelow},
        {cmp(3), 0, 0, 1, true, kModeWords},      {cmp(3), 0, 0, 1, false, kModeNotBelow},
        {cmp(10), 0, 0, 1, false, kModeFirst},    {cmp(8), 0, 0, 1, false, kModeNotBelow},
    };
    // The item keeps pointing at this one node, so the loop just changes the node's word and need
    // not build a new item for each row.
    OperatorNode node{};
    IndexItem item{};
    item.comparison = &node;
    // Without an item there is nothing to start from, so the read begins at the first key.
    EXPECT_EQ(get_search_op(nullptr, 0, 0, 0, 1, false), kModeFirst);
    for (const Mode& m : modes) {
        node.word = m.word;
        EXPECT_EQ(get_search_op(&item, m.mode_byte, m.direction, m.constrained, 2, m.word_index), m.expected)
            << std::hex << m.word << " mode byte " << int{m.mode_byte} << " direction " << int{m.direction};
    }
}

// The fourth argument of prepare picks the ends of the range: 3 gives the first qualifying key, 2
// the last, and 7 both in one read, first before last.
TEST_F(IndexReadTest, shortcut_directions_give_the_first_and_last_qualifying_keys) {
    load(sample(100));
    // Serves as the reference for all three directions. The sample must hold keys between 10 and
    // 20, since front and back need a list that is not empty.
    const auto all = expected({1}, [](const Row& r) { return r.x > 10 && r.x < 20; });
    ResultCode last = 0;
    ASSERT_EQ(prepare({1}, both(compare(cmp(1), 1, 10), compare(cmp(2), 1, 20)), 1, 3), 0);
    EXPECT_EQ(read_all(&last), (std::vector<std::pair<int32_t, int32_t>>{all.front()}));
    ASSERT_EQ(prepare({1}, both(compare(cmp(1), 1, 10), compare(cmp(2), 1, 20)), 1, 2), 0);
    EXPECT_EQ(read_all(&last), (std::vector<std::pair<int32_t, int32_t>>{all.back()}));
    ASSERT_EQ(prepare({1}, both(compare(cmp(1), 1, 10), compare(cmp(2), 1, 20)), 1, 7), 0);
    EXPECT_EQ(read_all(&last), (std::vector<std::pair<int32_t, int32_t>>{all.front(), all.back()}));
}

// Two instances read one table in turn; again with the page cache moved (its version
// changed) before every call, so that each call maps its top node again.
TEST_F(IndexReadTest, two_instances_on_one_table_keep_their_own_positions) {
    load(sample(60));
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "cache moved between calls" : "cache still");
        Selection* up = nullptr;
        Selection* pairs = nullptr;
        ASSERT_EQ(prepare({1}, compare(cmp(1), 1, 40), 1, 0, &up), 0);
        ASSERT_EQ(prepare({2, 3}, nullptr, 0, 0, &pairs), 0);
        std::vector<std::pair<int32_t, int32_t>> got_up, got_pairs;
        // Each instance gets a row buffer of its own row length, because the two indexes deliver
        // different columns.
        Bytes row_up(up->description->row_length), row_pairs(pairs->description->row_length);
        ResultCode a = 0, b = 0;
        // Fetches alternate, one from each instance, until both have ended. The codes a and b keep
        // the last answer, so an instance that has reached its end is not fetched again while the
        // other reads on.
        while (a == 0 || b == 0) {
            if (moved) ++cache_version;
            if (a == 0 && (a = fetch_selection(up, row_up.data())) == 0)
                got_up.emplace_back(
                    load_value<int32_t>(&row_up[up->description->columns[0].value_offset]),
                    load_value<int32_t>(&row_up[up->description->columns[1].value_offset]));
            if (moved) ++cache_version;
            if (b == 0 && (b = fetch_selection(pairs, row_pairs.data())) == 0) {
                const ResultColumn& k = pairs->description->columns[0];
                // A NULL in the first key column is entered as INT32_MIN to match the filter's
                // list. The record id stands behind the key columns, so it is column 2 here and
                // column 1 for the single-column index.
                got_pairs.emplace_back(
                    row_pairs[k.indicator_offset] ? INT32_MIN
                                                  : load_value<int32_t>(&row_pairs[k.value_offset]),
                    load_value<int32_t>(&row_pairs[pairs->description->columns[2].value_offset]));
            }
        }
        EXPECT_EQ(a, kEndOfData);
        EXPECT_EQ(b, kEndOfData);
        EXPECT_EQ(got_up, expected({1}, [](const Row& r) { return r.x > 40; }));
        EXPECT_EQ(got_pairs, expected({2, 3}, [](const Row&) { return true; }));
    }
}

// A closed instance's position buffers serve the next instance over a table of the
// same node size; over a larger node size fresh ones are made (the walk would overrun
// them). Each read gives the rows of the filter.
TEST_F(IndexReadTest, positions_of_closed_instances_serve_tables_of_their_node_size) {
    // The order is chosen for reuse: from 1015 up to 4000, back to 1015, down to 568 and up to
    // 4000 again, so buffers of closed instances are on offer both when they are too small and
    // when they are larger than needed.
    const uint16_t node_sizes[] = {1015, 4000, 1015, 568, 4000};
    for (size_t t = 0; t < std::size(node_sizes); ++t) {
        SCOPED_TRACE(node_sizes[t]);
        load(sample(400), false, "sized" + std::to_string(t), node_sizes[t]);
        // The second round prepares over the same table directly after the first round's close,
        // which is the plain case of reuse at an equal node size.
        for (int round = 0; round < 2; ++round) {
            Selection* s = nullptr;
            ASSERT_EQ(prepare({1}, between(1, 5, 40), 1, 0, &s), 0);
            ResultCode last = 0;
            EXPECT_EQ(read_all(&last), expected({1}, [](const Row& r) { return r.x >= 5 && r.x <= 40; }));
            EXPECT_EQ(last, kEndOfData);
            EXPECT_EQ(close_selection(s), 0);
            // The Selection is already closed, so it is taken off the fixture's list, which would
            // otherwise still hold it.
            selections_.erase(std::find(selections_.begin(), selections_.end(), s));
        }
    }
}

TEST_F(IndexReadTest, null_keys_are_delivered_with_record_ids) {
    load(sample(30));
    ASSERT_EQ(prepare({2, 3}, is_null(2), 1), 0);
    const ResultDescription* d = selection_->description;
    Bytes row(d->row_length, 0);
    int n = 0;
    while (fetch_selection(selection_, row.data()) == 0) {
        EXPECT_EQ(row[d->columns[0].indicator_offset], 1);
        // A NULL key still has its value bytes filled, with 1 in each byte. The buffer was zeroed
        // beforehand, so this pattern must come from the fetch.
        EXPECT_EQ(load_value<int32_t>(&row[d->columns[0].value_offset]), 0x01010101);
        EXPECT_GT(load_value<int32_t>(&row[d->columns[2].value_offset]), 0);
        ++n;
    }
    // The loop above stops at any code other than 0, an error included, so the count is what shows
    // that the read was not cut short.
    EXPECT_EQ(n, 3);  // rows 0, 11, 22
    EXPECT_EQ(selection_->rows, 3);
}

// A base relation node prepared this way becomes a Selection of kind kSelBaseCount, which yields
// one row, the count, and then the end. Rewinding makes that one row available again.
TEST_F(IndexReadTest, counting_gives_the_committed_row_count_then_the_end) {
    load(sample(17));
    BaseNode* node = new_base_rel(0, 0, 2);
    nodes_.push_back(&node->header);
    Selection* s = nullptr;
    ASSERT_EQ(prep_relation(&node->header, &s), 0);
    // The Selection was made without the fixture's prepare, so it is added to the fixture's list
    // by hand, like its node above.
    selections_.push_back(s);
    ASSERT_EQ(s->kind, kSelBaseCount);
    uint8_t row[8] = {};
    EXPECT_EQ(fetch_selection(s, row), 0);
    // The row holds the count in its first four bytes and an indicator byte of 0 behind it, for
    // not NULL.
    EXPECT_EQ(load_value<int32_t>(row), 17);
    EXPECT_EQ(row[4], 0);
    EXPECT_EQ(fetch_selection(s, row), kEndOfData);
    ASSERT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(fetch_selection(s, row), 0);
    // With no table behind the object the rewind still succeeds; it is the next fetch that answers
    // with the error.
    object_.table = nullptr;
    ASSERT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(fetch_selection(s, row), kVirtualTableOperation);
}

TEST_F(IndexReadTest, record_lock_modes_follow_the_statement_and_the_table) {
    load(sample(10));
    process_->flags = kProcRowLocking;
    struct Case {
        uint8_t code;
        bool for_update;
        int16_t object;
        uint8_t expected;
    };
    // The expected value is the record lock: 1 for a plain select and an insert, 2 for a select
    // for update, 3 for update and delete. From 2 upwards the table's lock mode has to be
    // exclusive, below that shared.
    const Case cases[] = {
        {kStmtSelect, false, 0, 1}, {kStmtSelect, true, 0, 2}, {kStmtUpdate, false, 0, 3},
        {kStmtDelete, false, 0, 3}, {kStmtInsert, false, 0, 1},
    };
    for (const Case& c : cases) {
        set_prepared_statement(PreparedStatement{process_.get(), c.code, c.for_update, false});
        EXPECT_EQ(needed_obj_lock(c.object), c.expected) << int{c.code} << " " << c.for_update;
        ASSERT_EQ(prepare({1}, nullptr, 0), 0);
        EXPECT_EQ(index_instance(selection_)->record_lock, c.expected);
        EXPECT_EQ(set_lock_mode(object_.lock_modes), c.expected >= 2 ? kExclusiveLock : kSharedLock);
        // Preparation leaves its mode in the object, so it is cleared before the next case. An
        // exclusive mode that stayed behind would suppress the record lock, as the end of this
        // test shows.
        object_.lock_modes = 0;
    }
    // Another table is read under shared record locks.
    objects_[1].object = object_word(2, kObjectKindTable);
    set_prepared_statement(PreparedStatement{process_.get(), kStmtUpdate, false, false});
    // The statement is an update, but object 1 is not the table it changes, so that table gets
    // record lock 1 where the updated one gets 3.
    EXPECT_FALSE(modifyed_object(1));
    EXPECT_EQ(needed_obj_lock(1), 1);
    // None without row locks, or with an exclusive data-file mode.
    process_->flags = 0;
    ASSERT_EQ(prepare({1}, nullptr, 0), 0);
    EXPECT_EQ(index_instance(selection_)->record_lock, 0);
    process_->flags = kProcRowLocking;
    // With the data file already locked exclusively, locks on single records add nothing, so
    // record_lock must be 0 although row locking is on.
    object_.lock_modes = kExclusiveLock;
    ASSERT_EQ(prepare({1}, nullptr, 0), 0);
    EXPECT_EQ(index_instance(selection_)->record_lock, 0);
}

// Another transaction blocks a row in the middle of the range. The fetch must answer kWaitAndRetry
// without moving past that key, and the fetch after the wake-up must deliver it once.
TEST_F(IndexReadTest, a_record_lock_that_waits_delivers_the_same_key_once_after_the_wake_up) {
    load(sample(100));
    process_->flags = kProcRowLocking;
    set_prepared_statement(PreparedStatement{process_.get(), kStmtSelect, true, false});
    // In key order, so want[0] and want[1] are both rows of 7. The sample needs at least two of
    // them, or the lock would fall on a row of 8.
    const auto want = expected({1}, [](const Row& r) { return r.x == 7 || r.x == 8; });
    IsamTable* t = static_cast<IsamTable*>(object_.table);
    // Another transaction holds the second row of 7 exclusively.
    const TransactionHandle other = begin();
    // The lock is taken on the record's offset in the data file, converted from the record id the
    // index delivers, so that it names the same object as the lock the read asks for.
    const auto locked = static_cast<uint32_t>(item_offset(t->data_file, static_cast<uint32_t>(want[1].second)));
    ASSERT_EQ(result_primary(sql_lock_obj(other, t->data_file->set_id, locked, static_cast<ObjectLockMode>(kObjX),
                                          nullptr, nullptr)),
              0);
    ASSERT_EQ(prepare({1}, both(compare(cmp(2, true), 1, 7), compare(cmp(1, true), 1, 8)), 1), 0);
    const ResultDescription* d = selection_->description;
    Bytes row(d->row_length);
    std::vector<std::pair<int32_t, int32_t>> got;
    auto take = [&] {
        got.emplace_back(load_value<int32_t>(&row[d->columns[0].value_offset]),
                         load_value<int32_t>(&row[d->columns[1].value_offset]));
    };
    ASSERT_EQ(fetch_selection(selection_, row.data()), 0);
    take();
    EXPECT_EQ(fetch_selection(selection_, row.data()), kWaitAndRetry);
    // No signal may come while the other transaction still holds its lock; the single one checked
    // below must result from the commit.
    EXPECT_TRUE(fake_process().signals.empty());
    ASSERT_EQ(tm_commit(other), 0);
    EXPECT_EQ(fake_process().signals.size(), 1u) << "the waiter is woken";
    ResultCode code = 0;
    while ((code = fetch_selection(selection_, row.data())) == 0) take();
    EXPECT_EQ(code, kEndOfData);
    // Covers both ways to go wrong after the wait: skipping the blocked key would leave want[1]
    // out, and stepping back would repeat want[0].
    EXPECT_EQ(got, want);
}

TEST_F(IndexReadTest, a_record_lock_refused_without_a_waiter_is_an_error) {
    load(sample(20));
    process_->flags = kProcRowLocking;
    set_prepared_statement(PreparedStatement{process_.get(), kStmtSelect, false, false});
    IsamTable* t = static_cast<IsamTable*>(object_.table);
    const TransactionHandle other = begin();
    const auto first = expected({1}, [](const Row& r) { return r.x == 3; }).front().second;
    ASSERT_EQ(result_primary(sql_lock_obj(other, t->data_file->set_id,
                                          static_cast<uint32_t>(item_offset(t->data_file, static_cast<uint32_t>(first))),
                                          static_cast<ObjectLockMode>(kObjX), nullptr, nullptr)),
              0);
    // Takes the waiter away after the other transaction has its lock. The read then has nothing to
    // wait with and must report kObjectLocked at once instead of kWaitAndRetry.
    fake_waiter().reset();
    ASSERT_EQ(prepare({1}, compare(cmp(3), 1, 3), 1), 0);
    Bytes row(selection_->description->row_length);
    EXPECT_EQ(fetch_selection(selection_, row.data()), kObjectLocked);
    ASSERT_EQ(tm_commit(other), 0);
}

// The keys are 0 to 199, one row each, so the number of keys between two list values is exactly
// the number of misses, and the count of positioned reads can be worked out by hand.
TEST_F(IndexReadTest, an_in_list_repositions_after_twenty_consecutive_misses) {
    std::vector<Row> rows;
    for (int32_t i = 0; i < 200; ++i) rows.push_back(Row{i, 0, 0});
    load(rows);
    struct Case {
        std::vector<int32_t> list;
        int positioned;  // the start, then one per jump
    };
    // In the third list the start at 5 is followed by the misses 6 to 25 and a jump to 60, then 61
    // to 80 and a jump to 150, then 151 to 170 and a jump to 199: four positioned reads. From 0 to
    // 15 there are just 14 misses, too few for a jump.
    const Case cases[] = {
        {{0, 100}, 2},          // 0, then 20 misses (1..20) and a jump to 100
        {{0, 15}, 1},           // 15 is reached by reading on
        {{5, 60, 150, 199}, 4},
        {{250}, 1},             // the start is past every key
    };
    for (const Case& c : cases) {
        ASSERT_EQ(prepare({1}, in_list(1, c.list), 1), 0);
        const uint64_t before = index_positioned_reads();
        ResultCode last = 0;
        EXPECT_EQ(read_all(&last), expected({1}, [&](const Row& r) {
                      return std::find(c.list.begin(), c.list.end(), r.x) != c.list.end();
                  }));
        EXPECT_EQ(index_positioned_reads() - before, static_cast<uint64_t>(c.positioned)) << c.list.front();
    }
}

// ---- Generated restrictions ------------------------------------------------------------

// One generated item: its tree and the test it stands for on a row.
struct GeneratedItem {
    ExpressionNode* node;
    std::function<bool(const Row&)> test;
    std::string text = "";
};

// The restriction as text, for the failure trace.
std::string describe(const std::vector<GeneratedItem>& items) {
    std::string out;
    for (const GeneratedItem& i : items) {
        // Relies on each generated item being an operator node with its column as the first
        // operand. A joined tree must not be passed here, which is why the items are described one
        // by one before the join.
        const auto* op = reinterpret_cast<const OperatorNode*>(i.node);
        const auto* c = reinterpret_cast<const ColumnNode*>(op->operands[0]);
        out += "col" + std::to_string(c->column.column) + " class " + std::to_string(op_class(op->word)) + " op " +
               std::to_string(op_code(op->word)) + (op_negated(op->word) ? " not" : "");
        for (uint32_t k = 1; k < op_operands(op->word); ++k) {
            const ExpressionNode* e = op->operands[k];
            if (e->kind == kExprLiteral) out += " " + std::to_string(load_value<int32_t>(reinterpret_cast<const LiteralNode*>(e)->value));
            if (e->kind == kExprValueList) {
                const auto* l = reinterpret_cast<const ValueListNode*>(e);
                out += " (";
                // The list's values lie packed as 4-byte integers, hence the step of 4.
                for (uint32_t v = 0; v < l->count; ++v) out += std::to_string(load_value<int32_t>(l->values + 4 * v)) + ",";
                out += ")";
            }
        }
        out += "; ";
    }
    return out;
}

// Makes random items in pairs, a tree for the index and a predicate for the filter, both from the
// same drawn values. The predicates spell out the treatment of NULL keys themselves, so an error
// in the index code is not repeated in the expectation.
class ItemGenerator {
  public:
    // The same seed repeats the same items as long as the standard library is the same, since the
    // mapping done by uniform_int_distribution is left to each library.
    explicit ItemGenerator(uint32_t seed) : random_(seed) {}
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // Ranges from -5 to 54, while the loaded x lies between -3 and 51, so limits also fall below
    // the first and above the last key.
    int32_t value() { return pick(60) - 5; }

    // A comparison on column c (1 x, 2 a, 3 b); equality_only for leading prefix columns.
    GeneratedItem item(int16_t c, bool equality_only) {
        // Gives x as an optional too, so the predicates below need not tell the NOT NULL column
        // apart. They capture this lambda and the drawn values by copy, because they are called
        // after item has returned.
        auto key = [c](const Row& r) -> std::optional<int32_t> {
            return c == 1 ? std::optional<int32_t>(r.x) : (c == 2 ? r.a : r.b);
        };
        const int32_t v = value();
        if (equality_only) {
            // Both words are equality, but 6 also accepts a NULL key, so a leading column may have
            // two places to read.
            const uint32_t op = pick(2) == 0 ? 3 : 6;
            return {compare(cmp(op), c, v), [=](const Row& r) {
                        const auto k = key(r);
                        return k ? *k == v : op == 6;
                    }};
        }
        // A NULL key: true for opcodes 4, 6, 12, 13, 15 and IS NULL only.
        switch (pick(9)) {
            case 0: {
                const uint32_t op = pick(2) == 0 ? 1 : 12;
                const bool negate = pick(2) == 0;
                return {compare(cmp(op, negate), c, v), [=](const Row& r) {
                            const auto k = key(r);
                            // Negation turns greater into at most and also drops the NULL keys:
                            // word 12 with 10 keeps 11 and NULL, while its negation keeps 10 and
                            // not NULL.
                            if (!k) return op == 12 && !negate;
                            return negate ? *k <= v : *k > v;
                        }};
            }
            case 1: {
                const uint32_t op = pick(2) == 0 ? 2 : 13;
                const bool negate = pick(2) == 0;
                return {compare(cmp(op, negate), c, v), [=](const Row& r) {
                            const auto k = key(r);
                            if (!k) return op == 13 && !negate;
                            return negate ? *k >= v : *k < v;
                        }};
            }
            case 2: {
                // Draws one of the words 3 to 6. They agree on keys that have a value; a NULL key
                // passes for 4 and 6, and for none of them when negated.
                const uint32_t op = 3 + static_cast<uint32_t>(pick(4));
                const bool negate = pick(3) == 0;
                return {compare(cmp(op, negate), c, v), [=](const Row& r) {
                            const auto k = key(r);
                            if (!k) return !negate && (op == 4 || op == 6);
                            return negate ? *k != v : *k == v;
                        }};
            }
            case 3:
            case 4: {
                const int32_t w = value();
                // Flipped at each use rather than drawn, so BETWEEN and NOT BETWEEN take turns,
                // the negated form first.
                const bool negate = case_not_between_ = !case_not_between_;
                // The limits go into the tree as drawn, in either order, so the predicate has to
                // sort them itself.
                const int32_t lo = std::min(v, w), hi = std::max(v, w);
                return {between(c, v, w, negate), [=](const Row& r) {
                            const auto k = key(r);
                            if (!k) return false;
                            const bool inside = *k >= lo && *k <= hi;
                            return negate ? !inside : inside;
                        }};
            }
            case 5:
            case 6: {
                std::vector<int32_t> list;
                const int n = 1 + pick(pick(2) == 0 ? 4 : 40);
                // About a third of the values are raised by 100 to between 95 and 154, above any
                // loaded key, so lists contain values that find nothing. Repeated values may occur
                // too.
                for (int i = 0; i < n; ++i) list.push_back(pick(3) == 0 ? value() + 100 : value());
                const bool negate = pick(3) == 0;
                return {in_list(c, list, negate), [=](const Row& r) {
                            const auto k = key(r);
                            if (!k) return false;
                            const bool in = std::find(list.begin(), list.end(), *k) != list.end();
                            return negate ? !in : in;
                        }};
            }
            default: {
                const bool negate = pick(2) == 0;
                // For IS NULL `negate` is false and a row without a value passes; for IS NOT NULL
                // it is true and a row with a value passes. One comparison covers both.
                return {is_null(c, negate), [=](const Row& r) { return key(r).has_value() == negate; }};
            }
        }
    }

  private:
    std::mt19937 random_;
    bool case_not_between_ = false;
};

TEST_F(IndexReadTest, generated_restrictions_give_the_rows_of_the_filter_under_any_slice) {
    std::vector<Row> rows;
    // The table's data has its own fixed seed, so QX_SEED changes the restrictions but not the
    // rows they run over.
    std::mt19937 data(7);
    for (int i = 0; i < 400; ++i) {
        // Small value ranges over 400 rows give many duplicates in both indexes. The remainder is
        // cast to a signed type before the subtraction, which would otherwise wrap below zero.
        Row r{static_cast<int32_t>(data() % 55) - 3, static_cast<int32_t>(data() % 9), static_cast<int32_t>(data() % 60) - 4};
        if (data() % 5 == 0) r.a.reset();
        if (data() % 4 == 0) r.b.reset();
        rows.push_back(r);
    }
    load(rows);
    // A fixed seed by default, so that every run repeats; QX_SEED explores others.
    const char* env = std::getenv("QX_SEED");
    const auto seed = env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 20261214u;
    // Printed on each run, also a passing one, so that a seed set from outside can be found again
    // in the log.
    std::printf("index restrictions seed %u (QX_SEED repeats it)\n", seed);
    ItemGenerator g(seed);
    for (int round = 0; round < 150; ++round) {
        const bool pairs = g.pick(2) == 0;
        const std::vector<int16_t> keys = pairs ? std::vector<int16_t>{2, 3} : std::vector<int16_t>{1};
        // Byte 20: the leading equalities, then at most one range column.
        const auto prefix = static_cast<uint8_t>(g.pick(pairs ? 3 : 2));
        std::vector<GeneratedItem> items;
        const int n = 1 + g.pick(3);
        // A prefix of 2 on the compound index needs its first column bound by an equality, so one
        // is put in before the random items.
        if (pairs && prefix == 2) items.push_back(g.item(2, true));  // the bound first column
        for (int i = 0; i < n; ++i) {
            const int16_t column = pairs ? static_cast<int16_t>(2 + g.pick(2)) : 1;
            // Further items on that bound column are held to equalities as well; a range there
            // would break the rule of equalities first, then one range column.
            const bool equality_only = pairs && prefix == 2 && column == 2;
            items.push_back(g.item(column, equality_only));
        }
        ExpressionNode* restriction = items[0].node;
        for (size_t i = 1; i < items.size(); ++i) restriction = both(restriction, items[i].node);
        const auto keep = [&](const Row& r) {
            return std::all_of(items.begin(), items.end(), [&](const GeneratedItem& i) { return i.test(r); });
        };
        // A slice of 0 stands for the uninterrupted run, so the same generated cases also cover
        // reading without pauses.
        slice_ = static_cast<uint32_t>(std::vector<int>{0, 1, 2, 3, 7}[g.pick(5)]);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round << " slice " << slice_ << " prefix "
                                        << int{prefix} << ": " << describe(items));
        sliced = false;
        ASSERT_EQ(prepare(keys, restriction, prefix), 0);
        // Switched on after the preparation and off again at the end of the round, so that the
        // reading is the one part that gets interrupted.
        sliced = slice_ != 0;
        deadline = now + slice_;
        ResultCode last = 0;
        EXPECT_EQ(read_all(&last), expected(keys, keep));
        EXPECT_EQ(last, kEndOfData);
        sliced = false;
    }
}

}  // namespace
}  // namespace qx::test
