// LIKE patterns are turned into the wildcard form the data server matches (* and ?),
// or into an equality when they have no wildcard. The outer form (code 15) keeps its
// code: it is all that says the comparison came from an ON clause.
#include <cstring>

#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "values/key_lengths.h"

namespace qx {

namespace {

// Returned when the pattern is not a literal, is null, or has a type that pattern_of cannot read.
constexpr int16_t kBadPattern = -131;

// A view into the literal's own bytes, not a copy: set_unit changes the tree itself. Lengths and
// indexes count units, not bytes.
struct Pattern {
    uint8_t* bytes;
    size_t units;
    size_t unit;  // 1, or 2 for UNICODE
};

uint32_t unit_at(const Pattern& p, size_t i) {
    if (p.unit == 1) return p.bytes[i];
    uint16_t u;
    // Copied bytewise because the literal's bytes need not be aligned for a 16-bit read.
    std::memcpy(&u, p.bytes + 2 * i, 2);
    return u;
}

void set_unit(Pattern& p, size_t i, uint32_t v) {
    if (p.unit == 1) {
        p.bytes[i] = static_cast<uint8_t>(v);
        return;
    }
    const auto u = static_cast<uint16_t>(v);
    std::memcpy(p.bytes + 2 * i, &u, 2);
}

// Finds the used part of a character literal according to its type; false for types that hold no
// text.
bool pattern_of(LiteralNode* literal, Pattern* p) {
    const TypeWord t = literal->header.type;
    const size_t length = type_length(t);
    switch (type_code(t)) {
        case kTypeUnicode:
            *p = {literal->value, unicode_keylen(literal->value, length), 2};
            return true;
        case kTypeCstring:
            *p = {literal->value, strnlen(reinterpret_cast<const char*>(literal->value), length), 1};
            return true;
        case kTypeChar:
            *p = {literal->value, BTkeylen(literal->value, t), 1};
            return true;
        case kTypeVarchar: {
            // The type's length includes the two count bytes. Without this test the subtraction
            // below could wrap; the stored count is also capped, so length 12 with count 50 gives
            // 10 units.
            if (length < 2) return false;
            uint16_t count;
            std::memcpy(&count, literal->value, 2);
            *p = {literal->value + 2, count < length - 2 ? count : length - 2, 1};
            return true;
        }
        default:
            return false;
    }
}

// The escape character of a literal third operand, or -1.
int64_t escape_of(const ExpressionNode* node) {
    // The value -1 cannot collide with a unit, which is at most 65535, so it can mean that there
    // is no escape character.
    if (!is_literal(node)) return -1;
    auto* literal = const_cast<LiteralNode*>(as<LiteralNode>(node));
    if (literal->null_flag != 0) return -1;
    Pattern p{};
    if (!pattern_of(literal, &p) || p.units == 0) return -1;
    return unit_at(p, 0);
}

}  // namespace

// Rewrites the pattern in place, unit by unit: 'a%b_' becomes 'a*b?', while 'abc' turns LIKE into
// an equality.
int16_t opt_like_op(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    const uint32_t n = operand_count(node);
    if (n < 2) return 0;
    const int64_t escape = n >= 3 ? escape_of(node->operands[2]) : -1;
    ExpressionNode* second = node->operands[1];
    if (!is_literal(second) || as<LiteralNode>(second)->null_flag != 0) return kBadPattern;
    Pattern p{};
    if (!pattern_of(as<LiteralNode>(second), &p)) return kBadPattern;
    bool wildcard = false;
    bool rewritten = false;
    for (size_t i = 0; i < p.units; ++i) {
        const uint32_t c = unit_at(p, i);
        // Tested before the wildcards, so an escaped one is neither rewritten nor counted. An
        // escape must be followed by a wildcard or by itself; at the end of the pattern it is an
        // error.
        if (escape >= 0 && c == static_cast<uint32_t>(escape)) {
            if (i + 1 >= p.units) return kBadEscapeSequence;
            const uint32_t next = unit_at(p, i + 1);
            if (next != '%' && next != '*' && next != '?' && next != '_' && next != static_cast<uint32_t>(escape))
                return kBadEscapeSequence;
            ++i;  // taken literally, left as it stands
            continue;
        }
        if (c == '%') {
            set_unit(p, i, '*');
            rewritten = true;
        } else if (c == '_') {
            set_unit(p, i, '?');
            rewritten = true;
        }
        // Reads the unit again because it may just have been rewritten; a * or ? that stood in the
        // pattern from the start counts too.
        if (unit_at(p, i) == '*' || unit_at(p, i) == '?') wildcard = true;
    }
    if (rewritten) opt_changed();
    // With a third operand the escape characters are still in the pattern, and an equality would
    // compare them as text, so only the two-operand form is changed.
    if (!wildcard && n == 2 && op_code(node->word) == kCompLike) {
        node->word = with_code(node->word, kCompEqual);
        opt_changed();
    }
    return 0;
}

}  // namespace qx
