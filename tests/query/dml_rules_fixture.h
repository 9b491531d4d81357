// The anchor table of the DML tests with rules and defaults that the test describes:
// defaults as records, rules as stored trees (root first), as the dictionary hands them
// to the query layer; the current user, the serial draws and the id counters as the
// server gives them.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "query/dml/table_rules.h"
#include "query/tree/node_storage.h"
#include "tests/query/dml_fixture.h"
#include "values/conversion_matrix.h"

namespace qx::test {

inline constexpr uint32_t kRuleBase = 0x00700000;

// Rule trees as a client builds them (apart from tree_builder.h's, whose helpers share
// these names).
namespace rule_trees {

// The length 22 is made of a 2-byte length and up to 20 characters, the form that text_literal()
// writes.
inline const TypeWord kVarchar20 = make_type_word(kTypeVarchar, 0, 22);
// The last argument of make_operator is the number of operands: two for the comparisons and for
// the list test, one for IS NULL.
inline constexpr OperatorWord kEqual = make_operator(kClassCompare, kCompEqual, 2);
inline constexpr OperatorWord kLess = make_operator(kClassCompare, kCompLess, 2);
inline constexpr OperatorWord kIsNull = make_operator(kClassCompare, kCompIsNull, 1);
inline constexpr OperatorWord kLike = make_operator(kClassCompare, kCompLike, 2);
inline constexpr OperatorWord kInAny = make_operator(kClassQuantified, 3, 2) | kAnyBit;

inline ExpressionNode* col(int16_t relation, int16_t column, TypeWord type = kDmlInt) {
    return &new_column_var(type, relation, column)->header;
}
inline ExpressionNode* lit(int32_t value) {
    return &new_literal_expr(kDmlInt, value)->header;
}
inline ExpressionNode* text(const char* value, TypeWord type) {
    return &new_char_literal_expr(type, value)->header;
}
inline ExpressionNode* op2(OperatorWord word, ExpressionNode* a, ExpressionNode* b) {
    return &new_binary_bool_expr(word, a, b)->header;
}
// The values lie in the same allocation as the node, four bytes each, while `count` is the number
// of values: {5, 9} takes 8 bytes and has count 2. `values` must be set before the loop, which
// moves `bytes` along.
inline ExpressionNode* int_list(const std::vector<int32_t>& values) {
    uint8_t* bytes = nullptr;
    auto* node = new_node_with_items<ValueListNode, uint8_t>(4 * values.size(), &bytes);
    node->header.kind = kExprValueList;
    node->header.type = kDmlInt;
    node->count = static_cast<uint32_t>(values.size());
    node->values = bytes;
    for (int32_t v : values) {
        store_value<int32_t>(bytes, v);
        bytes += 4;
    }
    return &node->header;
}
// A column of an enclosing query, and a subquery: kinds a rule cannot bind.
inline ExpressionNode* outer_col(int16_t level, int16_t relation, int16_t column) {
    auto* node = static_cast<OuterColumnNode*>(new_node(sizeof(OuterColumnNode)));
    node->header.kind = kExprOuterColumn;
    node->header.type = kDmlInt;
    node->level = level;
    node->column = {relation, column};
    return &node->header;
}
// The query lists the anchor as its only table, so `root` can refer to relation 0 and to no other.
inline ExpressionNode* subquery(RelationNode* root) {
    QueryTableEntry* tables = nullptr;
    auto* node = new_node_with_items<SubqueryNode, QueryTableEntry>(1, &tables);
    node->header.kind = kExprSubquery;
    node->header.type = kDmlInt;
    node->query.root = root;
    node->query.table_count = 1;
    node->query.tables = tables;
    tables[0] = {static_cast<uint32_t>(kAnchorDatabase), kAnchorWord};
    return &node->header;
}

}  // namespace rule_trees

class DmlRulesTest : public DmlTest {
  public:
    // The services and describing functions below capture nothing and reach the running test
    // through `self`. The cast holds only while that test is a DmlRulesTest.
    static DmlRulesTest* me() { return static_cast<DmlRulesTest*>(self); }

    // Each test starts with four columns without rules or defaults and with the anchor's own NOT
    // NULL settings. A test then changes columns_, nulls_ or table_rule_ before it runs its
    // statement.
    void SetUp() override {
        DmlTest::SetUp();
        columns_.assign(4, ColumnRules{});
        nulls_.assign(std::begin(kAnchorNulls), std::end(kAnchorNulls));
        QueryServerServices s;
        s.table_columns = []() -> const TableColumnsSource& { return kRulesSource; };
        s.login_name = [](char* name, size_t size) { std::snprintf(name, size, "%s", me()->user_.c_str()); };
        s.user_number = [] { return me()->user_number_; };
        s.draw_serial = [](const QueryObject*, int32_t counter, int32_t* value, bool own) -> ResultCode {
            DmlRulesTest* t = me();
            // The draw is recorded before the failure is looked at, so draws_ also lists refused
            // draws. A refused draw leaves *value and drawn_ alone; the first one that succeeds
            // gives 1.
            t->draws_.push_back({counter, own, t->process_->transaction});
            if (t->draw_failure_ != 0) return t->draw_failure_;
            *value = ++t->drawn_;
            return 0;
        };
        register_query_server_services(s);
    }

    // The description points into the fixture and copies nothing, so nulls_ must not be resized
    // while a statement uses it. A table other than the anchor is refused.
    static ResultCode describe_table(const void*, const QueryTableEntry& entry, TableColumns* out) {
        if (entry.object_word != kAnchorWord) return kServerNotImplemented;
        *out = TableColumns{4, kAnchorTypes, TableKeys{4, 0, nullptr, 0, nullptr}, nullptr, me()->nulls_.data()};
        return 0;
    }
    static ResultCode describe_rules(const void*, const QueryTableEntry& entry, TableRules* out) {
        if (entry.object_word != kAnchorWord) return kServerNotImplemented;
        *out = TableRules{me()->table_rule_, 4, me()->columns_.data()};
        return 0;
    }
    // The context pointer is null because the functions find the fixture through me().
    static inline const TableColumnsSource kRulesSource{nullptr, describe_table, index_keys, describe_rules};

    // The tree stored as the dictionary keeps it: root first, recorded at kRuleBase.
    StoredRule stored_rule(ExpressionNode* tree) {
        // The tree is encoded twice. This first pass has no buffer and only measures the length;
        // the second writes into a buffer of exactly that size.
        TreeImageWriter sizing{nullptr, 0, 0, kRuleBase, nullptr};
        uint32_t reference = 0;
        EXPECT_EQ(encode_expression_tree(&sizing, tree, &reference), 0);
        // A deque leaves its elements in place as it grows, so the rules returned earlier stay
        // valid as long as the fixture lives.
        Bytes& bytes = trees_.emplace_back(sizing.length, 0);
        TreeImageWriter writer{bytes.data(), bytes.size(), 0, kRuleBase, nullptr};
        EXPECT_EQ(encode_expression_tree(&writer, tree, &reference), 0);
        // The root lies at offset 0, so its reference is the base itself. The references count
        // from kRuleBase, not from where the bytes lie in memory.
        EXPECT_EQ(reference, kRuleBase);
        // The rule consists of the encoded bytes alone, so the tree is released here and the
        // caller must not use it again.
        release_expression_tree(tree);
        return StoredRule{bytes.data(), static_cast<uint32_t>(bytes.size()), kRuleBase};
    }
    template <typename F>
    StoredRule rule(F build) {
        return stored_rule(client_tree(build));
    }
    static ColumnDefault literal_default(TypeWord type, Bytes value, uint8_t indicator = 0) {
        // The value is kept in the fixture because the default returned holds only a pointer to
        // it.
        me()->literals_.push_back(std::move(value));
        const Bytes& kept = me()->literals_.back();
        return ColumnDefault{kDefaultLiteral, indicator, type, kept.data(), static_cast<uint32_t>(kept.size()), 0};
    }
    static ColumnDefault int_literal(int32_t v) {
        Bytes b(4);
        store_value<int32_t>(b.data(), v);
        return literal_default(kDmlInt, b);
    }
    static ColumnDefault text_literal(const std::string& text) {
        Bytes b(2 + text.size());
        // The text follows its 2-byte length, low byte first: "ab" becomes the four bytes 2, 0,
        // 'a', 'b'.
        store_le16(b.data(), static_cast<uint16_t>(text.size()));
        std::memcpy(b.data() + 2, text.data(), text.size());
        return literal_default(rule_trees::kVarchar20, b);
    }
    static ColumnDefault of_kind(int16_t kind) { return ColumnDefault{kind, 0, 0, nullptr, 0, 0}; }

    // The anchor row with the columns named not given (indicator 3).
    Bytes row_without(const Anchor& a, std::initializer_list<int> absent) const {
        Bytes r = stored(a);
        // Columns are numbered from 1 and layout_ from 0. The value bytes are filled with the
        // indicator 3 as well, so no part of the given value remains.
        for (int c : absent) {
            r[layout_[c - 1].indicator_offset] = 3;
            std::memset(&r[layout_[c - 1].value_offset], 3, type_length(layout_[c - 1].type));
        }
        return r;
    }
    // INSERT with the id counters as the set's second entry.
    Outcome run_insert(const Bytes& image) {
        // take() must come first, since it supplies the table set that is extended here. run()
        // would take the image again, so run_taken() finishes the job.
        take(image);
        QueryTableSet* set = process_->table_list;
        set->count = 2;
        set->entries[1] = QueryObject{};
        set->entries[1].database = kAnchorDatabase;
        set->entries[1].object = object_word(9, kObjectKindTable);
        set->entries[1].row_buffer = counter_row_;
        return run_taken(image);
    }

    // The stored rows as bytes.
    std::vector<Bytes> raw_rows() {
        std::vector<Bytes> out;
        Bytes r(length_);
        IsamScan* scan = nullptr;
        // The rows come in the order of the sequential scan and are not sorted. An empty table
        // gives an empty result, and the scan is closed if one was opened.
        for (int ok = SeqFirst(table_, &scan, r.data()); ok; ok = SeqNext(scan, r.data())) out.push_back(r);
        if (scan != nullptr) SeqClose(scan);
        return out;
    }

    // `current` is the process's transaction at the moment of the draw, so a test can tell in
    // which transaction a number was drawn.
    struct Draw {
        int32_t counter;
        bool own;
        TransactionHandle current;
    };
    uint8_t counter_row_[8] = {};
    StoredRule table_rule_{};
    std::vector<ColumnRules> columns_;
    std::vector<uint8_t> nulls_;
    std::deque<Bytes> trees_;
    std::deque<Bytes> literals_;
    std::string user_ = "alice";
    int32_t user_number_ = 77;
    std::vector<Draw> draws_;
    int32_t drawn_ = 0;
    ResultCode draw_failure_ = 0;
};

}  // namespace qx::test
