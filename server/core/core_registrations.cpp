/*
 * Connects the server's own functions to the hook points that other layers call, so those layers
 * need not name the server directly. Small local functions expose fields of server_global where a
 * hook wants a function. The open-server points and the brand are registered and withdrawn
 * separately.
 */
#include "server/core/core_registrations.h"

#include "common/hooks/service_flags.h"
#include "comms/hooks/data_server_net.h"
#include "comms/hooks/net_brand.h"
#include "datadic/ddl/databases/partition_ids.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/variables/parameter_setters.h"
#include "server/connections/server_com.h"
#include "server/core/idle_functions.h"
#include "server/core/parameter_setters.h"
#include "server/core/server_global.h"
#include "server/core/server_settings.h"
#include "server/core/service_routines.h"
#include "server/dispatch/dictionary_bridge.h"
#include "server/startup/server_environment.h"
#include "server/transactions/partition_ids.h"
#include "trans/hooks/server_services.h"
#include "trans/hooks/service_hook.h"

namespace qx {
namespace {

// Hands out the address of the field itself, so the caller reads and writes the live request.
uint32_t* checkpoint_request() {
    return &server_global.checkpoint_request;
}

ServerProcess* running_process() {
    return server_global.current_process;
}

void set_running_process(ServerProcess* process) {
    server_global.current_process = process;
}

// The tick is written in either case, but it only means something when the result is true, that
// is, while a process is running.
bool slice_deadline(uint32_t* tick) {
    *tick = server_global.slice_deadline;
    return server_global.current_process != nullptr;
}

}  // namespace

void register_open_server_points() {
    register_service_flag_sink({set_server_flags});
    register_service_registrar({add_service_routine, remove_service_routine});
    register_idle_functions({add_idle_function, remove_idle_function});
    // The braces zero the structure, so a member not assigned below is null rather than
    // indeterminate.
    ServerGlobalServices global{};
    global.server_name = data_server_name;
    global.checkpoint_marker = checkpoint_request;
    global.current_process = running_process;
    global.set_current_process = set_running_process;
    global.slice_deadline = slice_deadline;
    register_server_global(global);
    DataServerNetServices net{};
    net.prepare_idle_func = prepare_idle_func;
    net.yield_processor = yield_processor;
    net.get_server_name = data_server_name;
    net.Drop_Connection = Drop_Connection;
    net.set_cancel_code = set_cancel_code;
    register_data_server_net(net);
    register_dictionary_request({running_dictionary_request});
    register_partition_ids({next_database_location_id});
    register_parameter_setters({apply_server_parameter});
}

// Withdraws the same eight points that register_open_server_points sets; a point added there needs
// its counterpart here. The brand is left registered.
void unregister_open_server_points() {
    unregister_service_flag_sink();
    unregister_service_registrar();
    unregister_idle_functions();
    unregister_server_global();
    unregister_data_server_net();
    unregister_dictionary_request();
    unregister_partition_ids();
    unregister_parameter_setters();
}

// Kept apart from the other points, so the brand can be in place before they are registered and
// after they are withdrawn.
void register_server_brand() {
    register_net_brand({my_brand});
}

void unregister_server_brand() {
    unregister_net_brand();
}

}  // namespace qx
