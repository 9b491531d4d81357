// LIKE: the test of a value against a wildcard pattern ('*' any run, '?' one
// character, an optional escape character; the SQL wildcards are translated before a
// pattern gets here). The matchers take the pattern first and answer by sign: 0
// match; before the first '*' a mismatch gives the sign of pattern character against
// text character, a pattern left over 1 and a text left over -1; after a '*' any
// failure gives -1. Index searches use the sign to choose their direction.
//
// The escape is an unsigned byte (a unit for the UTF-16 members); 0 means none.
#pragma once

#include <cstdint>

#include "common/time/date_time.h"
#include "values/type_word.h"
#include "values/unicode/utf16_strings.h"

namespace qx {

struct CollationSequence;

// Bytes compared by value.
int esc_strnwcmp(uint16_t pattern_length, const char* pattern, uint16_t text_length,
                 const char* text, uint8_t escape);
int16_t strenwcmp(uint16_t pattern_length, const char* pattern, uint16_t text_length,
                  const char* text, uint8_t escape);
// Zero-terminated pattern and text.
int strwcmp(const char* pattern, const char* text);
int strewcmp(const char* pattern, const char* text, uint8_t escape);
// Bytes compared by their weights in a 256-byte collating table.
int seq_like(uint16_t pattern_length, const char* pattern, uint16_t text_length, const char* text,
             const uint8_t* table, uint8_t escape);
// UTF-16 units compared by value.
int lstrnwcmp(uint16_t pattern_length, const UniChar* pattern, uint16_t text_length,
              const UniChar* text, UniChar escape);
// UTF-16 characters compared by their one-character sort keys under the sequence;
// -1 when the sequence is not open.
int Uni_like(uint16_t pattern_length, const UniChar* pattern, uint16_t text_length,
             const UniChar* text, CollationSequence* sequence, UniChar escape);

// LIKE on dates and times is equality: 1 when all fields are equal, else 0.
int time_like(Time first, Time second);
int date_like(Date first, Date second);

// The typed LIKE, value first: 1 when the value matches the pattern, else 0.
// collating: a CollationSequence for UNICODE values, a 256-byte collating table for
// CHAR, VARCHAR and LONGCHAR values (materialised text), or null. Other value types
// give 0 with calc_error -12459.
int like_test(TypeWord value_type, const void* value, TypeWord pattern_type, const void* pattern,
              const void* collating, uint8_t escape);
// The escape character a LIKE's third operand names: the first character of its text
// (after a VARCHAR's length word), 0 for an empty text or another type.
uint8_t like_escape_character(TypeWord type, const void* value);
// The TypeWord length (less the 2-byte prefix for codes 7 and 24), at most length,
// without trailing zero bytes.
uint32_t text_len(const char* text, uint32_t length, TypeWord type);

}  // namespace qx
