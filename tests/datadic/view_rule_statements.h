// CREATE VIEW and CREATE RULE statements as a client lays them out (on the builders of
// patch_statements.h): a view's query of the rows of one table whose column 1 is 4, a
// rule's expression "column 1 = value", each from the address it has in the
// statement; the tree may be damaged after it is written (given its base), or padded
// with bytes its length counts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/base/statement_codes.h"
#include "tests/datadic/patch_statements.h"
#include "tests/datadic/stored_tree_images.h"

namespace qx::test {

struct ViewSpec {
    int32_t database = 0;
    const char* name = "fours";
    int32_t query_database = 0;  // of the query's table entry; 0: the view's database
    uint32_t query_table = 0;
    std::vector<Column> columns;
    std::string text = "SELECT a FROM orders WHERE a = 4";
    uint8_t check = 1;
    uint16_t kept = 7;
    size_t padding = 0;
    std::function<void(std::vector<uint8_t>&, uint32_t)> damage;  // the tree and its base
    std::string owner;                    // empty: the current user's name
};

// The column definition words of a view: (number, 16 * number) each.
inline std::vector<uint8_t> view_words(const std::vector<Column>& columns) {
    std::vector<uint8_t> words;
    for (const Column& c : columns) {
        words.insert(words.end(), {static_cast<uint8_t>(c.number), 0, static_cast<uint8_t>(16 * c.number), 0});
    }
    return words;
}

// The query of a view as stored from `base`.
inline std::vector<uint8_t> view_query(const ViewSpec& v, uint32_t base) {
    QueryHeader* query = restricted_query(static_cast<uint32_t>(v.query_database != 0 ? v.query_database : v.database),
                                          v.query_table);
    std::vector<uint8_t> tree = query_image(query, base);
    release_query_tree(query);
    return tree;
}

inline std::vector<uint8_t> text_bytes(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// The pieces in the order a received image must have them: the column definitions,
// the query, the definition words, the text.
inline std::vector<uint8_t> view_statement(const ViewSpec& v) {
    StatementBytes s(kStmtCreateView, 96 + 4 * v.columns.size());
    s.create(v.database, v.name).name(36, v.owner.c_str()).u8(72, v.check);
    s.u16(88, v.kept).u16(90, static_cast<uint16_t>(v.columns.size()));
    for (size_t i = 0; i < v.columns.size(); ++i) {
        const Column& c = v.columns[i];
        s.u32(96 + 4 * i, s.record(column_descriptor(c.number, c.name, c.source, descriptor_type(c), c.nulls,
                                                     c.components)));
    }
    const uint32_t base = s.next_record(8);
    std::vector<uint8_t> tree = view_query(v, base);
    if (v.damage) v.damage(tree, base);
    tree.resize(tree.size() + v.padding);
    s.u32(76, static_cast<uint32_t>(tree.size())).u32(80, s.record(tree));
    if (!v.columns.empty()) s.u32(92, s.record(view_words(v.columns)));
    s.u32(84, s.record(text_bytes(v.text)));
    return s.done();
}

struct RuleSpec {
    int32_t database = 0;
    const char* name = "sevens";
    int16_t owner_kind = 1;  // 0 a domain, 1 a table
    uint32_t owner = 0;      // ObjectWord
    int32_t value = 7;
    std::string text = "a = 7";
    size_t padding = 0;
    std::function<void(std::vector<uint8_t>&, uint32_t)> damage;
};

inline std::vector<uint8_t> rule_expression(int32_t value, uint32_t base) {
    ExpressionNode* e = column_equals(value);
    std::vector<uint8_t> tree = expression_image(e, base);
    release_expression_tree(e);
    return tree;
}

inline std::vector<uint8_t> rule_statement(const RuleSpec& r) {
    StatementBytes s(kStmtCreateRule);
    s.create(r.database, r.name).name(36, "").u16(72, static_cast<uint16_t>(r.owner_kind)).u32(76, r.owner);
    const uint32_t base = s.next_record(8);
    std::vector<uint8_t> tree = rule_expression(r.value, base);
    if (r.damage) r.damage(tree, base);
    tree.resize(tree.size() + r.padding);
    s.u32(80, static_cast<uint32_t>(tree.size())).u32(84, s.record(tree));
    s.u32(88, s.record(text_bytes(r.text)));
    return s.done();
}

// A rule of the given name on the owner (the ObjectWord of a table or a domain).
inline std::vector<uint8_t> rule_on(int32_t database, uint32_t owner, const char* name) {
    RuleSpec r;
    r.database = database;
    r.name = name;
    r.owner_kind = dic::word_kind(owner) == dic::kKindTable ? 1 : 0;
    r.owner = owner;
    return rule_statement(r);
}

}  // namespace qx::test
