// The devices and locations the Master records, mounted and loaded at restart, and
// the first databases of a new installation (restart.h, invariant 3).
#include <cstring>

#include "datadic/access/accessor.h"
#include "datadic/bootstrap/first_databases.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/files/table_files.h"
#include "server/devices/server_devices.h"
#include "server/devices/server_locations.h"
#include "server/restart/restart_state.h"
#include "server/restart/restart_steps.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "trans/log/log_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"

namespace qx {
namespace {

constexpr int kSharedLock = 3;
constexpr size_t kDeviceTextSize = 1024;

// SysDevices columns.
enum DeviceColumn : int {
    kRowDeviceId = 1, kRowDeviceName = 2, kRowReadOnly = 7, kRowDeviceType = 28, kRowRemote = 29,
    kRowRandom = 30, kRowAvailable = 32, kRowUsable = 33, kRowUsed = 34,
    kRowAccess = 35, kRowPath = 36,
};

// The Master's SysTables pair on its location.
bool master_exists() {
    FileDescriptorBlock fdb{};
    if (dd::table_names(kMasterDatabaseId, kSysTables, &fdb) != 0 || dd::data_file_name(&fdb) != 1) return false;
    return loc_exists(&fdb) != 0;
}

// Before the first databases are made: the model declared and recovered (a first
// start killed halfway has its model files undone from the old temporary log), then
// the temporary log active (a start killed before its Master was committed left it
// the restart file's active log; activating it begins it anew).
Result32 make_first_databases(const char* master_path) {
    const Result32 declared = dd::declare_model_database();
    if (declared != 0) return declared;
    ResultCode code = rm_recover(kModelDatabaseId, restart_state().recovery_mode);
    int32_t restart_id = 0;
    int32_t log_number = 0;
    if (code == 0) code = get_active_log(&restart_id, &log_number);
    if (code == 0 && (restart_id == 0 || (restart_id == 1 && log_number == 0))) code = rm_activate(1, 0);
    if (code != 0) return make_result(code);
    return in_server_trans([&] { return dd::dd_create_first_databases(master_path); });
}

// The path of device 1 as mounted.
const char* root_path() {
    const DeviceDescriptor* root = describe_device(1);
    return root != nullptr ? device_path(root) : "";
}

}  // namespace

Result32 load_devices_in_mdb() {
    RestartState& s = restart_state();
    if ((s.cold_requested || s.start_cold) && !master_exists()) {
        const Result32 made = make_first_databases(s.master_path != nullptr ? s.master_path : root_path());
        if (made != 0) return made;
    }
    Result32 error = in_server_trans([] { return mount_devices(); });
    int32_t vm_device = 1;
    int32_t vm_medium = 0;
    if (error == 0) error = in_server_trans([&] { return load_general_locations(&vm_device, &vm_medium); });
    if (error != 0) return error;
    s.vm_dev_id = vm_device;
    s.vm_med_no = vm_medium;
    return in_server_trans([] { return switch_to_real_devices(); });
}

Result32 mount_devices() {
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysDevices, kSharedLock, &error);
    if (a == nullptr) return error;
    static char name[kDeviceTextSize];
    static char type[kDeviceTextSize];
    static char access[kDeviceTextSize];
    static char path[kDeviceTextSize];
    for (int found = dd::first_row(a, &error); found == 1 && error == 0; found = dd::next_row(a, &error)) {
        const int32_t id = dd::get_int_col(a, kRowDeviceId, &error);
        if (error != 0) break;
        // Device 1 is the master path's, mounted by the Master's recovery; a device of
        // an earlier run of the manager in this process is still mounted as its row says.
        if (describe_device(id) != nullptr) continue;
        int32_t flags[3] = {};
        int32_t space[3] = {};
        const int flag_keys[3] = {kRowReadOnly, kRowRemote, kRowRandom};
        const int space_keys[3] = {kRowAvailable, kRowUsable, kRowUsed};
        for (int i = 0; i < 3 && error == 0; ++i) flags[i] = dd::get_int_col(a, flag_keys[i], &error);
        for (int i = 0; i < 3 && error == 0; ++i) space[i] = dd::get_int_col(a, space_keys[i], &error);
        if (error == 0) error = dd::get_str_col(a, kRowDeviceName, name, sizeof name);
        if (error == 0) error = dd::get_str_col(a, kRowDeviceType, type, sizeof type);
        if (error == 0) error = dd::get_str_col(a, kRowAccess, access, sizeof access);
        if (error == 0) error = dd::get_str_col(a, kRowPath, path, sizeof path);
        if (error == 0) {
            error = mount_server_device(id, name, type, flags[0], flags[1], flags[2], static_cast<uint32_t>(space[0]),
                                        static_cast<uint32_t>(space[1]), static_cast<uint32_t>(space[2]), access, path);
        }
        if (error != 0) break;
    }
    dd::exit_table(a);
    return error;
}

Result32 load_general_locations(int32_t* vm_device, int32_t* vm_medium) {
    *vm_device = 1;
    *vm_medium = 0;
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysLocations, kSharedLock, &error);
    if (a == nullptr) return error;
    for (int found = dd::first_row(a, &error); found == 1 && error == 0; found = dd::next_row(a, &error)) {
        LocationRow row{};
        error = load_location_row(a, &row);
        if (error != 0) break;
        if (row.type == kFileRestart) continue;
        if (row.type == kFileVm) {
            *vm_device = row.device;
            *vm_medium = row.medium;
            continue;
        }
        error = make_result(add_location(row.group, 0, row.purpose, row.type, row.device, row.medium, row.allocation));
    }
    dd::exit_table(a);
    return error;
}

Result32 switch_to_real_devices() {
    unmount_all_tmp_devices();
    restart_state().use_tmp_devices = false;
    return 0;
}

}  // namespace qx
