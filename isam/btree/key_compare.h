// Key comparison of the B-trees: null marks first (unsigned), char keys without
// trailing blanks, varying text by its counted bytes, collated text by the index's
// 256-byte table, Unicode by its CollationSequence, compound keys component by
// component, everything else by comp_test with the key's type. Results are negative,
// zero or positive; only the sign means something.
#pragma once

#include <cstdint>

#include "isam/btree/key_forms.h"

namespace qx {

// The collation of an index: its own, or for the nullable types its value component's.
const void* ind_sequence(const IsamTable* table, int index);
// Compound keys (key buffers or fixed items) by their components, taken in pairs of
// null mark and value.
int32_t strucmp(const KeyComponent* components, uint32_t count, const uint8_t* first,
                const uint8_t* second);
// The search key against an item's key (keydata / search_keydata forms).
int32_t key_compare(const IsamTable* table, int index, const KeyRef& first, const KeyRef& second);
// LIKE of an item's key against a pattern key: 0 when it matches; a set null mark on
// either side never matches.
int key_like(const IsamTable* table, int index, const KeyRef& pattern, const KeyRef& item,
             uint8_t escape);

}  // namespace qx
