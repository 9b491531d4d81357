#include "server/core/data_server_install.h"

#include "comms/hooks/dictionary_net.h"
#include "query/prepare/process_prep.h"
#include "query/prepare/query_services.h"
#include "server/answers/cached_tables.h"
#include "server/answers/dictionary_connections.h"
#include "server/answers/dictionary_tables.h"
#include "server/bridges/server_bridges.h"
#include "server/connections/server_com.h"
#include "server/core/core_bridges.h"
#include "server/core/core_registrations.h"
#include "server/core/idle_functions.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/core/server_probe.h"
#include "server/core/server_settings.h"
#include "server/core/service_pass.h"
#include "server/core/service_routines.h"
#include "server/hooks/data_server_entries.h"
#include "server/processes/process_install.h"

namespace qx {
namespace {

uint32_t time_slice() {
    return server_global.time_slice;
}

// The console word keeps the slice within its bounds already.
void change_time_slice(uint32_t ms) {
    set_time_slice(ms);
}

// Statement preparation and the query's tables and top Selection come from the query
// layer.
void install_query_execution() {
    ServerBridges bridges{};
    bridges.prep_any_process = prep_any_process;
    bridges.prep_process = prep_process;
    bridges.query_tables = query_statement_tables;
    bridges.top_selection = query_top_selection;
    bridges.single_row_query = query_single_row;
    register_server_bridges(bridges);
}

}  // namespace

void install_data_server() {
    DataServerEntries entries;
    entries.init_server = init_server;
    entries.exit_server = exit_server;
    entries.Service_Server = Service_Server;
    entries.Probe_Server = Probe_Server;
    entries.call_service_routines = call_service_routines;
    entries.ServiceDoIdle = ServiceDoIdle;
    entries.time_slice = time_slice;
    entries.set_time_slice = change_time_slice;
    entries.get_server_name = data_server_name;
    register_data_server_entries(entries);
    install_server_connections();
    register_server_brand();
    DataServerBridges bridges{};
    bridges.install_server_processes = install_server_processes;
    register_data_server_bridges(bridges);
    install_cached_tables();
    install_dictionary_tables();
    install_dictionary_connections();
    install_dictionary_net();
    install_query_execution();
}

void uninstall_data_server() {
    uninstall_dictionary_tables();
    unregister_server_brand();
    unregister_data_server_bridges();
    unregister_data_server_entries();
}

}  // namespace qx
