// The registration points of lower layers that the data server fills while it is
// open: the runtime's service-flag sink, the transaction system's service registrar,
// idle functions, server name and checkpoint request, and the communications
// layer's idle rule and server name. Its brand is given to communications at
// program start (install_data_server) and stays.
#pragma once

namespace qx {

void register_open_server_points();
// Every point back at its default (the brand stays).
void unregister_open_server_points();

// The brand, given to communications for the life of the program.
void register_server_brand();
void unregister_server_brand();

}  // namespace qx
