// Enumeration of blob files over the devices of a location (blob_enumeration.h).
#include "isam/blobs/blob_enumeration.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "trans/devices/device_descriptor.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"

namespace qx {

namespace {

constexpr char kBlobFolder[] = "SysBlobs/";
constexpr size_t kLongestPath = kMaxPath - 1;

// For the two places that treat a device failure as normal and go on. All the details are passed
// as null because nobody reads them.
void forget_device_error() {
    dev_error(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A failure of the device manager, registered against the location's blob files.
ResultCode enumeration_error(const BlobEnumeration* state, ResultCode code) {
    FileDescriptorBlock fdb;
    set_fdb(&fdb, nullptr, state->database, state->group, state->purpose, state->type);
    const auto* image = reinterpret_cast<const uint8_t*>(&fdb);
    // The device manager's own error is preferred. Only when it has none to register (id 0) is the
    // plain code registered, as a failed directory access.
    int32_t id = reg_prev_device_error(image);
    if (id == 0) id = reg_file_error(code, kOpAccessDirectory, image);
    return static_cast<ResultCode>(qualify_device_error(id, kSystemIoError));
}

// "<database folder>/SysBlobs/" (a backup's folder for the backup purposes).
ResultCode blob_root(const BlobEnumeration* state, char* path, size_t size) {
    // Only a backup's folder depends on the group; the database folder is asked for with group 0.
    const bool backup = state->purpose == kCurrentBackup || state->purpose == kFutureBackup;
    char prefix[kMaxPath];
    const ResultCode code = dsdb_get_name(backup ? kNameBackup : kNameDatabaseFolder, state->database,
                                          backup ? state->group : 0, prefix, sizeof(prefix));
    if (code != 0) return code;
    const size_t length = std::strlen(prefix);
    // "/data/db" and "/data/db/" both give "/data/db/SysBlobs/". The trailing slash matters,
    // because entry names are later appended directly to a folder's path.
    const char* separator = length > 0 && prefix[length - 1] != '/' ? "/" : "";
    const int written = std::snprintf(path, size, "%s%s%s", prefix, separator, kBlobFolder);
    return written < 0 || static_cast<size_t>(written) >= size ? static_cast<ResultCode>(ENAMETOOLONG) : kOk;
}

// A symbolic link on a host-folder device (containers have none).
bool is_link(int32_t device, const char* path) {
    // The path is relative to the device, so it is joined to the device's own path first. Whatever
    // cannot be checked counts as no link, and the entry stays in the walk.
    const DeviceDescriptor* descriptor = describe_device(device);
    if (descriptor == nullptr || device_type(descriptor) != kDeviceFileSystem) return false;
    char full[kMaxPath];
    const int written = std::snprintf(full, sizeof(full), "%s%s", device_path(descriptor), path);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(full)) return false;
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report the target.
    return ::lstat(full, &st) == 0 && S_ISLNK(st.st_mode);
}

// Makes room for one more scan, with capacities 4, 8, 16 and so on. Growing may move the stack, so
// pointers to scans taken before the call must not be used after it. On failure the old stack and
// capacity stay valid.
bool grow_stack(BlobEnumeration* state) {
    if (state->depth < state->capacity) return true;
    const int32_t capacity = state->capacity == 0 ? 4 : state->capacity * 2;
    void* grown = sql_realloc(state->stack, sizeof(BlobFolderScan) * static_cast<size_t>(capacity));
    if (grown == nullptr) return false;
    state->stack = static_cast<BlobFolderScan*>(grown);
    state->capacity = capacity;
    return true;
}

// room is the allocated length of the entries, kept by the caller for the time of one folder; it
// goes from 0 to 16 and then doubles.
bool add_entry(BlobFolderScan* scan, int32_t* room, const char* name, bool is_file) {
    if (scan->count == *room) {
        const int32_t more = *room == 0 ? 16 : *room * 2;
        void* grown = sql_realloc(scan->entries, sizeof(BlobFolderEntry) * static_cast<size_t>(more));
        if (grown == nullptr) return false;
        scan->entries = static_cast<BlobFolderEntry*>(grown);
        *room = more;
    }
    BlobFolderEntry& entry = scan->entries[scan->count++];
    std::memset(&entry, 0, sizeof(entry));
    // Fits because push_folder skips names of kBlobEntryNameSize bytes or more.
    std::strcpy(entry.name, name);
    entry.is_file = is_file ? 1 : 0;
    return true;
}

// Reads the folder whole into a new innermost scan.
ResultCode push_folder(BlobEnumeration* state, int32_t device, int32_t medium, const char* path) {
    // The new scan is filled in the slot above the current top, and depth is raised only at the
    // end. A failure on the way therefore leaves the stack's contents as they were.
    if (!grow_stack(state)) return kOutOfMemory;
    BlobFolderScan& scan = state->stack[state->depth];
    std::memset(&scan, 0, sizeof(scan));
    scan.device = device;
    scan.medium = medium;
    std::strcpy(scan.path, path);
    DeviceScan folder{};
    ResultCode code = dev_scan_dir(device, medium, path, &folder);
    if (code != 0) return code;
    folder.flags = 3;  // files and folders
    int32_t room = 0;
    char name[kMaxPath];
    while (code == 0 && dev_scan_next(&folder, name, sizeof(name))) {
        // The scan reports the kind of the current entry in the same flags word, so the bit must
        // be read again after each step.
        const bool is_file = (folder.flags & 4) != 0;
        if (std::strlen(name) >= kBlobEntryNameSize) {
            LogFormat(kLogWarning, "Blob folder %s: entry %.64s... skipped, its name is too long\n", path, name);
            continue;
        }
        char full[kMaxPath];
        const int written = std::snprintf(full, sizeof(full), "%s%s", path, name);
        // Links are left out, since one to a folder higher up would lead the walk back into what
        // it already covers. A path too long to test is still added here; enum_next_blob then
        // skips it with a warning.
        if (written > 0 && static_cast<size_t>(written) < sizeof(full) && is_link(device, full)) continue;
        if (!add_entry(&scan, &room, name, is_file)) code = kOutOfMemory;
    }
    // Running out of memory ends the loop rather than returning, so that the scan is closed on
    // that way too.
    dev_scan_close(&folder);
    if (code != 0) {
        sql_free(scan.entries);
        return code;
    }
    ++state->depth;
    return kOk;
}

// Needs a depth of at least 1. The slot itself stays allocated for the next folder.
void pop_folder(BlobEnumeration* state) {
    --state->depth;
    sql_free(state->stack[state->depth].entries);
    state->stack[state->depth].entries = nullptr;
}

// Ends the enumeration for good and returns 0, the same value as a normal end, so the caller can
// tell the two apart only by the error code.
int fail(BlobEnumeration* state, ResultCode code, ResultCode* error) {
    if (error != nullptr) *error = code;
    enum_blobs_free(state);
    return 0;
}

}  // namespace

// Overwrites the state without freeing anything, so a state still in use must go through
// enum_blobs_free first. The device list obtained here belongs to the state.
ResultCode enum_blobs(BlobEnumeration* state, int purpose, int32_t database, int32_t group, int type) {
    std::memset(state, 0, sizeof(*state));
    state->database = database;
    state->group = group;
    state->purpose = purpose;
    state->type = type;
    ResultCode code = 0;
    state->devices = get_open_devices_list(database, group, purpose, type, &code);
    return state->devices != nullptr ? kOk : code;
}

// Walks depth first with the explicit stack and returns 1 for each file found. Each turn of the
// loop takes one step: open the next device's root, leave a finished folder, or take the next
// entry of the innermost one. The position is kept in the state, so the next call goes on behind
// the file just returned.
int enum_next_blob(BlobEnumeration* state, int32_t* device, int32_t* medium, char* path, size_t size,
                   ResultCode* error) {
    if (error != nullptr) *error = 0;
    for (;;) {
        if (state->depth == 0) {
            if (state->devices == nullptr || state->device_index >= state->devices->count) {
                enum_blobs_free(state);
                return 0;
            }
            // The index moves on before the folder is opened, so a device without a blob folder is
            // not tried again.
            const DeviceListItem item = device_list_items(state->devices)[state->device_index++];
            char root[kMaxPath];
            ResultCode code = blob_root(state, root, sizeof(root));
            if (code != 0) return fail(state, code, error);
            code = push_folder(state, item.device, item.medium, root);
            if (code == kFileNotFound) {
                forget_device_error();  // a device without blobs of the database
                continue;
            }
            // Lack of memory is passed on as it is; other codes are registered as device errors
            // first.
            if (code != 0) return fail(state, code == kOutOfMemory ? code : enumeration_error(state, code), error);
            continue;
        }
        // top and entry point into memory that push_folder may move, so after the push below only
        // the local full is used.
        BlobFolderScan* top = &state->stack[state->depth - 1];
        if (top->next >= top->count) {
            // The parent's next was advanced when this folder was entered, so the walk resumes
            // with the entry after it.
            pop_folder(state);
            continue;
        }
        const BlobFolderEntry& entry = top->entries[top->next++];
        // Room for the folder's path, the name, the added slash and the terminator.
        char full[kMaxPath + kBlobEntryNameSize + 2];
        const int written =
            std::snprintf(full, sizeof(full), "%s%s%s", top->path, entry.name, entry.is_file ? "" : "/");
        // For a folder the length includes its slash.
        if (written < 0 || static_cast<size_t>(written) > kLongestPath) {
            LogFormat(kLogWarning, "Blob folder %s: %s skipped, the path is longer than %zu bytes\n", top->path,
                      entry.name, kLongestPath);
            continue;
        }
        if (entry.is_file) {
            // A caller's buffer that is too small ends the whole enumeration instead of skipping
            // the file. The size must cover the terminator: a path of 20 bytes needs 21.
            if (static_cast<size_t>(written) >= size) return fail(state, static_cast<ResultCode>(ENAMETOOLONG), error);
            std::memcpy(path, full, static_cast<size_t>(written) + 1);
            *device = top->device;
            *medium = top->medium;
            return 1;
        }
        const ResultCode code = push_folder(state, top->device, top->medium, full);
        // Only a subfolder is skipped for this; the same code for a device's root ends the
        // enumeration.
        if (code == ENAMETOOLONG) {
            // Within 1023 bytes of the device but too long joined to its folder.
            forget_device_error();
            LogFormat(kLogWarning, "Blob folder %s skipped, its path is too long\n", full);
            continue;
        }
        if (code != 0) return fail(state, code == kOutOfMemory ? code : enumeration_error(state, code), error);
    }
}

// Goes back to the first device but keeps the device list and the stack's memory. Folders are read
// anew on the next walk. After enum_blobs_free, which also runs at the normal end, there is no
// list left to walk again.
void enum_blobs_reset(BlobEnumeration* state) {
    while (state->depth > 0) pop_folder(state);
    state->device_index = 0;
}

void enum_blobs_free(BlobEnumeration* state) {
    // Must come before the stack is freed, because the entry arrays are reachable only through its
    // scans.
    enum_blobs_reset(state);
    sql_free(state->stack);
    state->stack = nullptr;
    state->capacity = 0;
    sql_free(state->devices);
    state->devices = nullptr;
}

}  // namespace qx
