// The page store's swap file on a device of the device manager: where it is
// placed, page I/O and the registration of its failures.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int kSwapDevice = 15;
inline constexpr int kRootDevice = 1;

// Installs the page store's swap-file backend (common/memory/page_store.h);
// installed by loc_init, removed by loc_exit.
void install_swap_file();
void uninstall_swap_file();
// A swap file open on the device is reopened on device 15 mounted on the same folder,
// so that the device may be mounted elsewhere. 0, or the failure as the swap file's
// other failures report it.
int32_t swap_leave_device(int32_t device);

}  // namespace qx
