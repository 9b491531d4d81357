// Hand-built expressions for the optimiser's tests and their printed form.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/state/opt_state.h"
#include "client/translation/tree_free.h"
#include "common/base/calc_error.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "values/conversion_control.h"
#include "values/conversion_matrix.h"

namespace qx::test {

// Type words handed to the builders below. kI4 is the default for columns, integer literals and
// arithmetic results, so a test names a type only where it departs from that one.
inline constexpr TypeWord kI4 = 0x400D;
inline constexpr TypeWord kI2 = 0x200D;
inline constexpr TypeWord kR8 = 0x800E;
inline constexpr TypeWord kR4 = 0x400E;
inline constexpr TypeWord kU4 = 0x400C;
inline constexpr TypeWord kDec = make_type_word(kTypeDecimal, 2, 8);
inline constexpr TypeWord kBool = kBooleanType;

inline TypeWord chars(uint32_t n) {
    return make_type_word(kTypeChar, 0, n);
}

// The operand count is part of the word, so a one-operand use such as neg has to pass 1 in place
// of the default 2.
inline OperatorWord math(uint32_t code, uint32_t operands = 2) {
    return make_operator(kClassMath, code, operands);
}
// The negated flag belongs to the word and keeps the code unchanged: comp(1) prints as ">" and
// comp(1, 2, true) as "<=" in operator_text.
inline OperatorWord comp(uint32_t code, uint32_t operands = 2, bool negated = false) {
    return make_operator(kClassCompare, code, operands, negated);
}
inline OperatorWord boolean(uint32_t code, uint32_t operands = 2) {
    return make_operator(kClassBoolean, code, operands);
}
inline OperatorWord builtin(uint32_t code, uint32_t operands) {
    return make_operator(kClassBuiltin, code, operands);
}

// The column comes first here, the reverse of new_column_var, because most calls can leave the
// relation at 0. c(3) prints as "c0.3" and c(3, kI4, 1) as "c1.3".
inline ExpressionNode* c(int16_t column, TypeWord type = kI4, int16_t relation = 0) {
    return &new_column_var(type, relation, column)->header;
}
inline ExpressionNode* k(int32_t value, TypeWord type = kI4) {
    return &new_literal_expr(type, value)->header;
}
inline ExpressionNode* t(const char* text, TypeWord type) {
    return &new_char_literal_expr(type, text)->header;
}
// A CHAR(n) literal of the text filled with blanks.
inline ExpressionNode* padded(const char* text, uint32_t n) {
    uint8_t* value = nullptr;
    // One call yields both the node and its n value bytes; value points at those bytes and is then
    // stored in the node.
    auto* node = new_node_with_items<LiteralNode, uint8_t>(n, &value);
    node->header.kind = kExprLiteral;
    node->header.type = chars(n);
    node->value = value;
    std::memset(value, ' ', n);
    // Only the characters are copied, without the terminator, so the rest stays blank:
    // padded("ab", 4) holds a, b and two blanks. The text must not be longer than n.
    std::memcpy(value, text, std::strlen(text));
    return &node->header;
}
inline ExpressionNode* null_k(TypeWord type = kI4) {
    LiteralNode* node = new_literal_expr(type, 0);
    node->null_flag = 1;
    // The bytes under the null flag are set to ones, not zeros, so code that reads the value
    // without testing the flag computes with 0x01010101 for a four-byte integer instead of a
    // harmless 0.
    std::memset(node->value, 1, type_length(type));
    return &node->header;
}
// Stores the truth value directly in the first byte. literal_text reads 0 as FALSE, 1 as TRUE, 2
// as MAYBE and anything else as UNKNOWABLE.
inline ExpressionNode* truth(uint8_t value) {
    LiteralNode* node = new_literal_expr(kBool, 0);
    node->value[0] = value;
    return &node->header;
}
// The node is created from the word alone, so the operand count in the word must equal the size of
// the vector. The loop follows the vector and does not compare the two.
inline ExpressionNode* op(OperatorWord word, TypeWord type, std::vector<ExpressionNode*> operands) {
    OperatorNode* node = new_operator_expr(word, type);
    for (size_t i = 0; i < operands.size(); ++i) node->operands[i] = operands[i];
    return &node->header;
}
// Arithmetic of result type `type`.
inline ExpressionNode* add(ExpressionNode* a, ExpressionNode* b, TypeWord type = kI4) {
    return op(math(kMathAdd), type, {a, b});
}
inline ExpressionNode* sub(ExpressionNode* a, ExpressionNode* b, TypeWord type = kI4) {
    return op(math(kMathSub), type, {a, b});
}
inline ExpressionNode* mul(ExpressionNode* a, ExpressionNode* b, TypeWord type = kI4) {
    return op(math(kMathMul), type, {a, b});
}
inline ExpressionNode* div(ExpressionNode* a, ExpressionNode* b, TypeWord type = kI4) {
    return op(math(kMathDiv), type, {a, b});
}
// Prints as a prefix without brackets of its own: neg(add(c(1), c(2))) gives "-(c0.1 + c0.2)".
inline ExpressionNode* neg(ExpressionNode* a, TypeWord type = kI4) {
    return op(math(kMathNeg, 1), type, {a});
}
inline ExpressionNode* cmp(uint32_t code, ExpressionNode* a, ExpressionNode* b, bool negated = false) {
    return op(comp(code, 2, negated), kBool, {a, b});
}
// Boolean code 2 is AND and code 1 is OR, the same numbers operator_text tests when it prints
// them.
inline ExpressionNode* and_(ExpressionNode* a, ExpressionNode* b) {
    return op(boolean(2), kBool, {a, b});
}
inline ExpressionNode* or_(ExpressionNode* a, ExpressionNode* b) {
    return op(boolean(1), kBool, {a, b});
}
// Packs the values end to end with no separators or per-value lengths, so element i starts at i
// times the type's length. Three kI4 values take 12 bytes and the last starts at byte 8. Each
// inner vector must hold at least that length, since exactly that many bytes are read from it.
inline ExpressionNode* list_of(TypeWord type, const std::vector<std::vector<uint8_t>>& values) {
    uint8_t* bytes = nullptr;
    const size_t length = type_length(type);
    auto* node = new_node_with_items<ValueListNode, uint8_t>(length * values.size(), &bytes);
    node->header.kind = kExprValueList;
    node->header.type = type;
    node->count = static_cast<uint32_t>(values.size());
    node->values = bytes;
    for (size_t i = 0; i < values.size(); ++i) std::memcpy(bytes + i * length, values[i].data(), length);
    return &node->header;
}
inline ExpressionNode* int_list(const std::vector<int32_t>& values) {
    std::vector<std::vector<uint8_t>> bytes;
    for (int32_t v : values) {
        // Four bytes match the length of kI4, the type the list is given; the integer is copied in
        // the machine's own byte order.
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        bytes.push_back(b);
    }
    return list_of(kI4, bytes);
}
inline ExpressionNode* text_list(uint32_t length, const std::vector<std::string>& values) {
    std::vector<std::vector<uint8_t>> bytes;
    for (const std::string& v : values) {
        // Starts from blanks so that shorter texts are padded to the common length; a text longer
        // than length would not fit.
        std::vector<uint8_t> b(length, ' ');
        std::memcpy(b.data(), v.data(), v.size());
        bytes.push_back(b);
    }
    return list_of(chars(length), bytes);
}

// A literal's value as text.
inline std::string literal_text(const LiteralNode* literal) {
    const TypeWord type = literal->header.type;
    // Tested before the value is looked at, because a null literal still carries bytes, such as
    // the ones null_k writes.
    if (literal->null_flag != 0) return "NULL";
    switch (type_code(type)) {
        case kTypeBoolean:
            return literal->value[0] == 0   ? "FALSE"
                   : literal->value[0] == 1 ? "TRUE"
                   : literal->value[0] == 2 ? "MAYBE"
                                            : "UNKNOWABLE";
        case kTypeChar:
        case kTypeCstring: {
            // Takes the full declared length, then cuts at the first zero byte and drops trailing
            // blanks. A padded and an unpadded "ab" therefore both print as 'ab', and a test that
            // cares about padding must check it some other way.
            std::string s(reinterpret_cast<const char*>(literal->value), type_length(type));
            const size_t end = s.find('\0');
            if (end != std::string::npos) s.resize(end);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return "'" + s + "'";
        }
        case kTypeReal: {
            const double v = type_length(type) == 4 ? load_value<float>(literal->value) : load_value<double>(literal->value);
            char buffer[64];
            // %g keeps six significant digits, so 1234567.0 prints as 1.23457e+06 and values that
            // differ only beyond that look equal.
            snprintf(buffer, sizeof buffer, "%g", v);
            return buffer;
        }
        default: {
            char buffer[64] = {};
            const uint8_t source_null = 0;
            uint8_t null_flag = 0;
            // Other types are converted to a C string by the library's own conversion. A negative
            // result prints as "?", and leading blanks in the converted text are stripped below.
            if (convert(make_type_word(kTypeCstring, 0, sizeof buffer), &null_flag, buffer, type, &source_null,
                        literal->value) < 0)
                return "?";
            std::string s(buffer);
            while (!s.empty() && s.front() == ' ') s.erase(s.begin());
            return s;
        }
    }
}

// Declared ahead because operator_text and printed call each other to descend the tree.
inline std::string printed(const ExpressionNode* e);

// Known operators print in infix form with brackets, so the grouping of the tree shows in the
// text. Each case that finds no form breaks out to the generic form at the end.
inline std::string operator_text(const OperatorNode* node) {
    const OperatorWord w = node->word;
    const uint32_t code = op_code(w);
    const bool negated = op_negated(w);
    // An operand beyond the node's count prints as "_", which keeps it apart from a null pointer
    // within the count, printed as "null".
    auto operand = [&](uint32_t i) { return i < operand_count(node) ? printed(node->operands[i]) : "_"; };
    // Indexed by operator code; entry 0 only fills the slot, as the test below admits codes 1 to
    // 5.
    static const char* const kMath[] = {"?", "+", "-", "*", "/", "%"};
    switch (op_class(w)) {
        case kClassMath:
            if (code == kMathNeg) return "-" + operand(0);
            if (code >= 1 && code <= 5) return "(" + operand(0) + " " + kMath[code] + " " + operand(1) + ")";
            break;
        case kClassCompare: {
            const char* name = nullptr;
            switch (code) {
                case 1: name = negated ? "<=" : ">"; break;
                case 2: name = negated ? ">=" : "<"; break;
                case 3: name = negated ? "<>" : "="; break;
                case 4: name = "*="; break;
                case 5: name = "=*"; break;
                case 6: name = "*=*"; break;
                case 8: name = negated ? "NOT LIKE" : "LIKE"; break;
                case 12: name = negated ? "<=*" : ">*"; break;
                case 13: name = negated ? ">=*" : "<*"; break;
                default: break;
            }
            if (code == 9) return operand(0) + (negated ? " IS NOT NULL" : " IS NULL");
            if (code == 7)
                return "(" + operand(0) + (negated ? " NOT BETWEEN " : " BETWEEN ") + operand(1) + " AND " +
                       operand(2) + ")";
            // A third operand on a named comparison is printed as the escape character, as in LIKE
            // with ESCAPE. BETWEEN also has three operands but has already returned.
            if (name != nullptr && operand_count(node) == 3)
                return "(" + operand(0) + " " + name + " " + operand(1) + " ESCAPE " + operand(2) + ")";
            if (name != nullptr) return "(" + operand(0) + " " + name + " " + operand(1) + ")";
            break;
        }
        case kClassQuantified:
            // Only a value list on the right prints as IN, for example "(c0.1 IN [1,2])"; any
            // other right side takes the generic form.
            if (code == 3 && operand_count(node) == 2 && node->operands[1] != nullptr &&
                node->operands[1]->kind == kExprValueList)
                return "(" + operand(0) + (negated ? " NOT IN " : " IN ") + operand(1) + ")";
            break;
        case kClassBoolean:
            if (code == 4) return "NOT " + operand(0);
            if (code == 1) return "(" + operand(0) + " OR " + operand(1) + ")";
            if (code == 2) return "(" + operand(0) + " AND " + operand(1) + ")";
            break;
        default:
            break;
    }
    // Fallback that shows the class and code as numbers followed by the operands, so an operator
    // without a text of its own still gives a comparable string.
    std::string s = "op" + std::to_string(op_class(w)) + "." + std::to_string(code) + "(";
    for (uint32_t i = 0; i < operand_count(node); ++i) s += (i ? ", " : "") + operand(i);
    return s + ")";
}

inline std::string printed(const ExpressionNode* e) {
    if (e == nullptr) return "null";
    switch (e->kind) {
        case kExprColumn: {
            const ColumnReference r = as<ColumnNode>(e)->column;
            return "c" + std::to_string(r.relation) + "." + std::to_string(r.column);
        }
        case kExprLiteral:
            return literal_text(as<LiteralNode>(e));
        case kExprValueList: {
            const auto* list = as<ValueListNode>(e);
            std::string s = "[";
            for (uint32_t i = 0; i < list->count; ++i) {
                // A temporary literal that borrows the list's bytes for one element, so
                // literal_text can print it. It owns nothing, and its zeroed null flag means list
                // elements are printed from their values.
                LiteralNode element{};
                element.header = {kExprLiteral, 0, e->type};
                element.value = list->values + size_t{i} * type_length(e->type);
                s += (i ? "," : "") + literal_text(&element);
            }
            return s + "]";
        }
        case kExprOperator:
            return operator_text(as<OperatorNode>(e));
        case kExprConversion:
            // Shows the target's type code but not its length, so conversions to chars(5) and
            // chars(10) print alike.
            return "cvt" + std::to_string(type_code(e->type)) + "(" + printed(as<ConversionNode>(e)->operand) + ")";
        case kExprSubquery:
            return "(subquery)";
        default:
            return "kind" + std::to_string(e->kind);
    }
}

// The walk's frame reset as a statement's would be, without table entries.
class OptimiserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cc = ConversionControl{};
        set_conversion_control_dflts(&cc);
        // The error is shared state outside the fixture, so it is cleared here and in TearDown to
        // keep one test's error from reaching the next.
        calc_error = 0;
        set_new_node_func(nullptr, nullptr);
        // State left from earlier work is released first; the stack is then reset with the new
        // query, which must exist by that point.
        release_opt_state();
        // a query's frame: its conditions drop the rows they do not find TRUE
        query_ = new_query(&new_base_rel(0, 0, 0)->header, 2);
        reset_opt_stack(query_);
    }
    void TearDown() override {
        // Released while the query that the stack was reset with still exists; the query is freed
        // after it.
        release_opt_state();
        free_query(query_);
        calc_error = 0;
    }
    // Owned by the fixture: created in SetUp and freed in TearDown for each test.
    QueryHeader* query_ = nullptr;

    // Optimises and prints; the tree is freed.
    std::string optimised(ExpressionNode* e, int condition = 0, int16_t* code = nullptr) {
        // Passed by address because the optimiser may put another node at the root; printing and
        // freeing below use the root it leaves.
        const int16_t rc = opt_expression(&e, condition);
        // A caller that passes code judges the result itself. Otherwise a nonzero result fails the
        // test, but without stopping it, so the tree is still printed and freed.
        if (code != nullptr) *code = rc;
        else EXPECT_EQ(rc, 0) << printed(e);
        std::string s = printed(e);
        free_expression(e);
        return s;
    }
};

}  // namespace qx::test
