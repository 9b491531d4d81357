/*
 * Places the page store's swap file in a mounted folder, does its page I/O and registers its
 * failures. The page store reaches these functions through the table that install_swap_file
 * registers. They share one static record, swap, which holds the open file and its fdb, so
 * create_swap must succeed before pages are grown, written or read. create_swap tries several
 * folders in order and turns to a subfolder of its own when the place is read-only.
 * swap_leave_device moves the open file to device 15 when its device is needed elsewhere.
 */
#include "trans/devices/swap_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/files/file_api.h"
#include "common/hooks/settings_access.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/page_store.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/install_home.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/devices/system_devices.h"

namespace qx {

namespace {

SystemFile swap{};

// A failure of the swap file: a system I/O error with the failing code second.
Result32 as_result(int32_t code) {
    return make_result(kSystemIoError, static_cast<ResultCode>(code));
}

// Registers the device manager's last failure and qualifies it; the result form.
int32_t registered(int32_t code) {
    int32_t id = reg_prev_device_error(reinterpret_cast<const uint8_t*>(&swap.fdb));
    // With id 0 there is no registered device failure to qualify, so one is made from the code
    // itself. The id serves only the qualification; callers get the result built from the code.
    if (id == 0) {
        id = reg_file_error(static_cast<ResultCode>(code), kOpCreate,
                            reinterpret_cast<const uint8_t*>(&swap.fdb));
    }
    qualify_device_error(id, kSystemIoError);
    return as_result(code);
}

// Mounts the folder as the device and tests it; 0 or the code (the device is
// unmounted again on failure).
ResultCode try_place(int32_t* device, const char* folder) {
    ResultCode code = mount_system_device(device, folder);
    if (code != 0) {
        return code;
    }
    uint32_t flags = 0;
    test_device(*device, &flags);
    if (flags & kDeviceMissing) {
        code = ENOENT;
    } else if (flags & kDeviceReadOnly) {
        code = EROFS;
    } else {
        code = dev_access(*device, 0, "");
        dev_error(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (code != 0) {
        unmount_device(*device);
    }
    return code;
}

// *device is written only once the setting was read, and the mount may then replace it with the
// number of a device already on that folder.
ResultCode try_item(TextItem item, int32_t device_number, int32_t* device) {
    char folder[kMaxPath];
    if (!setting_text(item, folder, sizeof(folder))) {
        return kEnvNotFound;
    }
    *device = device_number;
    return try_place(device, folder);
}

ResultCode make_file(int32_t device, const char* name) {
    set_fdb(&swap.fdb, name, 0, 0, kCurrentStorage, kFileVm);
    swap.fdb.device = device;
    swap.stamp = 0;
    swap.file = nullptr;
    // Deletes a leftover of the same name; the result is ignored, so a missing file does not stop
    // the create.
    loc_delete(&swap.fdb);
    loc_error(nullptr, nullptr, nullptr);
    dev_error(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return loc_create(&swap);
}

int32_t create_swap() {
    int32_t device = kSwapDevice;
    ResultCode code = try_item(kItemSwapFolder, kSwapDevice, &device);
    // Only an unset setting or a missing folder leads to the next place: swap folder, server root,
    // then the current directory. Another code, such as EACCES, ends the search.
    if (code == kEnvNotFound || code == ENOENT) {
        code = try_item(kItemServerRoot, kRootDevice, &device);
        if (code == kEnvNotFound || code == ENOENT) {
            // The attempt at the server root may have left 1 here.
            device = kSwapDevice;
            code = try_place(&device, "./");
        }
    }
    if (code != 0 && code != EROFS) {
        return registered(code);
    }
    if (code == 0) {
        code = make_file(device, "VM.SQL");
        if (code == EROFS) {
            code = make_file(device, "VM.SQL");
        }
    }
    // Reached both when the mounted device tests as read-only and when creating the file fails so.
    if (code == EROFS) {
        char folder[kMaxPath];
        // The 20 bytes held back take the subfolder's 16 characters and the terminator.
        if (load_gcd(folder, sizeof(folder) - 20) != 0) {
            return registered(ENAMETOOLONG);
        }
        std::strcat(folder, "/quarlinde.setup");
        // EEXIST is accepted, so a subfolder made earlier is reused.
        if (::mkdir(folder, 0700) != 0 && errno != EEXIST) {
            return result_with_errno(kSystemIoError, errno);
        }
        device = kSwapDevice;
        code = try_place(&device, folder);
        if (code == 0) {
            char name[32];
            // The low 24 bits give at most six hex digits: ticks 0x12345678 make VM345678.SQL.
            std::snprintf(name, sizeof(name), "VM%lx.SQL",
                          static_cast<unsigned long>(get_ticks() & 0xFFFFFF));
            code = make_file(device, name);
        }
    }
    if (code != 0) {
        return registered(code);
    }
    dev_set_durable(swap.file);
    code = dev_grow(swap.file, kSwapStep, 0);
    if (code != 0) {
        // Registered before the close, so the failure reported is that of the grow.
        int32_t result = registered(code);
        dev_close(swap.file);
        swap.file = nullptr;
        return result;
    }
    return 0;
}

int32_t grow_swap(int64_t size) {
    ResultCode code = dev_grow(swap.file, size, 0);
    return code == 0 ? 0 : registered(code);
}

int32_t write_swap(int64_t position, const void* data, int64_t size) {
    ResultCode code = dev_write(swap.file, position, data, size);
    return code == 0 ? 0 : registered(code);
}

int32_t read_swap(int64_t position, void* data, int64_t size) {
    int64_t count = size;
    ResultCode code = dev_read(swap.file, position, data, &count, size);
    return code == 0 ? 0 : registered(code);
}

void remove_swap() {
    if (swap.file != nullptr) {
        dev_close(swap.file);
        swap.file = nullptr;
        loc_delete(&swap.fdb);
    }
}

}  // namespace

void install_swap_file() {
    SwapFileBackendServices backend;
    backend.create = create_swap;
    backend.grow = grow_swap;
    backend.write = write_swap;
    backend.read = read_swap;
    backend.remove = remove_swap;
    register_swap_file_backend(backend);
}

void uninstall_swap_file() {
    unregister_swap_file_backend();
}

int32_t swap_leave_device(int32_t device) {
    if (swap.file == nullptr || swap.fdb.device != device || device == kSwapDevice) return 0;
    const DeviceDescriptor* current = describe_device(device);
    const DeviceDescriptor* taken = describe_device(kSwapDevice);
    if (current == nullptr) return registered(ENODEV);
    if (taken != nullptr && cmp_dd(taken, current) != 0) return registered(EBUSY);
    if (taken == nullptr) {
        ResultCode code = 0;
        DeviceDescriptor* descriptor = host_fs_dev_desc_blk("", device_path(current), &code);
        if (descriptor == nullptr) return registered(code);
        code = mount_device(kSwapDevice, descriptor);
        if (code != 0) return registered(code);
    }
    // Device 15 is mounted before this close, so a failure up to here leaves the file open on its
    // old device.
    ResultCode code = dev_close(swap.file);
    swap.file = nullptr;
    // remove_swap deletes through this fdb, so it must follow the file to device 15.
    swap.fdb.device = kSwapDevice;
    if (code == 0) code = dev_open(kSwapDevice, 0, swap.fdb.name, &swap.file, nullptr);
    if (code != 0) return registered(code);
    dev_set_durable(swap.file);
    return 0;
}

}  // namespace qx
