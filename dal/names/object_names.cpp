/*
 * Parses object names out of plain character ranges, without touching the token stream. Callers
 * pass a text with a length; text_end turns that into an end pointer, and the scanners work
 * between the two pointers and copy into the caller's buffers. ascii_to_names builds on
 * ignor_space and parse_name, while ascii_to_name takes the text as one name without checking its
 * characters. Failures go through objname_error, whose 0 the callers return directly.
 */
#include "dal/names/object_names.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/text/char_classes.h"
#include "common/text/object_names.h"
#include "dal/errors/runtime_errors.h"
#include "dal/lexer/display_names.h"

namespace qx::vm {

namespace {

constexpr int kMaxParts = 4;

// The cast keeps characters above 127 from becoming negative table indexes where char is signed.
bool is_white(char c) {
    return (ctype_sql[static_cast<unsigned char>(c)] & (kCharBlank | kCharSpaceControl)) != 0;
}

bool is_letter(char c) {
    return (ctype_sql[static_cast<unsigned char>(c)] & (kCharUpper | kCharLower)) != 0;
}

bool is_digit(char c) {
    return (ctype_sql[static_cast<unsigned char>(c)] & kCharDigit) != 0;
}

// A NUL inside the given length ends the text early; length 0 gives an empty range.
const char* text_end(const char* text, int32_t length) {
    if (length < 0) return text + std::strlen(text);
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
    return nul != nullptr ? static_cast<const char*>(nul) : text + length;
}

void clear(char* buffer) {
    if (buffer != nullptr) buffer[0] = '\0';
}

}  // namespace

const char* ignor_space(const char* text, const char* end) {
    while (text < end && is_white(*text)) ++text;
    return text;
}

const char* parse_name(const char* text, const char* end, char* name, bool* too_long) {
    *too_long = false;
    if (text >= end || !(is_letter(*text) || *text == '$' || *text == '_')) return nullptr;
    const char* p = text + 1;
    while (p < end && (is_letter(*p) || is_digit(*p) || *p == '#' || *p == '_')) ++p;
    const size_t n = static_cast<size_t>(p - text);
    // Tested after the whole run is scanned, so a 32-character identifier is refused rather than
    // cut to 31; *too_long tells this null from the one for a text that starts with no identifier.
    if (n > kObjectNameMax) {
        *too_long = true;
        return nullptr;
    }
    if (name != nullptr) {
        std::memcpy(name, text, n);
        name[n] = '\0';
    }
    return p;
}

int objname_error(int16_t code, const char* text, int32_t length, const char* item) {
    if (item != nullptr) {
        i_error_with_item(code, item);
        return 0;
    }
    if (text == nullptr) {
        i_error(code);
        return 0;
    }
    char shown[kObjectNameSize];
    string_to_name(text, static_cast<int32_t>(text_end(text, length) - text), 0, shown,
                   sizeof shown);
    i_error_with_item(code, shown);
    return 0;
}

int ascii_to_name(char* buffer, const char* text, int32_t length, const char* item) {
    clear(buffer);
    if (text == nullptr) return objname_error(kEmptyObjectName, nullptr, 0, item);
    const char* end = text_end(text, length);
    const char* start = ignor_space(text, end);
    if (start == end) return objname_error(kEmptyObjectName, text, length, item);
    // Trailing blanks are not skipped: they are copied and count toward the 31 characters.
    const size_t n = static_cast<size_t>(end - start);
    if (n > kObjectNameMax) return objname_error(kObjectNameTooLong, text, length, item);
    std::memcpy(buffer, start, n);
    buffer[n] = '\0';
    return 1;
}

int ascii_to_names(char* database, char* owner, char* table, char* name, const char* text,
                   int32_t length, const char* item) {
    clear(database);
    clear(owner);
    clear(table);
    clear(name);
    if (text == nullptr) return objname_error(kEmptyObjectName, nullptr, 0, item);
    const char* end = text_end(text, length);
    const char* p = ignor_space(text, end);
    if (p == end) return objname_error(kEmptyObjectName, text, length, item);
    char parts[kMaxParts][kObjectNameSize];
    int count = 0;
    bool bang = false;  // "!" followed the first part
    for (;;) {
        // Reached when a fifth part follows a separator, as in a.b.c.d.e; it also keeps
        // parts[count] inside the array.
        if (count == kMaxParts) return objname_error(kIllegalObjectName, text, length, item);
        bool too_long = false;
        const char* after = parse_name(p, end, parts[count], &too_long);
        if (after == nullptr) {
            if (too_long) return objname_error(kObjectNameTooLong, text, length, item);
            return objname_error(item != nullptr ? kIllegalObjectName : kIdentifierExpected, text,
                                 length, item);
        }
        ++count;
        p = ignor_space(after, end);
        if (p == end) break;
        // A bang is taken after the first part only, so a.b!c ends in the error below.
        if (*p == '!' && count == 1) {
            bang = true;
        } else if (*p != '.') {
            return objname_error(kIllegalObjectName, text, length, item);
        }
        p = ignor_space(p + 1, end);
        if (p == end) return objname_error(kIdentifierExpected, text, length, item);
    }
    // Rule 2: from the last part backwards.
    char* targets[kMaxParts] = {name, table, owner, nullptr};
    // For db!own.tab.col, count is 4 and first is 1, so three parts are handed out backwards: col
    // to name, tab to table, own to owner. For a.b, b is the name and a the table.
    const int first = bang ? 1 : 0;
    const int named = count - first;  // parts after the database
    for (int i = 0; i < named && i < 3; ++i) {
        char* target = targets[i];
        // The name may already be filled when a later part is refused here, so a caller must not
        // use the buffers after a 0.
        if (target == nullptr) return objname_error(kIllegalObjectName, text, length, item);
        objname_cpy(target, parts[count - 1 - i]);
    }
    if (bang) {
        if (database == nullptr) return objname_error(kIllegalObjectName, text, length, item);
        objname_cpy(database, parts[0]);
    }
    return 1;
}

int confirm_id(const char* text, int16_t code) {
    if (text == nullptr) text = "";
    const char* end = text + std::strlen(text);
    bool too_long = false;
    // parse_name gives null for no identifier and an earlier position when something follows it,
    // so one comparison with end covers both; leading blanks fail too.
    if (parse_name(text, end, nullptr, &too_long) == end) return 1;
    if (code != 0) objname_error(code, text, -1, nullptr);
    return 0;
}

}  // namespace qx::vm
