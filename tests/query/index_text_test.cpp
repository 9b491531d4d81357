// Index Selections over text and real keys: a VARCHAR key read by LIKE prefixes (with
// and without an escaped wildcard) and comparisons with CHAR literals, a nullable CHAR
// key delivered as stored (trailing blanks as zero bytes) with its NULLs, a REAL key whose open starts find negative
// and infinite values; the type limits of open starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/query/index_fixture.h"
#include "values/conversion_matrix.h"
#include "values/value_comparison.h"

namespace qx::test {
namespace {

const TypeWord kVarchar = make_type_word(kTypeVarchar, 0, 14);  // 12 characters
const TypeWord kChar8 = make_type_word(kTypeChar, 0, 8);
const TypeWord kReal = make_type_word(kTypeReal, 0, 8);

struct TextRow {
    std::string v;
    std::optional<std::string> c;
    double r;
    int32_t record = 0;
};

ExpressionNode* text_column(int16_t c, TypeWord type) {
    return &new_column_var(type, 0, c)->header;
}
ExpressionNode* text_literal(const char* text) {
    const auto length = static_cast<uint32_t>(std::max<size_t>(std::strlen(text), 1));
    return &new_char_literal_expr(make_type_word(kTypeChar, 0, length), text)->header;
}
ExpressionNode* like(int16_t c, TypeWord type, const char* pattern, const char* escape = nullptr,
                     bool negate = false) {
    OperatorNode* node = new_operator_expr(cmp(8, negate, escape != nullptr ? 3 : 2), kBooleanType);
    node->operands[0] = text_column(c, type);
    node->operands[1] = text_literal(pattern);
    if (escape != nullptr) node->operands[2] = text_literal(escape);
    return &node->header;
}
ExpressionNode* text_compare(OperatorWord word, int16_t c, TypeWord type, const char* text) {
    return &new_binary_bool_expr(word, text_column(c, type), text_literal(text))->header;
}
ExpressionNode* real_compare(OperatorWord word, double v) {
    LiteralNode* value = new_literal_expr(kReal, 0);
    store_value<double>(value->value, v);
    return &new_binary_bool_expr(word, text_column(3, kReal), &value->header)->header;
}

// A CHAR(8) value as stored: its trailing blanks zero bytes.
std::string char8(const std::string& text) {
    return text + std::string(8 - text.size(), '\0');
}
void put_char(Bytes& row, size_t at, const std::string& text) {
    const std::string stored = char8(text);
    std::memcpy(&row[at], stored.data(), 8);
}

class IndexTextTest : public IndexTest {
  protected:
    void load_text(const std::vector<TextRow>& rows) {
        lay_out({kVarchar, kChar8, kReal});
        const StoredColumn& c = layout_[1];
        const Descriptions d =
            Descriptions{key_at(kVarchar, static_cast<uint16_t>(layout_[0].value_offset), 2)} +
            composite(9, 2,
                      {part_at(mark_type(), static_cast<uint16_t>(c.indicator_offset), 0),
                       part_at(kChar8, static_cast<uint16_t>(c.value_offset), 1)},
                      kTypeNullChar) +
            Descriptions{key_at(kReal, static_cast<uint16_t>(layout_[2].value_offset), 2)};
        IsamTable* t = make_table("texts", length_, d, 3);
        text_rows_ = rows;
        for (TextRow& r : text_rows_) {
            Bytes out(length_, 0);
            store_value<uint16_t>(&out[layout_[0].value_offset], static_cast<uint16_t>(r.v.size()));
            std::memcpy(&out[layout_[0].value_offset + 2], r.v.data(), r.v.size());
            out[c.indicator_offset] = r.c ? 0 : 1;
            if (r.c) put_char(out, c.value_offset, *r.c);
            else std::memset(&out[c.value_offset], 1, 8);
            store_value<double>(&out[layout_[2].value_offset], r.r);
            EXPECT_EQ(IsNew(t, out.data()), 1);
            r.record = t->locked_record;
        }
        commit_current();
        begin_current();
        use_table(t);
    }

    // The delivered first key columns as text (NULL as "<null>") or reals, in order.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        const ResultDescription* d = selection_->description;
        const ResultColumn& k = d->columns[0];
        Bytes row(d->row_length);
        ResultCode code = 0;
        while ((code = fetch_selection(selection_, row.data())) == 0) {
            if (row[k.indicator_offset] != 0) {
                out.push_back("<null>");
            } else if (type_code(k.type) == kTypeVarchar) {
                out.emplace_back(reinterpret_cast<const char*>(&row[k.value_offset + 2]), load_value<uint16_t>(&row[k.value_offset]));
            } else {
                out.emplace_back(reinterpret_cast<const char*>(&row[k.value_offset]), type_length(k.type));
            }
        }
        EXPECT_EQ(code, kEndOfData);
        return out;
    }
    std::vector<double> reals() {
        std::vector<double> out;
        const ResultDescription* d = selection_->description;
        Bytes row(d->row_length);
        while (fetch_selection(selection_, row.data()) == 0) out.push_back(load_value<double>(&row[d->columns[0].value_offset]));
        return out;
    }

    std::vector<TextRow> text_rows_;
};

std::vector<TextRow> sample_texts() {
    const double inf = std::numeric_limits<double>::infinity();
    return {{"abz", "pear", 1.5},   {"ab", std::nullopt, -2.0}, {"b", "apple", -1e300}, {"ab*", "fig", 0.0},
            {"aa", "kiwi", 3.25},   {"abc", "apple", -inf},    {"ab*x", std::nullopt, inf}, {"a", "plum", -0.5},
            {"abc", "fig", 1e300},  {"ac", "", -7.0}};
}

TEST_F(IndexTextTest, like_prefixes_read_from_the_prefix_to_its_upper_key) {
    load_text(sample_texts());
    struct Case {
        const char* pattern;
        const char* escape;
        std::vector<std::string> rows;
        int positioned;
    };
    const Case cases[] = {
        {"ab*", nullptr, {"ab", "ab*", "ab*x", "abc", "abc", "abz"}, 1},
        {"ab?", nullptr, {"ab*", "abc", "abc", "abz"}, 1},
        {"ab\\*", "\\", {"ab*"}, 1},
        {"ab\\**", "\\", {"ab*", "ab*x"}, 1},
        {"*b", nullptr, {"ab", "b"}, 1},
        {"abc", nullptr, {"abc", "abc"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        ASSERT_EQ(prepare({1}, like(1, kVarchar, c.pattern, c.escape), 1), 0);
        const uint64_t before = index_positioned_reads();
        EXPECT_EQ(texts(), c.rows);
        EXPECT_EQ(index_positioned_reads() - before, static_cast<uint64_t>(c.positioned));
    }
    ASSERT_EQ(prepare({1}, like(1, kVarchar, "ab*", nullptr, true), 1), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "aa", "ac", "b"}));
}

// The SQL client sends the escape character as a VARCHAR literal: its character follows
// the length word. (Read as the literal's first byte, the escape was the length 1, and
// an escaped wildcard found nothing.)
TEST_F(IndexTextTest, an_escape_sent_as_varchar_is_its_character) {
    load_text(sample_texts());
    const auto varchar_escape = [](const char* pattern, bool negate) {
        OperatorNode* node = new_operator_expr(cmp(8, negate, 3), kBooleanType);
        node->operands[0] = text_column(1, kVarchar);
        node->operands[1] = text_literal(pattern);
        node->operands[2] = &new_char_literal_expr(make_type_word(kTypeVarchar, 0, 3), "!")->header;
        return &node->header;
    };
    struct Case {
        const char* pattern;
        bool negate;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"ab!*", false, {"ab*"}},
        {"ab!**", false, {"ab*", "ab*x"}},
        {"*!*", false, {"ab*"}},
        {"ab!*", true, {"a", "aa", "ab", "ab*x", "abc", "abc", "abz", "ac", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << (c.negate ? " negated" : ""));
        ASSERT_EQ(prepare({1}, varchar_escape(c.pattern, c.negate), 1), 0);
        EXPECT_EQ(texts(), c.rows);
    }
}

TEST_F(IndexTextTest, char_literals_bound_a_varchar_key) {
    load_text(sample_texts());
    ASSERT_EQ(prepare({1}, both(text_compare(cmp(2, true), 1, kVarchar, "ab"), text_compare(cmp(2), 1, kVarchar, "ac")), 1),
              0);
    EXPECT_EQ(index_instance(selection_)->mode, kModeNotBelow);
    EXPECT_EQ(texts(), (std::vector<std::string>{"ab", "ab*", "ab*x", "abc", "abc", "abz"}));
    ASSERT_EQ(prepare({1}, text_compare(cmp(3), 1, kVarchar, "abc"), 1), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"abc", "abc"}));
}

// The key lost the zero bytes of the CHAR's trailing blanks: the row gets them back,
// as the record holds them (blanks there made a join of the index with the record's
// column lose rows).
TEST_F(IndexTextTest, a_nullable_char_key_is_delivered_as_stored_with_its_nulls_last) {
    load_text(sample_texts());
    ASSERT_EQ(prepare({2}, nullptr, 0), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{char8(""), char8("apple"), char8("apple"), char8("fig"), char8("fig"),
                                                 char8("kiwi"), char8("pear"), char8("plum"), "<null>", "<null>"}));
    ASSERT_EQ(prepare({2}, text_compare(cmp(3), 2, kChar8, "fig"), 1), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{char8("fig"), char8("fig")}));
    ASSERT_EQ(prepare({2}, is_null(2), 1), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"<null>", "<null>"}));
    ASSERT_EQ(prepare({2}, like(2, kChar8, "p*"), 1), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{char8("pear"), char8("plum")}));
}

// A merge join of the CHAR column (relation 0) with the VARCHAR key (relation 1) and
// the reverse, either side the index side repositioned at the other's value: the pairs
// of a nested loop comparing the texts as the data server does (a CHAR ends at its
// trailing blanks, stored as zero bytes; a VARCHAR's blanks count).
// An outer NULL meets no key of the NOT NULL VARCHAR index (the read used to be
// repositioned at the NULL mark for ever); VARCHAR values longer than the CHAR key meet
// none of its keys (the join used to fail with -12848).
TEST_F(IndexTextTest, char_and_varchar_join_columns_position_each_others_keys) {
    load_text({{"figtrees", "applesau", 0}, {"applesau", "figtrees", 1}, {"applesauce", "kiwifrui", 2},
               {"kiwifrui", std::nullopt, 3}, {"", "", 4},                  {"pearpear", "pearpear", 5},
               {"plum    ", "applesau", 6}, {"plum", "plum", 7},            {"zzzzzzzzzz", "zzzzzzzz", 8},
               {"kiwifrui", std::nullopt, 9}});
    for (const bool char_outer : {true, false}) {
        std::vector<std::pair<int32_t, int32_t>> expected;
        for (const TextRow& l : text_rows_)
            for (const TextRow& r : text_rows_) {
                const std::optional<std::string> left = char_outer ? l.c : std::optional<std::string>(l.v);
                const std::optional<std::string> right = char_outer ? std::optional<std::string>(r.v) : r.c;
                if (left && right && *left == *right)
                    expected.emplace_back(l.record, r.record);
            }
        std::sort(expected.begin(), expected.end());
        ASSERT_GE(expected.size(), 7u);
        for (const bool right_index : {true, false}) {
            SCOPED_TRACE(testing::Message() << "char outer " << char_outer << " right index " << right_index);
            ResultCode last = 0;
            EXPECT_EQ(join_pairs({static_cast<int16_t>(char_outer ? 2 : 1)}, {static_cast<int16_t>(char_outer ? 1 : 2)},
                                 nullptr, {!right_index, right_index, false, false}, &last),
                      expected);
            EXPECT_EQ(last, kEndOfData);
        }
    }
}

TEST_F(IndexTextTest, real_keys_open_at_minus_infinity_and_find_every_value) {
    load_text(sample_texts());
    const double inf = std::numeric_limits<double>::infinity();
    ASSERT_EQ(prepare({3}, nullptr, 0), 0);
    EXPECT_EQ(reals(), (std::vector<double>{-inf, -1e300, -7.0, -2.0, -0.5, 0.0, 1.5, 3.25, 1e300, inf}));
    ASSERT_EQ(prepare({3}, real_compare(cmp(2), 0.0), 1), 0);
    EXPECT_EQ(reals(), (std::vector<double>{-inf, -1e300, -7.0, -2.0, -0.5}));
    ASSERT_EQ(prepare({3}, real_compare(cmp(1, true), -1.0), 1), 0);
    EXPECT_EQ(reals(), (std::vector<double>{-inf, -1e300, -7.0, -2.0}));
    ASSERT_EQ(prepare({3}, real_compare(cmp(2, true), 3.25), 1), 0);
    EXPECT_EQ(reals(), (std::vector<double>{3.25, 1e300, inf}));
}

TEST_F(IndexTextTest, open_starts_take_the_limits_of_each_type) {
    struct Limit {
        TypeWord type;
        std::vector<uint8_t> lowest, highest;
    };
    const Limit limits[] = {
        {make_type_word(kTypeTime, 0, 4), {0, 0, 0, 0}, {23, 59, 59, 99}},
        {make_type_word(kTypeDate, 0, 4), {1, 0, 1, 1}, {0xFF, 0x7F, 12, 31}},
        {make_type_word(kTypeBoolean, 0, 1), {0}, {0xFF}},
        {make_type_word(kTypeWord, 0, 2), {0, 0}, {0xFF, 0xFF}},
        {make_type_word(kTypeInt, 0, 1), {0x80}, {0x7F}},
        {make_type_word(kTypeInt, 0, 2), {0, 0x80}, {0xFF, 0x7F}},
        {kInt, {0, 0, 0, 0x80}, {0xFF, 0xFF, 0xFF, 0x7F}},
        {make_type_word(kTypeReal, 0, 4), {0, 0, 0x80, 0xFF}, {0, 0, 0x80, 0x7F}},
        {kReal, {0, 0, 0, 0, 0, 0, 0xF0, 0xFF}, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}},
        {kChar8, std::vector<uint8_t>(8, 0), std::vector<uint8_t>(8, 0xFF)},
        {make_type_word(kTypeVarchar, 0, 4), {0, 0, 0, 0}, {2, 0, 0xFF, 0xFF}},
        // packed decimals: -999.99 and 999.99 (the lowest the ten's complement)
        {make_type_word(kTypeDecimal, 2, 3), {0x90, 0, 1}, {0x09, 0x99, 0x99}},
        {make_type_word(kTypeMoney, 2, 4), {0x90, 0, 0, 1}, {0x09, 0x99, 0x99, 0x99}},
        {make_type_word(kTypeDecimal, 0, 1), {0x91}, {0x09}},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(type_code(l.type));
        std::vector<uint8_t> out(type_length(l.type), 0xAA);
        set_type_limit(l.type, false, out.data());
        EXPECT_EQ(out, l.lowest);
        set_type_limit(l.type, true, out.data());
        EXPECT_EQ(out, l.highest);
    }
}

// A key column left open starts below every value of its type: negative decimals
// included: a read by the first column of an (i, d) index starts below all of them.
TEST_F(IndexTextTest, open_decimal_limits_lie_beyond_every_value) {
    const TypeWord dec = make_type_word(kTypeDecimal, 2, 4);
    std::vector<uint8_t> lowest(4), highest(4), value(4);
    set_type_limit(dec, false, lowest.data());
    set_type_limit(dec, true, highest.data());
    for (const int32_t v : {-99999, -200, -25, -1, 0, 1, 25, 99999}) {
        const uint8_t present = 0;
        uint8_t null = 0;
        ASSERT_EQ(convert(dec, &null, value.data(), kInt, &present, &v), 0) << v;
        EXPECT_LT(comp_test(dec, lowest.data(), dec, value.data(), nullptr), 0) << v;
        EXPECT_GT(comp_test(dec, highest.data(), dec, value.data(), nullptr), 0) << v;
    }
}

}  // namespace
}  // namespace qx::test
