// The device manager: numbered devices (host folders) and the files opened on
// them (DeviceFiles), which outlive the host's limit on open descriptors.
//
// Invariants:
// 1. A DeviceFile's handle is -1 while it is closed; every file operation first
//    reopens a closed file under its device's current path.
// 2. dev_stat.files_open counts real host handles of DeviceFiles, no more.
// 3. When the host refuses an open or mount because the process has no file
//    descriptor left (EMFILE), close_a_file closes the newest open DeviceFile,
//    else the oldest open one (the ring walked backwards from its head), and the
//    open is tried again while a host file could be closed.
// 4. A reopened file whose stamp was seen before must still carry that stamp;
//    otherwise the reopen fails with 116, never reading another file's bytes.
//    A write of this server that touches the stamp refreshes the remembered stamp
//    of every DeviceFile of that file, so only a change by another program fails.
// 5. A flush or close error of a file closed to free a descriptor is kept and
//    returned once by the owner's next operation on it.
// 6. Names are relative to the device folder: no leading "/", no ".." component,
//    at most 1023 bytes joined.
// 7. Flushes of log and restart files (durable) always reach the disk.
// 8. A file written since its last forced sync is marked unsynced; the mark goes
//    only with a successful dev_sync, or a sync apart of a descriptor made after
//    its last write (dev_note_synced), and stays while the file is closed to free a
//    descriptor, so the data sets can make every written set file durable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/files/file_api.h"
#include "trans/devices/device_descriptor.h"

namespace qx {

// The head of a stamped file, as dev_create writes it:
//   0  48 bytes  zero when created; the file's owner may use them
//  48  u32 LE    stamp: which file this is; checked on every reopen (invariant 4)
//  52            end of the head
inline constexpr int64_t kStampOffset = 48;
inline constexpr int64_t kStampSize = 4;
inline constexpr int64_t kStampHeadSize = 52;
inline constexpr int kDevManagerServiceList = 2;
inline constexpr uint32_t kDevManagerServiceInterval = 60000;
inline constexpr uint32_t kContainerIdleTicks = 300000;

// Operation codes of error records.
enum DeviceOperation : int {
    kDevRead = 0,
    kDevWrite = 1,
    kDevGrow = 2,
    kDevSeek = 3,
    kDevFlush = 4,
    kDevCreate = 5,
    kDevOpen = 6,
    kDevDelete = 7,
    kDevRename = 8,
    kDevMakeDirectory = 9,
    kDevRemoveDirectory = 10,
    kDevAccessDirectory = 11,
    kDevClose = 12,
    kDevAccess = 13,
    kDevDirectoryTest = 14,
    kDevContainerCreate = 15,
    kDevContainerDelete = 16,
    kDevSyncFolder = 17,
};

struct ContainerMount;

struct DeviceFile {
    DeviceFile* previous;
    DeviceFile* next;
    QxfsMount* mount;              // null on the host
    ContainerMount* container;     // the device's mount record of that container
    int16_t kind;                  // kDeviceFileSystem or kDeviceQxFileSystem (container)
    DeviceDescriptor* descriptor;  // null once the device was removed
    int32_t device;
    int32_t medium;
    int32_t handle;  // driver handle, -1 while closed
    uint32_t stamp;  // stamp last seen on disk, when has_stamp
    bool has_stamp;
    bool durable;           // log or restart file: flushes always fsync
    bool unsynced;          // written since the last dev_sync (invariant 8)
    uint64_t written_at;    // the write serial of its last write (dev_write_serial)
    bool opened_read_only;  // opened (and reopened) without write access
    ResultCode kept_error;  // flush or close error of a reclaim, returned once
    char name[kMaxPath];    // relative to the device folder
};

struct DeviceScan {
    uint16_t flags;  // bit 0 files, bit 1 directories; bit 2 set when a file was returned
    uint8_t kind;
    int32_t count;
    DirectoryScan scan;
};

struct DeviceStatistics {
    uint32_t files_open;
    uint32_t opens;
    uint32_t bytes_read;
    uint32_t bytes_written;
};
extern DeviceStatistics dev_stat;

// Starts the state record and schedules service_dev_manager. Before the server
// registers its service registrar (tests, programs without a main loop) the
// routine cannot be scheduled: dev_init goes on without it and idle containers
// stay mounted until free_mount_list or dev_exit. 0, or the registrar's failure.
ResultCode dev_init();
void dev_exit();
// The periodic routine: unmounts containers idle for a while (the budget is not
// needed: one walk over the mounts is short).
int service_dev_manager(uint32_t budget_ms);
int free_mount_list();

ResultCode mount_device(int32_t device, DeviceDescriptor* descriptor);
ResultCode mount_tmp_device(int32_t* device, DeviceDescriptor* descriptor);
ResultCode unmount_device(int32_t device);
void unmount_all_tmp_devices();
ResultCode alter_device(int32_t device, DeviceDescriptor** holder);
DeviceDescriptor* describe_device(int32_t device);
int32_t find_device(const DeviceDescriptor* descriptor);
// Whether two (device, medium) pairs are one place: the same pair, or devices mounted
// on the same folder (a location names a device of its own for a folder used before).
bool same_place(int32_t device_a, int32_t medium_a, int32_t device_b, int32_t medium_b);
// The lowest-numbered device above `after` with that description, or 0.
int32_t find_next_device(const DeviceDescriptor* descriptor, int32_t after);
int in_use_device(int32_t device);
uint32_t test_device(int32_t device, uint32_t* flags);

ResultCode dev_open(int32_t device, int32_t medium, const char* name, DeviceFile** file,
                    uint32_t* stamp);
// As dev_open, without write access: every write or growth fails with 30.
ResultCode dev_open_read_only(int32_t device, int32_t medium, const char* name, DeviceFile** file,
                              uint32_t* stamp);
ResultCode dev_create(int32_t device, int32_t medium, const char* name, DeviceFile** file,
                      uint32_t stamp);
ResultCode dev_read(DeviceFile* file, int64_t position, void* buffer, int64_t* size,
                    int64_t minimum);
ResultCode dev_write(DeviceFile* file, int64_t position, const void* buffer, int64_t size);
ResultCode dev_grow(DeviceFile* file, int64_t size, int fill);
// Sets the file's size, cutting it when it is longer (a reorganisation's shrink).
ResultCode dev_set_size(DeviceFile* file, int64_t size);
int64_t dev_eof(DeviceFile* file);
ResultCode dev_stamp(DeviceFile* file, uint32_t stamp);
int dev_readonly(DeviceFile* file);
ResultCode dev_flush(DeviceFile* file);
// A descriptor of its own (close-on-exec) on which dev_forced_sync forces the file's
// written bytes to disk as dev_flush would, from any thread; -1 when the file is not
// forced that way (not durable, inside a container, read-only, closed, holding an
// error): dev_flush it then. The caller closes it.
int dev_sync_descriptor(DeviceFile* file);
// Whether dev_sync_descriptor would give one.
bool dev_can_sync_apart(const DeviceFile* file);
// A descriptor of its own on which dev_forced_sync forces a file written since its
// last sync as dev_sync would; -1 when it is not written or not forced that way (see
// dev_sync_descriptor, durable or not): dev_sync it then. The caller closes it.
int dev_set_sync_descriptor(DeviceFile* file);
// The serial of the last write to any file; each write takes the next.
uint64_t dev_write_serial();
// The file's bytes written up to the serial are on disk (a sync apart of a descriptor
// made at that serial ended well): clears the unsynced mark unless written since.
void dev_note_synced(DeviceFile* file, uint64_t serial);
// Forces the bytes of a dev_sync_descriptor to disk: 0 or the host's error. Touches no
// state of the device manager (safe outside the serving thread).
int dev_forced_sync(int descriptor);
// Registers a failed dev_forced_sync of the file as dev_flush registers its failures;
// the code to crash with.
ResultCode dev_note_flush_failure(DeviceFile* file, int host_error);
// Forces the file's written bytes to the disk whatever the flushing switch says,
// reopening a file closed to free a descriptor; clears the unsynced mark.
ResultCode dev_sync(DeviceFile* file);
int dev_unsynced(const DeviceFile* file);
ResultCode dev_close(DeviceFile* file);
void close_device_files();
ResultCode close_a_file();
// Marks a log or restart file: its flushes always fsync.
void dev_set_durable(DeviceFile* file);

int dev_exists(int32_t device, int32_t medium, const char* name);
ResultCode dev_access(int32_t device, int32_t medium, const char* name);
int dev_is_dir(int32_t device, int32_t medium, const char* name, ResultCode* code);
ResultCode dev_mkdir(int32_t device, int32_t medium, const char* name);
ResultCode dev_rmdir(int32_t device, int32_t medium, const char* name);
ResultCode dev_delete(int32_t device, int32_t medium, const char* name);
ResultCode dev_rename(int32_t device, int32_t medium, const char* old_name, const char* new_name);
ResultCode dev_scan_dir(int32_t device, int32_t medium, const char* name, DeviceScan* scan);
int dev_scan_next(DeviceScan* scan, char* name, size_t size);
ResultCode dev_scan_reset(DeviceScan* scan);
void dev_scan_close(DeviceScan* scan);
int dev_is_qxfs(int32_t device, int32_t medium, const char* name);
// Makes the creates, renames and deletes in a folder of the device durable (the
// device folder itself for an empty name): callers run it after changing the
// entries of log, restart and set files. 0 or the recorded failure.
ResultCode dev_sync_folder(int32_t device, const char* folder);
// Makes the folder (a full path on the descriptor's device) and its missing parents.
ResultCode quib_make_dir_path(const DeviceDescriptor* descriptor, const char* full_path);
// Copies the device path into the destination; with a non-zero flag makes the
// device folder when it is missing. 1 when it was made, else 0 (*code the error).
int dmcb_create_path(const DeviceDescriptor* descriptor, int flag, char* destination, size_t size,
                     ResultCode* code);
// 1 when the DeviceFile is in the ring of open files.
int find_dbcb(const DeviceFile* file);
// Creates a container file: segment unit 128 for mode 2, else 1024.
ResultCode dev_create_qxfs(int32_t device, int32_t medium, const char* name, int mode);
// Deletes a container file, or marks it for deletion at its last close.
ResultCode dev_delete_qxfs(int32_t device, int32_t medium, const char* name);

// The last stored failure; the texts point into the state record. Clears it.
ResultCode dev_error(ResultCode* code, int* present, int32_t* device, int* operation,
                     int64_t* position, int64_t* size, const char** path, const char** name);
ResultCode store_error(ResultCode code, int32_t device, int32_t medium, int operation, int64_t size,
                       const char* path, const char* name);

}  // namespace qx
