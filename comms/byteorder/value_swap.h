// Values by their TypeWord, converted in place between byte orders:
//   1 Unicode          every 16-bit unit, unless the first unit as found (read in this
//                      host's order) is the byte-order mark U+FEFF: then left as it is
//   3 varbinary,       the 16-bit length at the start
//   7 varchar
//   9 date,            the 16-bit year at the start
//   10 datetime
//   12, 13 integers    length 2 exchanged, length 4 reversed, other lengths unchanged
//   14 real            length 4 or 8 reversed
//   anything else      unchanged (blob references 19 and 20 included)
// Nothing changes while bs_flag is 0. The caller has checked that the value's
// `length` bytes lie inside what it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/byteorder/swap_context.h"
#include "values/type_word.h"

namespace qx {

void SWAP_LITERAL_DATA_TYPE(const SwapContext& s, TypeWord type, uint8_t* value, size_t length);

// `count` values of the type's length each, one after another.
void SWAP_VALUE_LIST_TYPE(const SwapContext& s, TypeWord type, uint8_t* values, uint64_t count);

// Blob references travel as they are.
inline void SWAP_LONGBIN_TYPE(const SwapContext&, uint8_t*) {}

}  // namespace qx
