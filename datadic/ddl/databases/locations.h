// Devices, locations and partitions of databases: the Master's SysDevices and
// SysPartitions rows, the transaction system's device and location managers and the
// name registry kept in step.
//
// 1. Rows are written in the caller's transaction; the managers are changed by the
//    routines here, and whoever declared undeclares again when the transaction fails.
// 2. A device is made only for a path that no mounted device of the same name and
//    path serves already; `created` tells the caller which devices to drop again.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/access/accessor.h"
#include "trans/devices/device_descriptor.h"

namespace qx::dd {

// SysPartitions columns.
enum PartitionColumn : int {
    kPartitionId = 1, kPartitionDatabase = 13, kPartitionBackup = 18, kPartitionData = 19,
    kPartitionIndex = 20, kPartitionBlob = 21, kPartitionAllocation = 22, kPartitionDevice = 23,
    kPartitionMedium = 24,
};

// Name (kind 0) and folder (kind 1) of the database in the name registry; nothing is
// left registered on failure.
ResultCode declare_names(int32_t database, const char* name, const char* path);
void undeclare_names(int32_t database);

// Mounts the descriptor under the id, registers its name (kind 3) and tests it once;
// the mount is undone when the registration fails.
ResultCode mount_ds_device(int32_t id, const char* name, DeviceDescriptor* descriptor);
ResultCode unmount_ds_device(int32_t id);
// A host-folder device for the path: the mounted one of the same name and path, or a
// new one (id from the Master's counter 14, name "Device%ld" when none is given, a
// SysDevices row, mounted). *created 1 only for a new device.
Result32 create_host_fs_device(int32_t* id, const char* name, const char* path, int* created,
                               int32_t creator);

// For Data, Index and Blob: with a path a device for it and a location on it, else
// the default future locations. devices[i] is the device made for type i, 0 when none.
Result32 declare_locations(int32_t database, int32_t partition, int purpose, const char* data_path,
                           const char* index_path, const char* blob_path, int32_t devices[3],
                           int32_t creator);
// Drops the three types' locations of the database (when one is given) and the
// devices made for them.
void undeclare_locations(int32_t database, int32_t partition, int purpose, const int32_t devices[3]);

// The highest id of SysPartitions (lock mode 3, the running transaction); 0 when
// empty. New rows take their ids from next_partition_id (partition_ids.point).
Result32 highest_partition_id(int32_t* highest);

// Inserts one SysPartitions row.
Result32 new_partition(SystemTableAccessor* partitions, int32_t id, int32_t database, int32_t backup,
                       bool data, bool index, bool blob, int32_t device, int32_t medium,
                       int16_t allocation);
// One SysPartitions row per distinct (device, medium, allocation) of the database
// partition's placement, flagged with the types found on it.
Result32 store_db_locations(int32_t database, int32_t partition, int purpose);

}  // namespace qx::dd
