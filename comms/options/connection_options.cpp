/*
 * Normalises protocol names and joins option texts. extract_protocol reads option p and passes its
 * value through match_protocol. options_len and add_options use the same test of how a text
 * begins, so a buffer sized by the sum of the lengths plus 1 for the NUL holds all the texts.
 */
#include "comms/options/connection_options.h"

#include <cctype>
#include <cstring>

#include "common/text/option_strings.h"
#include "common/text/strings.h"
#include "comms/protocol/protocol_names.h"

namespace qx {
namespace {

// Two backslashes at the start are plain text, while a backslash standing alone counts as an
// option.
bool begins_with_option(const char* text) {
    return text[0] == '\\' && text[1] != '\\';
}

}  // namespace

void match_protocol(const char* name, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    int32_t number = protocol_number(name);
    if (number >= kProtocolMem && number <= kProtocolPpc) {
        protocol_string(out, size, number);
    } else {
        max_strcpy(static_cast<int64_t>(size), out, name != nullptr ? name : "");
    }
}

void extract_protocol(char* out, size_t size, const char* options) {
    if (out == nullptr || size == 0) return;
    out[0] = '\0';
    char value[kProtocolNameSize];
    if (parse_conn_str(options, 'p', 0, sizeof value, value) == 0) return;
    match_protocol(value, out, size);
}

// The text abc counts 5, because add_options will write \oabc; \ptcp counts 5 as it stands.
size_t options_len(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    return std::strlen(text) + (begins_with_option(text) ? 0 : 2);
}

void add_options(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0 || text == nullptr || text[0] == '\0') return;
    if (!begins_with_option(text)) max_strcat(static_cast<int64_t>(size), buffer, "\\o");
    max_strcat(static_cast<int64_t>(size), buffer, text);
    size_t length = std::strlen(buffer);
    while (length > 0 && std::isspace(static_cast<unsigned char>(buffer[length - 1]))) --length;
    buffer[length] = '\0';
}

}  // namespace qx
