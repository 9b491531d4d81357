// install_server_processes: the registrations of the process layer in the layers
// below (the transaction system's server processes and server transactions, the
// storage layer's lock waiter) and its entries in the data server core's bridge table.
// The data server's start calls it before its communications start; tests call it.
#pragma once

namespace qx {

void install_server_processes();
void uninstall_server_processes();

}  // namespace qx
