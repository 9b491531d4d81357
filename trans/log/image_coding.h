// Coding the two images of a block (before and after a change) as one difference of
// 16-bit words, for the image records of the log.
//
// NodeImage (files with the current magic): runs, each advancing over unchanged words
// and then describing changed words.
//   compact run: +0 d (1..255 changed words), +1 skip (0..255), d words of the first
//                image, d words of the second;
//   full run:    +0 0, +1 flags, +2 u16 skip, +4 u16 m, +6 u16 x, then by flags:
//                0 plain: m first-image words, m second-image words;
//                4 / 8: the first / second image's part ends in x zero words not stored;
//                1 / 3: insertion run: m stored words of the first / second image, the
//                other image being them shifted left by x words and zero-filled.
// A deflated NodeImage is the whole run sequence as one raw deflate stream. The record
// type carries 0x80 (plain) or 0x40 (deflated) in its high byte.
// ImageDelta (older files): runs of +0 skip (0..255), +1 c (0..255), c first-image
// words, c second-image words, covering the whole block.
//
// Rules:
// 1. Decoders check every run against the block and the coded length before applying
//    any: a bad image gives kLogFileCorrupted and leaves the block as it was.
// 2. Inflated output is bounded by twice the block length plus 200 bytes.
// 3. An insertion run is used only when both images decode exactly from it.
// 4. Plain runs are stored (0x80) whenever they fit; deflate only replaces them when
//    its output is smaller and fits behind them. A new block's record (kNewBlockImage:
//    a row's item, the new node of a split) stays plain: deflate's fixed cost (its code
//    trees) exceeds that of the bytes it would save, written once and read only by
//    recovery and undo.
// 5. No run stores 64 zero words of an image in a row: a plain run ends behind such a
//    stretch, whose zeros its trimmed image then leaves out, and an insertion run whose
//    stored image holds one is not used. So coded runs never hold a 512-byte sector of
//    zeros, which marks a torn log record (log_reader.h, record_torn).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr int kApplyFirstImage = 0x1000;   // undo
inline constexpr int kApplySecondImage = 0x2000;  // redo

// Codes a NodeImage into out (capacity bytes); sets 0x80 or 0x40 in the type's high
// byte. The coded length (even), or 0 when it does not fit (tm_global_error set for
// other failures). Index blocks (file type 1) may use insertion runs.
int32_t compress_node(uint16_t* type, uint8_t* out, int32_t capacity, const uint8_t* first,
                      const uint8_t* second, int32_t length, int file_type);
// Applies the selected image of a NodeImage to the block: 1, or 0 with tm_global_error
// (block untouched).
int extract_node(int selector, uint8_t* block, int32_t length, uint16_t type,
                 const uint8_t* coded, int32_t coded_length);
// The difference runs alone: bytes used, 0 when they do not fit.
int32_t diff_compress_node(uint8_t* out, int32_t capacity, const uint8_t* first,
                           const uint8_t* second, int32_t length, int file_type);

int32_t compress_image(uint16_t type, uint8_t* out, int32_t capacity, const uint8_t* first,
                       const uint8_t* second, int32_t length);
int extract_image(int selector, uint8_t* block, int32_t length, uint16_t type,
                  const uint8_t* coded, int32_t coded_length);

// The deflater's memory level by the length of the runs. Up to kZipSmallRun bytes
// (most node images): 5, a hash of 4096 heads (cleared for every image, 8 KiB instead
// of the default 8's 64 KiB) and blocks of up to 2047 symbols; the output stays within
// 0.1 % of level 8's. Longer runs keep 8: at level 5 they are cut into more blocks,
// each with its own code trees. Any memory level gives a stream the same inflate reads.
inline constexpr int kZipMemoryLevel = 5;
inline constexpr int kZipLargeMemoryLevel = 8;
inline constexpr int32_t kZipSmallRun = 4096;

// Raw deflate (level 2) and inflate. *length: room in, bytes out. 0; zip_node
// kCompressionInflates when the output would not fit; unzip_node kBadCompressedData
// for a bad or oversized stream, kTransNoMemory when zlib has no memory.
ResultCode zip_node(uint8_t* out, int32_t* length, const uint8_t* in, int32_t in_length);
ResultCode unzip_node(uint8_t* out, int32_t* length, const uint8_t* in, int32_t in_length);

}  // namespace qx
