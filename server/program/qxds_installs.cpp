#include "server/program/qxds_installs.h"

#include "dal/api/client_layer_install.h"
#include "dal/services/server_services.h"
#include "server/core/data_server_install.h"
#include "server/core/idle_functions.h"
#include "server/core/service_pass.h"
#include "syslib/install/system_library.h"

namespace qx {

void install_qxds() {
    install_data_server();
    install_client_layer();
    syslib::install_system_library();
    DalServerServices dal;
    // Both are harmless while the server is closed: no pass runs then.
    dal.yield_to_server = yield_to_server;
    dal.prepare_idle_func = prepare_idle_func;
    register_dal_server_services(dal);
}

}  // namespace qx
