// Wiring the SQL client into the DAL runtime (dal/services/client_services.point):
// qxds (install_qxds), dalrun and the tests call install_sql_client before the first
// session; uninstall_sql_client puts the runtime's defaults back.
#pragma once

namespace qx {

void install_sql_client();
void uninstall_sql_client();

}  // namespace qx
