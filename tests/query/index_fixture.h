// Index Selections over a real table (made with IsCreat, loaded with IsNew): a NOT
// NULL int index on x with duplicates and a compound index over the nullable int
// columns (a, b); restrictions built as the optimiser sends them, Selections prepared
// through prep_relation with the statement's QueryObjects, a ServerProcess arena, a
// tick source and a slice the tests set, and the rows a plain filter keeps in key order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "query/index/index_access.h"
#include "common/process/ticks_and_wait.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/process_arena.h"
#include "trans/hooks/server_services.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/row_projection.h"
#include "query/select/selection_run.h"
#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "query/tree/tree_release.h"
#include "tests/isam/row_fixture.h"
#include "values/row_layout.h"

namespace qx::test {

// Creates a real table with two indexes, reads it through Index Selections or a merge join, and
// offers a plain in-memory filter to compare with. A test loads rows first, which binds the table
// to relations 0 and 1, then builds a restriction with the free functions, prepares a Selection
// and reads it to the end. The services registered in SetUp read static members, so a test
// controls the clock and the time slice by setting them. Nodes, descriptions and Selections are
// kept in members until TearDown, because prepared Selections go on using them.
const TypeWord kInt = make_type_word(kTypeInt, 0, 4);

// The parameter order differs from make_operator: negation comes before the operand count here,
// because most callers need only the first one or two.
constexpr OperatorWord cmp(uint32_t op, bool negate = false, uint32_t operands = 2) {
    return make_operator(kClassCompare, op, operands, negate);
}
constexpr OperatorWord kAndWord = make_operator(kClassBoolean, 2, 2);
constexpr OperatorWord kOrWord = make_operator(kClassBoolean, 1, 2);
constexpr OperatorWord kInWord = make_operator(kClassQuantified, 3, 2);
// Differs from kInWord only in the negation flag.
constexpr OperatorWord kNotInWord = make_operator(kClassQuantified, 3, 2, true);

// One stored row: x NOT NULL; a and b nullable (nullopt NULL).
struct Row {
    int32_t x;
    std::optional<int32_t> a;
    std::optional<int32_t> b;
    // Zero until load fills in the number the table gave the row; expected uses it to break ties
    // and to identify the row.
    int32_t record = 0;
};

inline ExpressionNode* column(int16_t c, int16_t relation = 0) {
    return &new_column_var(kInt, relation, c)->header;
}
inline ExpressionNode* literal(int32_t v) {
    return &new_literal_expr(kInt, v)->header;
}
inline ExpressionNode* compare(OperatorWord word, int16_t c, int32_t v, int16_t relation = 0) {
    return &new_binary_bool_expr(word, column(c, relation), literal(v))->header;
}
inline ExpressionNode* both(ExpressionNode* a, ExpressionNode* b) {
    return &new_binary_bool_expr(kAndWord, a, b)->header;
}
inline ExpressionNode* between(int16_t c, int32_t low, int32_t high, bool negate = false) {
    OperatorNode* node = new_between_expr(column(c), literal(low), literal(high));
    // The constructor takes no negation, so NOT BETWEEN is made by setting the bit in the finished
    // operator word.
    if (negate) node->word |= kNegateBit;
    return &node->header;
}
inline ExpressionNode* is_null(int16_t c, bool negate = false) {
    // The NULL test has one operand, so the default count of 2 is overridden.
    return &new_unary_bool_expr(cmp(9, negate, 1), column(c))->header;
}
inline ExpressionNode* in_list(int16_t c, const std::vector<int32_t>& values, bool negate = false) {
    uint8_t* bytes = nullptr;
    // One call provides the node and room for its values, 4 bytes each: a list of three asks for
    // 12 bytes.
    auto* list = new_node_with_items<ValueListNode, uint8_t>(4 * values.size(), &bytes);
    list->header.kind = kExprValueList;
    list->header.type = kInt;
    list->count = static_cast<uint32_t>(values.size());
    // The start must be stored before the loop, which moves the pointer on past each value.
    list->values = bytes;
    for (int32_t v : values) {
        store_value<int32_t>(bytes, v);
        bytes += 4;
    }
    // Column and list are the two operands, so IN uses the ordinary binary constructor, and
    // negation is chosen through the operator word.
    return &new_binary_bool_expr(negate ? kNotInWord : kInWord, column(c), &list->header)->header;
}

class IndexTest : public RowTest {
  public:
    // The registered lambdas capture nothing, so what they return has to be static. Static values
    // outlive a test, which is why SetUp and TearDown reset some of them.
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
        // The returned flag tells whether a deadline applies; the tick is filled in either way.
        global.slice_deadline = [](uint32_t* tick) {
            *tick = deadline;
            return sliced;
        };
        register_server_global(global);
        // Each reading moves the clock on by one, so a slice is measured in clock readings and
        // pauses do not depend on the speed of the machine.
        register_tick_source({[] { return ++now; }});
        lay_out({kInt, kInt, kInt});
    }
    void TearDown() override {
        // Selections are closed first, while the nodes, the query objects and the arena they were
        // prepared with still exist. The arena is closed before the current process is cleared.
        for (Selection* s : selections_) close_selection(s);
        for (RelationNode* n : nodes_) release_relation_tree(n);
        set_query_object_array(nullptr, 0);
        unregister_tick_source();
        close_arena(&process_->arena);
        current = nullptr;
        RowTest::TearDown();
    }

    // The stored-row layout of columns of these types.
    void lay_out(const std::vector<TypeWord>& types) {
        RowPlacement placement;
        layout_.clear();
        for (TypeWord type : types) {
            uint64_t value = 0, indicator = 0;
            // The placement carries the space used so far from one column to the next, so the
            // columns must be placed in order and the row length asked for only after the last
            // one.
            place_column(&placement, type, &value, &indicator);
            layout_.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(indicator), type, 0});
        }
        length_ = static_cast<uint16_t>(row_length(placement));
    }

    Bytes stored(const Row& r) const {
        // The zeroed buffer also leaves the indicator of x at 0, meaning not NULL.
        Bytes out(length_, 0);
        store_value<int32_t>(&out[layout_[0].value_offset], r.x);
        auto put = [&](int c, const std::optional<int32_t>& v) {
            out[layout_[c].indicator_offset] = v ? 0 : 1;
            if (v) store_value<int32_t>(&out[layout_[c].value_offset], *v);
            else std::memset(&out[layout_[c].value_offset], null_fill_, 4);
        };
        put(1, r.a);
        put(2, r.b);
        return out;
    }

    // The table: index 0 on x (duplicates), index 1 on (a, b); stored compressed when
    // asked.
    IsamTable* load(std::vector<Row> rows, bool compressed = false,
                    const std::string& base = "indexed", uint16_t node_size = 1015) {
        const StoredColumn& a = layout_[1];
        const StoredColumn& b = layout_[2];
        // Each nullable column contributes a one-byte NULL mark and then its four-byte value, so
        // the parts start at 0, 1, 5 and 6 and the key is 10 bytes long. With the mark in front, 0
        // for a value and 1 for NULL, NULLs sort last.
        const Descriptions d =
            Descriptions{key_at(kInt, static_cast<uint16_t>(layout_[0].value_offset), 2)} +
            composite(10, 7,
                      {part_at(mark_type(), static_cast<uint16_t>(a.indicator_offset), 0),
                       part_at(kInt, static_cast<uint16_t>(a.value_offset), 1),
                       part_at(mark_type(), static_cast<uint16_t>(b.indicator_offset), 5),
                       part_at(kInt, static_cast<uint16_t>(b.value_offset), 6)});
        IsamTable* t = make_table(base, length_, d, 2, compressed, 0, node_size);
        for (Row& r : rows) {
            EXPECT_EQ(IsNew(t, stored(r).data()), 1);
            // The record number is read straight after the insert, before the next row replaces
            // it.
            r.record = t->locked_record;
        }
        // The rows are committed and a new transaction is opened, so the test reads them outside
        // the transaction that inserted them.
        commit_current();
        begin_current();
        // The copy is taken after the loop so that it includes the record numbers.
        rows_ = rows;
        use_table(t);
        return t;
    }

    // The table becomes relations 0 and 1 of the statement.
    void use_table(IsamTable* t) {
        // Each relation gets its own half of the buffer, so a join of the table with itself can
        // hold a row of each side. The size is settled before pointers into the buffer are handed
        // out, as growing it later could move it.
        row_buffer_.assign(2 * length_, 0);
        for (int i = 0; i < 2; ++i) {
            QueryObject& o = objects_[i];
            o = QueryObject{};
            o.table = t;
            o.object = object_word(1, kObjectKindTable);
            o.stored_columns = layout_.data();
            o.stored_column_count = static_cast<uint16_t>(layout_.size());
            o.row_length = length_;
            o.row_buffer = row_buffer_.data() + i * length_;
        }
        set_query_object_array(objects_, 2);
        set_prepared_statement(PreparedStatement{});
    }

    // The Index Selection over the key columns (then the record id).
    ResultCode prepare(const std::vector<int16_t>& keys, ExpressionNode* restriction, uint8_t prefix,
                       uint8_t direction = 0, Selection** out = nullptr, int16_t relation = 0) {
        IndexNode* node = index_node(keys, restriction, prefix, direction, relation);
        Selection* s = nullptr;
        const ResultCode code = prep_relation(&node->header, &s);
        // A Selection returned together with an error code is kept too, so that TearDown closes
        // it.
        if (s != nullptr) selections_.push_back(s);
        // Becomes null when preparation gives no Selection; read_all uses it without a test, so it
        // must be called only after a successful prepare.
        selection_ = s;
        if (out != nullptr) *out = s;
        return code;
    }

    // The description of the key columns of relation `relation` and its record id.
    ResultDescription* key_description(const std::vector<int16_t>& keys, int16_t relation) {
        std::vector<ResultColumn> columns;
        // Column numbers start at 1 while the layout starts at 0. The offsets are left at 0 here
        // and set by placed.
        for (int16_t c : keys) columns.push_back(ResultColumn{relation, c, 0, 0, layout_[c - 1].type, nullptr, nullptr, 0, 0});
        // The column number carries the relation, so the record ids of relations 0 and 1 stay
        // distinct when a join puts them side by side.
        columns.push_back(ResultColumn{kComputedRelation, static_cast<int16_t>(kRecordIdColumnBase + relation), 0, 0,
                                       kCountType, nullptr, nullptr, 0, 0});
        return placed(std::move(columns));
    }

    // A description of these columns placed by the row-layout rule (kept to the end).
    ResultDescription* placed(std::vector<ResultColumn> given) {
        RowPlacement placement;
        // The description points into the column array held here. Adding further lists moves the
        // inner vectors but not their elements, so descriptions handed out earlier stay valid; the
        // elements must not be added to afterwards.
        auto& columns = columns_.emplace_back(std::move(given));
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
        return d.get();
    }

    // A join's output: the record ids of both sides (relations 0 and 1), bound by offset.
    ResultDescription* pair_description(const ResultDescription* left, const ResultDescription* right) {
        std::vector<ResultColumn> columns;
        for (int side = 0; side < 2; ++side) {
            const ResultDescription* from = side == 0 ? left : right;
            const auto column = static_cast<int16_t>(kRecordIdColumnBase + side);
            // Each side must describe its record id, as key_description does, because the result
            // is used without a test.
            const ResultColumn* id = find_res_column(from, kComputedRelation, column);
            // The last two values are the offsets in the input row of that side, with the
            // indicator first; the offsets in the joined row start at 0 and are set by placed.
            columns.push_back(ResultColumn{kComputedRelation, column, 0, 0, kCountType, nullptr,
                                           choose_move_func(kCountType), id->indicator_offset, id->value_offset});
        }
        return placed(std::move(columns));
    }

    // The index flags become kDescIndexSide and the outer flags kDescOuterSide on the description
    // of their side, so a test can combine them freely.
    struct JoinSides {
        bool left_index, right_index, left_outer, right_outer;
    };
    // A merge join of relation 0 through the index on `left_keys` and relation 1 through
    // the index on `right_keys` (the right one restricted, with byte 20 at 1), keyed on
    // the first key column of each: its pairs of record ids (-1 for a NULL side),
    // sorted; -12892 repeated after slice_ ticks; the last status in `last`.
    std::vector<std::pair<int32_t, int32_t>> join_pairs(const std::vector<int16_t>& left_keys,
                                                        const std::vector<int16_t>& right_keys,
                                                        ExpressionNode* right_restriction, JoinSides sides,
                                                        ResultCode* last = nullptr, uint8_t keys = 1) {
        // The two sides are not entered in the list of nodes, because they hang below the join
        // node, which is; listing them as well would release them twice.
        IndexNode* left = index_node(left_keys, nullptr, 0, 0, 0, false);
        IndexNode* right = index_node(right_keys, right_restriction, right_restriction != nullptr ? 1 : 0, 0, 1, false);
        ResultDescription* ld = left->header.description;
        ResultDescription* rd = right->header.description;
        // Both sides get the same number of key columns, so the leading columns of the two indexes
        // have to correspond.
        ld->join_keys = keys;
        rd->join_keys = keys;
        if (sides.left_index) ld->access_flags |= kDescIndexSide;
        if (sides.right_index) rd->access_flags |= kDescIndexSide;
        if (sides.left_outer) ld->access_flags |= kDescOuterSide;
        if (sides.right_outer) rd->access_flags |= kDescOuterSide;
        JoinNode* node = new_join_rel(&left->header, &right->header, nullptr, nullptr);
        node->header.description = pair_description(ld, rd);
        nodes_.push_back(&node->header);
        Selection* s = nullptr;
        EXPECT_EQ(prep_relation(&node->header, &s), 0);
        std::vector<std::pair<int32_t, int32_t>> out;
        // A failed preparation has already been reported above; returning an empty list avoids
        // fetching from nothing.
        if (s == nullptr) return out;
        Bytes row(node->header.description->row_length);
        const ResultColumn* c = node->header.description->columns;
        // A slice length of 0 turns the deadline off, and the join then runs without pauses.
        sliced = slice_ != 0;
        deadline = now + slice_;
        ResultCode code = 0;
        while ((code = fetch_selection(s, row.data())) == 0 || code == kSliceUsedUp) {
            if (code == kSliceUsedUp) {
                // The deadline is set anew from the current tick before fetching again; with the
                // old one, already passed, the join could pause over and over. No pair is recorded
                // for a pause.
                deadline = now + slice_;
                continue;
            }
            // The indicator is tested before the value is read, so an unmatched side shows as -1:
            // a left row of record 4 without a partner gives (4, -1).
            out.emplace_back(row[c[0].indicator_offset] ? -1 : load_value<int32_t>(&row[c[0].value_offset]),
                             row[c[1].indicator_offset] ? -1 : load_value<int32_t>(&row[c[1].value_offset]));
        }
        // Switched off before closing, so that neither this nor later reading in the same test
        // runs against an old deadline.
        sliced = false;
        // The Selection is closed here and so is not added to the list that TearDown closes.
        EXPECT_EQ(close_selection(s), 0);
        if (last != nullptr) *last = code;
        // Sorting makes the result independent of the order in which the join delivers its pairs.
        std::sort(out.begin(), out.end());
        return out;
    }

    // An index node over the key columns (kept until the end of the test).
    IndexNode* index_node(const std::vector<int16_t>& keys, ExpressionNode* restriction, uint8_t prefix,
                          uint8_t direction, int16_t relation, bool keep = true) {
        IndexNode* node = new_index_rel(relation, 3, 1, restriction, prefix, 0, 0);
        node->direction = direction;
        node->header.description = key_description(keys, relation);
        // Pass false for a node that will become the child of another one, since the parent's
        // release covers it.
        if (keep) nodes_.push_back(&node->header);
        return node;
    }

    // Rows until the end: the first key column and the record ids; -12892 repeated.
    std::vector<std::pair<int32_t, int32_t>> read_all(ResultCode* last, int* pauses = nullptr) {
        std::vector<std::pair<int32_t, int32_t>> out;
        const ResultDescription* d = selection_->description;
        Bytes row(d->row_length, 0);
        // The bound counts pauses as well as rows and stops a Selection that would not end; the
        // last status is then not an end of data, which the caller can see.
        for (int guard = 0; guard < 100000; ++guard) {
            *last = fetch_selection(selection_, row.data());
            if (*last == kSliceUsedUp) {
                if (pauses != nullptr) ++*pauses;
                // Only the deadline is renewed here; the test itself switches slicing on and sets
                // slice_ and the first deadline.
                deadline = now + slice_;
                continue;
            }
            if (*last != 0) break;
            const ResultColumn& first = d->columns[0];
            // The record id is the last column whatever the number of keys, as key_description
            // puts it there.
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
            // Maps column numbers to members: 1 is x, 2 is a and any other number is b.
            return c == 1 ? std::optional<int32_t>(r.x) : (c == 2 ? r.a : r.b);
        };
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& p, const Row& q) {
            for (int16_t c : keys) {
                const auto u = value(p, c), v = value(q, c);
                // When just one of the two is NULL, the row with the value comes first, matching
                // the NULL mark in the compound key.
                if (u.has_value() != v.has_value()) return u.has_value();
                // Two NULLs or two equal values decide nothing, and the next key column is tried.
                // On (a, b), the pairs (1, 4), (1, NULL), (2, 0) and (NULL, 3) are already in
                // order.
                if (u && *u != *v) return *u < *v;
            }
            // Rows equal in all the keys follow their record numbers, which makes the expected
            // order unique.
            return p.record < q.record;
        });
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const Row& r : rows) {
            // Only the first key column is returned, as in read_all; the record number tells apart
            // rows that differ in later keys.
            const auto k = value(r, keys[0]);
            out.emplace_back(k ? *k : INT32_MIN, r.record);
        }
        return out;
    }

    static std::vector<Row> sample(int n) {
        std::vector<Row> rows;
        for (int i = 0; i < n; ++i) {
            // The values repeat with periods 50, 7 and 5, so 100 rows give each x twice, for
            // example in rows 0 and 50.
            Row r{i % 50, i % 7, i % 5};
            if (i % 11 == 0) r.a.reset();
            // The NULL periods 11 and 13 have no common factor, so a and b are both NULL in row 0
            // and next in row 143, while other rows have only one of them NULL.
            if (i % 13 == 0) r.b.reset();
            rows.push_back(r);
        }
        return rows;
    }

    uint8_t null_fill_ = 1;  // the value bytes stored under a NULL
    std::unique_ptr<ServerProcess> process_ = std::make_unique<ServerProcess>();
    std::vector<StoredColumn> layout_;
    uint16_t length_ = 0;
    std::vector<Row> rows_;
    QueryObject objects_[2]{};
    // A shorter name for relation 0, for tests that use one relation; it refers to the array
    // element, so changes made by use_table show through it.
    QueryObject& object_ = objects_[0];
    Bytes row_buffer_;
    std::vector<std::vector<ResultColumn>> columns_;
    // Held by pointer, so a description keeps its address when the list grows and nodes can refer
    // to it.
    std::vector<std::unique_ptr<ResultDescription>> descriptions_;
    std::vector<RelationNode*> nodes_;
    std::vector<Selection*> selections_;
    Selection* selection_ = nullptr;
    // The length of a time slice in ticks, used whenever a deadline is set or renewed.
    uint32_t slice_ = 0;
};

}  // namespace qx::test
