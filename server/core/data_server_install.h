// Gives the program its data server: fills the control layer's data-server table
// and gives communications the server's brand. qxds calls it at program start.
#pragma once

namespace qx {

void install_data_server();
// Back to the table's defaults (no data server).
void uninstall_data_server();

}  // namespace qx
