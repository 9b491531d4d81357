// The page store's swap file on a device of the device manager: where it is
// placed, page I/O and the registration of its failures.
#pragma once

namespace qx {

inline constexpr int kSwapDevice = 15;
inline constexpr int kRootDevice = 1;

// Installs the page store's swap-file backend (common/memory/page_store.h);
// installed by loc_init, removed by loc_exit.
void install_swap_file();
void uninstall_swap_file();

}  // namespace qx
