/*
 * Turns the text of a send item into units, one per call of produce_unit. That function first
 * settles the cases that need no text (end of input, the opening line unit, a literal item), then
 * skips blanks and comments, and stops at a line break or hands the first other character to
 * scan_token. scan_token chooses the rule by the first one or two characters. Line, position and
 * comment depth live in the LexerState between calls, and prepare_analysis must have set the
 * item's text before its first unit is asked for.
 */
#include "dal/lexer/lexer.h"

#include <cstring>

#include "common/base/result_code.h"
#include "dal/lexer/display_names.h"
#include "dal/lexer/lexer_scan.h"
#include "dal/lexer/reserved_words.h"
#include "dal/process/session_result.h"

namespace qx {

namespace lex {

int fail(Scan& s, int16_t code, std::string_view text, char quote) {
    char shown[kObjectNameSize];
    string_to_name(text.data(), static_cast<int32_t>(text.size()), quote, shown, sizeof shown);
    return lex_register(s.program, code, s.state->line, shown, s.error);
}

namespace {

// The punctuation looked up by spelling (rule 11 of the language's lexical rules).
bool is_looked_up_punctuation(char c) {
    // strchr also finds the terminating NUL of its list, so a NUL byte in the text has to be
    // excluded separately.
    return std::strchr("{};,()|&^.%~[]", c) != nullptr && c != '\0';
}

bool starts_name(char c) {
    return is_letter(c) || c == '$' || c == '_';
}

// "$" may begin a name but not continue one: a$b is read as the name a followed by the name $b.
bool continues_name(char c) {
    return is_letter(c) || is_digit(c) || c == '#' || c == '_';
}

bool at(const char* p, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    // The length is compared first because the item's text ends at end, and memcmp must not read
    // beyond it.
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
}

// An operator recognised character by character (longest match); 0 when the
// character starts none. *length receives its characters.
uint8_t operator_code(const char* p, const char* end, size_t* length) {
    struct Operator {
        const char* text;
        uint8_t code;
    };
    // Longer spellings before their prefixes.
    static constexpr Operator kOperators[] = {
        {"!=", kUnitNotEqual},     {"!", kUnitBang},         {"*=*", kUnitFullOuter},
        {"*=", kUnitLeftOuter},    {"*", kUnitStar},         {"++", kUnitIncrement},
        {"+", kUnitPlus},          {"--", kUnitDecrement},   {"->", kUnitArrow},
        {"-", kUnitMinus},         {"/=\\", kUnitFullOuter}, {"/=", kUnitLeftOuter},
        {"/", kUnitSlash},         {":=", kUnitAssign},      {"<=", kUnitLessEqual},
        {"<>", kUnitNotEqual},     {"<", kUnitLess},         {"==", kUnitEqualEqual},
        {"=\\", kUnitRightOuter},  {"=*", kUnitRightOuter},  {"=", kUnitEqual},
        {">=", kUnitGreaterEqual}, {">", kUnitGreater},
    };
    // Only the colon is consumed, even when a name follows: :abc gives kUnitColonName and then the
    // name abc as the next unit. ":=" is left to the table.
    if (*p == ':' && !at(p, end, ":=")) {
        *length = 1;
        return p + 1 < end && starts_name(p[1]) ? kUnitColonName : kUnitColon;
    }
    // The first match wins, so the order of the table is what makes the match the longest: "*=*"
    // must be tried before "*=", and that before "*".
    for (const Operator& op : kOperators) {
        if (at(p, end, op.text)) {
            *length = std::strlen(op.text);
            return op.code;
        }
    }
    return 0;
}

const char* scan_name(Scan& s, const char* p) {
    const char* q = p + 1;
    while (q < s.end && continues_name(*q)) ++q;
    const size_t n = static_cast<size_t>(q - p);
    // This check must come before the copy: word has room for kObjectNameMax characters and the
    // NUL.
    if (n > kObjectNameMax) {
        fail(s, kIdentifierTooLong, {p, n}, '\'');
        return nullptr;
    }
    char word[kObjectNameSize];
    std::memcpy(word, p, n);
    word[n] = '\0';
    identify_name(s.unit, word);
    return q;
}

// "$": a money literal, the first character of a name, or an illegal token.
const char* scan_dollar(Scan& s, const char* p) {
    const char* q = p + 1;
    if (q < s.end && !is_space(*q) && *q != '+' && *q != '-' && !is_digit(*q))
        return scan_name(s, p);
    // Blanks and line breaks may stand between "$" and the sign or first digit, but a digit must
    // follow a sign at once: "$ -5" is money, "$ - 5" an illegal token.
    int32_t breaks = 0;
    while (q < s.end && is_space(*q)) {
        const size_t lb = line_break(q, s.end);
        if (lb > 0) {
            ++breaks;
            q += lb;
        } else {
            ++q;
        }
    }
    bool negative = false;
    if (q < s.end && (*q == '+' || *q == '-')) {
        negative = *q == '-';
        ++q;
    }
    if (q >= s.end || !is_digit(*q)) {
        fail(s, -7, "$");  // illegal token
        return nullptr;
    }
    const char* after = scan_number(s, p, q, true, negative);
    // The breaks are counted only after success, so an error is reported on the line where the
    // token began.
    if (after != nullptr) s.state->line += breaks;
    return after;
}

// The minus sign of the one negative literal the language reads as a whole.
bool is_most_negative_int(const char* p, const char* end) {
    // Elsewhere a minus is a unit of its own and 2147483648 alone exceeds INTEGER, so this value
    // must be taken with its sign. The character after it is checked so that -21474836480 or
    // -2147483648.5 is read as a minus and a longer number.
    if (!at(p, end, "-2147483648")) return false;
    const char* after = p + 11;
    return after == end || !(is_digit(*after) || *after == '.' || *after == 'e' || *after == 'E');
}

// One token from p; the end of the token, or null after an error.
const char* scan_token(Scan& s, const char* p) {
    const char c = *p;
    const char next = p + 1 < s.end ? p[1] : '\0';
    // The order of the tests matters: hexadecimal comes before names and numbers, since x is a
    // letter and 0 a digit, and a point before a digit must be caught before the point is taken as
    // punctuation.
    if ((c == '0' && (next == 'x' || next == 'X')) ||
        ((c == 'x' || c == 'X') && (next == '\'' || next == '"')))
        return scan_hex(s, p);
    if (c == '-' && is_most_negative_int(p, s.end)) {
        Literal* literal = literal_unit(s.unit, kTypeInt, 0, 4);
        if (literal == nullptr) {
            fail(s, static_cast<int16_t>(kOutOfMemory), {});
            return nullptr;
        }
        store_value<int32_t>(literal_value(literal), INT32_MIN);
        return p + 11;
    }
    if (c == '$') return scan_dollar(s, p);
    if (c == '.' && is_digit(next)) return scan_number(s, p, p, false, false);
    if (is_looked_up_punctuation(c)) {
        const char word[2] = {c, '\0'};
        identify_name(s.unit, word);
        return p + 1;
    }
    if (c == '\'' || c == '"') return scan_string(s, p);
    size_t length = 0;
    if (const uint8_t code = operator_code(p, s.end, &length); code != 0) {
        // The name stays empty here, as clear_unit left it, which is why unit_to_name looks an
        // operator up by its code.
        s.unit->code = code;
        return p + length;
    }
    if (starts_name(c)) return scan_name(s, p);
    if (is_digit(c)) return scan_number(s, p, p, false, false);
    const char shown[4] = {'\'', c, '\'', '\0'};
    fail(s, -7, shown);  // illegal token
    return nullptr;
}

int line_unit(LexerState* state, LexicalUnit* unit, const char* after) {
    // The count goes up first: a line unit carries the number of the line that begins after the
    // break.
    ++state->line;
    state->position = after;
    unit->code = kUnitLine;
    unit->line = unit_line(state->line);
    return 1;
}

}  // namespace

}  // namespace lex

using namespace lex;

int produce_unit(Program* program, LexerState* state, LexicalUnit* unit, int16_t* error) {
    clear_unit(unit);
    SendItem* item = state->item;
    unit->line = unit_line(state->line);
    if (item == nullptr) {
        unit->code = kUnitEnd;
        return 1;
    }
    if (state->line == 0) {
        state->line = 1;
        unit->code = kUnitLine;
        unit->line = 1;
        return 1;
    }
    if (item->literal != nullptr) {
        if (state->comment_depth == 0) {
            unit->code = kUnitLiteral;
            unit->literal = item->literal;
            // Clearing the pointer hands the reference to the unit and lets the next call go on to
            // the item's text, if it has some.
            item->literal = nullptr;
            return 1;
        }
        remove_referenced_literal(&item->literal);
    }
    // Here and at the end of the text *error is not written, so the caller must clear it
    // beforehand to tell a used-up item from an error.
    if (state->position == nullptr) return 0;

    Scan s{program, state, unit, error, item_text(item) + item->length};
    const char* p = state->position;
    for (;;) {
        if (p >= s.end) {
            state->position = s.end;
            return 0;
        }
        // Breaks are tested before comment text, so a block comment over several lines still
        // yields a line unit for each of them. A line comment ends here; a block comment resumes
        // on the next call through comment_depth.
        if (const size_t lb = line_break(p, s.end); lb > 0) {
            if (state->line_comment) {
                state->comment_depth = 0;
                state->line_comment = 0;
            }
            return line_unit(state, unit, p + lb);
        }
        if (state->comment_depth > 0) {
            if (!state->line_comment && at(p, s.end, "/*")) {
                ++state->comment_depth;
                p += 2;
            } else if (!state->line_comment && at(p, s.end, "*/")) {
                --state->comment_depth;
                p += 2;
            } else {
                ++p;
            }
            continue;
        }
        if (is_space(*p)) {
            ++p;
            continue;
        }
        // This is reached only at depth 0, so comment_line keeps the start of the outermost
        // comment. The test must precede scan_token, which would read the slash as an operator.
        if (at(p, s.end, "/*") || at(p, s.end, "//")) {
            state->comment_depth = 1;
            state->line_comment = p[1] == '/' ? 1 : 0;
            state->comment_line = state->line;
            p += 2;
            continue;
        }
        if (at(p, s.end, "*/")) {
            state->position = p;
            return fail(s, -7, "'*/'");  // illegal token
        }
        break;
    }
    // The position is stored before the scan and moved only on success, so after an error it still
    // points at the offending token.
    state->position = p;
    unit->line = unit_line(state->line);
    const char* after = scan_token(s, p);
    if (after == nullptr) return 0;
    state->position = after;
    return 1;
}

Literal* literal_unit(LexicalUnit* unit, uint32_t code, uint32_t scale, uint32_t length) {
    const bool counted = code == kTypeVarchar || code == kTypeVarbin;
    // The three extra bytes are the u16 length and the NUL: a text of 5 bytes gets type length 8,
    // with 5 stored in front.
    Literal* literal =
        new_static_literal(make_type_word(code, scale, counted ? length + 3 : length));
    if (literal == nullptr) return nullptr;
    if (counted) store_value<uint16_t>(literal_value(literal), static_cast<uint16_t>(length));
    unit->code = kUnitLiteral;
    unit->literal = literal;
    return literal;
}

int lex_register(Program* program, int16_t code, int32_t line, const char* text, int16_t* error) {
    register_error(code, 0, program != nullptr ? program->name : "", unit_line(line),
                   kErrorClassClient, text, nullptr);
    *error = code;
    return 0;
}

void clear_unit(LexicalUnit* unit) {
    std::memset(unit, 0, sizeof *unit);
}

void free_unit(LexicalUnit* unit) {
    remove_referenced_literal(&unit->literal);
}

void clear_analysis(LexerState* state) {
    std::memset(state, 0, sizeof *state);
}

void prepare_analysis(SendItem* item, LexerState* state) {
    // Line and comment fields are left alone, so numbering and an open comment carry on into the
    // new item.
    state->item = item;
    state->position = item != nullptr && item->length > 0 ? item_text(item) : nullptr;
}

}  // namespace qx
