/*
 * Evaluates four-valued logic by table lookup and converts the one-byte truth value to and from
 * text. The operators read an operand byte above 3 as 3, while the conversion to text rejects it.
 * Both conversions take the room at dest from *length and replace it with the bytes written, or
 * with 0 on failure. They report errors by return code, whereas a bad opcode goes into the shared
 * calc_error, which nothing here clears.
 */
#include "values/truth_value.h"

#include <cstring>
#include <type_traits>

#include "common/base/result_code.h"
#include "common/text/char_classes.h"
#include "common/base/conversion_cell.h"
#include "values/conversion_control.h"
#include "values/engine_state.h"

namespace qx {

namespace {

bool is_blank(unsigned char c) {
    return (ctype_sql[c] & (kCharSpaceControl | kCharBlank)) != 0;
}
bool is_word_char(unsigned char c) {
    return (ctype_sql[c] & (kCharDigit | kCharUpper | kCharLower)) != 0;
}

const char* const kPrinted[4] = {"$FALSE", "$TRUE", "$MAYBE", "$NA"};

TruthValue operand(TruthValue v) {
    return v > 3 ? 3 : v;
}

}  // namespace

// "$" entries never match: the parser drops one leading "$" first.
const BoolWord bool_words[20] = {
    {"1", 1},    {"0", 0},     {"$TRUE", 1},  {"TRUE", 1},       {"T", 1},
    {"YES", 1},  {"Y", 1},     {"JA", 1},     {"$FALSE", 0},     {"FALSE", 0},
    {"F", 0},    {"NO", 0},    {"N", 0},      {"NEIN", 0},       {"$NULL", 2},
    {"NULL", 2}, {"MAYBE", 2}, {"$MAYBE", 2}, {"UNKNOWABLE", 3}, {"NA", 3},
};

// Each table is symmetric, so operand order does not matter. In OR a 3 yields to the other operand
// (2 OR 3 is 2); in AND it wins over 1 and 2, but 0 still wins.
const TruthValue b_logic_table[3][4][4] = {
    {{0, 1, 2, 0}, {1, 1, 1, 1}, {2, 1, 2, 2}, {0, 1, 2, 3}},  // OR
    {{0, 0, 0, 0}, {0, 1, 2, 3}, {0, 2, 2, 3}, {0, 3, 3, 3}},  // AND
    {{0, 1, 2, 0}, {1, 0, 2, 3}, {2, 2, 2, 3}, {0, 3, 3, 3}},  // exclusive OR
};

const TruthValue u_logic_table[4] = {1, 0, 2, 3};

TruthValue b_bool_calc(uint32_t opcode, TruthValue first, TruthValue second) {
    if (opcode < 1 || opcode > 3) {
        calc_error = kCalcNotImplemented;
        return kUnknowable;
    }
    return b_logic_table[opcode - 1][operand(first)][operand(second)];
}

TruthValue bool_not_calc(TruthValue value) {
    return u_logic_table[operand(value)];
}

int16_t bool_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    const TruthValue v = *static_cast<const uint8_t*>(src);
    if (v > 3) {
        *length = 0;
        return kIllegalTypeInConversion;
    }
    // The numeric style has only two texts, so 2 and 3 print as 0 and read back as false.
    const char* text = (cc.boolean_style & 1) ? (v == kTrue ? "1" : "0") : kPrinted[v];
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (*length < n) {
        *length = 0;
        return kDataTypeSizeOverflow;
    }
    std::memcpy(dest, text, n);
    // The terminator is written only if room is left and is not counted: $TRUE gets none in 5
    // bytes, one in 6, and *length ends as 5 both times.
    if (n < *length) static_cast<char*>(dest)[n] = '\0';
    *length = n;
    return 0;
}

int16_t ascii_to_bool(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    const auto* t = static_cast<const unsigned char*>(src);
    const uint32_t n = src_length;
    uint32_t i = 0;
    while (i < n && is_blank(t[i])) ++i;
    if (i < n && t[i] == '$') ++i;
    // UNKNOWABLE fills 10 characters and the zeroed 11th ends the string. A further word character
    // stays unread, so UNKNOWABLES finds an entry but fails the end test below.
    char word[11] = {};
    uint32_t k = 0;
    while (i < n && k < 10 && is_word_char(t[i])) word[k++] = static_cast<char>(cupper_sql[t[i++]]);
    const BoolWord* found = nullptr;
    if (k > 0)
        for (const BoolWord& w : bool_words)
            if (std::strcmp(w.text, word) == 0) {
                found = &w;
                break;
            }
    while (found != nullptr && i < n && is_blank(t[i])) ++i;
    // A NUL ends the literal early, whatever bytes follow it.
    if (found == nullptr || (i < n && t[i] != '\0')) {
        *length = 0;
        return kInvalidBooleanLiteral;
    }
    if (*length < 1) return kDataTypeSizeOverflow;  // length is already 0
    *static_cast<uint8_t*>(dest) = found->value;
    *length = 1;
    return 0;
}

// The conversion table takes these primitives as cells unchanged.
static_assert(std::is_same_v<decltype(&bool_to_ascii), ConversionCell>);
static_assert(std::is_same_v<decltype(&ascii_to_bool), ConversionCell>);

}  // namespace qx
