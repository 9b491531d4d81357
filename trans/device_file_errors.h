// The transaction system's side of the registry's file-error source.
#pragma once

namespace qx {

// Registered by dev_init, removed by dev_exit.
void register_device_error_source();
void unregister_device_error_source();

}  // namespace qx
