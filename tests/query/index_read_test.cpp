// Index Selections over a real table (made with IsCreat, loaded with IsNew): a
// NOT NULL int index with duplicates and a compound index over two nullable int
// columns. Each restriction's rows are compared with a plain filter over the loaded
// rows, in key order, with the positioned reads counted; preparation's refusals; the
// slice; Record_Access and Base_Count_Lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "query/index/index_access.h"
#include "common/process/ticks_and_wait.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/process_arena.h"
#include "trans/hooks/server_services.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "query/tree/tree_release.h"
#include "tests/isam/row_fixture.h"
#include "values/row_layout.h"

namespace qx::test {
namespace {

const TypeWord kInt = make_type_word(kTypeInt, 0, 4);

constexpr OperatorWord cmp(uint32_t op, bool negate = false, uint32_t operands = 2) {
    return make_operator(kClassCompare, op, operands, negate);
}
constexpr OperatorWord kAndWord = make_operator(kClassBoolean, 2, 2);
constexpr OperatorWord kOrWord = make_operator(kClassBoolean, 1, 2);
constexpr OperatorWord kInWord = make_operator(kClassQuantified, 3, 2);
constexpr OperatorWord kNotInWord = make_operator(kClassQuantified, 3, 2, true);

// One stored row: x NOT NULL; a and b nullable (nullopt NULL).
struct Row {
    int32_t x;
    std::optional<int32_t> a;
    std::optional<int32_t> b;
    int32_t record = 0;
};

ExpressionNode* column(int16_t c) {
    return &new_column_var(kInt, 0, c)->header;
}
ExpressionNode* literal(int32_t v) {
    return &new_literal_expr(kInt, v)->header;
}
ExpressionNode* compare(OperatorWord word, int16_t c, int32_t v) {
    return &new_binary_bool_expr(word, column(c), literal(v))->header;
}
ExpressionNode* both(ExpressionNode* a, ExpressionNode* b) {
    return &new_binary_bool_expr(kAndWord, a, b)->header;
}
ExpressionNode* between(int16_t c, int32_t low, int32_t high, bool negate = false) {
    OperatorNode* node = new_between_expr(column(c), literal(low), literal(high));
    if (negate) node->word |= kNegateBit;
    return &node->header;
}
ExpressionNode* is_null(int16_t c, bool negate = false) {
    return &new_unary_bool_expr(cmp(9, negate, 1), column(c))->header;
}
ExpressionNode* in_list(int16_t c, const std::vector<int32_t>& values, bool negate = false) {
    uint8_t* bytes = nullptr;
    auto* list = new_node_with_items<ValueListNode, uint8_t>(4 * values.size(), &bytes);
    list->header.kind = kExprValueList;
    list->header.type = kInt;
    list->count = static_cast<uint32_t>(values.size());
    list->values = bytes;
    for (int32_t v : values) {
        store_value<int32_t>(bytes, v);
        bytes += 4;
    }
    return &new_binary_bool_expr(negate ? kNotInWord : kInWord, column(c), &list->header)->header;
}

class IndexReadTest : public RowTest {
  public:
    static inline ServerProcess* current = nullptr;
    static inline uint32_t now = 0;
    static inline uint32_t deadline = 0;
    static inline bool sliced = false;

  protected:
    void SetUp() override {
        RowTest::SetUp();
        init_arena(&process_->arena);
        current = process_.get();
        sliced = false;
        ServerGlobalServices global;
        global.current_process = [] { return current; };
        global.slice_deadline = [](uint32_t* tick) {
            *tick = deadline;
            return sliced;
        };
        register_server_global(global);
        register_tick_source({[] { return ++now; }});
        RowPlacement placement;
        for (int i = 0; i < 3; ++i) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, kInt, &value, &indicator);
            layout_.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(indicator), kInt, 0});
        }
        length_ = static_cast<uint16_t>(row_length(placement));
    }
    void TearDown() override {
        for (Selection* s : selections_) close_selection(s);
        for (RelationNode* n : nodes_) release_relation_tree(n);
        unregister_tick_source();
        close_arena(&process_->arena);
        current = nullptr;
        RowTest::TearDown();
    }

    Bytes stored(const Row& r) const {
        Bytes out(length_, 0);
        store_value<int32_t>(&out[layout_[0].value_offset], r.x);
        auto put = [&](int c, const std::optional<int32_t>& v) {
            out[layout_[c].indicator_offset] = v ? 0 : 1;
            if (v) store_value<int32_t>(&out[layout_[c].value_offset], *v);
            else std::memset(&out[layout_[c].value_offset], 1, 4);
        };
        put(1, r.a);
        put(2, r.b);
        return out;
    }

    // The table: index 0 on x (duplicates), index 1 on (a, b).
    IsamTable* load(std::vector<Row> rows) {
        const StoredColumn& a = layout_[1];
        const StoredColumn& b = layout_[2];
        const Descriptions d =
            Descriptions{key_at(kInt, static_cast<uint16_t>(layout_[0].value_offset), 2)} +
            composite(10, 7,
                      {part_at(mark_type(), static_cast<uint16_t>(a.indicator_offset), 0),
                       part_at(kInt, static_cast<uint16_t>(a.value_offset), 1),
                       part_at(mark_type(), static_cast<uint16_t>(b.indicator_offset), 5),
                       part_at(kInt, static_cast<uint16_t>(b.value_offset), 6)});
        IsamTable* t = make_table("indexed", length_, d, 2);
        for (Row& r : rows) {
            EXPECT_EQ(IsNew(t, stored(r).data()), 1);
            r.record = t->locked_record;
        }
        commit_current();
        begin_current();
        rows_ = rows;
        object_ = QueryObject{};
        object_.table = t;
        object_.stored_columns = layout_.data();
        object_.stored_column_count = 3;
        object_.row_length = length_;
        row_buffer_.assign(length_, 0);
        object_.row_buffer = row_buffer_.data();
        set_query_object_array(&object_, 1);
        set_prepared_statement(PreparedStatement{});
        return t;
    }

    // The Index Selection over the key columns (then the record id).
    ResultCode prepare(const std::vector<int16_t>& keys, ExpressionNode* restriction, uint8_t prefix,
                       uint8_t direction = 0, Selection** out = nullptr) {
        RowPlacement placement;
        auto& columns = columns_.emplace_back();
        for (int16_t c : keys) columns.push_back(ResultColumn{0, c, 0, 0, kInt, nullptr, nullptr, 0, 0});
        columns.push_back(ResultColumn{kComputedRelation, kRecordIdColumnBase, 0, 0, kCountType, nullptr, nullptr, 0, 0});
        for (ResultColumn& c : columns) {
            uint64_t value = 0, indicator = 0;
            place_column(&placement, c.type, &value, &indicator);
            c.value_offset = static_cast<uint32_t>(value);
            c.indicator_offset = static_cast<uint32_t>(indicator);
        }
        auto& d = descriptions_.emplace_back(std::make_unique<ResultDescription>());
        d->column_count = static_cast<uint16_t>(columns.size());
        d->columns = columns.data();
        d->row_length = static_cast<uint32_t>(row_length(placement));
        IndexNode* node = new_index_rel(0, 3, 1, restriction, prefix, 0, 0);
        node->direction = direction;
        node->header.description = d.get();
        nodes_.push_back(&node->header);
        Selection* s = nullptr;
        const ResultCode code = prep_relation(&node->header, &s);
        if (s != nullptr) selections_.push_back(s);
        selection_ = s;
        if (out != nullptr) *out = s;
        return code;
    }

    // Rows until the end: the first key column and the record ids; -12892 repeated.
    std::vector<std::pair<int32_t, int32_t>> read_all(ResultCode* last, int* pauses = nullptr) {
        std::vector<std::pair<int32_t, int32_t>> out;
        const ResultDescription* d = selection_->description;
        Bytes row(d->row_length, 0);
        for (int guard = 0; guard < 100000; ++guard) {
            *last = fetch_selection(selection_, row.data());
            if (*last == kSliceUsedUp) {
                if (pauses != nullptr) ++*pauses;
                deadline = now + slice_;
                continue;
            }
            if (*last != 0) break;
            const ResultColumn& first = d->columns[0];
            const ResultColumn& id = d->columns[d->column_count - 1];
            const int32_t key = row[first.indicator_offset] != 0 ? INT32_MIN : load_value<int32_t>(&row[first.value_offset]);
            out.emplace_back(key, load_value<int32_t>(&row[id.value_offset]));
        }
        return out;
    }

    // The rows of the filter in the order of the index on the key columns (NULLs last,
    // then records ascending).
    std::vector<std::pair<int32_t, int32_t>> expected(const std::vector<int16_t>& keys,
                                                      const std::function<bool(const Row&)>& keep) const {
        std::vector<Row> rows;
        for (const Row& r : rows_)
            if (keep(r)) rows.push_back(r);
        auto value = [](const Row& r, int16_t c) -> std::optional<int32_t> {
            return c == 1 ? std::optional<int32_t>(r.x) : (c == 2 ? r.a : r.b);
        };
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& p, const Row& q) {
            for (int16_t c : keys) {
                const auto u = value(p, c), v = value(q, c);
                if (u.has_value() != v.has_value()) return u.has_value();
                if (u && *u != *v) return *u < *v;
            }
            return p.record < q.record;
        });
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const Row& r : rows) {
            const auto k = value(r, keys[0]);
            out.emplace_back(k ? *k : INT32_MIN, r.record);
        }
        return out;
    }

    static std::vector<Row> sample(int n) {
        std::vector<Row> rows;
        for (int i = 0; i < n; ++i) {
            Row r{i % 50, i % 7, i % 5};
            if (i % 11 == 0) r.a.reset();
            if (i % 13 == 0) r.b.reset();
            rows.push_back(r);
        }
        return rows;
    }

    std::unique_ptr<ServerProcess> process_ = std::make_unique<ServerProcess>();
    std::vector<StoredColumn> layout_;
    uint16_t length_ = 0;
    std::vector<Row> rows_;
    QueryObject object_{};
    Bytes row_buffer_;
    std::vector<std::vector<ResultColumn>> columns_;
    std::vector<std::unique_ptr<ResultDescription>> descriptions_;
    std::vector<RelationNode*> nodes_;
    std::vector<Selection*> selections_;
    Selection* selection_ = nullptr;
    uint32_t slice_ = 0;
};

struct ReadCase {
    const char* name;
    std::function<ExpressionNode*()> restriction;
    std::vector<int16_t> keys;
    uint8_t prefix;
    std::function<bool(const Row&)> keep;
    int positioned;  // IsKeyRead calls; -1 not checked
    int16_t mode;    // the read mode prepared
};

std::vector<ReadCase> read_cases() {
    using R = const Row&;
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
        {"equal_or_null_accepts_null_keys", [] { return compare(cmp(4), 2, 2); }, {2, 3}, 0,
         [](R r) { return !r.a || *r.a == 2; }, 1, kModeFirst},
        {"no_restriction_reads_all", [] { return nullptr; }, {1}, 0, [](R) { return true; }, 1, kModeFirst},
    };
}

TEST_F(IndexReadTest, restrictions_give_the_rows_of_a_filter_in_key_order) {
    load(sample(200));
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(prepare(c.keys, c.restriction(), c.prefix), 0);
        EXPECT_EQ(index_instance(selection_)->mode, c.mode);
        EXPECT_EQ(selection_->kind, kSelIndex);
        EXPECT_EQ(selection_->flags & (0x10 | kSelBoundByOffset | kSelMoveWhole | kSelBoundByExpr), 0x10 | kSelBoundByOffset);
        const uint64_t before = index_positioned_reads();
        ResultCode last = 0;
        const auto rows = read_all(&last);
        EXPECT_EQ(last, kEndOfData);
        EXPECT_EQ(rows, expected(c.keys, c.keep));
        if (c.positioned >= 0) {
            EXPECT_EQ(index_positioned_reads() - before, static_cast<uint64_t>(c.positioned));
        }
        // Rewinding reads the same rows again.
        ASSERT_EQ(rewind_selection(selection_), 0);
        EXPECT_EQ(read_all(&last), rows);
    }
}

TEST_F(IndexReadTest, slices_of_any_length_give_the_rows_of_the_uninterrupted_run) {
    load(sample(120));
    for (uint32_t slice : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(slice);
        slice_ = slice;
        for (const ReadCase& c : read_cases()) {
            SCOPED_TRACE(c.name);
            sliced = false;
            ASSERT_EQ(prepare(c.keys, c.restriction(), c.prefix), 0);
            sliced = true;
            deadline = now + slice;
            ResultCode last = 0;
            int pauses = 0;
            EXPECT_EQ(read_all(&last, &pauses), expected(c.keys, c.keep));
            EXPECT_EQ(last, kEndOfData);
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
        ExpressionNode* e = compare(cmp(1), 1, 0);
        for (int i = 1; i < n; ++i) e = both(e, compare(cmp(1), 1, i));
        EXPECT_EQ(prepare({1}, e, 1), n == 50 ? 0 : kSumOverflow) << n;
    }
    EXPECT_EQ(prepare({1}, &new_binary_bool_expr(kOrWord, compare(cmp(1), 1, 1), compare(cmp(2), 1, 5))->header, 1),
              kServerNotImplemented);
    EXPECT_EQ(prepare({1}, column(1), 1), kServerNotImplemented);
    // A column the key does not hold.
    EXPECT_EQ(prepare({1}, compare(cmp(3), 2, 1), 1), kColumnLinkError);
    // Key columns no index of the table holds.
    EXPECT_EQ(prepare({3}, nullptr, 0), kBadIndexNumber);
    EXPECT_EQ(prepare({3, 2}, nullptr, 0), kBadIndexNumber);
}

TEST_F(IndexReadTest, a_later_lower_limit_only_skips_and_items_are_ordered) {
    load(sample(100));
    ASSERT_EQ(prepare({1}, both(compare(cmp(1), 1, 30), both(compare(cmp(3), 1, 35), compare(cmp(2), 1, 40))), 1), 0);
    const IndexItem* first = index_instance(selection_)->items;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(op_code(first->comparison->word), 3u);  // the equality first
    EXPECT_EQ(first->flags & kItemLeading, kItemLeading);
    EXPECT_EQ(first->next->flags & kItemLeading, 0);  // x > 30: a later lower limit
    EXPECT_EQ(first->next->next->flags & kItemLeading, kItemLeading);  // x < 40 ends the read
    EXPECT_EQ(load_value<int32_t>(index_instance(selection_)->search_key), 35);
    ResultCode last = 0;
    EXPECT_EQ(read_all(&last), expected({1}, [](const Row& r) { return r.x == 35; }));
}

TEST_F(IndexReadTest, limits_and_search_modes_follow_the_operator_tables) {
    struct Limit {
        OperatorWord word;
        int lower;
        bool upper_in_160;
    };
    const Limit limits[] = {
        {cmp(1), 1, false},       {cmp(12), 1, false},       {cmp(2), 0, true},         {cmp(3), 5, true},
        {cmp(6), 5, true},        {cmp(7, false, 3), 3, false}, {cmp(8), 4, false},     {cmp(9, false, 1), 0, false},
        {cmp(2, true), 2, false}, {cmp(1, true), 0, false},  {cmp(3, true), 0, false},  {kInWord, 3, false},
        {kNotInWord, 0, false},
    };
    for (const Limit& l : limits) {
        EXPECT_EQ(has_lower_limit(l.word), l.lower) << std::hex << l.word;
        EXPECT_EQ(has_upper_limit(l.word, kModeNotAbove), l.upper_in_160) << std::hex << l.word;
        EXPECT_FALSE(has_upper_limit(l.word, kModeNotBelow));
    }
    struct Mode {
        OperatorWord word;
        uint8_t mode_byte, direction, constrained;
        bool word_index;
        int16_t expected;
    };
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
    OperatorNode node{};
    IndexItem item{};
    item.comparison = &node;
    EXPECT_EQ(get_search_op(nullptr, 0, 0, 0, 1, false), kModeFirst);
    for (const Mode& m : modes) {
        node.word = m.word;
        EXPECT_EQ(get_search_op(&item, m.mode_byte, m.direction, m.constrained, 2, m.word_index), m.expected)
            << std::hex << m.word << " mode byte " << int{m.mode_byte} << " direction " << int{m.direction};
    }
}

TEST_F(IndexReadTest, shortcut_directions_give_the_first_and_last_qualifying_keys) {
    load(sample(100));
    const auto all = expected({1}, [](const Row& r) { return r.x > 10 && r.x < 20; });
    ResultCode last = 0;
    ASSERT_EQ(prepare({1}, both(compare(cmp(1), 1, 10), compare(cmp(2), 1, 20)), 1, 3), 0);
    EXPECT_EQ(read_all(&last), (std::vector<std::pair<int32_t, int32_t>>{all.front()}));
    ASSERT_EQ(prepare({1}, both(compare(cmp(1), 1, 10), compare(cmp(2), 1, 20)), 1, 2), 0);
    EXPECT_EQ(read_all(&last), (std::vector<std::pair<int32_t, int32_t>>{all.back()}));
    ASSERT_EQ(prepare({1}, both(compare(cmp(1), 1, 10), compare(cmp(2), 1, 20)), 1, 7), 0);
    EXPECT_EQ(read_all(&last), (std::vector<std::pair<int32_t, int32_t>>{all.front(), all.back()}));
}

TEST_F(IndexReadTest, two_instances_on_one_table_keep_their_own_positions) {
    load(sample(60));
    Selection* up = nullptr;
    Selection* pairs = nullptr;
    ASSERT_EQ(prepare({1}, compare(cmp(1), 1, 40), 1, 0, &up), 0);
    ASSERT_EQ(prepare({2, 3}, nullptr, 0, 0, &pairs), 0);
    std::vector<std::pair<int32_t, int32_t>> got_up, got_pairs;
    Bytes row_up(up->description->row_length), row_pairs(pairs->description->row_length);
    ResultCode a = 0, b = 0;
    while (a == 0 || b == 0) {
        if (a == 0 && (a = fetch_selection(up, row_up.data())) == 0)
            got_up.emplace_back(load_value<int32_t>(&row_up[up->description->columns[0].value_offset]),
                                load_value<int32_t>(&row_up[up->description->columns[1].value_offset]));
        if (b == 0 && (b = fetch_selection(pairs, row_pairs.data())) == 0) {
            const ResultColumn& k = pairs->description->columns[0];
            got_pairs.emplace_back(row_pairs[k.indicator_offset] ? INT32_MIN : load_value<int32_t>(&row_pairs[k.value_offset]),
                                   load_value<int32_t>(&row_pairs[pairs->description->columns[2].value_offset]));
        }
    }
    EXPECT_EQ(a, kEndOfData);
    EXPECT_EQ(b, kEndOfData);
    EXPECT_EQ(got_up, expected({1}, [](const Row& r) { return r.x > 40; }));
    EXPECT_EQ(got_pairs, expected({2, 3}, [](const Row&) { return true; }));
}

TEST_F(IndexReadTest, null_keys_are_delivered_with_record_ids) {
    load(sample(30));
    ASSERT_EQ(prepare({2, 3}, is_null(2), 1), 0);
    const ResultDescription* d = selection_->description;
    Bytes row(d->row_length, 0);
    int n = 0;
    while (fetch_selection(selection_, row.data()) == 0) {
        EXPECT_EQ(row[d->columns[0].indicator_offset], 1);
        EXPECT_EQ(load_value<int32_t>(&row[d->columns[0].value_offset]), 0x01010101);
        EXPECT_GT(load_value<int32_t>(&row[d->columns[2].value_offset]), 0);
        ++n;
    }
    EXPECT_EQ(n, 3);  // rows 0, 11, 22
    EXPECT_EQ(selection_->rows, 3);
}

TEST_F(IndexReadTest, counting_gives_the_committed_row_count_then_the_end) {
    load(sample(17));
    BaseNode* node = new_base_rel(0, 0, 2);
    nodes_.push_back(&node->header);
    Selection* s = nullptr;
    ASSERT_EQ(prep_relation(&node->header, &s), 0);
    selections_.push_back(s);
    ASSERT_EQ(s->kind, kSelBaseCount);
    uint8_t row[8] = {};
    EXPECT_EQ(fetch_selection(s, row), 0);
    EXPECT_EQ(load_value<int32_t>(row), 17);
    EXPECT_EQ(row[4], 0);
    EXPECT_EQ(fetch_selection(s, row), kEndOfData);
    ASSERT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(fetch_selection(s, row), 0);
    object_.table = nullptr;
    ASSERT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(fetch_selection(s, row), kVirtualTableOperation);
}

}  // namespace
}  // namespace qx::test
