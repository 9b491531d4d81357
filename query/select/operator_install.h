// The operators of sorting, grouping, joins and set operations entered into the kind
// table and the preparation dispatch; the data server installs them at start.
#pragma once

namespace qx {

void install_query_operators();

}  // namespace qx
