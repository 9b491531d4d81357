#include "server/core/core_registrations.h"

#include "common/hooks/service_flags.h"
#include "comms/hooks/data_server_net.h"
#include "comms/hooks/net_brand.h"
#include "datadic/ddl/databases/locations.h"
#include "datadic/ddl/databases/partition_ids.h"
#include "datadic/ddl/dictionary_request.h"
#include "datadic/ddl/variables/parameter_setters.h"
#include "server/connections/server_com.h"
#include "server/core/idle_functions.h"
#include "server/core/parameter_setters.h"
#include "server/core/server_global.h"
#include "server/core/server_settings.h"
#include "server/core/service_routines.h"
#include "server/devices/server_devices.h"
#include "server/devices/server_locations.h"
#include "server/dispatch/dictionary_bridge.h"
#include "server/startup/server_environment.h"
#include "server/transactions/partition_ids.h"
#include "trans/hooks/server_services.h"
#include "trans/hooks/service_hook.h"

namespace qx {
namespace {

uint32_t* checkpoint_request() {
    return &server_global.checkpoint_request;
}

ServerProcess* running_process() {
    return server_global.current_process;
}

void set_running_process(ServerProcess* process) {
    server_global.current_process = process;
}

bool slice_deadline(uint32_t* tick) {
    *tick = server_global.slice_deadline;
    return server_global.current_process != nullptr;
}

// The location routines of the dictionary under the transaction system's signatures.
ResultCode admin_declare_locations(int32_t database, int32_t group, int purpose, const char* data,
                                   const char* index, const char* blob, int32_t* devices, int32_t creator) {
    return result_primary(dd::declare_locations(database, group, purpose, data, index, blob, devices, creator));
}

ResultCode admin_undeclare_locations(int32_t database, int32_t group, int purpose, const int32_t* devices) {
    dd::undeclare_locations(database, group, purpose, devices);
    return 0;
}

ResultCode admin_store_db_locations(int32_t database, int32_t group, int purpose) {
    return result_primary(dd::store_db_locations(database, group, purpose));
}

// Only a checked host path becomes a device (the restart's master path, backup folders).
ResultCode admin_host_fs_device(int32_t* device, const char* name, const char* path, int* created, int creator) {
    const Result32 checked = check_device_path(path);
    if (checked != 0) return result_primary(checked);
    return result_primary(dd::create_host_fs_device(device, name, path, created, creator));
}

ResultCode admin_load_db_locations(int32_t count_shifted, const int32_t* pairs, int32_t* highest) {
    return result_primary(load_partition_locations(count_shifted >> 16, pairs, highest));
}

// The members of the server-admin point that this layer serves besides the server
// transactions (install_server_processes).
ServerAdminServices location_services() {
    ServerAdminServices admin{};
    admin.declare_names = dd::declare_names;
    admin.declare_locations = admin_declare_locations;
    admin.undeclare_locations = admin_undeclare_locations;
    admin.store_db_locations = admin_store_db_locations;
    admin.create_host_fs_device = admin_host_fs_device;
    admin.load_db_locations = admin_load_db_locations;
    return admin;
}

}  // namespace

void register_open_server_points() {
    register_service_flag_sink({set_server_flags});
    register_service_registrar({add_service_routine, remove_service_routine});
    register_idle_functions({add_idle_function, remove_idle_function});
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
    register_server_admin(location_services());
    register_partition_ids({next_database_location_id});
    register_parameter_setters({apply_server_parameter});
}

void unregister_open_server_points() {
    unregister_service_flag_sink();
    unregister_service_registrar();
    unregister_idle_functions();
    unregister_server_global();
    unregister_data_server_net();
    unregister_dictionary_request();
    ServerAdminServices admin = ServerAdminPoint::current();
    admin.declare_names = nullptr;
    admin.declare_locations = nullptr;
    admin.undeclare_locations = nullptr;
    admin.store_db_locations = nullptr;
    admin.create_host_fs_device = nullptr;
    admin.load_db_locations = nullptr;
    ServerAdminPoint::replace(admin);
    unregister_partition_ids();
    unregister_parameter_setters();
}

void register_server_brand() {
    register_net_brand({my_brand});
}

void unregister_server_brand() {
    unregister_net_brand();
}

}  // namespace qx
