// How the answer rows of a SELECT travel: flat, or compressed by the root itself or by
// a Compression Selection put on top of it.
//
// 1. Rows above 61400 bytes are refused (-12830); rows of at most 100 bytes and at
//    most 20 columns travel flat.
// 2. Other rows are compressed: a root of kind 4, 5, 6 or 17 compresses its own output
//    (kind 17 from uncompressed rows); any other root gets a Compression Selection
//    (kind 14), which becomes the table set's root.
#pragma once

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

inline constexpr uint32_t kMaxAnswerRow = 61400;
inline constexpr uint32_t kMaxFlatRow = 100;
inline constexpr uint16_t kMaxFlatColumns = 20;

// Nothing happens without a root Selection or its description.
ResultCode prep_compression(QueryHeader* query);

}  // namespace qx
