/*
 * Hands the B-tree side its duplicate-list and word-cluster routines as one table of function
 * pointers, so the tree code need not name them directly.
 */
#include "isam/btree/duplicate_bridge.h"
#include "isam/lists/duplicate_lists.h"

namespace qx {

void install_duplicate_lists() {
    DuplicateListServices s;
    s.ITdnew = &duplicates::ITdnew;
    s.ITddel = &duplicates::ITddel;
    s.ITdnext = &duplicates::ITdnext;
    s.ITdprev = &duplicates::ITdprev;
    s.ITClnew = &duplicates::ITClnew;
    s.ITCldel = &duplicates::ITCldel;
    s.ITClnext = &duplicates::ITClnext;
    s.ITClprev = &duplicates::ITClprev;
    register_duplicate_lists(s);
}

}  // namespace qx
