// Statements for the image and byte-order tests: records built byte by byte, trees
// from the query tests' builder, and the flattened images of both.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "comms/images/statement_image.h"
#include "comms/images/statement_layout.h"
#include "comms/images/statement_loader.h"
#include "query/tree/tree_release.h"
#include "tests/datadic/stored_tree_images.h"
#include "tests/query/query_fixture.h"
#include "tests/query/tree_builder.h"

namespace qx::test {

namespace sb = statement_body;
namespace sh = statement_header;

// A statement record of `size` bytes: the code and sub-code, every other byte from a
// pattern (so that no field is 0 by chance), the header's link and address words 0.
inline std::vector<uint8_t> statement_record(uint8_t code, size_t size, uint8_t sub_code = 0) {
    // The pattern goes in first and the fixed fields over it, so the order matters. From 0x11 in
    // steps of 7 (0x11, 0x18, 0x1F) the byte values repeat only after 256 bytes, which makes a
    // byte copied to a nearby wrong offset visible. The size must at least cover the header fields
    // written below.
    std::vector<uint8_t> r(size);
    for (size_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(0x11 + 7 * i);
    std::memset(r.data(), 0, 8);
    store_le32(r.data() + sh::kQueueLink, 0);
    store_le32(r.data() + sh::kRecordedAddress, 0);
    store_le32(r.data() + sh::kLength, static_cast<uint32_t>(size));
    r[sh::kStatementCode] = code;
    r[sh::kSubCode] = sub_code;
    return r;
}

// A column-definition record with m column numbers and a typed component.
inline std::vector<uint8_t> column_definition(uint16_t m) {
    // Each column number takes two bytes, so m = 2 adds 4 bytes to the fixed part; the numbers
    // themselves keep their pattern values.
    std::vector<uint8_t> d(sb::kColumnDefFixedSize + 2 * size_t{m});
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(0x21 + 3 * i);
    store_le16(d.data() + sb::kColumnDefComponent + sb::kComponentKind, 1);
    store_le32(d.data() + sb::kColumnDefComponent + sb::kComponentWord,
               make_type_word(kTypeInt, 0, 4));
    store_le16(d.data() + sb::kColumnDefCount, m);
    return d;
}

// A statement with its trees and blocks, owning them.
struct BuiltStatement {
    std::string name;
    std::vector<uint8_t> record;
    std::vector<std::vector<uint8_t>> definitions;
    std::vector<uint8_t> array;
    // The trees are held by raw pointer and released in the destructor, so a tree assigned here
    // must not be released elsewhere.
    QueryHeader* query = nullptr;
    ExpressionNode* expression = nullptr;
    std::vector<ExpressionNode*> assignments;
    // Separate from text, so that a statement can hold a string and still be presented as having
    // none.
    bool has_text = false;
    std::string text;

    // Filled by tree(), whose result points into this vector and the next one; both hold addresses
    // and own nothing.
    std::vector<ImageBlock> column_blocks;
    std::vector<const ExpressionNode*> assignment_list;

    BuiltStatement() = default;
    // A copy would hold the same tree pointers, and both destructors would release them.
    BuiltStatement(const BuiltStatement&) = delete;
    BuiltStatement& operator=(const BuiltStatement&) = delete;
    // The members have their empty defaults before the swaps, so the moved-from object ends up
    // with null trees and its destructor leaves the new owner's trees alone.
    BuiltStatement(BuiltStatement&& o) noexcept { *this = std::move(o); }
    BuiltStatement& operator=(BuiltStatement&& o) noexcept {
        // Swapping hands the target's old trees to o, whose destructor releases them. The two
        // lists made by tree() are left out because each call rebuilds them, so a StatementTree
        // obtained before a move must be obtained again.
        std::swap(name, o.name);
        std::swap(record, o.record);
        std::swap(definitions, o.definitions);
        std::swap(array, o.array);
        std::swap(query, o.query);
        std::swap(expression, o.expression);
        std::swap(assignments, o.assignments);
        std::swap(has_text, o.has_text);
        std::swap(text, o.text);
        return *this;
    }
    ~BuiltStatement() {
        release_query_tree(query);
        release_expression_tree(expression);
        for (ExpressionNode* a : assignments) release_expression_tree(a);
    }

    // Builds a borrowed view: it holds only while this object stays in place and unchanged, and
    // until the next call, which refills both lists.
    StatementTree tree() {
        column_blocks.clear();
        for (const auto& d : definitions) column_blocks.push_back({d.data(), d.size()});
        assignment_list.assign(assignments.begin(), assignments.end());
        StatementTree t{record.data(), record.size()};
        t.query = query;
        t.expression = expression;
        // Neither assignments nor columns are given a count here, so the counts stored in the
        // record have to match the vectors; an empty list becomes null.
        t.assignments = assignment_list.empty() ? nullptr : assignment_list.data();
        t.columns = column_blocks.empty() ? nullptr : column_blocks.data();
        t.array = {array.empty() ? nullptr : array.data(), array.size()};
        t.text = has_text ? text.c_str() : nullptr;
        return t;
    }
};

inline std::vector<uint8_t> u16_array(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> a;
    for (uint16_t v : values) {
        // Low byte first whatever the host's order: 0xFFFF gives FF FF and 4 gives 04 00.
        a.push_back(static_cast<uint8_t>(v));
        a.push_back(static_cast<uint8_t>(v >> 8));
    }
    return a;
}

// Every kind of the flattening table, with and without its optional parts.
inline std::vector<BuiltStatement> flattened_statements() {
    std::vector<BuiltStatement> out;
    // The reference points into out and is invalidated when a later add makes the vector grow, so
    // each statement is finished before the next is added.
    auto add = [&](const char* name) -> BuiltStatement& {
        out.emplace_back();
        out.back().name = name;
        return out.back();
    };
    {
        BuiltStatement& s = add("create_table");
        s.record = statement_record(sb::kCreateTable, sb::kTableFixedSize + 8);
        store_le16(s.record.data() + sb::kTableCount, 2);
        s.definitions = {column_definition(1), column_definition(0)};
    }
    for (bool with_text : {true, false}) {
        BuiltStatement& s = add(with_text ? "create_rule_with_text" : "create_rule_without_text");
        s.record = statement_record(sb::kCreateRule, sb::kRuleSize);
        s.expression = and_(eq(col(0, 1), lit(5)), op2(kLess, col(0, 2), text("abc", char_type(4))));
        s.has_text = with_text;
        // Set in both variants, so has_text alone decides whether tree() passes the string on.
        s.text = "c1 = 5 and c2 < 'abc'";
    }
    for (bool with_text : {true, false}) {
        BuiltStatement& s = add(with_text ? "create_view_with_text" : "create_view_without_text");
        s.record = statement_record(sb::kCreateView, sb::kViewFixedSize + 8);
        store_le16(s.record.data() + sb::kViewCount, 2);
        s.definitions = {column_definition(0), column_definition(2)};
        s.query = query(project(restrict_(base(0), eq(col(0, 1), lit(7))),
                                {{{-1, 1}, col(0, 1)}, {{-1, 2}, col(0, 2)}}));
        // These pairs match the targets of the projection above: 0xFFFF is -1 in 16 bits, so the
        // array reads (-1, 1), (-1, 2).
        s.array = u16_array({0xFFFF, 1, 0xFFFF, 2});
        s.has_text = with_text;
        s.text = "select c1, c2 from t where c1 = 7";
    }
    for (uint8_t code : {sb::kGrant, sb::kRevoke}) {
        BuiltStatement& s = add(code == sb::kGrant ? "grant_on_columns" : "revoke_on_columns");
        s.record = statement_record(code, sb::kGrantFixedSize + sb::kGrantEntrySize);
        store_le16(s.record.data() + sb::kGrantKind, 1);
        store_le32(s.record.data() + sb::kGrantOptions, 0xA5500000);
        store_le16(s.record.data() + sb::kGrantColumnCount, 3);
        store_le16(s.record.data() + sb::kGrantCount, 1);
        s.array = u16_array({1, 4, 2});
    }
    for (const TreeCase& c : tree_cases()) {
        BuiltStatement& s = add("select_");
        s.name += c.name;
        s.record = statement_record(sb::kSelect, sb::kSelectSize);
        s.query = c.build();
    }
    for (bool where : {true, false}) {
        BuiltStatement& s = add(where ? "update_with_where" : "update_without_where");
        s.record = statement_record(sb::kUpdate, sb::kUpdateFixedSize + 2 * sb::kUpdateEntrySize);
        // Flag and tree have to agree: 1 goes with a null query, 0 with a restriction.
        store_le16(s.record.data() + sb::kUpdateNoWhere, where ? 0 : 1);
        store_le16(s.record.data() + sb::kUpdateCount, 2);
        if (where) s.query = query(restrict_(base(0), eq(col(0, 3), lit(1))));
        s.assignments = {op2(kAdd, col(0, 1), lit(1)), text("new", char_type(3))};
    }
    for (bool where : {true, false}) {
        BuiltStatement& s = add(where ? "delete_with_where" : "delete_without_where");
        s.record = statement_record(sb::kDelete, sb::kDeleteSize);
        store_le16(s.record.data() + sb::kDeleteNoWhere, where ? 0 : 1);
        if (where) s.query = query(restrict_(base(0), op1(kIsNull, col(0, 2))));
    }
    {
        BuiltStatement& s = add("insert_from_query");
        s.record = statement_record(sb::kInsert, sb::kInsertQueryColumns + 4);
        store_le16(s.record.data() + sb::kInsertKind, sb::kInsertFromQuery);
        store_le16(s.record.data() + sb::kInsertQueryCount, 2);
        s.query = query(project(base(0), {{{-1, 1}, col(0, 1)}, {{-1, 2}, lit(3)}}));
    }
    {
        BuiltStatement& s = add("insert_values");
        s.record = statement_record(sb::kInsert, sb::kInsertValuesFixed + 64);
        store_le16(s.record.data() + sb::kInsertKind, 0);
        store_le16(s.record.data() + sb::kInsertValueCount, 3);
        // A row of 40 bytes is within the 64 added to the fixed part; the array below names three
        // columns, as counted above.
        store_le16(s.record.data() + sb::kInsertRowLength, 40);
        s.array = u16_array({1, 2, 5});
    }
    return out;
}

// Flattens the statement into an image of exactly the size it needs, records
// kImageBase and the length as its builder does.
inline std::vector<uint8_t> flatten(BuiltStatement& s, const ConversionTable* conversion = nullptr) {
    StatementTree t = s.tree();
    // The first pass has no buffer and only yields the size. The second must return the same
    // number, and the address and length words are written last, over what the loader left there.
    const uint32_t needed = load_statement(0, nullptr, &t, conversion);
    EXPECT_GT(needed, 0u) << s.name;
    std::vector<uint8_t> image(needed);
    EXPECT_EQ(load_statement(image.size(), image.data(), &t, conversion), needed) << s.name;
    store_le32(image.data() + sh::kRecordedAddress, kImageBase);
    store_le32(image.data() + sh::kLength, needed);
    return image;
}

// The bytes a tree takes when encoded alone at `base` (to compare trees).
inline std::vector<uint8_t> tree_bytes(const QueryHeader* q) {
    uint32_t reference = 0;
    // Encoding at one fixed base gives equal trees equal addresses inside the image, so their
    // bytes can be compared. The reference is an output the call asks for and is dropped.
    return encode_image(q, kImageBase, 8, &reference);
}
inline std::vector<uint8_t> tree_bytes(const ExpressionNode* e) {
    return tree_image(e, kImageBase, encode_expression_tree, 8);
}

// Passes the query tests' fixture on to the image suites without adding to it.
class ImageTest : public QueryTreeTest {};

}  // namespace qx::test
