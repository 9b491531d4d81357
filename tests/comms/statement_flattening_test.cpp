// Flattening statement trees into images: pieces, references, counts, short buffers,
// unknown kinds and nodes, and the conversion of text copies.
#include <algorithm>

#include "comms/images/statement_pieces.h"
#include "datadic/memory/tree_layout.h"
#include "tests/comms/image_fixture.h"
#include "values/unicode/conversion_table.h"

namespace qx::test {
namespace {

using FlatteningTest = ImageTest;

// Every piece an image's references lead to: offset and kind of the field that named it.
struct Reference {
    size_t field;
    size_t target;
};

std::vector<Reference> statement_references(const std::vector<uint8_t>& image) {
    std::vector<Reference> out;
    const uint8_t code = image[sh::kStatementCode];
    auto add = [&](size_t field) {
        const uint32_t r = load_le32(image.data() + field);
        if (r != 0) out.push_back({field, r - kImageBase});
    };
    auto u16 = [&](size_t at) { return load_le16(image.data() + at); };
    switch (code) {
        case sb::kCreateTable:
            for (size_t i = 0; i < u16(sb::kTableCount); ++i) add(sb::kTableColumns + 4 * i);
            break;
        case sb::kCreateRule:
            add(sb::kRuleExpression);
            add(sb::kRuleText);
            break;
        case sb::kCreateView:
            for (size_t i = 0; i < u16(sb::kViewCount); ++i) add(sb::kViewColumns + 4 * i);
            add(sb::kViewQuery);
            add(sb::kViewReferences);
            add(sb::kViewText);
            break;
        case sb::kGrant:
        case sb::kRevoke:
            add(sb::kGrantColumns);
            break;
        case sb::kSelect:
            add(sb::kSelectQuery);
            break;
        case sb::kUpdate:
            if (u16(sb::kUpdateNoWhere) == 0) add(sb::kUpdateQuery);
            for (size_t i = 0; i < u16(sb::kUpdateCount); ++i)
                add(sb::kUpdateEntries + 8 * i + sb::kAssignmentValue);
            break;
        case sb::kDelete:
            if (u16(sb::kDeleteNoWhere) == 0) add(sb::kDeleteQuery);
            break;
        case sb::kInsert:
            add(u16(sb::kInsertKind) == 1 ? sb::kInsertQuery : sb::kInsertColumns);
            break;
    }
    return out;
}

TEST_F(FlatteningTest, every_kind_copies_its_record_and_pieces_once_in_pre_order) {
    for (BuiltStatement& s : flattened_statements()) {
        const std::vector<uint8_t> image = flatten(s);
        const size_t first = tree_wire::round_piece(first_piece_size(s.record.data(), s.record.size()));
        // The record's bytes come first, its reference fields aside.
        const std::vector<Reference> refs = statement_references(image);
        for (size_t i = sh::kHeaderSize; i < s.record.size(); ++i) {
            const bool reference_field = std::any_of(refs.begin(), refs.end(), [&](const Reference& r) {
                return i >= r.field && i < r.field + 4;
            });
            const bool count_field =
                (s.record[sh::kStatementCode] == sb::kCreateRule && i >= sb::kRuleTreeBytes &&
                 i < sb::kRuleTreeBytes + 4) ||
                (s.record[sh::kStatementCode] == sb::kCreateView && i >= sb::kViewTreeBytes &&
                 i < sb::kViewTreeBytes + 4);
            if (!reference_field && !count_field) {
                ASSERT_EQ(image[i], s.record[i]) << s.name << " byte " << i;
            }
        }
        // Each reference names base + offset, in increasing order, at a multiple of 8.
        size_t last = first - 8;
        for (const Reference& r : refs) {
            EXPECT_EQ(r.target % 8, 0u) << s.name;
            EXPECT_GT(r.target, last) << s.name << " field " << r.field;
            EXPECT_LT(r.target, image.size()) << s.name;
            last = r.target;
        }
        // The blocks were copied as given, the texts with their NUL.
        StatementImage view{image.data(), image.size(), kImageBase};
        for (size_t i = 0; i < s.definitions.size(); ++i) {
            const size_t field =
                (s.record[sh::kStatementCode] == sb::kCreateTable ? sb::kTableColumns : sb::kViewColumns) + 4 * i;
            const uint8_t* d = image_piece(view, field, s.definitions[i].size());
            ASSERT_NE(d, nullptr) << s.name;
            EXPECT_TRUE(std::equal(s.definitions[i].begin(), s.definitions[i].end(), d)) << s.name;
        }
        const uint8_t code = s.record[sh::kStatementCode];
        if (code == sb::kCreateRule || code == sb::kCreateView) {
            const char* text = image_text(view, code == sb::kCreateRule ? sb::kRuleText : sb::kViewText);
            ASSERT_NE(text, nullptr) << s.name;
            EXPECT_EQ(std::string(text), s.has_text ? s.text : std::string()) << s.name;
        }
        // Trees read back through the decoder as they were given.
        if (s.query != nullptr) {
            const size_t field = code == sb::kSelect   ? sb::kSelectQuery
                                 : code == sb::kUpdate ? sb::kUpdateQuery
                                 : code == sb::kDelete ? sb::kDeleteQuery
                                 : code == sb::kInsert ? sb::kInsertQuery
                                                       : sb::kViewQuery;
            QueryHeader* read = nullptr;
            size_t position = first;
            ASSERT_EQ(decode_query_tree(tree_image(view), load_le32(image.data() + field), &position, &read), 0)
                << s.name;
            EXPECT_EQ(tree_bytes(read), tree_bytes(s.query)) << s.name;
            release_query_tree(read);
        }
    }
}

TEST_F(FlatteningTest, tree_counts_hold_the_bytes_of_the_trees_pieces) {
    for (BuiltStatement& s : flattened_statements()) {
        const uint8_t code = s.record[sh::kStatementCode];
        if (code != sb::kCreateRule && code != sb::kCreateView) continue;
        const std::vector<uint8_t> image = flatten(s);
        const size_t count_field = code == sb::kCreateRule ? sb::kRuleTreeBytes : sb::kViewTreeBytes;
        const size_t tree = code == sb::kCreateRule ? tree_bytes(s.expression).size() - 8
                                                    : tree_bytes(s.query).size() - 8;
        EXPECT_EQ(load_le32(image.data() + count_field), tree) << s.name;
    }
}

TEST_F(FlatteningTest, a_short_buffer_returns_the_size_needed_and_a_second_pass_fills_it_exactly) {
    // A SELECT of 5000 bytes: 64 of record, 24 of query header, a project of 20 + 8n
    // (n = 602: 4836, 4840 rounded) and its base (16) sum to 4944; a literal of 56
    // bytes (12 + 44) makes up the rest.
    std::vector<ProjectSpec> specs;
    for (int16_t i = 0; i < 601; ++i) specs.push_back({{-1, i}, nullptr});
    specs.push_back({{-1, 601}, text("x", char_type(44))});
    BuiltStatement s;
    s.name = "select_of_5000";
    s.record = statement_record(sb::kSelect, sb::kSelectSize);
    s.query = query(project(base(0), specs));
    StatementTree t = s.tree();
    std::vector<uint8_t> small(4216, 0xEE);
    EXPECT_EQ(load_statement(small.size(), small.data(), &t, nullptr), 5000u);
    std::vector<uint8_t> image(5000, 0xEE);
    ASSERT_EQ(load_statement(image.size(), image.data(), &t, nullptr), 5000u);
    store_le32(image.data() + sh::kLength, 5000);
    store_le32(image.data() + sh::kRecordedAddress, kImageBase);
    // The last piece ends the image: flattening again into a larger buffer gives the same.
    std::vector<uint8_t> larger(6000, 0xEE);
    ASSERT_EQ(load_statement(larger.size(), larger.data(), &t, nullptr), 5000u);
    store_le32(larger.data() + sh::kLength, 5000);
    store_le32(larger.data() + sh::kRecordedAddress, kImageBase);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), larger.begin()));
    EXPECT_EQ(larger[5000], 0xEE) << "nothing written past the image";
}

TEST_F(FlatteningTest, kinds_outside_the_table_and_short_records_give_0) {
    for (uint8_t code : {uint8_t{0}, uint8_t{35}, uint8_t{43}, uint8_t{58}, uint8_t{86}, uint8_t{91},
                         uint8_t{200}}) {
        std::vector<uint8_t> record = statement_record(code, 140);
        StatementTree t{record.data(), record.size()};
        EXPECT_EQ(load_statement(0, nullptr, &t, nullptr), 0u) << int{code};
    }
    std::vector<uint8_t> table = statement_record(sb::kCreateTable, sb::kTableFixedSize + 4);
    store_le16(table.data() + sb::kTableCount, 2);  // two columns in a record of room for one
    StatementTree t{table.data(), table.size()};
    EXPECT_EQ(load_statement(0, nullptr, &t, nullptr), 0u);
}

TEST_F(FlatteningTest, an_unknown_node_is_left_out_and_flattening_goes_on) {
    BuiltStatement s;
    s.name = "select_with_unknown_nodes";
    s.record = statement_record(sb::kSelect, sb::kSelectSize);
    auto* variable = static_cast<VariableNode*>(new_node(sizeof(VariableNode)));
    variable->header.kind = kExprVariable;
    auto* odd = static_cast<BaseNode*>(new_node(sizeof(BaseNode)));
    odd->header.kind = 14;
    s.query = query(&new_join_rel(&odd->header, base(1), &variable->header, nullptr)->header, 2);
    StatementTree t = s.tree();
    std::vector<uint8_t> image(load_statement(0, nullptr, &t, nullptr));
    // record 64, header of two tables 32, join 24, base 16: the unknown nodes take nothing.
    EXPECT_EQ(image.size(), 64u + 32 + 24 + 16);
    ASSERT_EQ(load_statement(image.size(), image.data(), &t, nullptr), image.size());
    // The tree is not readable: the left child names where it would have gone.
    StatementImage view{image.data(), image.size(), kImageBase};
    size_t position = 64;
    EXPECT_NE(check_query_tree(tree_image(view), load_le32(image.data() + sb::kSelectQuery), &position), 0);
}

TEST_F(FlatteningTest, text_copies_are_converted_and_nothing_else) {
    ConversionTable table{};
    for (int i = 0; i < 256; ++i) {
        table.maps.forward[i] = static_cast<uint8_t>(i);
        table.maps.backward[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
    BuiltStatement s;
    s.name = "select_with_texts";
    s.record = statement_record(sb::kSelect, sb::kSelectSize);
    // A char, a varchar whose length word says 2 of its 8 bytes, a NULL char, an
    // integer whose bytes are letters, and a varchar value list.
    LiteralNode* var = new_char_literal_expr(varchar_type(6), "abcdef");
    store_le16(var->value, 2);
    ExpressionNode* null_char = text("abc", char_type(3));
    as<LiteralNode>(null_char)->null_flag = 1;
    uint8_t* list_bytes = nullptr;
    auto* list = new_node_with_items<ValueListNode, uint8_t>(8, &list_bytes);
    list->header.kind = kExprValueList;
    list->header.type = varchar_type(2);
    list->count = 2;
    list->values = list_bytes;
    std::memcpy(list_bytes, "\x01\x00xy\x02\x00pq", 8);
    ExpressionNode* c = and_(and_(eq(col(0, 1, char_type(3)), text("abc", char_type(3))),
                                  eq(col(0, 2, varchar_type(6)), &var->header)),
                             and_(eq(col(0, 3, char_type(3)), null_char),
                                  and_(eq(col(0, 4), lit(0x61626364)),
                                       op2(kInAny, col(0, 5, varchar_type(2)), &list->header))));
    s.query = query(restrict_(base(0), c));
    const std::vector<uint8_t> plain = flatten(s);
    const std::vector<uint8_t> converted = flatten(s, &table);
    ASSERT_EQ(plain.size(), converted.size());
    std::string changed;
    for (size_t i = 0; i < plain.size(); ++i)
        if (plain[i] != converted[i]) changed += static_cast<char>(converted[i]);
    // "ABC" of the char, "AB" of the varchar (not "cdef"), "X" of the first list value
    // (its length is 1), "PQ" of the second; the NULL char and the integer untouched.
    EXPECT_EQ(changed, "ABCABXPQ");
}

}  // namespace
}  // namespace qx::test
