// Enters the dictionary's row access into the transaction system's registration point
// (trans/hooks/dictionary_services.h): accessors, SysDatabases lookups and the
// open-table cache. The conversion texts live there whole already.
//
// Through the point a table whose files do not exist yet gives a context without a
// table and error 0 (the transaction system runs before a cold start makes the
// Master): reads find nothing, writes answer -12846. Codes are their 16-bit primaries.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {
struct ObjectDescription;
}

namespace qx::dd {

// Descriptions of objects come from the memory dictionary, a library above this one;
// without one the point keeps its default (kServerNotInitialized).
using ObjectDescriber = ResultCode (*)(int32_t database, uint32_t object, void** holder,
                                       ObjectDescription** description);

void install_dictionary_row_access(ObjectDescriber describe = nullptr);
void uninstall_dictionary_row_access();

}  // namespace qx::dd
