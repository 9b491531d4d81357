// Whether the DAL library is inside its product lock: 1 while DAL code runs, 0 while
// the lock is released around client callbacks and plug-in calls (lock_qxmutex and
// unlock_qxmutex of common/ take and release the lock itself).
#pragma once

namespace qx {

extern int lib_is_in_use;

}  // namespace qx
