// Record compression: runs of equal bytes (the blank and zero padding of fixed-width
// rows, the empty words of cluster bitmaps) become [count, byte] pairs, everything else
// is copied in literal blocks (compressed_format.h).
//
// Rules (code cites them by number):
// 1. Nothing is read outside [data, data + length) and nothing is written outside
//    [output, output + capacity): room is checked before every write, and a pair is
//    read only when both its bytes lie inside the data.
// 2. On every return *size holds the bytes written so far, whole pairs only: a failed
//    DScomp leaves a valid prefix of the compressed form, a failed DSdecomp the
//    expansion of the pairs before the failing one.
// 3. DSdecomp(DScomp(x)) == x and DSlen(DScomp(x)) == length of x. DScomp of n bytes
//    needs at most n + 2 x ceil(n / 255) bytes, so a capacity of DSmaxlen(n) always
//    holds it for n up to 65025; above that only input with runs fits 65535 bytes.
// 4. Damaged data never looks shorter than it may expand to: DSlen counts every
//    complete pair header (a cut literal block with its declared count) and saturates
//    at 65535; DSdecomp reports a cut pair or a cut literal block as -11005.
// 5. DSdecomp stops, successfully, once the capacity is exactly reached: callers that
//    expand stored rows into a buffer of the table's record length take the first
//    record-length bytes of a longer row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// Compresses length bytes of input into output. *size: in the capacity, out the bytes
// written. 0, or kDecompressedRowTooLarge (-12660) when a pair does not fit.
ResultCode DScomp(const uint8_t* input, uint16_t length, uint8_t* output, uint16_t* size);

// Expands length bytes of compressed data into output. *size: in the capacity, out
// the bytes produced. 0; kDecompressedRowTooLarge (-12660) when a pair does not fit the
// capacity; kRecordInconsistent (-11005) when the data ends inside a pair or a literal
// block.
ResultCode DSdecomp(const uint8_t* data, size_t length, uint8_t* output, uint16_t* size);

// DSdecomp that writes only the pairs starting below `wanted` bytes of output: the
// same code and *size, the same bytes in [output, output + wanted) (and those of the
// pair that crosses it); the pairs after it are checked, not written.
ResultCode DSdecomp_prefix(const uint8_t* data, size_t length, uint8_t* output, uint16_t* size,
                          size_t wanted);

// The expanded length of compressed data (rule 4), without producing it.
uint16_t DSlen(const uint8_t* data, size_t length);

// The output capacity callers allocate for compressing n bytes: n + n / 16 + 40, at
// most 65535.
uint16_t DSmaxlen(size_t n);

}  // namespace qx
