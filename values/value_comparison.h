// Ordering of two typed values: comp_test, the comparators it dispatches to, and the
// fixed-shape key comparators that query execution picks per sort or key column.
//
// Results are negative, zero or positive; only the sign carries meaning. A refused
// comparison sets calc_error and gives 0, which reads like equality: callers test
// calc_error. NaNs and unopened collation sequences make these comparisons no strict
// weak order, so they must not be handed to std::sort.
#pragma once

#include <cstdint>

#include "common/time/date_time.h"
#include "values/type_word.h"

namespace qx {

// Collating argument: a CollationSequence for UNICODE, a 256-byte weight table for
// CHAR and VARCHAR (none: unsigned byte order), ignored for the other codes.
int32_t comp_test(TypeWord first_type, const void* first, TypeWord second_type, const void* second,
                  const void* collating);

// Bytes against bytes; when one is a prefix of the other the shorter sorts first.
int32_t binary_comp(uint32_t first_length, const void* first, uint32_t second_length,
                    const void* second);
// Text against text in unsigned byte order; a zero byte ends a text.
int32_t ascii_comp(uint32_t first_length, const void* first, uint32_t second_length,
                   const void* second);
// As ascii_comp with bytes weighed by a 256-byte table; raw bytes decide the ends.
int32_t collating_comp(uint32_t first_length, const void* first, uint32_t second_length,
                       const void* second, const uint8_t* table);
// Bytes against bytes with 16-bit lengths, no terminator.
int32_t strnncmp(uint16_t first_length, const void* first, uint16_t second_length,
                 const void* second);
int32_t seq_strnncmp(uint16_t first_length, const void* first, uint16_t second_length,
                     const void* second, const uint8_t* table);

// Year, month, day; hour, minute, second, hundredths; as differences.
int32_t date_cmp(Date first, Date second);
int32_t time_cmp(Time first, Time second);
int32_t datetime_cmp(Date first_date, Time first_time, Date second_date, Time second_time);

// Key comparators: (first value, second value, column byte length).
using KeyComparator = int32_t (*)(const void* first, const void* second, uint32_t length);

int32_t int1_cmp(const void* first, const void* second, uint32_t length);
int32_t int2_cmp(const void* first, const void* second, uint32_t length);
int32_t int4_cmp(const void* first, const void* second, uint32_t length);
int32_t word1_cmp(const void* first, const void* second, uint32_t length);
int32_t word2_cmp(const void* first, const void* second, uint32_t length);
int32_t word4_cmp(const void* first, const void* second, uint32_t length);
// 0 when the two are unordered (a NaN).
int32_t real4_cmp(const void* first, const void* second, uint32_t length);
int32_t real8_cmp(const void* first, const void* second, uint32_t length);
int32_t decimal_pcmp(const void* first, const void* second, uint32_t length);
int32_t char_cmp(const void* first, const void* second, uint32_t length);
int32_t varchar_cmp(const void* first, const void* second, uint32_t length);
// A VARCHAR against a CHAR of length - 2 bytes.
int32_t vchch_cmp(const void* first, const void* second, uint32_t length);
// A CHAR of length bytes against a VARCHAR.
int32_t chvch_cmp(const void* first, const void* second, uint32_t length);
// Under the collation sequence of cc.
int32_t unicode_cmp(const void* first, const void* second, uint32_t length);
int32_t bin_cmp(const void* first, const void* second, uint32_t length);
int32_t varbin_cmp(const void* first, const void* second, uint32_t length);
int32_t date_pcmp(const void* first, const void* second, uint32_t length);
int32_t time_pcmp(const void* first, const void* second, uint32_t length);
int32_t datetime_pcmp(const void* first, const void* second, uint32_t length);
// Blob references by the big-endian 32-bit number in their bytes 16-19.
int32_t file_ref_cmp(const void* first, const void* second, uint32_t length);

}  // namespace qx
