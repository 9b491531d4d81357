/*
 * Matches text against wildcard patterns and tests times and dates for equality. Each text
 * function ends in wildcard_match, passing a small comparison object that decides when two
 * characters are equal and how they order: by byte value, by a weight table or by UniChar unit.
 * The plain byte variants all go through esc_strnwcmp, those without lengths measuring their
 * strings first. Nothing here keeps state between calls.
 */
#include "values/pattern_matching.h"

#include <cstring>

#include "values/wildcard_matcher.h"

namespace qx {

namespace {

struct ByteChars {
    bool equal(char a, char b) const { return a == b; }
    int order(char a, char b) const {
        // Where char is signed, 0x80 would sort below 0x7F without the casts; with them the
        // difference is 128 - 127 = 1.
        return static_cast<unsigned char>(a) - static_cast<unsigned char>(b);
    }
};

struct WeightChars {
    // Borrowed from the caller and indexed by any byte value, so it needs 256 entries; bytes of
    // the same weight count as equal.
    const uint8_t* table;
    bool equal(char a, char b) const {
        return table[static_cast<unsigned char>(a)] == table[static_cast<unsigned char>(b)];
    }
    int order(char a, char b) const {
        return table[static_cast<unsigned char>(a)] - table[static_cast<unsigned char>(b)];
    }
};

struct UnitChars {
    bool equal(UniChar a, UniChar b) const { return a == b; }
    int order(UniChar a, UniChar b) const { return static_cast<int>(a) - static_cast<int>(b); }
};

// The text must end in a zero byte and have at most 65535 characters, the largest length 16 bits
// hold.
uint16_t length16(const char* text) {
    return static_cast<uint16_t>(std::strlen(text));
}

}  // namespace

int esc_strnwcmp(uint16_t pattern_length, const char* pattern, uint16_t text_length,
                 const char* text, uint8_t escape) {
    ByteChars chars;
    return wildcard_match(pattern_length, pattern, text_length, text, static_cast<uint16_t>(escape),
                          chars);
}

int16_t strenwcmp(uint16_t pattern_length, const char* pattern, uint16_t text_length,
                  const char* text, uint8_t escape) {
    return static_cast<int16_t>(esc_strnwcmp(pattern_length, pattern, text_length, text, escape));
}

int strwcmp(const char* pattern, const char* text) {
    return esc_strnwcmp(length16(pattern), pattern, length16(text), text, 0);
}

int strewcmp(const char* pattern, const char* text, uint8_t escape) {
    return esc_strnwcmp(length16(pattern), pattern, length16(text), text, escape);
}

int seq_like(uint16_t pattern_length, const char* pattern, uint16_t text_length, const char* text,
             const uint8_t* table, uint8_t escape) {
    WeightChars chars{table};
    return wildcard_match(pattern_length, pattern, text_length, text, static_cast<uint16_t>(escape),
                          chars);
}

int lstrnwcmp(uint16_t pattern_length, const UniChar* pattern, uint16_t text_length,
              const UniChar* text, UniChar escape) {
    UnitChars chars;
    return wildcard_match(pattern_length, pattern, text_length, text, escape, chars);
}

// Returns 1 for a match and 0 otherwise, with no wildcards; times that differ only in hundredths
// do not match.
int time_like(Time first, Time second) {
    return first.hour == second.hour && first.minute == second.minute &&
                   first.second == second.second && first.hundredths == second.hundredths
               ? 1
               : 0;
}

int date_like(Date first, Date second) {
    return first.year == second.year && first.month == second.month && first.day == second.day ? 1
                                                                                               : 0;
}

}  // namespace qx
