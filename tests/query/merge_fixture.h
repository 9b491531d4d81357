// Fixture of the merge tests: ordered inputs as test virtual leaves (INTEGER columns,
// optionally the duplicate count column), a set operation prepared over them through
// the preparation dispatch, and the reference bag and set rules.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "query/merge/merge_state.h"
#include "query/prepare/relation_leaves.h"
#include "query/prepare/relation_prep.h"
#include "query/sort/sort_compare.h"
#include "query/tree/node_constructors.h"
#include "tests/query/select_fixture.h"

namespace qx::test {

using Maybe = std::optional<int32_t>;
using SetRow = std::vector<Maybe>;  // the value columns of a row

// A row of an input with the rows it stands for.
struct Counted {
    SetRow row;
    int32_t count;
};

// How an input carries repeated rows: repeated (no count column), one row per value
// with the count of its run, or runs split at random into rows with counts.
enum class Counts { kRepeated, kCollapsed, kSplit };

// NULL after values, column by column: the order compare_p gives.
inline bool row_less(const SetRow& a, const SetRow& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].has_value() != b[i].has_value()) return a[i].has_value();
        if (a[i].has_value() && *a[i] != *b[i]) return *a[i] < *b[i];
    }
    return false;
}

inline std::vector<SetRow> sorted(std::vector<SetRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), row_less);
    return rows;
}

// The rows of an input as an ordering sort would deliver them.
inline std::vector<Counted> shape(const std::vector<SetRow>& rows, Counts counts, std::mt19937* rng = nullptr) {
    std::vector<Counted> out;
    for (const SetRow& r : sorted(rows)) {
        const bool same = !out.empty() && out.back().row == r;
        const bool split = counts == Counts::kSplit && rng != nullptr && (*rng)() % 3 == 0;
        if (counts != Counts::kRepeated && same && !split)
            ++out.back().count;
        else
            out.push_back({r, 1});
    }
    return out;
}

// The reference: bag rules with ALL (UNION m + n, INTERSECT min, MINUS max(m - n, 0)),
// set rules without; the result ascending.
inline std::vector<SetRow> reference(uint32_t node_kind, bool all, const std::vector<SetRow>& left,
                                  const std::vector<SetRow>& right) {
    auto less = [](const SetRow& a, const SetRow& b) { return row_less(a, b); };
    std::map<SetRow, std::pair<int64_t, int64_t>, decltype(less)> bags(less);
    for (const SetRow& r : left) ++bags[r].first;
    for (const SetRow& r : right) ++bags[r].second;
    std::vector<SetRow> out;
    for (const auto& [row, mn] : bags) {
        int64_t m = mn.first, n = mn.second;
        if (!all) m = std::min<int64_t>(m, 1), n = std::min<int64_t>(n, 1);
        int64_t k = node_kind == kRelUnion       ? (all ? m + n : std::max(m, n))
                    : node_kind == kRelIntersect ? std::min(m, n)
                                                 : std::max<int64_t>(m - n, 0);
        for (; k > 0; --k) out.push_back(row);
    }
    return out;
}

class MergeTest : public SelectTest {
  public:
    void SetUp() override {
        SelectTest::SetUp();
        RelationLeafServices leaf_services;
        leaf_services.prepare_leaf = [](RelationNode* node, Selection** out) -> ResultCode {
            *out = leaves()[node];
            return *out != nullptr ? 0 : kServerNotImplemented;
        };
        leaf_seam_.emplace(leaf_services);
    }
    void TearDown() override {
        leaves().clear();
        leaf_seam_.reset();
        SelectTest::TearDown();
    }
    std::optional<ScopedRelationLeaves> leaf_seam_;

    // The leaves the base-node preparer of the test hands out.
    static std::map<RelationNode*, Selection*>& leaves() {
        static std::map<RelationNode*, Selection*> map;
        return map;
    }

    // The description of `columns` INTEGER columns; the duplicate count column first or
    // last when asked.
    ResultDescription* row_description(size_t columns, bool count, bool count_first = false) {
        std::vector<Described> d;
        if (count && count_first) d.push_back({kComputedRelation, kDuplicateCountColumn, kCountType});
        for (size_t i = 0; i < columns; ++i) d.push_back({0, static_cast<int16_t>(i + 1), kInt4Type});
        if (count && !count_first) d.push_back({kComputedRelation, kDuplicateCountColumn, kCountType});
        return describe(d);
    }

    // A leaf delivering `rows` in the order given, ordered by its value columns; a base
    // node that the preparation dispatch turns into it.
    RelationNode* input(const std::vector<Counted>& rows, size_t columns, bool count, bool count_first = false) {
        ResultDescription* d = row_description(columns, count, count_first);
        std::vector<TypeWord> types;
        for (uint16_t i = 0; i < d->column_count; ++i) types.push_back(d->columns[i].type);
        TestTable& table = make_table(types);
        for (const Counted& c : rows) {
            std::vector<Cell> cells;
            size_t v = 0;
            for (uint16_t i = 0; i < d->column_count; ++i) {
                if (is_duplicate_count(d->columns[i].relation, d->columns[i].column)) {
                    cells.push_back(num(c.count));
                } else {
                    const Maybe& x = c.row[v++];
                    cells.push_back(x ? num(*x) : kNull);
                }
            }
            table.rows.push_back(cells);
        }
        Selection* s = leaf(table, d);
        EXPECT_EQ(choose_project_func(s, false, true, false, false), 0);
        s->order_items = arena<CompareItem>(columns + 1);
        for (uint16_t i = 0; i < d->column_count; ++i) {
            const ResultColumn& c = d->columns[i];
            if (is_duplicate_count(c.relation, c.column)) continue;
            CompareItem& item = s->order_items[s->order_count++];
            item = CompareItem{nullptr, c.type, c.indicator_offset, c.value_offset, nullptr,
                               item_flags_with_column(0, i)};
            EXPECT_EQ(setup_compare_function(&item), 0);
        }
        BaseNode* base = new_base_rel(0, 0, 0);
        base->header.description = d;
        leaves()[&base->header] = s;
        tables_of_[&base->header] = &table;
        return &base->header;
    }
    TestTable& table_of(RelationNode* input) {
        return *tables_of_[input];
    }

    // The set operation over two inputs, described as the left input; prepared.
    SetOperationNode* set_node(uint32_t node_kind, bool all, RelationNode* left, RelationNode* right) {
        SetOperationNode* set = new_binary_rel(left, static_cast<uint16_t>(node_kind), right, 0);
        set->all_rows = all ? 1 : 0;
        const ResultDescription* l = left->description;
        std::vector<Described> d;
        for (uint16_t i = 0; i < l->column_count; ++i)
            d.push_back({l->columns[i].relation, l->columns[i].column, l->columns[i].type});
        set->header.description = describe(d);
        node(&set->header);
        return set;
    }
    Selection* prepared(SetOperationNode* set) {
        Selection* s = nullptr;
        EXPECT_EQ(prep_relation(&set->header, &s), 0);
        return root(s);
    }

    // A row of the output expanded by its duplicate count.
    static void expand(const ResultDescription* d, const Bytes& r, std::vector<SetRow>* out) {
        SetRow row;
        int32_t count = 1;
        for (uint16_t i = 0; i < d->column_count; ++i) {
            const ResultColumn& c = d->columns[i];
            int32_t v = 0;
            std::memcpy(&v, r.data() + c.value_offset, sizeof v);
            if (is_duplicate_count(c.relation, c.column))
                count = v;
            else
                row.push_back(r[c.indicator_offset] != 0 ? Maybe{} : Maybe{v});
        }
        for (int32_t k = 0; k < count; ++k) out->push_back(row);
    }
    std::vector<SetRow> expanded(Selection* s, ResultCode* error = nullptr, int* pauses = nullptr) {
        std::vector<SetRow> out;
        for (const Bytes& r : pull(s, error, pauses)) expand(s->description, r, &out);
        return out;
    }

    std::map<RelationNode*, TestTable*> tables_of_;
};

}  // namespace qx::test
