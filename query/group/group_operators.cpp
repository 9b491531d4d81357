/*
 * Registers preparers by node kind and fetch functions by Selection kind; the two apply node kinds
 * have a preparer each but share one Selection kind, and with it apply_relation_row.
 */
#include "query/group/group_operators.h"

#include "query/group/applying.h"
#include "query/group/grouping.h"
#include "query/prepare/relation_prep.h"
#include "query/select/selection_run.h"

namespace qx {

void install_group_operators() {
    set_relation_preparer(kRelGroup, prep_group_relation);
    set_relation_preparer(kRelApply, prep_apply_relation);
    set_relation_preparer(kRelApplyGid, prep_apply_gid_relation);
    SelectionOperators grouping;
    grouping.fetch = group_relation_row;
    set_selection_operators(kSelGrouping, grouping);
    SelectionOperators applying;
    applying.fetch = apply_relation_row;
    set_selection_operators(kSelApply, applying);
}

}  // namespace qx
