// Values of index items against key values: comparisons under the key column's
// collation, copies into key buffers, LIKE prefixes, type limits and value lists.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/index/index_access.h"

namespace qx {

// The longest key column value the join and jump copies handle.
inline constexpr uint32_t kMaxKeyValue = 4096;

// Sign of a against b, both of type t, under the column's collation.
int32_t compare_item_values(const KeyColumn& c, TypeWord t, const uint8_t* a, const uint8_t* b);
// Two values of types of one type code under the key column's collation.
int32_t compare_mixed_values(const KeyColumn& c, TypeWord at, const uint8_t* a, TypeWord bt, const uint8_t* b);
// Sign of the key column's value against a value of type t.
int32_t compare_key_value(const KeyColumn& c, const uint8_t* key_value, TypeWord t, const uint8_t* value);
// Whether the key column's value matches the pattern (type t).
bool like_key(const KeyColumn& c, const uint8_t* key_value, TypeWord t, const uint8_t* pattern, uint8_t escape);
// The value in the key column's type at `out` (the type's length), cut to it; false
// when it cannot be written exactly (the start then stays open).
bool copy_value(TypeWord key_type, uint8_t* out, TypeWord type, const uint8_t* value);
// The fixed prefix of a LIKE pattern into the start key and the prefix followed by the
// highest character value into the upper key; an escaped character stands for itself.
void write_like_prefix(const KeyColumn& c, TypeWord pattern_type, const uint8_t* pattern, uint8_t escape,
                       uint8_t* start, uint8_t* upper);
// The IN list of the item: its values sorted under the key's collation, repeats
// dropped, in the arena (-12596).
ResultCode sorted_list(IndexInstance* instance, IndexItem* item, const uint8_t* values, uint32_t count,
                       IndexItem** out);

}  // namespace qx
