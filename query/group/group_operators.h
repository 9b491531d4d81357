// Installs the grouping operators: the preparers of node kinds 9, 10 and 11 and the
// row functions of Selection kinds 15 (Grouping) and 10 (Applying).
#pragma once

namespace qx {

void install_group_operators();

}  // namespace qx
