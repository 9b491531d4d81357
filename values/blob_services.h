// The blobs as the value layer reaches them: the client blob store, a point the SQL
// client registers when it starts (client_blob_store.point, with its defaults), and
// the concatenation of two blob values through `cc`.
#pragma once

#include <cstdint>

#include "values/client_blob_store.h"

namespace qx {

// Concatenates two blob values through the concatenation of `cc`; -10015 when none is
// installed, else the low 16 bits of its result.
int16_t concat_blobs(void* dest, const void* first, const void* second);

}  // namespace qx
