/*
 * Walks UTF-16 strings unit by unit until a zero unit, a count or a difference ends the loop.
 * Nothing is allocated, so the caller supplies buffers that are large enough. lstrlen and lstrcmp
 * forward to their Uni_ counterparts, while lstrcpy has its own loop with no bound.
 */
#include "values/unicode/utf16_strings.h"

namespace qx {

UniChar* Uni_tostring(UniChar* buffer, UniChar unit) {
    buffer[0] = unit;
    buffer[1] = 0;
    return buffer;
}

int32_t Uni_strlen(const UniChar* string) {
    int32_t n = 0;
    while (string[n] != 0) ++n;
    return n;
}

UniChar* Uni_strcopy(UniChar* destination, const UniChar* source, int32_t count) {
    int32_t i = 0;
    for (; i < count && source[i] != 0; ++i) destination[i] = source[i];
    // A source of count or more units leaves no terminator: with count 3, "abcd" stores a, b, c
    // and nothing after them.
    if (i < count) destination[i] = 0;
    return destination + i;
}

UniChar* Uni_strcat(UniChar* destination, const UniChar* source, int32_t count) {
    int32_t length = 0;
    while (length < count && destination[length] != 0) ++length;
    // If no zero unit lies within count, length equals count and the copy gets a count of 0, so
    // nothing is written.
    Uni_strcopy(destination + length, source, count - length);
    return destination;
}

int32_t Uni_strcmp(const UniChar* first, const UniChar* second) {
    while (*first != 0 && *first == *second) {
        ++first;
        ++second;
    }
    return static_cast<int32_t>(*first) - static_cast<int32_t>(*second);
}

int32_t Uni_max_strcmp(const UniChar* first, int32_t first_count, const UniChar* second,
                       int32_t second_count) {
    while (first_count > 0 && second_count > 0) {
        if (*first != *second) return static_cast<int32_t>(*first) - static_cast<int32_t>(*second);
        if (*first == 0) return 0;
        ++first;
        ++second;
        --first_count;
        --second_count;
    }
    return first_count - second_count;
}

UniChar* lstrcpy(UniChar* destination, const UniChar* source) {
    while ((*destination = *source) != 0) {
        ++destination;
        ++source;
    }
    return destination;
}

int32_t lstrlen(const UniChar* string) {
    return Uni_strlen(string);
}

int32_t lstrcmp(const UniChar* first, const UniChar* second) {
    return Uni_strcmp(first, second);
}

}  // namespace qx
