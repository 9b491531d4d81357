// The location manager: which devices may hold the files of a database,
// partition or backup, and trying an operation on each candidate device in turn.
//
// Invariants:
// 1. The location table is sorted by (type x 256 + purpose) unsigned, then
//    database, group, device and medium signed; no two entries are equal.
// 2. A Default item is used only when no other device is listed for the file.
// 3. Manual devices are never chosen for new files.
// 4. Every search builds its own candidate list: a purge inside an allocation may
//    start another search in the middle of one.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

inline constexpr int16_t kAllocAutomatic = 0;
inline constexpr int16_t kAllocManual = 1;
inline constexpr int16_t kAllocDefault = 2;
inline constexpr int32_t kAnyDevice = INT32_MIN;

struct Location {
    int32_t database;  // future purposes: 0 for all databases, or a rotation group
    int32_t group;     // partition or backup number, 0 = any
    uint8_t purpose;
    uint8_t type;
    int32_t device;
    int32_t medium;
    int16_t allocation;
};

struct DeviceListItem {
    int32_t device;
    int32_t medium;
    int16_t flags;
};

struct DeviceList {
    int32_t capacity;
    int32_t count;
    // `capacity` DeviceListItem records follow.
};
inline DeviceListItem* device_list_items(DeviceList* list) {
    return reinterpret_cast<DeviceListItem*>(list + 1);
}

extern Location* location_table;
extern int no_of_locations;
extern int max_locations;

ResultCode loc_init();
void loc_exit();
void free_all_locations();
ResultCode add_location(int32_t database, int32_t group, int purpose, int type, int32_t device,
                        int32_t medium, int16_t allocation);
void drop_location(int32_t database, int32_t group, int purpose, int type, int32_t device,
                   int32_t medium);
void drop_locations(int32_t database, int32_t group, int purpose, int type);
int device_in_use(int32_t device, int32_t medium);

// New lists (freed by the caller with sql_free); *code 0, or kTransNoMemory and null.
DeviceList* list_devices(int32_t database, int32_t group, int purpose, int type, ResultCode* code);
DeviceList* get_open_devices_list(int32_t database, int32_t group, int purpose, int type,
                                  ResultCode* code);
DeviceList* get_create_devices_list(int32_t database, int32_t group, int purpose, int type,
                                    ResultCode* code);
DeviceList* list_all_devices(int32_t database, int type, ResultCode* code);
ResultCode use_future_locations(int32_t database, int32_t group, int purpose, int type);

ResultCode loc_open(SystemFile* file);
// loc_open without write access (dev_open_read_only).
ResultCode loc_open_read_only(SystemFile* file);
ResultCode loc_access(FileDescriptorBlock* fdb);
int loc_exists(FileDescriptorBlock* fdb);
// Whether the path (relative to a device) exists on any device the descriptor's
// file could be opened from or created on: its remembered device and every device
// its location lists, whatever their allocation. 0 with *exists, or kTransNoMemory.
ResultCode loc_path_exists(const FileDescriptorBlock* fdb, const char* path, int* exists);
ResultCode loc_delete(FileDescriptorBlock* fdb);
ResultCode loc_rename(FileDescriptorBlock* fdb, const char* new_name);
ResultCode loc_create(SystemFile* file);
// The last failure, then cleared; the descriptor points at the kept copy, which
// the caller copies at once.
ResultCode loc_error(ResultCode* code, int* has_descriptor, const FileDescriptorBlock** fdb);

}  // namespace qx
