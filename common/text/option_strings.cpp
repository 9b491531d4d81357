/*
 * Looks options up by scanning the raw text on each call; no parsed form is kept. find_option
 * yields the place just after the option letters, parse_conn_str hands it to extract_option, and
 * extract_option and delete_option share value_end as the rule for where a value stops. The
 * leading part is read separately: parse_string sets tokenizer_position and next_string advances
 * it, so parse_string has to come first.
 */
#include "common/text/option_strings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/text/case_compare.h"
#include "common/text/char_classes.h"

namespace qx {
namespace {

bool is_ascii_letter(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool at_end(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

// Blanks and white-space controls; line ends are the end of the text, not blanks.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool letter_matches(char c, char letter) {
    return static_cast<char>(sql_tolower(static_cast<unsigned char>(c))) == letter;
}

// The end of the value that starts at `p`: the next single backslash or the text's end.
const char* value_end(const char* p) {
    while (!at_end(*p)) {
        if (*p == '\\') {
            // A backslash right before the end of the text also stops the value, since p[1] is
            // then not a backslash.
            if (p[1] != '\\') break;
            p += 2;
        } else {
            ++p;
        }
    }
    return p;
}

// Points into the caller's text, which must therefore stay in place while tokens are read.
const char* tokenizer_position = nullptr;

}  // namespace

const char* find_option(const char* text, char letter, char second) {
    if (text == nullptr || at_end(*text) || letter == 0) return nullptr;
    for (const char* p = text; !at_end(*p); ++p) {
        if (*p != '\\') continue;
        if (p[1] == '\\') {  // a literal backslash, never an option start
            ++p;
            continue;
        }
        if (at_end(p[1]) || !letter_matches(p[1], letter)) continue;
        // With second 0 the next character is not looked at: letter 'y' also finds "\yzbeta" and
        // the result points at "zbeta".
        if (second == 0) return p + 2;
        if (!at_end(p[2]) && letter_matches(p[2], second)) return p + 3;
    }
    return nullptr;
}

char* find_option(char* text, char letter, char second) {
    return const_cast<char*>(find_option(static_cast<const char*>(text), letter, second));
}

int extract_option(const char* position, int size, char* buffer) {
    if (size <= 0 || buffer == nullptr) return 1;
    const char* p = position;
    while (is_blank(*p)) ++p;
    const char* end = value_end(p);
    while (end > p && is_blank(end[-1])) --end;
    if (end == p) return 0;
    int n = 0;
    // Cutting at size can leave a blank at the end, hence the second trim: size 3 turns "ab cd"
    // into "ab " and then "ab".
    while (p < end && n < size) {
        if (*p == '\\') ++p;  // inside a value only doubled backslashes remain
        buffer[n++] = *p++;
    }
    while (n > 0 && is_blank(buffer[n - 1])) --n;
    // n can equal size here, so the buffer needs size + 1 bytes.
    buffer[n] = '\0';
    return 1;
}

int parse_conn_str(const char* text, char letter, char second, int size, char* buffer) {
    if (text == nullptr || at_end(*text) || buffer == nullptr || size <= 0) return 0;
    const char* value = text;
    if (letter != 0) {
        value = find_option(text, letter, second);
        if (value == nullptr) return 0;
    }
    // extract_option would answer 1 for size 0 even when the value is empty, so emptiness is
    // tested here.
    if (size == 1) {
        // Room for the NUL only: report presence without a value.
        const char* p = value;
        while (is_blank(*p)) ++p;
        if (p == value_end(p)) return 0;
        buffer[0] = '\0';
        return 1;
    }
    return extract_option(value, size - 1, buffer);
}

int32_t get_int4_option(const char* text, char letter, char second) {
    char value[30];
    if (!parse_conn_str(text, letter, second, sizeof value, value)) return 0;
    errno = 0;
    // strtol stops at the first character that is no digit, gives 0 without digits, and saturates
    // at the limits of long, which the clamps below then bring into range.
    long n = std::strtol(value, nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

char* insert_option(char* destination, const char* source, int size) {
    if (destination == nullptr || size <= 0) return destination;
    int n = 0;
    for (const char* p = source ? source : ""; *p != '\0'; ++p) {
        int need = *p == '\\' ? 2 : 1;
        // One byte stays kept for the NUL: with size 3, "a\b" gives just "a", because the doubled
        // pair would take index 2; size 4 holds the pair as well.
        if (n + need > size - 1) break;
        if (*p == '\\') destination[n++] = '\\';
        destination[n++] = *p;
    }
    destination[n] = '\0';
    return destination + n;
}

void delete_option(char* position) {
    if (position == nullptr || *position != '\\') return;
    // Starts one past the option's own backslash, where value_end would otherwise stop at once.
    char* end = const_cast<char*>(value_end(position + 1));
    std::memmove(position, end, std::strlen(end) + 1);
}

int remove_option(char* text, char letter, char second) {
    char* value = find_option(text, letter, second);
    if (value == nullptr) return 0;
    // Steps back from the value over the letters and the backslash: 3 characters for two letters,
    // 2 for one.
    delete_option(value - (second != 0 ? 3 : 2));
    return 1;
}

const char* parse_string(const char* text) {
    tokenizer_position = text;
    return text;
}

const char* current_string() {
    return tokenizer_position;
}

namespace {

// Copies [source, limit) as extract_escape describes.
char* copy_escaped(char* output, const char* source, const char* limit, int size) {
    if (output == nullptr || size <= 0) return output;
    const char* p = source;
    if (p < limit && *p == '"') ++p;
    int n = 0;
    while (p < limit && *p != '"' && n < size - 1) {
        if (*p == '\\') {
            if (++p >= limit) break;
        }
        output[n++] = *p++;
    }
    output[n] = '\0';
    return output;
}

const char* text_end(const char* p) {
    while (!at_end(*p)) ++p;
    return p;
}

}  // namespace

char* extract_escape(char* output, const char* source, int size) {
    return copy_escaped(output, source, text_end(source), size);
}

char* next_string(char* output, int size, bool dot_ends, bool options_end) {
    const char* start = tokenizer_position;
    if (output != nullptr && size > 0) output[0] = '\0';
    if (start == nullptr || at_end(*start)) return nullptr;
    if (options_end) {
        const char* p = start;
        while (is_blank(*p)) ++p;
        // The position is not moved here, so current_string still gives the option part.
        if (*p == '\\' && (p[1] == ':' || is_ascii_letter(p[1]))) {
            return nullptr;
        }
    }
    // Find the delimiter: a quoted part first skips to its closing quote.
    const char* p = start;
    // Delimiters inside the quotes do not count: for "a:b":c the token is a:b and the position
    // moves to c.
    if (*p == '"') {
        ++p;
        while (!at_end(*p) && *p != '"') {
            if (*p == '\\' && !at_end(p[1])) ++p;
            ++p;
        }
        if (*p == '"') ++p;
    }
    while (!at_end(*p) && *p != ':' && !(dot_ends && *p == '.')) {
        if (*p == '\\' && !at_end(p[1])) ++p;
        ++p;
    }
    copy_escaped(output, start, p, size);
    // At the end the position stays on the terminator, so the next call returns null. "a:" thus
    // yields one token, while "a::b" yields an empty one in the middle.
    tokenizer_position = at_end(*p) ? p : p + 1;
    return output;
}

char* insert_escape(char* destination, const char* source, int size, bool dot) {
    if (destination == nullptr || size <= 0) return destination;
    if (source == nullptr) source = "";
    const char* end = text_end(source);
    bool quote = false;
    for (const char* p = source; p < end; ++p) {
        if (*p == ':' || *p == '"' || (dot && *p == '.')) quote = true;
    }
    int n = 0;
    if (!quote) {
        for (const char* p = source; p < end && n < size - 1; ++p) destination[n++] = *p;
        destination[n] = '\0';
        return destination + n;
    }
    // Two quotes and the NUL already take 3 bytes.
    if (size < 3) {
        destination[0] = '\0';
        return destination;
    }
    destination[n++] = '"';
    for (const char* p = source; p < end; ++p) {
        int need = (*p == '"' || *p == '\\') ? 2 : 1;
        // With size 6, a:bc is cut to "a:b" in its quotes: 5 characters and the NUL.
        if (n + need > size - 2) break;  // room for the closing quote and the NUL
        if (need == 2) destination[n++] = '\\';
        destination[n++] = *p;
    }
    destination[n++] = '"';
    destination[n] = '\0';
    return destination + n;
}

int ds_confirm(const char* user_name) {
    return user_name != nullptr && strcicmp(user_name, "system") == 0 ? 1 : 0;
}

}  // namespace qx
