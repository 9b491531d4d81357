// The collation slot of a conversion control: set from a collation description and
// released with its owner.
#pragma once

#include <cstdint>

#include "values/conversion_control.h"

namespace qx {

// Allocates a CollationSequence, initialises it from the text and opens it. 1 on
// success (the slot holds it and the server-heap text is freed); 0 on any failure
// (the slot is empty, the text stays the caller's, nothing else is kept).
int uni_sequence_set_format(ConversionControl* record, uint32_t length, char* text);
// Closes the slot's sequence, frees it and clears the slot.
void free_cc_uni_sequence(ConversionControl* record);

}  // namespace qx
