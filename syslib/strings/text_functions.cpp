// $trim, $ltrim, $rtrim, $like, $tolower, $toupper and $hash.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/base/result_code.h"
#include "common/text/char_classes.h"
#include "common/text/object_names.h"
#include "values/pattern_matching.h"
#include "syslib/natives/argument_helpers.h"
#include "syslib/strings/string_functions.h"

namespace qx::syslib {

namespace {

// Trims, matches, changes case and hashes text arguments. Each function fetches its arguments
// through check_string, computes on the returned bytes, builds a new literal and then frees the
// argument list. Where trailing NULs were asked for as blanks, restore_trailing_zeros runs before
// that free. Failures leave a null result, except in the wildcard match, which answers false.
constexpr uint32_t kMaxPatternLength = 0xFFFF;

enum class Trim { kBoth, kLeading, kTrailing };

// The single text argument with its stored trailing NULs as blanks; null after the
// error (the caller frees the list).
const char* only_text(LiteralListNode* arguments, uint32_t* length) {
    if (arguments != nullptr && arguments->next != nullptr) {
        *length = 0;
        // Called without the list, because the callers of this helper free it themselves on their
        // common way out.
        wrong_count(nullptr);
        return nullptr;
    }
    return check_string(arguments, length, 1);
}

Literal* trimmed(LiteralListNode* arguments, Trim how) {
    uint32_t n = 0;
    const char* text = only_text(arguments, &n);
    Literal* result = nullptr;
    if (text != nullptr) {
        uint32_t first = 0;
        uint32_t end = n;
        // The end is cut first and then bounds the leading scan, so a text of blanks alone becomes
        // empty instead of running past its start. Tabs and other white space stay.
        if (how != Trim::kLeading)
            while (end > 0 && text[end - 1] == ' ') --end;
        if (how != Trim::kTrailing)
            while (first < end && text[first] == ' ') ++first;
        result = make_varchar(text + first, end - first);
    }
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    return result;
}

// Each byte mapped up to the first zero byte; the result keeps the text's length.
Literal* case_mapped(LiteralListNode* arguments, int (*map)(int)) {
    if (arguments != nullptr && arguments->next != nullptr) return wrong_count(arguments);
    uint32_t n = 0;
    // Asks with 0 where the trimming functions ask with 1, and accordingly has no restore step at
    // the end.
    const char* text = check_string(arguments, &n, 0);
    Literal* result = nullptr;
    if (text != nullptr) {
        // Works on a copy, leaving the argument's bytes unchanged.
        std::string mapped(text, n);
        for (char& c : mapped) {
            // The bytes behind the zero are kept but not mapped: lowering "AB", NUL, "CD" gives
            // "ab", NUL, "CD".
            if (c == '\0') break;
            // The unsigned cast keeps bytes above 127 from reaching the map as negative numbers.
            c = static_cast<char>(map(static_cast<unsigned char>(c)));
        }
        result = make_varchar(mapped.data(), static_cast<uint32_t>(std::min<size_t>(mapped.size(), 0xFFFF)));
    }
    free_literal_list(arguments);
    return result;
}

// Only the 7-bit capitals change.
int ascii_lower(int c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

}  // namespace

Literal* trim(Literal*, LiteralListNode* arguments) {
    return trimmed(arguments, Trim::kBoth);
}

Literal* ltrim(Literal*, LiteralListNode* arguments) {
    return trimmed(arguments, Trim::kLeading);
}

Literal* rtrim(Literal*, LiteralListNode* arguments) {
    return trimmed(arguments, Trim::kTrailing);
}

Literal* dal_like(Literal*, LiteralListNode* arguments) {
    LiteralListNode* pattern_node = arguments != nullptr ? arguments->next : nullptr;
    LiteralListNode* escape_node = pattern_node != nullptr ? pattern_node->next : nullptr;
    if (pattern_node == nullptr || (escape_node != nullptr && escape_node->next != nullptr)) {
        // The list is freed here and wrong_count gets null, since the function answers with a
        // false literal instead of wrong_count's own result.
        free_literal_list(arguments);
        wrong_count(nullptr);
        return new_boolean_literal(0);
    }
    uint32_t text_length = 0;
    uint32_t pattern_length = 0;
    uint32_t escape_length = 0;
    const char* text = check_string(arguments, &text_length, 1);
    // Each argument is fetched only if the one before it succeeded, so the first failure stops the
    // rest.
    const char* pattern = text != nullptr ? check_string(pattern_node, &pattern_length, 1) : nullptr;
    const char* escape = pattern != nullptr && escape_node != nullptr
                             ? check_string(escape_node, &escape_length, 1)
                             : nullptr;
    bool matches = false;
    // An escape argument that was given but could not be read counts as no match, not as a match
    // without escape.
    if (pattern != nullptr && (escape_node == nullptr || escape != nullptr)) {
        // The first byte alone is used; an empty escape text gives 0, the same as leaving the
        // argument out.
        const auto escape_byte = escape_length > 0 ? static_cast<uint8_t>(escape[0]) : uint8_t{0};
        // The pattern goes before the text, and 0 means a match. Lengths are capped before the
        // 16-bit cast, as 65536 would otherwise become 0.
        matches = strenwcmp(static_cast<uint16_t>(std::min(pattern_length, kMaxPatternLength)), pattern,
                            static_cast<uint16_t>(std::min(text_length, kMaxPatternLength)), text,
                            escape_byte) == 0;
    }
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    return new_boolean_literal(matches ? 1 : 0);
}

Literal* to_lower(Literal*, LiteralListNode* arguments) {
    return case_mapped(arguments, ascii_lower);
}

Literal* to_upper(Literal*, LiteralListNode* arguments) {
    return case_mapped(arguments, sql_toupper);
}

Literal* dal_hash(Literal*, LiteralListNode* arguments) {
    uint32_t n = 0;
    const char* text = only_text(arguments, &n);
    Literal* result = nullptr;
    if (text != nullptr) {
        uint32_t first = 0;
        uint32_t end = n;
        while (end > 0 && text[end - 1] == ' ') --end;
        while (first < end && text[first] == ' ') ++first;
        // Blanks at both ends do not count, so "ab" and " ab " hash alike. The copy supplies the
        // closing NUL that c_str() needs; no length is passed on.
        const std::string trimmed_text(text + first, end - first);
        result = new_int4_literal(static_cast<int32_t>(hash(trimmed_text.c_str())));
    }
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    return result;
}

}  // namespace qx::syslib
