// A parenthesised or OF-introduced list of a table's column names as column ids: the
// columns FOR UPDATE may change, an INSERT's target columns, an index's columns.
#pragma once

#include <cstdint>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"

namespace qx {

// The current token is "(" (the list ends at ")") or OF (the list ends at the last
// name). Composite columns stand for their components; with a privilege word each
// column needs it (on the table, else on the column). 1 with the ids in list order,
// or 0 after the error was raised: the dictionary's lookup code (-206) or -12099
// with the column's name, -12355 for a column named twice.
int column_id_group(client::Dictionary dictionary, uint32_t table, uint32_t privilege,
                    std::vector<int16_t>* ids);

}  // namespace qx
