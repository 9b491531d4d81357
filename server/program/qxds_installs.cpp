/*
 * Runs the five registrations back to back, starting with the data server's own, and takes no
 * result from any of them.
 */
#include "server/program/qxds_installs.h"

#include "client/install/sql_client.h"
#include "dal/api/client_layer_install.h"
#include "server/core/data_server_install.h"
#include "syslib/install/builtin_library.h"
#include "syslib/install/system_library.h"

namespace qx {

void install_qxds() {
    install_data_server();
    install_client_layer();
    install_sql_client();
    syslib::install_system_library();
    syslib::install_builtin_library();
}

}  // namespace qx
