/*
 * Enters the sort, group, join and merge operators through one call, running their four installers
 * in that order.
 */
#include "query/select/operator_install.h"

#include "query/group/group_operators.h"
#include "query/join/join_run.h"
#include "query/merge/merge_install.h"
#include "query/sort/sort_relation.h"

namespace qx {

void install_query_operators() {
    install_sort_operators();
    install_group_operators();
    install_join_operators();
    install_merge_operators();
}

}  // namespace qx
