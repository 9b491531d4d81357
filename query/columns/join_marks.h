// The marks a join leaves on its projected sides: a side that delivers nothing but
// its join keys (and perhaps the duplicate count) holds one row per key value; when
// neither side does, or when the left side has no join keys and neither side yields
// at most one row, the right side must be rewindable, since it is read again for
// every left row or key.
#pragma once

#include "query/process/result_description.h"

namespace qx {

void mark_join_sides(ResultDescription* left, ResultDescription* right);

}  // namespace qx
