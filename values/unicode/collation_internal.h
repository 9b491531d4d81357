// Pieces of the collation shared between its source files; not for other modules.
#pragma once

#include "values/unicode/collation.h"
#include "values/unicode/stop_words.h"

namespace qx {

// The contraction table's answer for an absent string (no element or mark has it).
inline constexpr int32_t kNoContraction = -1;

// The collation of the ring at that address carrying the mark, or null.
UniCollation* uni_find_collation(const UniCollation* pointer);
// Inserts as the new root.
void uni_ring_insert(UniCollation* collation);
// The root moves to the predecessor, or the ring becomes empty.
void uni_ring_remove(UniCollation* collation);
// A collation with empty tables and a copy of the sequence (pointer cleared), or null.
UniCollation* uni_new_collation(const CollationSequence* sequence);
// Frees every table; tolerates tables that were never allocated.
void uni_free_collation(UniCollation* collation);

}  // namespace qx
