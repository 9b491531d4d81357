// The shape of one conversion between two value types. Every cell of the
// conversion table, and every primitive the cells share, has this form.
#pragma once

#include <cstdint>

namespace qx {

// length: on entry the destination's capacity in bytes; on return the length the
//         converted value has or needs (0 on most errors).
// dest_scale / src_scale: decimal scales of the two types (only decimal cells use them).
// src_length: the source's length in bytes (1, 2, 4 for integers; 4, 8 for reals).
// Returns 0, a positive warning (12106 value cut) or a negative error.
using ConversionCell = int16_t (*)(uint32_t* length, int32_t dest_scale, void* dest,
                                   uint32_t src_length, int32_t src_scale, const void* src);

}  // namespace qx
