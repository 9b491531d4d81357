// The stored form of compressed records (CompressedRecord): compressed tables' data
// items, cluster bitmaps and the rows of compressed result pages. A sequence of pairs
// read from the start, with no header, terminator or length of its own; the container
// keeps the length (an item's length field, a page row's length prefix).
//
//   [n, b]              1 <= n <= 255: the byte b repeated n times
//   [0, n] + n bytes    1 <= n <= 255: n literal bytes
//
// Longer runs and longer literal stretches are written as several pairs of at most 255
// bytes each (full pairs first, then the rest). Offsets are bytes from the start of a
// pair.
#pragma once

#include <cstdint>

namespace qx::compfmt {

inline constexpr int kCount = 0;              // u8 run count; 0 marks a literal block
inline constexpr int kValue = 1;              // u8 the run's byte, or the literal count
inline constexpr int kLiteralBytes = 2;       // a literal block's bytes follow its pair
inline constexpr uint32_t kPairSize = 2;
inline constexpr uint8_t kLiteralMark = 0;
inline constexpr uint32_t kMaxCount = 255;    // bytes one pair stands for

// What the compressor takes for a run: at least six equal bytes starting at an even
// distance from the end of the previous run, searched only while eight input bytes
// remain, extended a word at a time only while three bytes remain from that word (so a
// run is even in length and never takes the last byte of the input).
inline constexpr uint32_t kRunMinimum = 6;
inline constexpr uint32_t kRunSearchRoom = 8;
inline constexpr uint32_t kRunWordRoom = 3;

// Expanded and compressed lengths travel as u16.
inline constexpr uint32_t kMaxLength = 65535;

}  // namespace qx::compfmt
