// The transaction system's side of the registry's file errors (common/log/
// file_errors.h): the device manager's last failure, device folders, what a file
// descriptor names, and the location manager's last failure.
#pragma once

namespace qx {

// Installed by dev_init, removed by dev_exit.
void install_device_file_errors();
void uninstall_device_file_errors();
// Installed by loc_init, removed by loc_exit.
void install_location_file_errors();
void uninstall_location_file_errors();

}  // namespace qx
