/*
 * Runs the start-up registrations in one fixed sequence, the brand first, and withdraws those it
 * takes back in the opposite sequence, the brand last. Each step is left to the module that owns
 * the registration; no result is checked here.
 */
#include "server/core/data_server_install.h"

#include "comms/hooks/dictionary_net.h"
#include "query/prepare/query_services.h"
#include "server/answers/dictionary_tables.h"
#include "server/core/core_registrations.h"
#include "server/core/row_undo_tables.h"
#include "server/core/server_admin_install.h"
#include "server/programs/reorg_process.h"

namespace qx {

void install_data_server() {
    register_server_brand();
    install_server_admin();
    install_dictionary_tables();
    install_dictionary_net();
    install_row_undo_tables();
    install_reorg_descriptions();
}

void uninstall_data_server() {
    uninstall_reorg_descriptions();
    uninstall_row_undo_tables();
    uninstall_dictionary_tables();
    uninstall_server_admin();
    unregister_server_brand();
}

}  // namespace qx
