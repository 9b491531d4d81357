// Fixture of the join tests: join nodes over base nodes that the test's leaf preparer
// (the relation-leaf seam) turns into virtual leaves delivering their rows in the order of their leading join keys,
// prepared by prep_relation as the data server does, and their rows read back as text.
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "query/join/join_run.h"
#include "query/join/join_state.h"
#include "query/prepare/relation_leaves.h"
#include "query/prepare/relation_prep.h"
#include "query/sort/sort_compare.h"
#include "tests/query/select_fixture.h"

namespace qx::test {

// One side of a join: its table (columns of relation `relation`, numbered from 1; a
// column typed kCountColumn is the duplicate count), its join keys and flags.
struct SideSpec {
    int16_t relation = 0;
    std::vector<TypeWord> types;
    std::vector<std::vector<Cell>> rows;
    uint8_t keys = 1;            // leading columns that are join keys, in order
    uint8_t access_flags = 0;    // kDescOneRowPerKey, kDescOuterSide, ...
    uint8_t result_flags = 0;    // kDescAtMostOneRow
    int16_t count_column = 0;    // column (from 1) that is the duplicate count, 0 none
    uint16_t order_items = 0xFFFF;  // order items the leaf delivers (default: keys)
    const void* sequence = nullptr;  // collating sequence of the order items
};

// Over the Selection fixture, or over one that adds what sorts need.
template <class Base>
class JoinTestOf : public Base {
  public:
    using Base::arena;
    using Base::describe;
    using Base::leaf;
    using Base::make_table;
    using Base::node;
    using Base::pull;
    using Base::root;

    void SetUp() override {
        Base::SetUp();
        leaves_.emplace(RelationLeafServices{prep_leaf});
        current = this;
    }
    void TearDown() override {
        current = nullptr;
        leaves_.reset();
        Base::TearDown();
    }

    // The node of a side: a base node described as the side says.
    RelationNode* side(const SideSpec& spec) {
        RelationNode* n = &new_base_rel(spec.relation, 0, 0)->header;
        n->description = describe(columns_of(spec));
        n->description->join_keys = spec.keys;
        n->description->access_flags |= spec.access_flags;
        n->description->result_flags |= spec.result_flags;
        sides_[n] = spec;
        return n;
    }

    // A sort node on the side's keys over the side's node, delivering its columns.
    RelationNode* sorted(const SideSpec& spec) {
        RelationNode* child = side(spec);
        SortNode* s = new_sort_rel(child, spec.keys);
        for (int16_t k = 1; k <= spec.keys; ++k)
            EXPECT_EQ(append_order(s, ColumnReference{spec.relation, k}), kOk);
        s->header.description = child->description;
        return &s->header;
    }

    std::vector<Described> columns_of(const SideSpec& spec) {
        std::vector<Described> columns;
        for (size_t i = 0; i < spec.types.size(); ++i) {
            const auto column = static_cast<int16_t>(i + 1);
            if (column == spec.count_column)
                columns.push_back({kComputedRelation, kDuplicateCountColumn, kCountType});
            else
                columns.push_back({spec.relation, column, spec.types[i]});
        }
        return columns;
    }

    // A join of two sides whose output is every left column, then every right column,
    // with one duplicate count column last when either side has one.
    RelationNode* join_node(RelationNode* left, RelationNode* right, ExpressionNode* residual = nullptr,
                            ExpressionNode* equal = nullptr, uint8_t result_flags = 0) {
        JoinNode* j = new_join_rel(left, right, equal, residual);
        std::vector<Described> out;
        bool counted = false;
        for (RelationNode* n : {left, right})
            for (uint16_t i = 0; i < n->description->column_count; ++i) {
                const ResultColumn& c = n->description->columns[i];
                if (is_duplicate_count(c.relation, c.column)) {
                    counted = true;
                    continue;
                }
                out.push_back({c.relation, c.column, c.type});
            }
        if (counted) out.push_back({kComputedRelation, kDuplicateCountColumn, kCountType});
        j->header.description = describe(out, result_flags);
        node(&j->header);
        return &j->header;
    }

    // The prepared join with its result columns bound.
    Selection* prepared(RelationNode* join) {
        Selection* s = nullptr;
        const ResultCode code = prep_relation(join, &s);
        EXPECT_EQ(code, 0);
        if (s == nullptr) return nullptr;
        root(s);
        EXPECT_EQ(set_result_columns(s), 0);
        return s;
    }

    Selection* join(const SideSpec& left, const SideSpec& right, ExpressionNode* residual = nullptr) {
        return prepared(join_node(side(left), side(right), residual));
    }

    // Every row of a Selection as text: columns joined by '|', NULL as '-'.
    std::vector<std::string> rows(Selection* s, ResultCode* error = nullptr) {
        std::vector<std::string> out;
        for (const Bytes& r : pull(s, error)) out.push_back(text_of(s->description, r));
        return out;
    }

    static std::string text_of(const ResultDescription* d, const Bytes& row) {
        std::ostringstream text;
        for (uint16_t i = 0; i < d->column_count; ++i) {
            const ResultColumn& c = d->columns[i];
            if (i > 0) text << '|';
            if (row[c.indicator_offset] != 0) {
                text << '-';
            } else if (type_code(c.type) == kTypeChar) {
                text << std::string(reinterpret_cast<const char*>(&row[c.value_offset]),
                                    type_length(c.type));
            } else if (type_code(c.type) == kTypeVarchar) {
                uint16_t n = 0;
                std::memcpy(&n, &row[c.value_offset], 2);
                text << std::string(reinterpret_cast<const char*>(&row[c.value_offset + 2]), n);
            } else {
                int32_t v = 0;
                std::memcpy(&v, &row[c.value_offset], 4);
                text << v;
            }
        }
        return text.str();
    }

    TestTable& table_of(const Selection* leaf) { return *tables_of_.at(leaf); }

  private:
    // Kind 0: a virtual leaf over the side's rows, ordered on its leading keys.
    static ResultCode prep_leaf(RelationNode* n, Selection** out) {
        JoinTestOf* t = current;
        if (as<BaseNode>(n)->access == 1) {  // read by record id
            *out = t->template arena<Selection>();
            (*out)->kind = kSelRecordAccess;
            return 0;
        }
        const SideSpec& spec = t->sides_.at(n);
        TestTable& table = t->make_table(spec.types);
        table.rows = spec.rows;
        Selection* s = t->leaf(table, n->description, n);
        s->flags |= kSelMoveWhole;
        EXPECT_EQ(choose_project_func(s, false, true, false, false), 0);
        const uint16_t count = spec.order_items == 0xFFFF ? spec.keys : spec.order_items;
        s->order_count = count;
        s->order_items = t->template arena<CompareItem>(count + 1);
        for (uint16_t i = 0; i < count; ++i) {
            CompareItem& item = s->order_items[i];
            const ResultColumn& c = n->description->columns[i];
            item.type = c.type;
            item.indicator_offset = c.indicator_offset;
            item.value_offset = c.value_offset;
            item.flags = item_flags_with_column(0, i);
            item.sequence = spec.sequence;
            EXPECT_EQ(setup_compare_function(&item), 0);
        }
        t->tables_of_[s] = &table;
        *out = s;
        return 0;
    }

    static inline JoinTestOf* current = nullptr;
    std::map<const RelationNode*, SideSpec> sides_;
    std::map<const Selection*, TestTable*> tables_of_;
    std::optional<ScopedRelationLeaves> leaves_;
};

using JoinTest = JoinTestOf<SelectTest>;

}  // namespace qx::test
