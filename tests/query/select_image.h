// SELECT statements over one stored table (id INTEGER primary key, name CHAR(8), a
// INTEGER, pad CHAR(120); a is NULL for even ids), shared by the tests that run them from their
// image: the table's rows and layout, the dictionary's description of it, the image
// of a query built with the tree constructors, the shapes with the Selection that
// must answer them and the rows they must give.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "query/columns/projection_work.h"
#include "query/dml/dml_layout.h"
#include "query/process/query_tables.h"
#include "query/process/result_description.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_encoder.h"
#include "query/tree/tree_release.h"
#include "values/row_layout.h"

namespace qx::test::select_image {

using Bytes = std::vector<uint8_t>;

inline const TypeWord kInt = make_type_word(kTypeInt, 0, 4);
inline const TypeWord kTypes[] = {kInt, make_type_word(kTypeChar, 0, 8), kInt,
                                  make_type_word(kTypeChar, 0, 120)};
inline constexpr OperatorWord kLess = make_operator(kClassCompare, 2, 2);
inline constexpr OperatorWord kAdd = make_operator(kClassMath, 1, 2);
inline constexpr uint32_t kBase = 0x00010000;
inline constexpr int32_t kRows = 30;

// One stored row.
struct Source {
    int32_t id;
    std::string name;
    bool a_null;
    int32_t a;
    std::string pad;
};
inline Source source(int32_t id) {
    return {id, "n" + std::to_string(id), id % 2 == 0, id * 10, "pad" + std::to_string(id)};
}

// A value of an output column: NULL, an integer or a text.
struct Out {
    bool null;
    int32_t number;
    std::string text;
};
inline Out table_value(const Source& s, int16_t column) {
    switch (column) {
        case 1: return {false, s.id, {}};
        case 2: return {false, 0, s.name};
        case 3: return {s.a_null, s.a, {}};
        default: return {false, 0, s.pad};
    }
}

// The key on id: every column of the table makes its rows unique.
inline const uint16_t kIdColumn[] = {1};
inline const TableKey kIdKey[] = {{kKeyPrimary, 1, kIdColumn}};

inline ResultCode describe(const void*, const QueryTableEntry&, TableColumns* out) {
    *out = TableColumns{4, kTypes, TableKeys{4, 1, kIdKey, 0, nullptr}, nullptr};
    return 0;
}
inline ResultCode no_index(const void*, uint32_t, uint32_t, uint16_t*, const uint16_t**) {
    return kServerNotImplemented;
}
inline const TableColumnsSource kDictionary{nullptr, describe, no_index};

// The table's stored-row layout by the row-layout rule.
struct Layout {
    std::vector<uint64_t> value;
    std::vector<uint64_t> indicator;
    uint16_t length = 0;
    Layout() {
        RowPlacement placement;
        for (TypeWord t : kTypes) {
            value.push_back(0);
            indicator.push_back(0);
            place_column(&placement, t, &value.back(), &indicator.back());
        }
        length = static_cast<uint16_t>(row_length(placement));
    }
    Bytes stored(const Source& s) const {
        Bytes r(length, 0);
        store_value<int32_t>(&r[value[0]], s.id);
        std::memset(&r[value[1]], ' ', 8);
        std::memcpy(&r[value[1]], s.name.data(), s.name.size());
        r[indicator[2]] = s.a_null ? 1 : 0;
        if (s.a_null) std::memset(&r[value[2]], 1, 4);
        else store_value<int32_t>(&r[value[2]], s.a);
        std::memset(&r[value[3]], ' ', 120);
        std::memcpy(&r[value[3]], s.pad.data(), s.pad.size());
        return r;
    }
};

// The query that `build` makes with the default allocator (given back afterwards, as
// a client would) encoded behind `fixed` bytes of fields; its reference in *reference.
inline Bytes encoded_query(const std::function<QueryHeader*()>& build, size_t fixed, uint32_t* reference) {
    set_new_node_func(nullptr, nullptr);
    QueryHeader* q = build();
    TreeImageWriter sizing{nullptr, 0, fixed, kBase, nullptr};
    EXPECT_EQ(encode_query_tree(&sizing, q, reference), 0);
    Bytes bytes(sizing.length, 0);
    TreeImageWriter writer{bytes.data(), bytes.size(), fixed, kBase, nullptr};
    EXPECT_EQ(encode_query_tree(&writer, q, reference), 0);
    release_query_tree(q);
    store_le32(&bytes[statement_header::kRecordedAddress], kBase);
    return bytes;
}

// The SELECT image of the query that `build` makes; page size and row limit as given.
inline Bytes image(const std::function<QueryHeader*()>& build, uint32_t page_size = 0) {
    namespace sh = statement_header;
    namespace rf = request_fields;
    uint32_t reference = 0;
    Bytes bytes = encoded_query(build, rf::kSelectFixedSize, &reference);
    store_le32(&bytes[sh::kLength], static_cast<uint32_t>(bytes.size()));
    bytes[sh::kStatementCode] = kStmtSelect;
    store_le32(&bytes[rf::kPageSize], page_size);
    store_le32(&bytes[rf::kSelectQuery], reference);
    return bytes;
}

// The DELETE image (mode 0: the rows the query delivers) of the target, its query made
// by `build` and encoded behind the fixed fields as image() encodes a SELECT's.
inline Bytes delete_image(const std::function<QueryHeader*()>& build, int32_t database, uint32_t object_word) {
    namespace sh = statement_header;
    namespace df = dml_fields;
    uint32_t reference = 0;
    Bytes bytes = encoded_query(build, df::kDeleteSize, &reference);
    bytes.resize((bytes.size() + 7) & ~size_t{7}, 0);
    bytes[sh::kStatementCode] = kStmtDelete;
    store_le32(&bytes[sh::kLength], static_cast<uint32_t>(bytes.size()));
    store_le32(&bytes[df::kTarget], static_cast<uint32_t>(database));
    store_le32(&bytes[df::kTargetObjectWord], object_word);
    store_le32(&bytes[df::kDeleteQuery], reference);
    return bytes;
}

// A row of a description from the values of its columns (relation, column).
inline Bytes row_of(const ResultDescription* d, const std::function<Out(int16_t, int16_t)>& value) {
    Bytes r(d->row_length, 0);
    for (uint16_t i = 0; i < d->column_count; ++i) {
        const ResultColumn& c = d->columns[i];
        const Out v = value(c.relation, c.column);
        const uint32_t length = type_length(c.type);
        r[c.indicator_offset] = v.null ? 1 : 0;
        if (v.null) {
            std::memset(&r[c.value_offset], 1, length);
        } else if (type_code(c.type) == kTypeChar) {
            std::memset(&r[c.value_offset], ' ', length);
            std::memcpy(&r[c.value_offset], v.text.data(), v.text.size());
        } else {
            store_value<int32_t>(&r[c.value_offset], v.number);
        }
    }
    return r;
}

inline ExpressionNode* column(int16_t c) {
    return &new_column_var(kInt, 0, c)->header;
}
inline ExpressionNode* literal(int32_t v) {
    return &new_literal_expr(kInt, v)->header;
}
inline QueryHeader* over_the_table(RelationNode* root, uint16_t flags) {
    QueryHeader* q = new_query(root, 1);
    q->tables[0] = {3, object_word(1, 1)};
    q->select_flags = flags;
    return q;
}

struct Shape {
    std::string name;
    std::function<QueryHeader*()> build;
    std::vector<int32_t> kinds;  // of the Selections from the top down its first inputs
    bool compressed;
    std::function<bool(const Source&)> keep;
    std::function<Out(const Source&, int16_t relation, int16_t column)> value;
};

// A whole-row scan, a restriction folded into the scan, and a filter over a computing
// scan under a projection.
inline std::vector<Shape> shapes() {
    const auto plain = [](const Source& s, int16_t, int16_t c) { return table_value(s, c); };
    return {
        {"every column of the table: whole stored rows, compressed by the scan",
         [] {
             ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 4);
             for (int16_t c = 1; c <= 4; ++c) append_project_spec(p, {{0, c}, nullptr});
             return over_the_table(&p->header, 0);
         },
         {kSelSequentialScan}, true, [](const Source&) { return true; }, plain},
        {"a restriction folded into the scan, narrow rows flat",
         [] {
             RestrictNode* r = new_restrict_rel(&new_base_rel(0, 0, 0)->header);
             r->condition = &new_binary_bool_expr(kLess, column(1), literal(12))->header;
             ProjectNode* p = new_project_rel(&r->header, 2);
             append_project_spec(p, {{0, 3}, nullptr});
             append_project_spec(p, {{0, 1}, nullptr});
             return over_the_table(&p->header, kSelectAllRows);
         },
         {kSelRestrictSeqScan}, false, [](const Source& s) { return s.id < 12; }, plain},
        {"a filter over a computing scan under a projection, compressed on top",
         [] {
             // Derived relations are numbered in pre-order: the outer projection -1,
             // the inner one -2.
             ProjectNode* inner = new_project_rel(&new_base_rel(0, 0, 0)->header, 3);
             append_project_spec(inner, {{0, 1}, nullptr});
             OperatorNode* add = new_operator_expr(kAdd, kInt);
             add->operands[0] = column(3);
             add->operands[1] = literal(1);
             append_project_spec(inner, {{-2, 2}, &add->header});
             append_project_spec(inner, {{0, 4}, nullptr});
             RestrictNode* r = new_restrict_rel(&inner->header);
             r->condition = &new_binary_bool_expr(kLess, literal(20), column(1))->header;
             ProjectNode* outer = new_project_rel(&r->header, 3);
             append_project_spec(outer, {{0, 4}, nullptr});
             append_project_spec(outer, {{-2, 2}, nullptr});
             append_project_spec(outer, {{0, 1}, nullptr});
             return over_the_table(&outer->header, kSelectAllRows);
         },
         {kSelCompression, kSelProjection, kSelRestriction, kSelSequentialScan}, true,
         [](const Source& s) { return s.id > 20; },
         [](const Source& s, int16_t relation, int16_t c) {
             if (relation < 0) return Out{s.a_null, s.a + 1, {}};
             return table_value(s, c);
         }},
    };
}

// The rows a shape must give, laid out by the description of its top Selection.
inline std::vector<Bytes> expected_rows(const Shape& shape, const ResultDescription* d) {
    std::vector<Bytes> rows;
    for (int32_t id = 1; id <= kRows; ++id) {
        const Source s = source(id);
        if (shape.keep(s))
            rows.push_back(row_of(d, [&](int16_t relation, int16_t c) { return shape.value(s, relation, c); }));
    }
    return rows;
}

}  // namespace qx::test::select_image
