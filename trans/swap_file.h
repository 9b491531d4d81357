// The page store's swap file on a device of the device manager: where it is
// placed, page I/O and the registration of its failures.
#pragma once

namespace qx {

inline constexpr int kSwapDevice = 15;
inline constexpr int kRootDevice = 1;

// Registered by loc_init, removed by loc_exit.
void register_swap_backend();
void unregister_swap_backend();

}  // namespace qx
