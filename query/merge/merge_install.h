// Installing the merging set operations in the preparation dispatch and the kind table.
#pragma once

namespace qx {

// Node kinds 6, 7 and 8 prepare with prep_binary_relation; Selection kinds 18, 19 and
// 20 fetch with merge_relation_row (closing and rewinding keep the kind table's rules).
void install_merge_operators();

}  // namespace qx
