// The transaction system's server-admin record, filled once for the life of the
// program (install_data_server): the server transactions, the dictionary's names and
// location routines, and where the logs are. Registering the point replaces the whole
// record, so nothing else in this layer registers it.
#pragma once

namespace qx {

void install_server_admin();
// The record back at its defaults.
void uninstall_server_admin();

}  // namespace qx
