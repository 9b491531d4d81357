/*
 * Fixed-answer hooks: enter_protected_area and init_thread return -1, the rest do nothing.
 */
#include "common/container/qxfs_threads.h"

namespace qx {

int enter_protected_area() {
    return -1;
}

void leave_protected_area() {}

int init_thread() {
    return -1;
}

void kill_thread() {}

void service_thread() {}

void wake_thread() {}

}  // namespace qx
