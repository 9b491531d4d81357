// Sorting IN lists: a merge sort with duplicate removal over the values of one TypeWord.
#pragma once

#include <cstdint>

#include "values/type_word.h"

namespace qx {

// Sorts `count` values of the type's length ascending by comp_test and drops
// duplicates, updating count: 0, or -12593 when the work areas cannot be had.
int16_t sort_array(uint8_t* values, uint32_t* count, TypeWord type);

}  // namespace qx
