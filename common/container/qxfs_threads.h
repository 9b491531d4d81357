// Thread hooks of the container driver. The driver runs in the one thread of the
// process, so protected areas and driver threads do not exist.
#pragma once

namespace qx {

// -1: there is no protected area to enter.
int enter_protected_area();
void leave_protected_area();
// -1: the driver starts no thread.
int init_thread();
void kill_thread();
void service_thread();
void wake_thread();

}  // namespace qx
