/*
 * Builds a text by walking a format once, copying plain runs, resolving backslash pairs and
 * handing each percent sign to the directive parser. The parser takes values off the front of the
 * argument list, turns them into text, then fits and case-converts the result. Justification and
 * padding pass to the value conversions through the global cc, so they are set for each directive
 * and put back at the end. The format text lives in the first list node, which must therefore
 * outlast the walk.
 */
#include "syslib/format/format_function.h"

#include <algorithm>
#include <string>

#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "common/text/char_classes.h"
#include "dal/literals/literal_text.h"
#include "values/conversion_control.h"
#include "values/literal_algebra.h"
#include "syslib/natives/argument_helpers.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kOpenVarchar = make_type_word(kTypeVarchar, 0, 0);
constexpr int32_t kMaxWidth = 0xFFFF;
// A precision above this is not applied to a decimal or money type, though fit may still use it to
// cut the text.
constexpr int32_t kMaxDecimalPrecision = 60;
constexpr char kNullText[] = "$NULL";
constexpr uint8_t kLeft = 1;
constexpr uint8_t kRight = 0;

enum CaseMode { kAsIs = 1, kUpper = 2, kLower = 3 };

// The values still to come: the nodes after the format text.
struct Values {
    // Points at the link that holds the next node, not at the node, so taking a value also unlinks
    // it from the argument list. Values never taken stay on the list and are freed with it.
    LiteralListNode** rest;

    bool empty() const { return *rest == nullptr; }
    // The first literal of the rest, its node removed (the literal is the caller's).
    Literal* next() {
        LiteralListNode* node = *rest;
        if (node == nullptr) return nullptr;
        *rest = node->next;
        // Both links are cleared before the node is freed; otherwise free_literal_list would take
        // the remaining values and the returned literal with it.
        node->next = nullptr;
        Literal* literal = node->literal;
        node->literal = nullptr;
        free_literal_list(node);
        return literal;
    }
};

// The text of a value (consumed) under the current formats, or false after the
// conversion raised its error.
bool value_text(Literal* value, int32_t precision, std::string* text) {
    // A missing value ends here without an error, which is how a directive with no value left
    // produces nothing.
    if (value == nullptr) return false;
    if (literal_is_null(value)) {
        free_literal(value);
        *text = kNullText;
        return true;
    }
    const uint32_t code = type_code(value->type);
    // The number is retyped before it becomes text. A precision of -1, meaning none was given,
    // keeps the value's own type.
    if ((code == kTypeDecimal || code == kTypeMoney) && precision >= 0 && precision <= kMaxDecimalPrecision) {
        value = convert_literal(make_type_word(code, static_cast<uint32_t>(precision), 0), value);
        if (value == nullptr) return false;
    }
    value = convert_literal(kOpenVarchar, value);
    if (value == nullptr) return false;
    const uint8_t* bytes = literal_value(value);
    // A VARCHAR value starts with a two-byte length, and the text follows it.
    text->assign(reinterpret_cast<const char*>(bytes + 2), load_value<uint16_t>(bytes));
    for (char& c : *text)
        if (c == '\0') c = ' ';
    free_literal(value);
    return true;
}

// A width only widens, while a precision sets the final size when it is below that: "hello" with
// width 8 and precision 6 aims at 8, drops to 6 and gains one pad character; with precision 3 it
// is cut to "hel". For 'p' and 'f' the precision does not limit the size. A zero or negative width
// has no effect.
void fit(std::string* text, int32_t width, int32_t precision, char conversion, bool left, char pad) {
    const auto t = static_cast<int32_t>(text->size());
    int32_t w = width > 0 && t < width ? width : t;
    if (precision > 0 && precision < w && conversion != 'p' && conversion != 'f') w = precision;
    if (w == t) return;
    if (w < t) {
        text->resize(static_cast<size_t>(w));
    } else if (left) {
        text->append(static_cast<size_t>(w - t), pad);
    } else {
        text->insert(0, static_cast<size_t>(w - t), pad);
    }
}

// One directive from just after its percent sign; the position after it, or null when
// the format ended inside it.
const char* directive(const char* p, const char* end, Values& values, std::string* out) {
    // Remembers the percent sign itself, so that an unknown directive can be copied out whole.
    const char* start = p - 1;
    const bool left = p < end && *p == '-';
    if (left) ++p;
    // Set before any value is taken, because the conversion to text works under these settings.
    cc.number_justification = cc.date_justification = cc.text_justification = left ? kLeft : kRight;
    cc.pad_character = ' ';
    int32_t width = 0;
    if (p < end && *p == '*') {
        ++p;
        // Values are taken in reading order: "%*.*s" uses the first for the width, the second for
        // the precision and the third as the text. A missing or non-integer one counts as 0.
        width = int_4_value(values.next());
    } else {
        // The zero is only noted, not stepped over; digit_value skips it. "%05d" thus pads with
        // '0' to width 5.
        if (p < end && *p == '0') cc.pad_character = '0';
        width = digit_value(end, &p);
    }
    width = std::min(width, kMaxWidth);
    // Stays -1 for a point without digits, so "%.f" behaves as if no precision was given, whereas
    // "%.0f" asks for 0.
    int32_t precision = -1;
    if (p < end && *p == '.') {
        ++p;
        if (p < end && *p == '*') {
            ++p;
            precision = int_4_value(values.next());
        } else if (p < end && *p >= '0' && *p <= '9') {
            precision = digit_value(end, &p);
        }
    }
    int mode = kAsIs;
    if (p < end && (*p == '^' || *p == '!')) mode = *p++ == '^' ? kUpper : kLower;
    if (p >= end) return nullptr;
    const char conversion = *p++;
    switch (conversion) {
        case 'X':
        case 'x': {
            Literal* value = values.next();
            if (value == nullptr) break;
            // The width goes to the hex routine itself, and the result is appended without fit or
            // convert_case. The value is not consumed by this call, hence the separate free.
            Literal* hex = make_hex_literal(conversion == 'X', width, value);
            free_literal(value);
            if (hex == nullptr) break;
            const uint8_t* bytes = literal_value(hex);
            out->append(reinterpret_cast<const char*>(bytes + 2), load_value<uint16_t>(bytes));
            free_literal(hex);
            break;
        }
        case 'c':
        case 'd':
        case 'f':
        case 'i':
        case 'p':
        case 's':
        case 'u': {
            std::string text;
            // A failed value adds nothing, but p is already past the directive, so the format goes
            // on behind it.
            if (!value_text(values.next(), precision, &text)) break;
            fit(&text, width, precision, conversion, left, cc.pad_character);
            convert_case(mode, text.data(), text.size());
            out->append(text);
            break;
        }
        default:
            // Copies everything from the percent sign on, so "%5k" appears as written. The next
            // value is not taken and stays for the following directive.
            out->append(start, static_cast<size_t>(p - start));
            break;
    }
    return p;
}

// Characters without a special meaning stand for themselves, which is how a backslash before a
// percent sign or another backslash yields just that character.
char escaped(char c) {
    switch (c) {
        case 'b': return 8;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        default: return c;
    }
}

}  // namespace

int32_t int_4_value(Literal* literal) {
    if (literal == nullptr) return 0;
    int32_t value = 0;
    const uint32_t code = type_code(literal->type);
    // The reference and null tests come before the bytes are read; a literal that fails them gives
    // 0 and is still freed.
    if (!literal_holds_reference(literal) && !literal_is_null(literal) &&
        (code == kTypeWord || code == kTypeInt)) {
        const uint8_t* bytes = literal_value(literal);
        const bool is_signed = code == kTypeInt;
        switch (type_length(literal->type)) {
            case 1: value = is_signed ? load_value<int8_t>(bytes) : load_value<uint8_t>(bytes); break;
            case 2: value = is_signed ? load_value<int16_t>(bytes) : load_value<uint16_t>(bytes); break;
            case 4: value = load_value<int32_t>(bytes); break;
            default: break;
        }
    }
    free_literal(literal);
    return value;
}

int32_t digit_value(const char* end, const char** cursor) {
    const char* p = *cursor;
    while (p < end && *p == '0') ++p;
    int64_t value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        // The cap is applied at each digit, so the 64-bit product stays far from overflow: at most
        // 2147483647 * 10 + 9. Excess digits are still consumed, leaving the cursor behind the
        // whole number.
        value = std::min<int64_t>(value * 10 + (*p - '0'), INT32_MAX);
        ++p;
    }
    *cursor = p;
    return static_cast<int32_t>(value);
}

void convert_case(int mode, char* text, size_t length) {
    if (mode == kUpper) {
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(sql_toupper(text[i]));
    } else if (mode == kLower) {
        // Only 'A' to 'Z' change, by adding 32: 65 becomes 97. Other bytes, accented capitals
        // included, stay as they are, unlike in the table-driven upper case.
        for (size_t i = 0; i < length; ++i)
            if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
    }
}

Literal* format(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr) return wrong_count(nullptr);
    uint32_t length = 0;
    const char* text = check_string(arguments, &length, 1);
    if (text == nullptr) {
        free_literal_list(arguments);
        return nullptr;
    }
    // Saved only after the format text was accepted, so the early returns above have nothing to
    // restore.
    const uint8_t saved_number = cc.number_justification;
    const uint8_t saved_date = cc.date_justification;
    const uint8_t saved_text = cc.text_justification;
    Values values{&arguments->next};
    std::string out;
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        if (*p == '\\') {
            // A single backslash at the very end is dropped.
            if (p + 1 == end) break;
            const char c = p[1];
            if (c == 'u')
                out += "\\u";
            else
                out += escaped(c);
            p += 2;
        } else if (*p == '%') {
            ++p;
            // Only the sign is put out and the characters after it are read as ordinary text, so
            // "%d" without values comes out as "%d".
            if (values.empty()) {
                out += '%';
                continue;
            }
            p = directive(p, end, values, &out);
            // The format ended inside a directive: that piece is lost, and what was built before
            // it is still returned.
            if (p == nullptr) break;
        } else {
            const char* run = p;
            while (p < end && *p != '%' && *p != '\\') ++p;
            out.append(run, static_cast<size_t>(p - run));
        }
    }
    cc.number_justification = saved_number;
    cc.date_justification = saved_date;
    cc.text_justification = saved_text;
    cc.pad_character = ' ';
    // Must come before the list is freed, since it works on the node that holds the format text.
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    // The length of a VARCHAR has 16 bits, so a longer result is cut to 65535 bytes without an
    // error.
    return make_varchar(out.data(), static_cast<uint32_t>(std::min<size_t>(out.size(), 0xFFFF)));
}

}  // namespace qx::syslib
