#include "server/core/server_admin_install.h"

#include "datadic/ddl/databases/locations.h"
#include "server/devices/server_devices.h"
#include "server/devices/server_locations.h"
#include "server/restart/log_placement.h"
#include "server/transactions/server_transactions.h"
#include "trans/devices/device_manager.h"
#include "trans/devices/system_devices.h"
#include "trans/hooks/server_services.h"

namespace qx {
namespace {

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

// A device of the server (its name registered) mounted on the folder, or 0.
int32_t mounted_server_device(const char* path) {
    ResultCode code = 0;
    DeviceDescriptor* descriptor = host_fs_dev_desc_blk("", path, &code);
    if (descriptor == nullptr) return 0;
    int32_t found = 0;
    char name[64];
    for (int32_t id = find_next_device(descriptor, 0); id != 0 && found == 0; id = find_next_device(descriptor, id)) {
        if (dsdb_get_name(kNameDevice, id, 0, name, sizeof name) == 0) found = id;
    }
    free_alloc_dev_desc_blk(descriptor);
    return found;
}

// Only a checked host path becomes a device (the restart file's folders, backup
// folders). A folder asked for without a name again (the restart file's, at every
// restart) is the server's device already mounted there: no new row each time.
ResultCode admin_host_fs_device(int32_t* device, const char* name, const char* path, int* created, int creator) {
    const Result32 checked = check_device_path(path);
    if (checked != 0) return result_primary(checked);
    if (name == nullptr || name[0] == '\0') {
        const int32_t found = mounted_server_device(path);
        if (found != 0) {
            *device = found;
            if (created != nullptr) *created = 0;
            return 0;
        }
    }
    return result_primary(dd::create_host_fs_device(device, name, path, created, creator));
}

ResultCode admin_load_db_locations(int32_t count_shifted, const int32_t* pairs, int32_t* highest) {
    return result_primary(load_partition_locations(count_shifted >> 16, pairs, highest));
}

}  // namespace

void install_server_admin() {
    ServerAdminServices admin{};
    admin.begin_server_trans = begin_server_trans_for;
    admin.end_server_trans = end_server_trans_for;
    admin.declare_names = dd::declare_names;
    admin.declare_locations = admin_declare_locations;
    admin.undeclare_locations = admin_undeclare_locations;
    admin.store_db_locations = admin_store_db_locations;
    admin.create_host_fs_device = admin_host_fs_device;
    admin.load_db_locations = admin_load_db_locations;
    admin.locate_online_log = restart::locate_online_log;
    admin.locate_offline_log = restart::locate_offline_log;
    register_server_admin(admin);
}

void uninstall_server_admin() {
    unregister_server_admin();
}

}  // namespace qx
