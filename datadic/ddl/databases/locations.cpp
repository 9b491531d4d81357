/*
 * Keeps the records of where a database lies in step: rows of SysDevices and SysPartitions,
 * mounted devices, locations and registered names. declare_locations turns the given paths into
 * devices through create_host_fs_device and adds a location for each. store_db_locations later
 * reads the resulting placement back from the location manager and writes it as rows, so it must
 * run after the locations are declared. A rollback takes back only the rows; mounts, locations and
 * names need the undeclare functions.
 */
#include "datadic/ddl/databases/locations.h"

#include <cstdio>
#include <cstring>

#include "common/memory/server_memory.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/partition_ids.h"
#include "datadic/ddl/object_ids.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"

namespace qx::dd {
namespace {

// The order data, index, blob is shared by paths and devices in declare_locations and by the types
// flags in store_db_locations, which new_partition receives one by one. Changing it here alone
// would mix up the types.
constexpr int kFileTypes[3] = {kFileData, kFileIndex, kFileBlob};

// Any value other than the two named ones is stored as "Automatic".
const char* allocation_text(int16_t allocation) {
    switch (allocation) {
    case kAllocManual: return "Manual";
    case kAllocDefault: return "Default";
    default: return "Automatic";
    }
}

// The mounted device of the descriptor's name and path, or 0.
int32_t mounted_device(const DeviceDescriptor* descriptor) {
    const int32_t found = find_device(descriptor);
    return found > 0 ? found : 0;
}

Result32 insert_device_row(int32_t id, const char* name, const char* path, int32_t creator) {
    Result32 error = 0;
    // The tables that receive rows are opened with mode 5, the one that is only read with mode 3.
    SystemTableAccessor* a = init_table(kMasterDatabaseId, kSysDevices, 5, &error);
    if (a == nullptr) return error;
    clear_row(a);
    set_int_col(a, kKeyId, id);
    set_str_col(a, kKeyName, name);
    set_int_col(a, kKeyUserId, creator);
    stamp_col(a, kKeyCreated);
    set_str_col(a, 28, "FileSystem");
    set_int_col(a, 29, 0);  // not remote
    set_int_col(a, 7, 0);   // not read-only
    set_int_col(a, 30, 1);  // random access
    set_mark_col(a, 31, 2);
    for (int key : {32, 33, 34}) set_mark_col(a, key, 1);
    set_str_col(a, 35, "");
    set_str_col(a, 36, path);
    error = new_row(a);
    // The accessor is given back whether or not the insert worked; its error is kept and returned
    // afterwards.
    exit_table(a);
    return error;
}

}  // namespace

// Reads the whole table, as it relies on no order of the rows. The value in highest is usable only
// when the result is 0, because a scan that breaks off leaves the maximum of the rows read so far.
Result32 highest_partition_id(int32_t* highest) {
    Result32 error = 0;
    SystemTableAccessor* a = init_table(kMasterDatabaseId, kSysPartitions, 3, &error);
    if (a == nullptr) return error;
    *highest = 0;
    for (int found = first_row(a, &error); found == 1; found = next_row(a, &error)) {
        const int32_t id = get_int_col(a, kPartitionId, &error);
        if (error != 0) break;
        if (id > *highest) *highest = id;
    }
    exit_table(a);
    return error;
}

ResultCode declare_names(int32_t database, const char* name, const char* path) {
    ResultCode code = dsdb_store_id_name(kNameDatabase, database, 0, name);
    if (code != 0) return code;
    code = dsdb_store_id_name(kNameDatabaseFolder, database, 0, path);
    if (code != 0) dsdb_delete(kNameDatabase, database, 0);
    return code;
}

void undeclare_names(int32_t database) {
    dsdb_delete(kNameDatabaseFolder, database, 0);
    dsdb_delete(kNameDatabase, database, 0);
}

ResultCode mount_ds_device(int32_t id, const char* name, DeviceDescriptor* descriptor) {
    ResultCode code = mount_device(id, descriptor);
    if (code != 0) return code;
    code = dsdb_store_id_name(kNameDevice, id, 0, name);
    // On this failure the descriptor is not freed here; that is left to the caller, as
    // create_host_fs_device does.
    if (code != 0) {
        unmount_device(id);
        return code;
    }
    uint32_t flags = 0;
    // Neither the result nor the flags are looked at: a device that fails the test stays mounted
    // and the call still succeeds.
    test_device(id, &flags);
    return 0;
}

ResultCode unmount_ds_device(int32_t id) {
    // The name goes first, and its result is dropped; the caller learns only whether the unmount
    // worked.
    dsdb_delete(kNameDevice, id, 0);
    return unmount_device(id);
}

Result32 create_host_fs_device(int32_t* id, const char* name, const char* path, int* created,
                               int32_t creator) {
    *created = 0;
    *id = 0;
    // Declared for the whole function because name may point to it until the row is written and
    // the device is mounted.
    char own_name[32];
    ResultCode code = 0;
    DeviceDescriptor* descriptor =
        alloc_dev_desc_blk(name != nullptr ? name : "", kDeviceFileSystem, 4, 0, 0, 0, "", path, &code);
    if (descriptor == nullptr) return make_result(code);
    // Only a named device is looked up among the mounted ones. Without a name a new device is made
    // each time, even for a path that another device serves already.
    if (name != nullptr && name[0] != '\0') {
        const int32_t found = mounted_device(descriptor);
        if (found != 0) {
            // The mounted device has a descriptor of its own, so the one built for the search is
            // freed. created stays 0, which tells the caller not to unmount this device later.
            free_alloc_dev_desc_blk(descriptor);
            *id = found;
            return 0;
        }
    }
    // A number the counter gives may be mounted already: the restart file's own folders
    // sit on numbers of their own until the restart moves them to rows of SysDevices, and
    // mounting over them would point the open restart file at this folder.
    int32_t device = 0;
    Result32 error = dbID_new_ID(kMasterDatabaseId, kDeviceCounter, &device);
    while (error == 0 && describe_device(device) != nullptr) {
        error = dbID_new_ID(kMasterDatabaseId, kDeviceCounter, &device);
    }
    // The name can be formed only now, since it contains the number: counter value 17 gives
    // "Device17". The longest int32_t needs 18 bytes with its NUL, well within own_name.
    if (error == 0 && (name == nullptr || name[0] == '\0')) {
        std::snprintf(own_name, sizeof own_name, "Device%ld", static_cast<long>(device));
        set_dev_desc_blk_name(descriptor, own_name);
        name = own_name;
    }
    // The row is written before the mount. If the mount then fails, the row disappears with the
    // caller's rollback and no mounted device is left without a row.
    if (error == 0) error = insert_device_row(device, name, path, creator);
    if (error == 0) error = make_result(mount_ds_device(device, name, descriptor));
    // Up to a successful mount the descriptor belongs to this function, which frees it on any
    // error; after the mount it is left to the mounted device.
    if (error != 0) {
        free_alloc_dev_desc_blk(descriptor);
        return error;
    }
    *id = device;
    *created = 1;
    return 0;
}

Result32 declare_locations(int32_t database, int32_t partition, int purpose, const char* data_path,
                           const char* index_path, const char* blob_path, int32_t devices[3],
                           int32_t creator) {
    const char* paths[3] = {data_path, index_path, blob_path};
    // All three are cleared before the first step that can fail, so after an error the array can
    // go to undeclare_locations as it is. With only a data path that gets device 17, the result is
    // 17, 0, 0.
    for (int i = 0; i < 3; ++i) devices[i] = 0;
    for (int i = 0; i < 3; ++i) {
        if (paths[i] != nullptr && paths[i][0] != '\0') {
            int32_t device = 0;
            int created = 0;
            const Result32 error = dd::create_host_fs_device(&device, nullptr, paths[i], &created, creator);
            if (error != 0) return error;
            // Noted before the location is added: if add_location fails, the caller still knows of
            // the device and can unmount it.
            if (created != 0) devices[i] = device;
            const ResultCode code = add_location(database, partition, purpose, kFileTypes[i], device, 0,
                                                 kAllocAutomatic);
            if (code != 0) return make_result(code);
        } else {
            const ResultCode code = use_future_locations(database, partition, purpose, kFileTypes[i]);
            if (code != 0) return make_result(code);
        }
    }
    return 0;
}

// Locations are dropped before the devices they refer to are unmounted. With database 0 only the
// devices are undone.
void undeclare_locations(int32_t database, int32_t partition, int purpose, const int32_t devices[3]) {
    if (database != 0) {
        for (int type : kFileTypes) drop_locations(database, partition, purpose, type);
    }
    for (int i = 0; i < 3; ++i) {
        if (devices[i] != 0) unmount_ds_device(devices[i]);
    }
}

Result32 new_partition(SystemTableAccessor* partitions, int32_t id, int32_t database, int32_t backup,
                       bool data, bool index, bool blob, int32_t device, int32_t medium,
                       int16_t allocation) {
    // store_db_locations uses one accessor for several rows, so the values of the row before must
    // be cleared first.
    clear_row(partitions);
    set_int_col(partitions, kPartitionId, id);
    set_int_col(partitions, kPartitionDatabase, database);
    set_null_int_col(partitions, kPartitionBackup, backup);
    set_int_col(partitions, kPartitionData, data ? 1 : 0);
    set_int_col(partitions, kPartitionIndex, index ? 1 : 0);
    set_int_col(partitions, kPartitionBlob, blob ? 1 : 0);
    set_str_col(partitions, kPartitionAllocation, allocation_text(allocation));
    set_int_col(partitions, kPartitionDevice, device);
    set_null_int_col(partitions, kPartitionMedium, medium);
    return new_row(partitions);
}

// Example: data and index on device 5 and blobs on device 6, with equal medium and allocation, are
// three list items but two rows: device 5 with data and index set, device 6 with blob set.
Result32 store_db_locations(int32_t database, int32_t partition, int purpose) {
    struct Placement {
        int32_t device;
        int32_t medium;
        int16_t allocation;
        bool types[3];
    };
    DeviceList* lists[3] = {};
    Result32 error = 0;
    int total = 0;
    for (int i = 0; i < 3 && error == 0; ++i) {
        ResultCode code = 0;
        lists[i] = list_devices(database, partition, purpose, kFileTypes[i], &code);
        // A null list is a failure even when no code was given. Lists fetched before it are still
        // freed at the end.
        if (lists[i] == nullptr) error = make_result(code != 0 ? code : kTransNoMemory);
        else total += lists[i]->count;
    }
    Placement* placements = nullptr;
    int count = 0;
    // The number of list items is the upper bound of distinct placements, so the array cannot
    // overflow. With no items at all nothing is allocated, no row is written and the result is 0.
    if (error == 0 && total > 0) {
        placements = static_cast<Placement*>(sql_malloc(sizeof(Placement) * static_cast<size_t>(total)));
        if (placements == nullptr) error = make_result(kDictionaryNoMemory);
    }
    for (int i = 0; i < 3 && error == 0; ++i) {
        for (int j = 0; j < lists[i]->count; ++j) {
            const DeviceListItem& item = device_list_items(lists[i])[j];
            int k = 0;
            while (k < count && !(placements[k].device == item.device && placements[k].medium == item.medium &&
                                  placements[k].allocation == item.flags)) {
                ++k;
            }
            // A placement not seen before is appended at index k with no type set, so the next
            // line sets the flag in the right element whether it was found or new.
            if (k == count) placements[count++] = Placement{item.device, item.medium, item.flags, {}};
            placements[k].types[i] = true;
        }
    }
    SystemTableAccessor* a = nullptr;
    if (error == 0 && count > 0) a = init_table(kMasterDatabaseId, kSysPartitions, 5, &error);
    for (int k = 0; k < count && a != nullptr && error == 0; ++k) {
        const Placement& p = placements[k];
        const int32_t id = next_partition_id(&error);
        if (error != 0) break;
        // The partition number goes into the backup column only for purposes from kCurrentBackup
        // on; other rows get 0 there.
        error = new_partition(a, id, database, purpose >= kCurrentBackup ? partition : 0, p.types[0],
                              p.types[1], p.types[2], p.device, p.medium, p.allocation);
    }
    exit_table(a);
    sql_free(placements);
    for (DeviceList* list : lists) sql_free(list);
    return error;
}

}  // namespace qx::dd
