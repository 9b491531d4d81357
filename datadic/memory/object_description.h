// get_object_description over the dictionaries of the open databases, and its entry
// into the transaction system's row-access registration point.
//
// The description is the object head in the dictionary's block (the dictionary's
// object layouts, dictionary_layout.h); the holder is the MemoryDictionary. Both stay
// valid until the block grows or is freed: holders look the object up again then.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {
struct ObjectDescription;
}

namespace qx::dd {

// The description of `object` (an ObjectWord) in the open database's dictionary,
// which becomes the active one (activ_dic). 0; kDatabaseNotOpen when the database has
// no dictionary; kUnknownDatabaseObject when it holds no such object. On failure both
// outputs are null.
ResultCode get_object_description(int32_t database, uint32_t object, void** holder,
                                  ObjectDescription** description);

// install_dictionary_row_access (datadic/hooks/row_access.h) with the descriptions of
// get_object_description in place of the point's default.
void install_dictionary_services();

}  // namespace qx::dd
