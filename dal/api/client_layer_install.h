// Wiring the call-level API into the console sessions of the control layer (a lower
// layer that reaches it through its registration, server/hooks/client_layer.h).
#pragma once

namespace qx {

// Registers the API's entries for the console sessions; uninstall_client_layer puts
// the control layer's defaults back.
void install_client_layer();
void uninstall_client_layer();

}  // namespace qx
