// Fixture of the grouping tests: the grouping operators over a sorted test virtual
// table that preparation reaches through node kind 0 (the relation-leaf seam), relation trees of group
// and apply nodes with hand-made descriptions, and rows rendered column by column.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "query/prepare/relation_leaves.h"
#include "query/prepare/relation_prep.h"
#include "query/process/compare_item.h"
#include "query/sort/sort_compare.h"
#include "tests/query/select_fixture.h"
#include "values/packed_decimal.h"

namespace qx::test {

inline constexpr TypeWord kReal4 = make_type_word(kTypeReal, 0, 4);
inline constexpr TypeWord kChar4 = make_type_word(kTypeChar, 0, 4);
inline constexpr TypeWord kDecimal92 = make_type_word(kTypeDecimal, 2, 5);
inline constexpr TypeWord kMoney = make_type_word(kTypeMoney, 2, 8);

using Rendered = std::vector<std::string>;

class GroupTest : public SelectTest {
  public:
    void SetUp() override {
        SelectTest::SetUp();
        RelationLeafServices leaves;
        leaves.prepare_leaf = [](RelationNode*, Selection** out) -> ResultCode {
            *out = next_leaf;
            return 0;
        };
        leaves_.emplace(leaves);
    }
    void TearDown() override {
        leaves_.reset();
        SelectTest::TearDown();
    }

    static inline Selection* next_leaf = nullptr;
    std::optional<ScopedRelationLeaves> leaves_;

    // A base node standing for the table, whose leaf delivers its rows whole in the
    // order of its first `ordered` columns (the rows are given sorted).
    RelationNode* sorted_input(TestTable& t, const std::vector<Described>& columns, uint16_t ordered) {
        ResultDescription* d = describe(columns);
        Selection* s = leaf(t, d);
        s->flags |= kSelMoveWhole;
        EXPECT_EQ(choose_project_func(s, false, true, false, false), 0);
        s->order_count = ordered;
        s->order_items = arena<CompareItem>(ordered + 1);
        for (uint16_t i = 0; i < ordered; ++i) {
            CompareItem& item = s->order_items[i];
            item.type = d->columns[i].type;
            item.indicator_offset = d->columns[i].indicator_offset;
            item.value_offset = d->columns[i].value_offset;
            item.flags = item_flags_with_column(0, i);
            EXPECT_EQ(setup_compare_function(&item), 0);
        }
        next_leaf = s;
        RelationNode* base = &new_base_rel(0, 0, 0)->header;
        base->description = d;
        return base;
    }

    // Group node over `child` by its first `keys` columns, group id {-1, 9}.
    GroupNode* group_over(RelationNode* child, uint16_t keys) {
        GroupNode* g = new_group_rel(child, keys);
        std::vector<Described> columns;
        const ResultDescription* cd = child->description;
        for (uint16_t i = 0; i < cd->column_count; ++i)
            columns.push_back({cd->columns[i].relation, cd->columns[i].column, cd->columns[i].type});
        for (uint16_t i = 0; i < keys; ++i)
            g->columns[g->count++] = {cd->columns[i].relation, cd->columns[i].column};
        g->group_id = {-1, 9};
        columns.push_back({-1, 9, kCountType});
        g->header.description = describe(columns);
        return g;
    }

    // Prepares a tree; the Selection made is closed at the end.
    ResultCode prepare(RelationNode* top, Selection** out) {
        node(top);
        const ResultCode code = prep_relation(top, out);
        if (*out != nullptr) root(*out);
        return code;
    }

    // A row rendered column by column: "NULL", integers, reals, decimals at their
    // scale, texts without trailing blanks.
    static Rendered render(const ResultDescription* d, const Bytes& row) {
        Rendered out;
        for (uint16_t i = 0; i < d->column_count; ++i) {
            const ResultColumn& c = d->columns[i];
            if (row[c.indicator_offset] != 0) {
                out.push_back("NULL");
                continue;
            }
            const uint8_t* v = row.data() + c.value_offset;
            const uint32_t length = type_length(c.type);
            char text[64] = {};
            switch (type_code(c.type)) {
                case kTypeInt:
                    std::snprintf(text, sizeof text, "%d", load_value<int32_t>(v));
                    break;
                case kTypeReal:
                    std::snprintf(text, sizeof text, "%g",
                                  length == 4 ? double{load_value<float>(v)} : load_value<double>(v));
                    break;
                case kTypeDecimal:
                case kTypeMoney: {
                    double value = 0;
                    uint32_t size = sizeof value;
                    EXPECT_EQ(dec_to_real(&size, 0, &value, length, static_cast<int32_t>(type_scale(c.type)), v), 0);
                    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(type_scale(c.type)), value);
                    break;
                }
                default: {
                    std::string s(reinterpret_cast<const char*>(v), length);
                    s.erase(s.find_last_not_of(' ') + 1);
                    std::snprintf(text, sizeof text, "%s", s.c_str());
                    break;
                }
            }
            out.emplace_back(text);
        }
        return out;
    }
    static std::vector<Rendered> render_all(const ResultDescription* d, const std::vector<Bytes>& rows) {
        std::vector<Rendered> out;
        for (const Bytes& r : rows) out.push_back(render(d, r));
        return out;
    }
};

}  // namespace qx::test
