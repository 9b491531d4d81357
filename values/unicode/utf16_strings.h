// Helpers for zero-terminated UTF-16 strings (unless counts are given).
#pragma once

#include <cstdint>

namespace qx {

using UniChar = uint16_t;

// A one-unit string in the buffer (two units); returns the buffer.
UniChar* Uni_tostring(UniChar* buffer, UniChar unit);
int32_t Uni_strlen(const UniChar* string);
// Copies up to the zero unit or count units, adds a zero unit when room remains;
// returns the position after the last copied unit.
UniChar* Uni_strcopy(UniChar* destination, const UniChar* source, int32_t count);
// Appends within a total bound of count units, adding a zero unit when room remains.
UniChar* Uni_strcat(UniChar* destination, const UniChar* source, int32_t count);
// The unsigned difference of the first differing units (or of the terminating ones).
int32_t Uni_strcmp(const UniChar* first, const UniChar* second);
// Compares up to the counts: at a difference the unit difference; equal zero units
// end with 0; when a count runs out, the first count left minus the second.
int32_t Uni_max_strcmp(const UniChar* first, int32_t first_count, const UniChar* second,
                       int32_t second_count);

// Copies up to and including the zero unit; returns the position of the copied zero.
UniChar* lstrcpy(UniChar* destination, const UniChar* source);
int32_t lstrlen(const UniChar* string);
// First unit of the first minus that of the second where they differ (or end).
int32_t lstrcmp(const UniChar* first, const UniChar* second);

}  // namespace qx
