/*
 * Copies and appends within a byte limit; max_strcat is add_string with no limit on the count, and
 * the last two routines shift a text by one byte to trade its NUL for a length prefix and back.
 */
#include "common/text/strings.h"

#include <cstring>

namespace qx {

char* max_strcpy(int64_t size, char* destination, const char* source) {
    if (size < 1) return destination;
    size_t n = strnlen(source, static_cast<size_t>(size - 1));
    std::memmove(destination, source, n);
    destination[n] = '\0';
    return destination;
}

char* max_strcat(int64_t size, char* buffer, const char* source) {
    add_string(buffer, size, source, SIZE_MAX);
    return buffer;
}

char* strmcpy(char* destination, const char* source, int64_t size) {
    if (destination == nullptr) return nullptr;
    if (size >= 1) {
        std::strncpy(destination, source != nullptr ? source : "", static_cast<size_t>(size - 1));
        destination[size - 1] = '\0';
    }
    return source != nullptr ? destination : nullptr;
}

size_t strnlen(const char* string, size_t maximum) {
    size_t n = 0;
    while (n < maximum && string[n] != '\0') ++n;
    return n;
}

void add_string(char* buffer, int64_t size, const char* source, size_t count) {
    if (size < 1) return;
    size_t limit = static_cast<size_t>(size);
    size_t used = strnlen(buffer, limit);
    // Also catches a buffer with no NUL within size, where used equals limit.
    if (used >= limit - 1) return;
    // With size 8 and "abcde" in the buffer 2 characters still fit, so adding "fgh" gives
    // "abcdefg".
    size_t n = strnlen(source, count < limit - 1 - used ? count : limit - 1 - used);
    std::memmove(buffer + used, source, n);
    buffer[used + n] = '\0';
}

void c_to_p_str(char* text) {
    size_t n = strnlen(text, kPascalTextMax);
    std::memmove(text + 1, text, n);
    text[0] = static_cast<char>(n);
}

void p_to_c_str(char* text) {
    // Read as unsigned, or lengths of 128 and more could turn negative.
    size_t n = static_cast<unsigned char>(text[0]);
    std::memmove(text, text + 1, n);
    text[n] = '\0';
}

}  // namespace qx
