/*
 * Builds the short text by which a message names a unit or a piece of source. unit_to_name picks
 * the form: a fixed phrase, the unit's own spelling, an operator's spelling found by its code, or
 * a literal's value, which numeric_text first turns into characters. The quoted forms go through
 * string_to_name, which cuts them to the name limit and copies them into the caller's buffer.
 * Nothing is kept between calls.
 */
#include "dal/lexer/display_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/base/calc_error.h"
#include "dal/lexer/lex_dec_format.h"
#include "dal/lexer/reserved_words.h"
#include "values/conversion_matrix.h"

namespace qx {

namespace {

constexpr size_t kNameChars = kObjectNameMax;
constexpr size_t kValueTextSize = 64;  // at most 63 characters of a value

// The value of a numeric literal as text; false when it has none.
bool numeric_text(const Literal* literal, char* out) {
    TypeWord type = literal->type;
    const uint32_t code = type_code(type);
    if (code == kTypeMoney) type = with_type_code(type, kTypeDecimal);
    char text[kValueTextSize];
    const uint8_t source_null = 0;
    uint8_t null = 0;
    // A failed conversion only means that there is no text to show, so whatever it leaves in
    // calc_error is undone.
    const int16_t saved = calc_error;
    int32_t rc;
    {
        LexDecimalFormat format(lex_display_format);
        rc = convert(make_type_word(kTypeCstring, 0, kValueTextSize), &null, text, type,
                     &source_null, literal_value(literal));
    }
    calc_error = saved;
    if (rc < 0 || null != 0) return false;
    text[kValueTextSize - 1] = '\0';
    // Right-justified forms carry leading blanks.
    const char* start = text;
    while (*start == ' ') ++start;
    // The widest result is the dollar sign, 63 characters and the NUL: 65 bytes, which out must
    // have room for.
    std::snprintf(out, kValueTextSize + 1, "%s%s", code == kTypeMoney ? "$" : "", start);
    return true;
}

}  // namespace

void string_to_name(const char* text, int32_t length, char quote, char* out, size_t size) {
    if (size == 0) return;
    const size_t n = text == nullptr ? 0 : (length < 0 ? std::strlen(text) : size_t(length));
    const size_t room = quote != 0 ? kNameChars - 2 : kNameChars;
    const bool cut = n > room;
    // With a limit of 31 and a quote, room is 29: a text of 40 characters keeps 26, and three dots
    // and two quotes bring it to 31.
    const size_t keep = cut ? room - 3 : n;
    char name[kObjectNameSize];
    size_t at = 0;
    if (quote != 0) name[at++] = quote;
    if (keep > 0) std::memcpy(name + at, text, keep);
    at += keep;
    if (cut) {
        std::memcpy(name + at, "...", 3);
        at += 3;
    }
    if (quote != 0) name[at++] = quote;
    name[at] = '\0';
    // A smaller out loses the end of the name, closing quote included, but still gets its NUL.
    const size_t copied = std::min(at, size - 1);
    std::memcpy(out, name, copied);
    out[copied] = '\0';
}

void unit_to_name(const LexicalUnit* unit, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    if (unit == nullptr || unit->code == kUnitEnd) {
        std::snprintf(out, size, "%s", "end of program");
        return;
    }
    if (unit->name[0] != '\0') {
        string_to_name(unit->name, -1, '\'', out, size);
        return;
    }
    if (unit->code != kUnitLiteral) {
        find_token_name(unit->code, unit->ext, out, size);
        return;
    }
    const Literal* literal = unit->literal;
    if (literal == nullptr || literal_is_null(literal) || literal_holds_reference(literal)) return;
    switch (type_code(literal->type)) {
        case kTypeVarchar: {
            // The type length counts two length bytes and a NUL, so below 3 the subtraction that
            // follows would wrap. The minimum keeps a stored length above the capacity from
            // reading past the value.
            if (type_length(literal->type) < 3) return;
            const uint32_t length = std::min<uint32_t>(load_value<uint16_t>(literal_value(literal)),
                                                       type_length(literal->type) - 3);
            string_to_name(reinterpret_cast<const char*>(literal_value(literal)) + 2,
                           static_cast<int32_t>(length), '"', out, size);
            return;
        }
        case kTypeWord:
        case kTypeInt:
        case kTypeReal:
        case kTypeMoney:
        case kTypeDecimal: {
            char text[kValueTextSize + 2];
            if (numeric_text(literal, text)) string_to_name(text, -1, '\'', out, size);
            return;
        }
        default:
            return;
    }
}

}  // namespace qx
