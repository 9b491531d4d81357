/*
 * Keeps a table of devices, each with a folder descriptor and the container files mounted for it,
 * and a ring of files whose handles may be closed and reopened between calls. A call on a name
 * finds the device, joins the path, lets resolve choose the host driver or a container mount, and
 * records a failure through finish. A call that needs an open file goes through ready first, which
 * reports a kept close error or reopens the handle. Devices, ring and last error share the one dm
 * object. dev_init switches error recording on; dev_exit closes the files before it unmounts
 * containers and frees descriptors.
 */
#include "trans/devices/device_manager.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/crash_point.h"
#include "common/base/byte_order.h"
#include "common/container/qxfs_mount.h"
#include "common/files/container_slot.h"
#include "common/files/file_driver.h"
#include "common/files/file_switch.h"
#include "common/files/host_driver.h"
#include "common/files/host_file_guards.h"
#include "common/files/paths.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "trans/devices/device_file_errors.h"
#include "trans/files/file_names.h"
#include "trans/hooks/service_hook.h"

namespace qx {

DeviceStatistics dev_stat;

// One container file mounted for a device.
struct ContainerMount {
    QxfsMount* mount;
    int32_t open_files;  // DeviceFiles open in it
    uint32_t last_use;   // tick of the last close
    // Set when deletion is asked for while files are still open in the container. The close of the
    // last file then removes it, see system_close.
    bool delete_pending;
    uint16_t path_length;     // including the final "/"
    char path[kMaxPath + 1];  // the container file's path and "/"
};

namespace {

// The last failure, held until dev_error reads it. Path and name are copies, because the
// DeviceFile or descriptor they came from may be freed before anyone asks.
struct ErrorRecord {
    ResultCode code;
    // 0 means that only the code is valid, as after no_store_error; dev_error then hides the
    // remaining fields, which may still describe an older failure.
    int present;
    int32_t device;
    int32_t medium;
    int operation;
    int64_t position;
    int64_t size;
    char path[kMaxPath];
    char name[kMaxPath];
};

// Entries lie by value in an array that is reallocated and shifted, so a DeviceEntry pointer holds
// only until the next device is added or removed. The ContainerMount records are allocated one by
// one and stay where they are when the mounts array grows.
struct DeviceEntry {
    int32_t number;
    DeviceDescriptor* descriptor;
    ContainerMount** mounts;  // kept outside the descriptor's image
    int mount_count;
    int mount_capacity;
};

constexpr int kDeviceTableStep = 20;
constexpr int kMountStep = 25;

// The host driver (the file driver seam) with the guarded creation and rename.
FileSystemDriver make_host_driver() {
    // Works on a copy, so the shared iofuncs table keeps its own create and rename; only calls
    // made through host_driver get the guarded ones.
    FileSystemDriver driver = iofuncs[kDriverHost];
    driver.create = [](QxfsMount* mount, const char* path, int) {
        return file_driver_create_exclusive(mount, path);
    };
    driver.rename = file_driver_rename_noreplace;
    return driver;
}
// Built once while globals are initialized; a change made to the host table entry afterwards does
// not show up here.
const FileSystemDriver host_driver = make_host_driver();

// Everything the device manager keeps between calls.
struct DeviceManager {
    bool started;          // dev_init ran: failures are recorded
    DeviceEntry* devices;  // sorted by number
    int device_count;
    int device_capacity;
    // Points at the newest file. Its previous link leads to the oldest one, which closes the ring.
    DeviceFile* files;  // ring of DeviceFiles, newest first
    ErrorRecord error;
    // Temporary devices count down from here: the first is -1, the next -2. This keeps them apart
    // from positive device numbers, and unmount_all_tmp_devices finds them by their sign.
    int32_t last_tmp_device;
};

DeviceManager dm{false, nullptr, 0, 0, nullptr, {}, 0};
// Kept outside dm, so the reset in dev_exit does not turn it back and serials keep rising for the
// life of the process.
uint64_t write_serial = 0;  // dev_write_serial

int force_flush(int32_t handle) {
    return file_driver_force_flush(handle);
}

// Both drivers offer the same calls, so callers need not know which one they got. The host side is
// the guarded copy, not the raw table entry.
const FileSystemDriver& driver_of_kind(int kind) {
    return kind == kDeviceQxFileSystem ? iofuncs[kDriverContainer] : host_driver;
}
const FileSystemDriver& fd_of(const DeviceFile* file) {
    return driver_of_kind(file->kind);
}

// Invariant 7: a durable file's flush reaches the disk, inside a container the
// container's host file; so does a forced one (invariant 8).
ResultCode flush_file(DeviceFile* file, bool force = false) {
    // Without durable or force the driver's ordinary flush is enough, and nothing is forced to the
    // disk.
    if (!file->durable && !force) {
        return static_cast<ResultCode>(fd_of(file).flush(file->handle));
    }
    if (file->kind != kDeviceQxFileSystem) {
        return static_cast<ResultCode>(force_flush(file->handle));
    }
    int code = fd_of(file).flush(file->handle);
    // The container's own flush goes first, and the host file is forced only after it succeeded,
    // so that what the flush handed to the host file is covered. A container mounted read-only has
    // nothing to force.
    if (code == 0 && file->mount != nullptr && !file->mount->read_only) {
        code = stdfs_force_flush(file->mount->fd);
    }
    return static_cast<ResultCode>(code);
}

// Returns a pointer into the table, or null for an unknown number. Do not keep it across
// mount_device or unmount_device, which may move the entries.
DeviceEntry* find_entry(int32_t device) {
    for (int i = 0; i < dm.device_count; ++i) {
        if (dm.devices[i].number == device) {
            return &dm.devices[i];
        }
    }
    return nullptr;
}

// Looks for the very same descriptor object, not an equal one as find_next_device does. Two
// devices may describe the same folder, and the mounts must come from the one the file belongs to.
DeviceEntry* entry_of(const DeviceDescriptor* descriptor) {
    for (int i = 0; i < dm.device_count; ++i) {
        if (dm.devices[i].descriptor == descriptor) {
            return &dm.devices[i];
        }
    }
    return nullptr;
}

// Unmounts one container of one device and frees its record, which the caller may not touch
// afterwards. No file may be open in it. The container file is deleted only after the unmount.
void drop_record(DeviceEntry* entry, ContainerMount* record, bool delete_file) {
    unmount_qxfs_file_system(record->mount);
    if (delete_file) {
        char container[kMaxPath];
        // The stored path ends in "/", so one character less gives the container file's own path.
        std::snprintf(container, sizeof(container), "%.*s", record->path_length - 1, record->path);
        delete_qxfs_file_system(container);
    }
    for (int m = 0; m < entry->mount_count; ++m) {
        if (entry->mounts[m] == record) {
            // The last record fills the gap: dropping B from A, B, C leaves C, B's old neighbour,
            // in its place. The order is not kept, so loops that drop records run from the end or
            // take index 0 until none is left.
            entry->mounts[m] = entry->mounts[--entry->mount_count];
            break;
        }
    }
    // The array goes with its last record; resolve allocates it again when the next container is
    // mounted, as both pointer and capacity start from zero.
    if (entry->mount_count == 0) {
        sql_free(entry->mounts);
        entry->mounts = nullptr;
        entry->mount_capacity = 0;
    }
    sql_free(record);
}

// Takes the container path without its final "/". For "/d/c" the length is 4, and the record
// "/d/c/" has length 5, so they match; "/d/c1/" fails on the length already.
bool same_container(const ContainerMount* record, const char* container_path) {
    size_t length = std::strlen(container_path);
    return record->path_length == length + 1 &&
           std::strncmp(record->path, container_path, length) == 0;
}

// The record of any device with files open in the container, or null.
ContainerMount* busy_record(const char* container_path) {
    for (int i = 0; i < dm.device_count; ++i) {
        for (int m = 0; m < dm.devices[i].mount_count; ++m) {
            ContainerMount* record = dm.devices[i].mounts[m];
            if (record->open_files > 0 && same_container(record, container_path)) {
                return record;
            }
        }
    }
    return nullptr;
}

// Unmounts every device's record of the container, then deletes the file when asked.
void drop_container(const char* container_path, bool delete_file) {
    for (int i = 0; i < dm.device_count; ++i) {
        // Backwards, because drop_record moves the last record into the freed place; that one has
        // been looked at already.
        for (int m = dm.devices[i].mount_count - 1; m >= 0; --m) {
            if (same_container(dm.devices[i].mounts[m], container_path)) {
                drop_record(&dm.devices[i], dm.devices[i].mounts[m], false);
            }
        }
    }
    if (delete_file) {
        delete_qxfs_file_system(container_path);
    }
}

// Unmounts the idle containers of every device unused for at least `age` ticks.
int unmount_idle(uint32_t age) {
    // Files open in a container protect it whatever its age. An age of 0 therefore means every
    // container without open files. Returns how many were unmounted.
    int count = 0;
    uint32_t now = get_ticks();
    for (int i = 0; i < dm.device_count; ++i) {
        DeviceEntry* entry = &dm.devices[i];
        for (int m = entry->mount_count - 1; m >= 0; --m) {
            ContainerMount* record = entry->mounts[m];
            // Unsigned subtraction stays right when the tick counter wraps: with last_use
            // 0xFFFFFFFB and now 5 the difference is 10.
            if (record->open_files == 0 && now - record->last_use >= age) {
                drop_record(entry, record, record->delete_pending);
                ++count;
            }
        }
    }
    return count;
}

// Where a full name lives: the driver, the container mount and the rest of the
// name within it.
struct Resolved {
    // For a plain host path, mount and record are null and rest is the full path. Inside a
    // container, rest is what follows the container's path.
    const FileSystemDriver* driver;
    QxfsMount* mount;
    ContainerMount* record;
    int kind;
    // Points into the string given to resolve, so it is valid only while that string lives and
    // stays unchanged.
    const char* rest;
};

bool is_read_only(const DeviceDescriptor* descriptor);

// Runs a host open (or mount, create, scan) and, while the host refuses it for
// want of a file descriptor (EMFILE), closes one host file and runs it again
// (invariant 3). A flush error of the closed file stays with that file for its
// owner (invariant 5); the operation's own code is returned.
template <typename Operation>
ResultCode with_free_descriptor(Operation operation) {
    // The operation may run several times, so it must leave nothing behind when it fails. Each
    // further round needs files_open to have changed, which ends the loop once close_a_file finds
    // nothing to close.
    for (;;) {
        ResultCode code = operation();
        uint32_t open = dev_stat.files_open;
        if (code != kFileTooManyOpen || open == 0) {
            return code;
        }
        close_a_file();
        if (dev_stat.files_open == open) {
            return code;  // nothing left that could be closed
        }
    }
}

// Looks first among the containers already mounted for the device, then asks the file system
// whether a container file lies on the path, and mounts it if so. Even a mere existence test can
// therefore mount a container. Failures are returned and not recorded; callers do that.
ResultCode resolve(DeviceEntry* entry, const char* full, Resolved* out) {
    size_t length = std::strlen(full);
    for (int m = 0; m < entry->mount_count; ++m) {
        ContainerMount* record = entry->mounts[m];
        size_t prefix = record->path_length;
        // The stored "/" stops "/d/c" from claiming "/d/c1/x". The second test accepts the
        // container's own name without the slash. With the record "/d/c/", the name "/d/c/x"
        // leaves "x" as rest, and "/d/c" leaves an empty string.
        bool inside = std::strncmp(full, record->path, prefix) == 0 ||
                      (length == prefix - 1 && std::strncmp(full, record->path, length) == 0);
        if (inside) {
            *out = Resolved{&iofuncs[kDriverContainer], record->mount, record, kDeviceQxFileSystem,
                            length >= prefix ? full + prefix : full + length};
            return 0;
        }
    }
    uint8_t is_container = 0;
    int32_t taken = 0;
    int code = get_file_system_info(full, &is_container, &taken);
    if (code != 0) {
        return static_cast<ResultCode>(code);
    }
    if (!is_container) {
        *out = Resolved{&host_driver, nullptr, nullptr, kDeviceFileSystem, full};
        return 0;
    }
    char container[kMaxPath];
    // Only the first taken characters name the container file; the remainder of the path lies
    // within it.
    std::snprintf(container, sizeof(container), "%.*s", static_cast<int>(taken), full);
    QxfsMount* mount = nullptr;
    // Mounting opens a host file, so it may need another file's descriptor to be given up first.
    // The mount takes over the device's read-only state as it is at this moment.
    code = with_free_descriptor([&] {
        return static_cast<ResultCode>(
            mount_qxfs_file_system(container, is_read_only(entry->descriptor), &mount));
    });
    if (code != 0) {
        return static_cast<ResultCode>(code);
    }
    if (entry->mount_count == entry->mount_capacity) {
        auto* grown = static_cast<ContainerMount**>(sql_realloc(
            entry->mounts, sizeof(ContainerMount*) * (entry->mount_capacity + kMountStep)));
        // A failed reallocation leaves the old array intact, so only the fresh mount has to be
        // undone.
        if (grown == nullptr) {
            unmount_qxfs_file_system(mount);
            return kOutOfMemory;
        }
        entry->mounts = grown;
        entry->mount_capacity += kMountStep;
    }
    auto* record = static_cast<ContainerMount*>(sql_calloc(1, sizeof(ContainerMount)));
    if (record == nullptr) {
        unmount_qxfs_file_system(mount);
        return kOutOfMemory;
    }
    record->mount = mount;
    // Starts the idle time now; otherwise a container that was mounted but had no file opened yet
    // would look long unused to the idle service.
    record->last_use = get_ticks();
    std::snprintf(record->path, sizeof(record->path), "%s/", container);
    record->path_length = static_cast<uint16_t>(std::strlen(record->path));
    entry->mounts[entry->mount_count++] = record;
    // Searches again with the new record in the list, so that rest is worked out in one place
    // only.
    return resolve(entry, full, out);
}

bool is_read_only(const DeviceDescriptor* descriptor) {
    return (device_flags(descriptor) & kDeviceReadOnly) != 0;
}

// Checks a relative name and joins it to the device path.
ResultCode full_name(const DeviceDescriptor* descriptor, const char* name, char* path,
                     size_t size) {
    path[0] = '\0';
    if (name == nullptr) {
        name = "";
    }
    // The name must stay below the device folder: an absolute name is refused here, and a ".."
    // part in the loop below. Only a whole part counts, so "a..b" and "..." pass.
    if (name[0] == '/') {
        return EINVAL;
    }
    for (const char* part = name; *part != '\0';) {
        const char* end = std::strchr(part, '/');
        size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            return EINVAL;
        }
        if (end == nullptr) {
            break;
        }
        part = end + 1;
    }
    const char* base = device_path(descriptor);
    size_t base_length = std::strlen(base);
    size_t name_length = std::strlen(name);
    // The second test leaves room for the ending zero: with a size of 10, a joined length of 9
    // fits and 10 does not.
    if (base_length + name_length > kDeviceMaxPath || base_length + name_length >= size) {
        return ENAMETOOLONG;
    }
    // Nothing is put between the two pieces, so the device path has to bring its own final "/". An
    // empty name yields the device folder itself.
    std::memcpy(path, base, base_length);
    std::memcpy(path + base_length, name, name_length + 1);
    return 0;
}

void record(ResultCode code, int32_t device, int32_t medium, int operation, int64_t position,
            int64_t size, const char* path, const char* name) {
    // Success never clears an earlier failure, so callers may pass every result through here.
    // Before dev_init nothing is recorded at all.
    if (code == 0 || !dm.started) {
        return;
    }
    ErrorRecord& e = dm.error;
    e.code = code;
    e.present = 1;
    e.device = device;
    e.medium = medium;
    e.operation = operation;
    e.position = position;
    e.size = size;
    std::snprintf(e.path, sizeof(e.path), "%s", path ? path : "");
    std::snprintf(e.name, sizeof(e.name), "%s", name ? name : "");
}

// Records a failure on an open file and hands the code back, so it can stand in a return
// statement. A code of 0 passes through without effect. The path is left empty for a file whose
// device was unmounted.
ResultCode dmcb_store_error(ResultCode code, const DeviceFile* file, int operation,
                            int64_t position, int64_t size) {
    record(code, file->device, file->medium, operation, position, size,
           file->descriptor ? device_path(file->descriptor) : "", file->name);
    return code;
}

// Despite the name it does keep the code, but marks the record as having no device, path or name.
// This serves failures that belong to no single file.
ResultCode no_store_error(ResultCode code) {
    if (code != 0 && dm.started) {
        dm.error.code = code;
        dm.error.present = 0;
    }
    return code;
}

// What a dev_* call on a device and a name works on.
struct Target {
    int32_t device;
    int32_t medium;
    int operation;  // DeviceOperation of the error record
    const char* name;
    DeviceEntry* entry;   // null when the device is not mounted
    char path[kMaxPath];  // the device folder and the name
};

// Records a failure of the call as its operation on its name; the code.
ResultCode finish(const Target& target, ResultCode code) {
    record(code, target.device, target.medium, target.operation, 0, 0,
           target.entry ? device_path(target.entry->descriptor) : "", target.name);
    return code;
}

// Finds the device and joins the name to its folder, leaving `reserve` bytes of
// the path free; 0 or the code, nothing recorded.
ResultCode locate(Target* target, int32_t device, int32_t medium, int operation, const char* name,
                  size_t reserve = 0) {
    *target = Target{device, medium, operation, name, find_entry(device), {}};
    if (target->entry == nullptr) {
        return kDeviceNotFound;
    }
    // The reserve is taken off the buffer size, so a name that would leave no space for it fails
    // with ENAMETOOLONG.
    return full_name(target->entry->descriptor, name, target->path, sizeof(target->path) - reserve);
}

enum class Access { kRead, kWrite };

// The start of every dev_* call on a name: locate, and for a call that writes a
// refusal of a read-only device; 0, or the code recorded for the call.
ResultCode begin(Target* target, int32_t device, int32_t medium, int operation, const char* name,
                 Access access, size_t reserve = 0) {
    ResultCode code = locate(target, device, medium, operation, name, reserve);
    if (code == 0 && access == Access::kWrite && is_read_only(target->entry->descriptor)) {
        code = kFileReadOnly;
    }
    // Records only a failure; with code 0 an earlier error stays as it was.
    return finish(*target, code);
}

// Closes a file's handle: flush, close, one host file less.
ResultCode system_close(DeviceFile* file) {
    // Already closed, by a reclaim for example. It was flushed and uncounted then, so neither may
    // happen twice.
    if (file->handle == -1) {
        return 0;
    }
    ResultCode flushed = 0;
    // A read-only device has nothing to write back, so its files are closed without a flush.
    if (file->descriptor == nullptr || !is_read_only(file->descriptor)) {
        flushed = flush_file(file);
        dmcb_store_error(flushed, file, kDevFlush, 0, 0);
    }
    ResultCode closed = fd_of(file).close(file->handle);
    dmcb_store_error(closed, file, kDevClose, 0, 0);
    // Marked closed even when flush or close failed. The handle is not tried again; the error goes
    // to the caller, who keeps or reports it.
    file->handle = -1;
    if (file->kind == kDeviceQxFileSystem && file->container != nullptr) {
        // The file's links are cleared first, because the steps below may free the record and its
        // mount.
        ContainerMount* record = file->container;
        file->container = nullptr;
        file->mount = nullptr;
        if (--record->open_files == 0) {
            record->last_use = get_ticks();
            if (record->delete_pending) {
                char container[kMaxPath];
                std::snprintf(container, sizeof(container), "%.*s", record->path_length - 1,
                              record->path);
                // Another device may have the same container mounted with files of its own open.
                // The wish to delete then moves to that record, and the container goes when its
                // last file closes.
                if (ContainerMount* other = busy_record(container)) {
                    other->delete_pending = true;  // the last file of any device decides
                    record->delete_pending = false;
                } else {
                    // Frees this record along with those of other devices, so it may not be used
                    // after this call.
                    drop_container(container, true);
                }
            }
        }
    } else if (dev_stat.files_open > 0) {
        // Only host files are counted here; a file in a container is counted in its record's
        // open_files instead.
        --dev_stat.files_open;
    }
    return flushed != 0 ? flushed : closed;
}

// Reads the stamp of an open file into *stamp; 0, or the read's code (29 short).
ResultCode read_stamp(DeviceFile* file, uint32_t* stamp) {
    uint8_t bytes[kStampSize];
    // This moves the handle's position, so a caller that reads, writes or hands on the file
    // afterwards has to seek again.
    int code = fd_of(file).seek(file->handle, kStampOffset);
    if (code == 0) {
        // The minimum equals the whole stamp, so a file that ends inside it gives an error and not
        // half a stamp.
        fd_of(file).read(file->handle, bytes, kStampSize, kStampSize, &code);
    }
    *stamp = code == 0 ? load_le32(bytes) : 0;
    return static_cast<ResultCode>(code);
}

// Opens the file's handle (invariants 1, 3, 4).
ResultCode system_open(DeviceFile* file) {
    if (file->descriptor == nullptr) {
        return dmcb_store_error(kDeviceNotFound, file, kDevOpen, 0, 0);
    }
    DeviceDescriptor* descriptor = file->descriptor;
    char path[kMaxPath];
    ResultCode code = full_name(descriptor, file->name, path, sizeof(path));
    if (code != 0) {
        return dmcb_store_error(code, file, kDevOpen, 0, 0);
    }
    // For a host device the folder is tested before the file, so a missing or locked folder is
    // recorded as an access failure on the device and not as a failed open.
    if (device_type(descriptor) == kDeviceFileSystem) {
        const char* folder = device_path(descriptor);
        if (!is_read_only(descriptor)) {
            code = host_driver.access_rw(nullptr, folder);
            if (code == kFileReadOnly) {
                // The finding is stored in the descriptor, so from now on every file of this
                // device is treated as read-only.
                set_device_flags(descriptor, device_flags(descriptor) | kDeviceReadOnly);
            }
        }
        // Not an else branch: the flag may have been set just above. A folder that refuses writing
        // must then at least allow reading, and this result replaces kFileReadOnly.
        if (is_read_only(descriptor)) {
            code = host_driver.access_ro(nullptr, folder);
        }
        if (code != 0) {
            return dmcb_store_error(code, file, kDevAccess, 0, 0);
        }
    }
    DeviceEntry* entry = entry_of(descriptor);
    Resolved where{};
    code = resolve(entry, path, &where);
    if (code != 0) {
        return dmcb_store_error(code, file, kDevOpen, 0, 0);
    }
    int32_t handle = -1;
    code = with_free_descriptor([&] {
        // Starting from kFileReadOnly leads straight to open_ro when writing is not wanted. The
        // same code from open_rw leads there too, so a single write-protected file on a writable
        // device still opens.
        int opened = kFileReadOnly;
        if (!is_read_only(descriptor) && !file->opened_read_only) {
            opened = where.driver->open_rw(where.mount, &handle, where.rest);
        }
        if (opened == kFileReadOnly) {
            opened = where.driver->open_ro(where.mount, &handle, where.rest);
        }
        return static_cast<ResultCode>(opened);
    });
    if (code != 0) {
        return dmcb_store_error(code, file, kDevOpen, 0, 0);
    }
    file->handle = handle;
    // The kind follows from where the name was found, not from the device type: a folder device
    // may hold containers.
    file->kind = static_cast<int16_t>(where.kind);
    file->mount = where.mount;
    file->container = where.record;
    if (where.record != nullptr) {
        ++where.record->open_files;
    } else {
        ++dev_stat.files_open;
    }
    ++dev_stat.opens;
    // A remembered stamp means this is a reopen. If the file now carries another stamp, or none
    // can be read, it is no longer the file the caller opened, and going on would mix two files.
    if (file->has_stamp) {
        uint32_t found = 0;
        if (read_stamp(file, &found) != 0 || found != file->stamp) {
            // Closed before the stale error is stored, so that an error from this close cannot
            // replace it as the last one recorded.
            system_close(file);
            return dmcb_store_error(kStaleFile, file, kDevOpen, 0, 0);
        }
    }
    return 0;
}

// The kept reclaim error (invariant 5), else the reopen of a closed file.
ResultCode ready(DeviceFile* file) {
    if (file->kept_error != 0) {
        ResultCode kept = file->kept_error;
        // The kept error is reported once. The operation that receives it does nothing else, and
        // the next one goes on to reopen the file.
        file->kept_error = 0;
        return dmcb_store_error(kept, file, kDevFlush, 0, 0);
    }
    return file->handle == -1 ? system_open(file) : 0;
}

// Allocates a file with a closed handle and links it into the ring as the newest; system_open does
// the opening. Returns null without any record when memory is short.
DeviceFile* add_dmcb(int32_t device, int32_t medium, DeviceDescriptor* descriptor,
                     const char* name) {
    auto* file = static_cast<DeviceFile*>(sql_calloc(1, sizeof(DeviceFile)));
    if (file == nullptr) {
        return nullptr;
    }
    file->handle = -1;
    // Only a first value taken from the device type; system_open sets the real one.
    file->kind = static_cast<int16_t>(
        device_type(descriptor) == kDeviceQxFileSystem ? kDeviceQxFileSystem : kDeviceFileSystem);
    file->descriptor = descriptor;
    file->device = device;
    file->medium = medium;
    std::snprintf(file->name, sizeof(file->name), "%s", name);
    // The first file links to itself. A later one goes between the newest and the oldest and then
    // becomes the head.
    if (dm.files == nullptr) {
        file->previous = file->next = file;
    } else {
        file->next = dm.files;
        file->previous = dm.files->previous;
        dm.files->previous->next = file;
        dm.files->previous = file;
    }
    dm.files = file;
    return file;
}

// Unlinks and frees the file but does not close its handle, so system_close has to come first. The
// pointer is dead afterwards.
void remove_dmcb(DeviceFile* file) {
    if (file->next == file) {
        dm.files = nullptr;
    } else {
        file->previous->next = file->next;
        file->next->previous = file->previous;
        if (dm.files == file) {
            dm.files = file->next;
        }
    }
    sql_free(file);
}

// Calls fn for every DeviceFile; fn may not unlink files.
template <typename Fn>
void for_each_file(Fn fn) {
    if (dm.files == nullptr) {
        return;
    }
    DeviceFile* file = dm.files;
    do {
        fn(file);
        file = file->next;
    } while (file != dm.files);
}

// Compares the text of name and folder, so two device numbers with the same folder count as one
// place. A file whose device was unmounted matches nothing.
bool same_file(const DeviceFile* a, const DeviceFile* b) {
    return a->descriptor != nullptr && b->descriptor != nullptr &&
           std::strcmp(a->name, b->name) == 0 &&
           std::strcmp(device_path(a->descriptor), device_path(b->descriptor)) == 0;
}

// After a write of this server that touched bytes 48-51 (invariant 4): the file
// remembers the stamp it now carries, and so does every other DeviceFile of the
// same file that remembered the stamp it carried before (`before`, when
// `had_stamp`). A file left without a whole stamp keeps what it remembered.
void refresh_stamp(DeviceFile* written, bool had_stamp, uint32_t before) {
    uint32_t stamp = 0;
    // The file may still be too short to hold a stamp, which is not an error of the write.
    if (read_stamp(written, &stamp) != 0) {
        return;
    }
    written->stamp = stamp;
    written->has_stamp = true;
    if (!had_stamp) {
        return;
    }
    // Without this, another DeviceFile of the same file would fail with kStaleFile at its next
    // reopen, because of a change this server made itself. Say two files remember stamp 7 and one
    // writes 8: the other now remembers 8 as well.
    for_each_file([&](DeviceFile* other) {
        if (other != written && other->has_stamp && other->stamp == before &&
            same_file(other, written)) {
            other->stamp = stamp;
        }
    });
}

// Closes every file of the old descriptor and gives it the replacement, which is null when the
// device goes away. The files stay in the ring and belong to their owners; a failure while closing
// waits in kept_error until the owner's next call.
void detach_files(DeviceDescriptor* old_descriptor, DeviceDescriptor* replacement) {
    for_each_file([&](DeviceFile* file) {
        if (file->descriptor == old_descriptor) {
            ResultCode code = system_close(file);
            if (code != 0 && file->kept_error == 0) {
                file->kept_error = code;
            }
            // Set only after the close, which still needs the old descriptor for its read-only
            // test and for the path in the error record.
            file->descriptor = replacement;
        }
    });
}

// mkdir through the resolved driver.
ResultCode resolved_mkdir(DeviceEntry* entry, const char* path) {
    Resolved where{};
    ResultCode code = resolve(entry, path, &where);
    if (code == 0) {
        code = static_cast<ResultCode>(where.driver->mkdir(where.mount, where.rest));
    }
    return code;
}

// Makes the folder and its missing parents, none of them shorter than `floor`
// characters.
ResultCode make_dir_path(DeviceEntry* entry, char* path, size_t floor) {
    // The whole path is tried first; only kFileNotFound, a missing parent, leads upwards. For the
    // device "/data/db/" the floor is 8: from "/data/db/a/b" it climbs to "/data/db/a" and then
    // "/data/db", and stops because the next cut, at 5, lies below the floor.
    ResultCode code = resolved_mkdir(entry, path);
    if (code != kFileNotFound) {
        return code;
    }
    size_t length = std::strlen(path);
    bool slash = length > 1 && path[length - 1] == '/';
    if (slash) {
        path[--length] = '\0';
    }
    char* cut = std::strrchr(path, '/');
    if (cut != nullptr && cut != path && static_cast<size_t>(cut - path) >= floor) {
        *cut = '\0';
        // The path is shortened in place for the recursion and put back right after it, so the
        // buffer must be writable but ends up unchanged.
        code = make_dir_path(entry, path, floor);
        *cut = '/';
        // A parent that exists by now is as good as one just made, for instance when somebody else
        // created it in between.
        if (code == 0 || code == kFileExists) {
            code = resolved_mkdir(entry, path);
        }
    }
    if (slash) {
        path[length] = '/';
        path[length + 1] = '\0';
    }
    return code;
}

}  // namespace

// ---- Life ---------------------------------------------------------------------

ResultCode dev_init() {
    // A repeated call leaves the state alone and only registers the service again. Devices mounted
    // earlier are kept, as the table does not depend on this flag.
    if (!dm.started) {
        dm.started = true;
        // -1 stands for no operation, since 0 could be taken for a real one.
        dm.error.operation = -1;
        install_device_file_errors();
    }
    ResultCode code = static_cast<ResultCode>(register_service_func(
        service_dev_manager, kDevManagerServiceList, kDevManagerServiceInterval));
    // Without a registrar nothing runs periodically: start without the idle
    // service; dev_exit and free_mount_list still unmount every container.
    return code == kFunctionNotImplemented ? 0 : code;
}

void dev_exit() {
    if (!dm.started) {
        return;
    }
    // dev_close unlinks the file it gets, so the head moves on until the ring is empty. Files go
    // first, because a container may be unmounted only when none are open in it. Pointers held by
    // callers are dead afterwards.
    while (dm.files != nullptr) {
        dev_close(dm.files);
    }
    free_mount_list();
    for (int i = 0; i < dm.device_count; ++i) {
        // Unmounts whatever free_mount_list left, without deleting container files.
        while (dm.devices[i].mount_count > 0) {
            drop_record(&dm.devices[i], dm.devices[i].mounts[0], false);
        }
        free_alloc_dev_desc_blk(dm.devices[i].descriptor);
    }
    sql_free(dm.devices);
    de_register_service_func(service_dev_manager);
    uninstall_device_file_errors();
    // Also clears the started flag and the count of temporary devices, so a later dev_init begins
    // afresh.
    dm = DeviceManager{};
}

// The periodic service: unmounts containers that have been idle for kContainerIdleTicks and
// returns their number. The argument is not used.
int service_dev_manager(uint32_t) {
    return unmount_idle(kContainerIdleTicks);
}
int free_mount_list() {
    return unmount_idle(0);
}

// ---- Devices ------------------------------------------------------------------

ResultCode mount_device(int32_t device, DeviceDescriptor* descriptor) {
    if (DeviceEntry* entry = find_entry(device)) {
        // Must come before the old descriptor is freed, as the files point to it. They reopen
        // under the new folder at their next use.
        detach_files(entry->descriptor, descriptor);
        free_alloc_dev_desc_blk(entry->descriptor);
        entry->descriptor = descriptor;
        // The containers were found under the old folder; with the files closed they are idle and
        // can go.
        free_mount_list();
        return 0;
    }
    if (dm.device_count == dm.device_capacity) {
        auto* grown = static_cast<DeviceEntry*>(
            sql_realloc(dm.devices, sizeof(DeviceEntry) * (dm.device_capacity + kDeviceTableStep)));
        if (grown == nullptr) {
            free_alloc_dev_desc_blk(descriptor);
            return no_store_error(kTransNoMemory);
        }
        dm.devices = grown;
        dm.device_capacity += kDeviceTableStep;
    }
    // Keeps the table sorted, which find_next_device relies on. Putting 3 into -1, 1, 5 stops at
    // index 2, and 5 moves up by one.
    int at = 0;
    while (at < dm.device_count && dm.devices[at].number < device) {
        ++at;
    }
    std::memmove(&dm.devices[at + 1], &dm.devices[at],
                 sizeof(DeviceEntry) * static_cast<size_t>(dm.device_count - at));
    dm.devices[at] = DeviceEntry{device, descriptor, nullptr, 0, 0};
    ++dm.device_count;
    return 0;
}

// Gives the number of a device that already describes the same place, or mounts the descriptor
// under a new negative number. The descriptor is taken over either way.
ResultCode mount_tmp_device(int32_t* device, DeviceDescriptor* descriptor) {
    int32_t found = find_device(descriptor);
    // 0 means none was found, so a device numbered 0 would not be recognized here.
    if (found != 0) {
        free_alloc_dev_desc_blk(descriptor);
        *device = found;
        return 0;
    }
    int32_t number = dm.last_tmp_device;
    // Starts below the last number given out, so a temporary number is not soon reused. Before
    // dev_init the counter stands still, and the loop alone finds a free one: with -1 taken it
    // gives -2.
    do {
        --number;
    } while (find_entry(number) != nullptr);
    if (dm.started) {
        dm.last_tmp_device = number;
    }
    *device = number;
    return mount_device(number, descriptor);
}

// Files of the device are closed but stay allocated for their owners. Without a descriptor, their
// next reopen fails with kDeviceNotFound.
ResultCode unmount_device(int32_t device) {
    DeviceEntry* entry = find_entry(device);
    if (entry == nullptr) {
        return kDeviceNotFound;
    }
    DeviceDescriptor* descriptor = entry->descriptor;
    detach_files(descriptor, nullptr);
    // Drops idle containers of all devices, not of this one alone; the loop below sees to any that
    // remain here.
    free_mount_list();
    while (entry->mount_count > 0) {
        drop_record(entry, entry->mounts[0], entry->mounts[0]->delete_pending);
    }
    int at = static_cast<int>(entry - dm.devices);
    std::memmove(&dm.devices[at], &dm.devices[at + 1],
                 sizeof(DeviceEntry) * static_cast<size_t>(dm.device_count - at - 1));
    if (--dm.device_count == 0) {
        sql_free(dm.devices);
        dm.devices = nullptr;
        dm.device_capacity = 0;
    }
    free_alloc_dev_desc_blk(descriptor);
    return 0;
}

void unmount_all_tmp_devices() {
    // Downwards, because unmount_device closes the gap behind the entry it removes and may free
    // the table with the last one.
    for (int i = dm.device_count - 1; i >= 0; --i) {
        if (dm.devices[i].number < 0) {
            unmount_device(dm.devices[i].number);
        }
    }
}

// Swaps descriptors: on success the holder gets the old one back, and the caller owns it and may
// swap it in again. For an unknown device the new descriptor is freed and the holder set to null.
ResultCode alter_device(int32_t device, DeviceDescriptor** holder) {
    DeviceEntry* entry = find_entry(device);
    if (entry == nullptr) {
        free_alloc_dev_desc_blk(*holder);
        *holder = nullptr;
        return kDeviceNotFound;
    }
    DeviceDescriptor* old_descriptor = entry->descriptor;
    detach_files(old_descriptor, *holder);
    entry->descriptor = *holder;
    *holder = old_descriptor;
    free_mount_list();
    return 0;
}

DeviceDescriptor* describe_device(int32_t device) {
    DeviceEntry* entry = find_entry(device);
    return entry ? entry->descriptor : nullptr;
}

// Equal numbers match even if the device is not mounted. Different numbers match only when both
// are mounted and their descriptors compare equal.
bool same_place(int32_t device_a, int32_t medium_a, int32_t device_b, int32_t medium_b) {
    if (medium_a != medium_b) return false;
    if (device_a == device_b) return true;
    const DeviceDescriptor* a = describe_device(device_a);
    const DeviceDescriptor* b = describe_device(device_b);
    return a != nullptr && b != nullptr && cmp_dd(a, b) == 0;
}

int32_t find_device(const DeviceDescriptor* descriptor) {
    return find_next_device(descriptor, INT32_MIN);
}

// Pass each result back as after to walk through all devices on the same place in rising order; 0
// ends the walk. This works because the table is sorted by number.
int32_t find_next_device(const DeviceDescriptor* descriptor, int32_t after) {
    for (int i = 0; i < dm.device_count; ++i) {
        if (dm.devices[i].number > after && cmp_dd(dm.devices[i].descriptor, descriptor) == 0) {
            return dm.devices[i].number;
        }
    }
    return 0;
}

// A DeviceFile counts even while its handle is closed, since it may reopen at any time.
int in_use_device(int32_t device) {
    DeviceEntry* entry = find_entry(device);
    int used = 0;
    if (entry != nullptr) {
        for_each_file([&](DeviceFile* file) { used |= file->descriptor == entry->descriptor; });
    }
    return used;
}

// Tests the device folder once and then answers from the flags in the descriptor. The
// kDeviceTested bit is taken out of the answer for a mounted device, so an answer of exactly that
// bit means the device is unknown.
uint32_t test_device(int32_t device, uint32_t* flags) {
    DeviceEntry* entry = find_entry(device);
    uint32_t answer = kDeviceTested;
    if (entry != nullptr) {
        DeviceDescriptor* descriptor = entry->descriptor;
        uint32_t current = device_flags(descriptor);
        if (current & kDeviceTested) {
            answer = current & ~kDeviceTested;
        } else {
            const char* folder = device_path(descriptor);
            Resolved where{};
            // A folder that cannot be resolved is reported as missing, just like one that does not
            // exist.
            if (resolve(entry, folder, &where) != 0 ||
                !where.driver->exists(where.mount, where.rest)) {
                answer = (current & ~(kDeviceTested | kDeviceMissing)) | kDeviceMissing;
            } else {
                int code = where.driver->access_rw(where.mount, where.rest);
                if (code == kFileReadOnly ||
                    (code == 0 && where.driver->readonly(where.mount, where.rest))) {
                    answer = (current | kDeviceReadOnly) & ~(kDeviceWritable | kDeviceTested);
                } else {
                    answer = (current & ~(kDeviceReadOnly | kDeviceTested)) | kDeviceWritable;
                }
            }
            // The bit is put back only in the stored flags, and it makes the next call skip the
            // test.
            set_device_flags(descriptor, answer | kDeviceTested);
        }
    }
    if (flags != nullptr) {
        *flags = answer;
    }
    return answer;
}

// ---- Files --------------------------------------------------------------------

namespace {

// Adds the file to the ring, opens it and, if asked, reads its stamp. On failure *file stays null
// and the ring is as before.
ResultCode open_device_file(int32_t device, int32_t medium, const char* name, DeviceFile** file,
                            uint32_t* stamp, bool read_only) {
    *file = nullptr;
    Target target;
    ResultCode code = begin(&target, device, medium, kDevOpen, name, Access::kRead);
    if (code != 0) {
        return code;
    }
    DeviceFile* opened = add_dmcb(device, medium, target.entry->descriptor, name);
    if (opened == nullptr) {
        return finish(target, kTransNoMemory);
    }
    // Set before the open, because system_open uses it to decide whether to try writing.
    opened->opened_read_only = read_only;
    code = system_open(opened);
    if (code != 0) {
        remove_dmcb(opened);
        return code;
    }
    // A stamp that cannot be read does not fail the open: *stamp becomes 0, the error is recorded,
    // and the file remembers no stamp. With a null stamp nothing is read, and a later reopen makes
    // no comparison.
    if (stamp != nullptr) {
        code = read_stamp(opened, stamp);
        if (code == 0) {
            opened->stamp = *stamp;
            opened->has_stamp = true;
        } else {
            dmcb_store_error(code, opened, kDevRead, kStampOffset, 4);
        }
        // Reading the stamp moved the position; the caller expects a new file at its start.
        fd_of(opened).seek(opened->handle, 0);
    }
    *file = opened;
    return 0;
}

}  // namespace

ResultCode dev_open(int32_t device, int32_t medium, const char* name, DeviceFile** file,
                    uint32_t* stamp) {
    return open_device_file(device, medium, name, file, stamp, false);
}

ResultCode dev_open_read_only(int32_t device, int32_t medium, const char* name, DeviceFile** file,
                              uint32_t* stamp) {
    return open_device_file(device, medium, name, file, stamp, true);
}

// With a stamp, the name must not exist yet, and the new file begins with a zeroed head that
// carries the stamp. Without one, an existing file is simply opened.
ResultCode dev_create(int32_t device, int32_t medium, const char* name, DeviceFile** file,
                      uint32_t stamp) {
    *file = nullptr;
    Target target;
    ResultCode code = begin(&target, device, medium, kDevCreate, name, Access::kRead);
    if (code != 0) {
        return code;
    }
    DeviceDescriptor* descriptor = target.entry->descriptor;
    char folder[kMaxPath];
    path_of_file_name(name, folder, sizeof(folder));
    // An empty folder part means the device folder itself, which counts as existing here.
    bool folder_exists = folder[0] == '\0' || dev_exists(device, medium, folder);
    if (folder_exists) {
        code = dev_access(device, medium, folder);
        if (code != 0) {
            return code;
        }
    }
    if (dev_exists(device, medium, name)) {
        if (stamp != 0) {
            return finish(target, kFileExists);
        }
        return dev_open(device, medium, name, file, nullptr);
    }
    if (!folder_exists) {
        code = dev_mkdir(device, medium, folder);
        if (code != 0 && code != kFileExists) {
            return code;
        }
    }
    if (is_read_only(descriptor)) {
        return finish(target, kFileReadOnly);
    }
    DeviceFile* created = add_dmcb(device, medium, descriptor, name);
    if (created == nullptr) {
        return finish(target, kTransNoMemory);
    }
    // At most two rounds: if a folder on the path is missing, the parents are made and creation is
    // tried once more. A second kFileNotFound is final.
    for (bool made_folder = false;; made_folder = true) {
        code = with_free_descriptor([&] {
            // Resolved anew in each attempt, so a container mounted or dropped in between cannot
            // leave an old mount pointer behind.
            Resolved where{};
            ResultCode made = resolve(target.entry, target.path, &where);
            return made != 0
                       ? made
                       : static_cast<ResultCode>(where.driver->create(where.mount, where.rest, 0));
        });
        if (code != kFileNotFound || made_folder) {
            break;
        }
        char parent[kMaxPath];
        path_of_file_name(target.path, parent, sizeof(parent));
        // The device path without its final "/" is the floor, so the device folder may be created
        // but nothing above it.
        if (make_dir_path(target.entry, parent, std::strlen(device_path(descriptor)) - 1) != 0) {
            break;
        }
    }
    if (code == kFileExists && stamp == 0) {
        // It appeared after the existence test: it counts as existing.
        remove_dmcb(created);
        return dev_open(device, medium, name, file, nullptr);
    }
    if (code != 0) {
        remove_dmcb(created);
        return finish(target, code);
    }
    ++dev_stat.opens;
    if (stamp != 0) {
        uint8_t head[kStampHeadSize] = {};
        store_le32(head + kStampOffset, stamp);
        // The handle is still closed, so dev_write opens the file through ready. Since the head
        // covers the stamp bytes, the write also makes the file remember its stamp.
        code = dev_write(created, 0, head, kStampHeadSize);
        if (code == 0) {
            code = fd_of(created).seek(created->handle, 0);
        }
        if (code != 0) {
            dev_close(created);
            return code;
        }
    }
    *file = created;
    return 0;
}

ResultCode dev_read(DeviceFile* file, int64_t position, void* buffer, int64_t* size,
                    int64_t minimum) {
    // The size is the wanted count on entry and the count read on return. It is cleared at once,
    // so that every failure leaves 0.
    int64_t wanted = *size;
    *size = 0;
    ResultCode code = ready(file);
    if (code != 0) {
        return code;
    }
    code = fd_of(file).seek(file->handle, position);
    if (code != 0) {
        return dmcb_store_error(code, file, kDevSeek, position, wanted);
    }
    int read_code = 0;
    // The minimum lets a caller accept a short read, at the end of the file for example; fewer
    // bytes than that are an error.
    int64_t count = fd_of(file).read(file->handle, buffer, wanted, minimum, &read_code);
    code = static_cast<ResultCode>(read_code);
    if (code != 0) {
        return dmcb_store_error(code, file, kDevRead, position, wanted);
    }
    *size = count;
    dev_stat.bytes_read += static_cast<uint32_t>(count);
    return 0;
}

ResultCode dev_write(DeviceFile* file, int64_t position, const void* buffer, int64_t size) {
    // Tested before ready, so a refused write neither reopens the file nor uses up a kept error.
    if (file->opened_read_only || (file->descriptor != nullptr && is_read_only(file->descriptor))) {
        return dmcb_store_error(kFileReadOnly, file, kDevWrite, position, size);
    }
    ResultCode code = ready(file);
    if (code != 0) {
        return code;
    }
    dev_stat.bytes_written += static_cast<uint32_t>(size);
    // True when the write overlaps the stamp in bytes 48 to 51. Position 0 with size 512 does;
    // position 40 with size 8 ends just before it, and position 52 begins just after it.
    bool restamps = position < kStampOffset + kStampSize && position + size > kStampOffset;
    uint32_t before = 0;
    // The old stamp must be read before it is overwritten; refresh_stamp needs it to find the
    // other files that remember it.
    bool had_stamp = restamps && read_stamp(file, &before) == 0;
    code = fd_of(file).seek(file->handle, position);
    if (code != 0) {
        return dmcb_store_error(code, file, kDevSeek, position, size);
    }
    code = fd_of(file).write(file->handle, buffer, size);
    if (code != 0) {
        return dmcb_store_error(code, file, kDevWrite, position, size);
    }
    file->unsynced = true;
    // The serial orders this write against a sync running elsewhere, see dev_note_synced.
    file->written_at = ++write_serial;
    QX_CRASH_POINT("dev.write.after");
    if (restamps) {
        refresh_stamp(file, had_stamp, before);
        // refresh_stamp read from the file, so the position is put back to where a plain write
        // would have left it.
        fd_of(file).seek(file->handle, position + size);
    }
    return 0;
}

// Needs a writable file, like dev_write. The record gets the wanted size in its size field and 0
// as the position.
ResultCode dev_grow(DeviceFile* file, int64_t size, int fill) {
    if (file->opened_read_only || (file->descriptor != nullptr && is_read_only(file->descriptor))) {
        return dmcb_store_error(kFileReadOnly, file, kDevGrow, 0, size);
    }
    ResultCode code = ready(file);
    if (code != 0) {
        return code;
    }
    return dmcb_store_error(fd_of(file).grow(file->handle, size, fill), file, kDevGrow, 0, size);
}

// Failures are recorded under kDevGrow too, so the operation alone does not tell this call from
// dev_grow.
ResultCode dev_set_size(DeviceFile* file, int64_t size) {
    if (file->opened_read_only || (file->descriptor != nullptr && is_read_only(file->descriptor))) {
        return dmcb_store_error(kFileReadOnly, file, kDevGrow, 0, size);
    }
    ResultCode code = ready(file);
    if (code != 0) return code;
    return dmcb_store_error(fd_of(file).set_eof(file->handle, size), file, kDevGrow, 0, size);
}

// 0 stands for an empty file as well as for a failure; only the recorded error tells them apart.
int64_t dev_eof(DeviceFile* file) {
    if (ready(file) != 0) {
        return 0;
    }
    int code = 0;
    int64_t size = fd_of(file).eof(file->handle, &code);
    if (code != 0) {
        dmcb_store_error(code, file, kDevSeek, 0, 0);
        return 0;
    }
    return size;
}

// Stamp 0 means no stamp and leaves the file untouched.
ResultCode dev_stamp(DeviceFile* file, uint32_t stamp) {
    if (stamp == 0) {
        return 0;
    }
    // Asks for the bytes before the stamp first, filled with zeros, so that a short file gets no
    // undefined gap.
    ResultCode code = dev_grow(file, kStampOffset, 0);
    if (code != 0) {
        return code;
    }
    uint8_t bytes[kStampSize];
    store_le32(bytes, stamp);
    return dev_write(file, kStampOffset, bytes, kStampSize);
}

// A file whose device was unmounted counts as read-only, so flush and sync find nothing to do for
// it. A file opened read-only on a writable device does not count here.
int dev_readonly(DeviceFile* file) {
    return file->descriptor == nullptr || is_read_only(file->descriptor) ? 1 : 0;
}

ResultCode dev_flush(DeviceFile* file) {
    if (file->kept_error != 0) {
        return ready(file);
    }
    // A closed handle was flushed by system_close when it was closed, so the file need not be
    // reopened for this.
    if (file->handle == -1 || dev_readonly(file)) {
        return 0;
    }
    ResultCode code = flush_file(file);
    QX_CRASH_POINT("dev.flush.after");
    return dmcb_store_error(code, file, kDevFlush, 0, 0);
}

// Whether a host descriptor forced apart does what flush_file(file, true) does.
bool forced_apart(const DeviceFile* file) {
    if (file == nullptr || file->kept_error != 0 || file->handle == -1 ||
        file->kind == kDeviceQxFileSystem || file->opened_read_only ||
        (file->descriptor != nullptr && is_read_only(file->descriptor))) {
        return false;
    }
    // A stand-in file driver (its handles need not be host descriptors, and it sees
    // every flush in turn) keeps the flush on the serving thread; one that stands in
    // for the forced flush alone gets host descriptors, and its calls come from the
    // sync thread.
    static const FileDriverServices defaults{};
    FileDriverServices current = FileDriverPoint::current();
    // Blanked so that a replaced forced flush alone makes no difference; any other replaced
    // function still shows in the comparison.
    current.force_flush = nullptr;
    return std::memcmp(&current, &defaults, sizeof defaults) == 0;
}

bool dev_can_sync_apart(const DeviceFile* file) {
    // Durable is required because dev_flush forces only such files; for others a forced sync would
    // do more than the call it replaces.
    return file != nullptr && file->durable && forced_apart(file);
}

int dev_sync_descriptor(DeviceFile* file) {
    // A duplicate stays valid when close_a_file closes the file's own handle in the meantime. The
    // caller has to close it. -1 means the flush must be done here, by dev_flush.
    return dev_can_sync_apart(file) ? ::fcntl(file->handle, F_DUPFD_CLOEXEC, 0) : -1;
}

// The same for a forced sync: it asks for unsynced writes instead of the durable mark. -1 can also
// mean that there is nothing to sync.
int dev_set_sync_descriptor(DeviceFile* file) {
    return file->unsynced && forced_apart(file) ? ::fcntl(file->handle, F_DUPFD_CLOEXEC, 0) : -1;
}

// Take this before a sync begins and pass it to dev_note_synced when the sync has succeeded.
uint64_t dev_write_serial() {
    return write_serial;
}

void dev_note_synced(DeviceFile* file, uint64_t serial) {
    // A write made after the serial was taken may not be covered by that sync. With serial 7 taken
    // and write 8 following, the file stays unsynced.
    if (file->written_at <= serial) file->unsynced = false;
}

// Works on the bare descriptor and touches neither a DeviceFile nor dm; the outcome is brought
// back through dev_note_synced or dev_note_flush_failure.
int dev_forced_sync(int descriptor) {
    return force_flush(descriptor);
}

ResultCode dev_note_flush_failure(DeviceFile* file, int host_error) {
    // A failure without a host error number becomes EIO, since a code of 0 would be taken for
    // success and not be recorded.
    return dmcb_store_error(static_cast<ResultCode>(host_error != 0 ? host_error : EIO), file, kDevFlush, 0, 0);
}

ResultCode dev_sync(DeviceFile* file) {
    // Unlike dev_flush this reopens a closed file: closing a file that is not durable flushed it
    // without forcing it to the disk.
    ResultCode code = ready(file);
    if (code != 0) {
        return code;
    }
    if (dev_readonly(file)) {
        file->unsynced = false;
        return 0;
    }
    code = flush_file(file, true);
    QX_CRASH_POINT("dev.flush.after");
    // After a failure the mark stays, so a later sync tries again.
    if (code == 0) {
        file->unsynced = false;
    }
    return dmcb_store_error(code, file, kDevFlush, 0, 0);
}

int dev_unsynced(const DeviceFile* file) {
    return file->unsynced ? 1 : 0;
}

// Frees the file whatever happens, so the pointer may not be used again even after an error. An
// error kept from an earlier reclaim comes before one from this close, as it is the older one.
ResultCode dev_close(DeviceFile* file) {
    ResultCode kept = file->kept_error;
    if (kept != 0) {
        dmcb_store_error(kept, file, kDevFlush, 0, 0);
    }
    ResultCode code = system_close(file);
    remove_dmcb(file);
    return kept != 0 ? kept : code;
}

// Closes the handles only. The files stay in the ring and reopen at their next use; the first
// error waits for the owner.
void close_device_files() {
    for_each_file([](DeviceFile* file) {
        ResultCode code = system_close(file);
        if (code != 0 && file->kept_error == 0) {
            file->kept_error = code;
        }
    });
}

// Gives one host descriptor back. 0 means a file was closed cleanly; after a failed flush the
// descriptor is free as well, which is why with_free_descriptor looks at files_open and not at
// this code.
ResultCode close_a_file() {
    if (dev_stat.files_open == 0 || dm.files == nullptr) {
        return kFileTooManyOpen;
    }
    DeviceFile* file = dm.files;
    do {
        // Closing a file in a container would free no host descriptor, so those are passed over.
        // So is a file that is just being opened, as its handle is still -1.
        if (file->handle != -1 && file->kind != kDeviceQxFileSystem) {
            ResultCode code = system_close(file);
            if (code != 0) {
                file->kept_error = code;
            }
            return code;
        }
        // From the newest the walk goes to the oldest and then upwards: with A, B, C opened in
        // this order it tries C, A, B.
        file = file->previous;
    } while (file != dm.files);
    return kFileTooManyOpen;
}

void dev_set_durable(DeviceFile* file) {
    file->durable = true;
}

// ---- Names and folders ----------------------------------------------------------

int dev_exists(int32_t device, int32_t medium, const char* name) {
    Target target;
    Resolved where{};
    // Any obstacle counts as not existing, and nothing is recorded, so a probe leaves the last
    // error alone.
    if (locate(&target, device, medium, kDevAccess, name) != 0 ||
        resolve(target.entry, target.path, &where) != 0) {
        return 0;
    }
    return where.driver->exists(where.mount, where.rest) ? 1 : 0;
}

// Tests for write access. A device known to be read-only gives kFileReadOnly even when this folder
// could be written.
ResultCode dev_access(int32_t device, int32_t medium, const char* name) {
    Target target;
    ResultCode code = begin(&target, device, medium, kDevAccess, name, Access::kRead);
    if (code != 0) {
        return code;
    }
    DeviceDescriptor* descriptor = target.entry->descriptor;
    Resolved where{};
    code = resolve(target.entry, target.path, &where);
    if (code == 0) {
        code = static_cast<ResultCode>(where.driver->access_rw(where.mount, where.rest));
    }
    if (code == kFileReadOnly) {
        // Remembered in the descriptor, so later writing calls on the device are refused in begin
        // without asking the driver.
        set_device_flags(descriptor, device_flags(descriptor) | kDeviceReadOnly);
    }
    if (code == 0 && is_read_only(descriptor)) {
        code = kFileReadOnly;
    }
    return finish(target, code);
}

// Read *code as well: a result of 0 with a code means the test failed, not that the name is no
// folder.
int dev_is_dir(int32_t device, int32_t medium, const char* name, ResultCode* code) {
    Target target;
    *code = begin(&target, device, medium, kDevDirectoryTest, name, Access::kRead);
    if (*code != 0) {
        return 0;
    }
    Resolved where{};
    *code = resolve(target.entry, target.path, &where);
    if (*code != 0) {
        finish(target, *code);
        return 0;
    }
    int path_code = 0;
    int is_dir = where.driver->is_path(where.mount, where.rest, &path_code);
    *code = finish(target, static_cast<ResultCode>(path_code));
    return is_dir;
}

bool is_device_folder(const char* name) {
    return name == nullptr || name[0] == '\0' || std::strcmp(name, "/") == 0;
}

ResultCode dev_sync_folder(int32_t device, const char* folder) {
    Target target;
    ResultCode code = begin(&target, device, 0, kDevSyncFolder,
                            is_device_folder(folder) ? "." : folder, Access::kRead);
    if (code != 0) return code;
    Resolved where{};
    code = resolve(target.entry, target.path, &where);
    QX_CRASH_POINT("dev.sync_folder.before");
    // A driver without this call needs no folder sync from here, and the result stays 0.
    if (code == 0 && where.driver->sync_folder != nullptr) {
        code = static_cast<ResultCode>(where.driver->sync_folder(where.mount, where.rest));
    }
    return finish(target, code);
}

ResultCode dev_mkdir(int32_t device, int32_t medium, const char* name) {
    // The device folder needs no making, so this answers 0 without even looking the device up.
    if (is_device_folder(name)) {
        return 0;
    }
    Target target;
    ResultCode code = begin(&target, device, medium, kDevMakeDirectory, name, Access::kWrite);
    if (code != 0) {
        return code;
    }
    // One less than the device path drops its final "/". Missing parents are thus made up to and
    // including the device folder.
    size_t floor = std::strlen(device_path(target.entry->descriptor)) - 1;
    return finish(target, make_dir_path(target.entry, target.path, floor));
}

ResultCode dev_rmdir(int32_t device, int32_t medium, const char* name) {
    Target target;
    if (is_device_folder(name)) {
        // The device folder itself stays.
        target = Target{device, medium, kDevRemoveDirectory, name, find_entry(device), {}};
        return finish(target, target.entry != nullptr ? 0 : kDeviceNotFound);
    }
    // One byte is kept free for the "/" that is added below.
    ResultCode code = begin(&target, device, medium, kDevRemoveDirectory, name, Access::kWrite, 1);
    if (code != 0) {
        return code;
    }
    add_dir_char(target.path, sizeof(target.path));
    Resolved where{};
    code = resolve(target.entry, target.path, &where);
    // With its final "/" the path equals the record's own path, so nothing is left as rest. Such a
    // container is deleted as a file, and only if no device has files open in it.
    if (code == 0 && where.record != nullptr && where.rest[0] == '\0') {
        // The name is the container file itself.
        char container[kMaxPath];
        std::snprintf(container, sizeof(container), "%.*s", where.record->path_length - 1,
                      where.record->path);
        if (busy_record(container) != nullptr) {
            code = kFileSystemInUse;
        } else {
            drop_container(container, true);
        }
    } else if (code == 0) {
        code = static_cast<ResultCode>(where.driver->rmdir(where.mount, where.rest));
    }
    return finish(target, code);
}

// Removes the file and then its folder if that has become empty. Only the nearest folder is looked
// at; those above it stay.
ResultCode dev_delete(int32_t device, int32_t medium, const char* name) {
    Target target;
    ResultCode code = begin(&target, device, medium, kDevDelete, name, Access::kWrite);
    if (code != 0) {
        return code;
    }
    Resolved where{};
    code = resolve(target.entry, target.path, &where);
    if (code == 0) {
        code = static_cast<ResultCode>(where.driver->remove(where.mount, where.rest));
    }
    if (code != 0) {
        return finish(target, code);
    }
    char folder[kMaxPath];
    path_of_file_name(name, folder, sizeof(folder));
    if (folder[0] != '\0' && dev_exists(device, medium, folder)) {
        DeviceScan scan{};
        // Files and folders both count, so a folder that still holds a subfolder is kept.
        scan.flags = 3;
        code = dev_scan_dir(device, medium, folder, &scan);
        if (code != 0) {
            return code;
        }
        int32_t count = scan.count;
        dev_scan_close(&scan);
        if (count == 0) {
            return dev_rmdir(device, medium, folder);
        }
    }
    return 0;
}

ResultCode dev_rename(int32_t device, int32_t medium, const char* old_name, const char* new_name) {
    Target from;
    ResultCode code = begin(&from, device, medium, kDevRename, old_name, Access::kWrite);
    if (code != 0) {
        return code;
    }
    Target to;
    // Both names are on the same device, so the read-only test done for the old name covers the
    // new one.
    code = locate(&to, device, medium, kDevRename, new_name);
    if (code != 0) {
        return finish(to, code);
    }
    Resolved old_place{};
    Resolved new_place{};
    code = resolve(from.entry, from.path, &old_place);
    if (code != 0) {
        return finish(from, code);
    }
    code = resolve(to.entry, to.path, &new_place);
    if (code != 0) {
        return finish(to, code);
    }
    // Equal records mean both names lie in the same container, or both are plain host paths with
    // null records; then one driver can do the rename by itself.
    if (old_place.record == new_place.record) {
        if (old_place.record != nullptr &&
            new_place.driver->exists(new_place.mount, new_place.rest)) {
            code = kFileExists;  // the container driver may replace
        } else {
            code = static_cast<ResultCode>(
                old_place.driver->rename(old_place.mount, old_place.rest, new_place.rest));
        }
    } else {
        // The names lie in different file systems, so no single driver knows both, and full paths
        // are passed on.
        code = static_cast<ResultCode>(quib_rename(from.path, to.path));
    }
    // An existing target is the new name's fault, so the error names that one; other failures name
    // the old one.
    return finish(code == kFileExists ? to : from, code);
}

ResultCode dev_scan_dir(int32_t device, int32_t medium, const char* name, DeviceScan* scan) {
    Target target;
    ResultCode code = begin(&target, device, medium, kDevAccessDirectory, name, Access::kRead);
    if (code != 0) {
        return code;
    }
    code = with_free_descriptor([&] {
        // Cleared for every attempt, so a retry does not start from what a failed one left behind.
        scan->scan = DirectoryScan{};
        Resolved where{};
        ResultCode found = resolve(target.entry, target.path, &where);
        if (found != 0) {
            return found;
        }
        // Kept so that next, reset and close reach the driver that began the scan. After success
        // the caller must end it with dev_scan_close.
        scan->kind = static_cast<uint8_t>(where.kind);
        return static_cast<ResultCode>(
            where.driver->scan_dir(where.mount, where.rest, &scan->scan, 0));
    });
    if (code != 0) {
        return finish(target, code);
    }
    scan->count = scan->scan.count;
    return 0;
}

// Bit 1 of the flags asks for files, bit 2 for folders, and bit 4 reports that the entry returned
// is a file. With flags 3 a file gives 7, and a folder after it gives 3 again. Entries not asked
// for are skipped.
int dev_scan_next(DeviceScan* scan, char* name, size_t size) {
    for (;;) {
        int is_file = 0;
        int code = 0;
        if (size > 0) {
            name[0] = '\0';
        }
        if (!driver_of_kind(scan->kind).scan_next(&scan->scan, &is_file, name, size, &code)) {
            // Both the end of the scan and a failure return 0; a failure leaves its code for
            // dev_error, the end leaves nothing.
            no_store_error(static_cast<ResultCode>(code));
            return 0;
        }
        if ((is_file && (scan->flags & 1)) || (!is_file && (scan->flags & 2))) {
            scan->flags = static_cast<uint16_t>(is_file ? scan->flags | 4 : scan->flags & ~4);
            return 1;
        }
    }
}

ResultCode dev_scan_reset(DeviceScan* scan) {
    return static_cast<ResultCode>(driver_of_kind(scan->kind).scan_reset(&scan->scan));
}

void dev_scan_close(DeviceScan* scan) {
    driver_of_kind(scan->kind).scan_close(&scan->scan);
}

// Tells whether the name is itself a container file, not merely something inside one.
int dev_is_qxfs(int32_t device, int32_t medium, const char* name) {
    Target target;
    if (locate(&target, device, medium, kDevAccess, name) != 0) {
        return 0;
    }
    uint8_t is_container = 0;
    int32_t length = 0;
    if (get_file_system_info(target.path, &is_container, &length) != 0 || !is_container) {
        return 0;
    }
    size_t full = std::strlen(target.path);
    if (full > 1 && target.path[full - 1] == '/') {
        --full;
    }
    // The length found covers the container's path only, so a longer name points into the
    // container. A final "/" was left out of the count above.
    return static_cast<size_t>(length) == full ? 1 : 0;
}

// Takes a complete path and not a name within the device. The device only supplies the mounts and
// the read-only state.
ResultCode quib_make_dir_path(const DeviceDescriptor* descriptor, const char* full_path) {
    DeviceEntry* entry = entry_of(descriptor);
    if (entry == nullptr) {
        return kDeviceNotFound;
    }
    Target target{entry->number, 0, kDevMakeDirectory, full_path, entry, {}};
    if (is_read_only(entry->descriptor)) {
        return finish(target, kFileReadOnly);
    }
    if (std::strlen(full_path) >= sizeof(target.path)) {
        return ENAMETOOLONG;
    }
    std::strcpy(target.path, full_path);
    // A floor of 1 lets missing parents be made all the way up, above the device folder too.
    return finish(target, make_dir_path(entry, target.path, 1));
}

// Copies the device folder's path to the destination and, with a flag, makes the folder if it is
// missing. Returns 1 only when it was made here; look at *code to tell a failure from a folder
// that was there.
int dmcb_create_path(const DeviceDescriptor* descriptor, int flag, char* destination, size_t size,
                     ResultCode* code) {
    *code = 0;
    const char* path = device_path(descriptor);
    if (path == nullptr || std::strlen(path) >= size) {
        *code = path ? ENAMETOOLONG : kDeviceNotFound;
        return 0;
    }
    std::strcpy(destination, path);
    if (flag == 0 || host_driver.exists(nullptr, path)) {
        return 0;
    }
    *code = quib_make_dir_path(descriptor, path);
    return *code == 0 ? 1 : 0;
}

// Compares addresses and never looks into the file, so it can be asked about a pointer that may be
// freed already.
int find_dbcb(const DeviceFile* file) {
    int found = 0;
    for_each_file([&](DeviceFile* each) { found |= each == file; });
    return found;
}

ResultCode dev_create_qxfs(int32_t device, int32_t medium, const char* name, int mode) {
    Target target;
    ResultCode code = begin(&target, device, medium, kDevContainerCreate, name, Access::kWrite);
    if (code != 0) {
        return code;
    }
    // The new container is not mounted here; resolve does that when a name inside it is first
    // used.
    return finish(target, static_cast<ResultCode>(create_qxfs_file_system(target.path, 0, 0, 0,
                                                                          mode == 2 ? 128 : 1024)));
}

ResultCode dev_delete_qxfs(int32_t device, int32_t medium, const char* name) {
    Target target;
    ResultCode code = begin(&target, device, medium, kDevContainerDelete, name, Access::kWrite);
    if (code != 0) {
        return code;
    }
    // busy_record and drop_container compare against the path without its final "/".
    remove_dir_char(target.path);
    if (test_qxfs_file_system(target.path, nullptr, nullptr) != 1) {
        return finish(target, kNotQxfs);
    }
    if (ContainerMount* record = busy_record(target.path)) {
        // The answer is 0 although the container file still exists; system_close deletes it once
        // no device has files open in it.
        record->delete_pending = true;  // goes with its last file
        return 0;
    }
    // Only unmounts, for every device, so that the deletion below can report its own code.
    drop_container(target.path, false);
    return finish(target, static_cast<ResultCode>(delete_qxfs_file_system(target.path)));
}

// ---- Errors -------------------------------------------------------------------

ResultCode dev_error(ResultCode* code, int* present, int32_t* device, int* operation,
                     int64_t* position, int64_t* size, const char** path, const char** name) {
    ResultCode last = dm.error.code;
    bool has = dm.error.present != 0;
    if (code) *code = last;
    if (present) *present = has ? 1 : 0;
    if (device) *device = has ? dm.error.device : 0;
    if (operation) *operation = has ? dm.error.operation : -1;
    if (position) *position = has ? dm.error.position : 0;
    if (size) *size = has ? dm.error.size : 0;
    if (path) *path = has ? dm.error.path : nullptr;
    if (name) *name = has ? dm.error.name : nullptr;
    if (dm.started) {
        dm.error.code = 0;
        dm.error.present = 0;
        dm.error.operation = -1;
    }
    return last;
}

// Lets code outside the device manager record a failure as if it had happened here. The code is
// returned unchanged, and the position is always stored as 0.
ResultCode store_error(ResultCode code, int32_t device, int32_t medium, int operation, int64_t size,
                       const char* path, const char* name) {
    record(code, device, medium, operation, 0, size, path, name);
    return code;
}

}  // namespace qx
