/*
 * Finds, makes and deletes the folders or containers that hold a database's files on the devices
 * of its locations. The folder's name comes from the name registry through folder_of, and the
 * devices come from list_all_devices. On each device the work then goes either to the dev_ calls,
 * for a container, or to the host's file system. create_file_systems notes what it makes in a
 * MadeFolders, and remove_made takes exactly those items back. Both creating and deleting read the
 * registry, so the database's folder name must still be registered when they run.
 */
#include "datadic/ddl/databases/file_systems.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/memory/server_memory.h"
#include "trans/devices/device_manager.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"

namespace qx::dd {
namespace {

// Counted without the NUL: a name of 32 characters is still examined, one of 33 is passed over.
constexpr size_t kEntryNameMax = 32;
constexpr int kBlobKind = 2;

}  // namespace

// The suffix takes 10 bytes with its NUL, so a registered folder of up to 1014 characters still
// fits in the 1024 bytes. A longer one is refused before anything is appended.
Result32 folder_of(int32_t database, int kind, char* folder) {
    const ResultCode code = dsdb_get_name(kNameDatabaseFolder, database, 0, folder, kFolderSize);
    if (code != 0) return make_result(code);
    if (kind == kBlobKind) {
        const size_t n = std::strlen(folder);
        if (n + sizeof "/SysBlobs" > kFolderSize) return make_result(kOutOfMemory);
        std::memcpy(folder + n, "/SysBlobs", sizeof "/SysBlobs");
    }
    return 0;
}

// A slash is put in only where the device's path lacks one: "/data" and "db1" give "/data/db1",
// and so do "/data/" and "db1". Callers must check for the empty result, which stands for an
// unknown device.
std::string host_path(int32_t device, const std::string& name) {
    const DeviceDescriptor* d = describe_device(device);
    if (d == nullptr) return {};
    std::string path = device_path(d);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name;
}

namespace {

// Only the part from the last dot counts, and case matters: "a.old.bin" may be deleted, while
// "a.bin.old", "a.BIN" and a name without a dot may not.
bool deletable_file(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && (std::strcmp(dot, ".bin") == 0 || std::strcmp(dot, ".tmp") == 0);
}

// Must be called directly after the failed system call, before another call can change errno.
ResultCode errno_code() {
    return static_cast<ResultCode>(errno);
}

// Invariant 1: entries are examined and removed by their host paths with lstat,
// unlink and rmdir, which never follow a link.
ResultCode delete_tree(const std::string& path) {
    struct stat st;
    // A path that is already gone counts as deleted, so a deletion can be repeated after a partial
    // failure.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kOk : errno_code();
    // The rule about endings holds for entries found inside a folder; a starting path that is
    // itself a file or a link is unlinked whatever its name.
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? kOk : errno_code();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return errno_code();
    ResultCode code = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (std::strlen(e->d_name) > kEntryNameMax) continue;
        const std::string child = path + "/" + e->d_name;
        struct stat cs;
        if (::lstat(child.c_str(), &cs) != 0) continue;
        ResultCode step = 0;
        if (S_ISDIR(cs.st_mode)) {
            // A subfolder that keeps a foreign file reports success and stays. The rmdir of this
            // folder then finds it not empty, so the whole chain of parents stays too, without an
            // error.
            step = delete_tree(child);
        } else if (S_ISLNK(cs.st_mode) || deletable_file(e->d_name)) {
            step = ::unlink(child.c_str()) == 0 ? kOk : errno_code();
        }
        // The first failure is remembered but the loop goes on, so one stuck entry does not keep
        // the others from being deleted.
        if (code == 0) code = step;
    }
    ::closedir(dir);
    // A folder that keeps other files stays (invariant 2).
    if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && code == 0) code = errno_code();
    return code;
}

ResultCode delete_tree(int32_t device, const std::string& directory) {
    const std::string path = host_path(device, directory);
    // The test for an empty path is needed: lstat of "" fails with ENOENT, which delete_tree would
    // report as a successful deletion.
    return path.empty() ? kDeviceNotFound : delete_tree(path);
}

}  // namespace

// Stops at the first failure and leaves the folders made so far in place; made lists them, and the
// caller has to pass it to remove_made.
Result32 create_file_systems(int32_t model, int32_t database, int kind, MadeFolders* made) {
    ResultCode code = 0;
    DeviceList* model_devices = list_all_devices(model, kind, &code);
    if (model_devices == nullptr) return make_result(code != 0 ? code : kTransNoMemory);
    DeviceList* devices = list_all_devices(database, kind, &code);
    if (devices == nullptr) {
        sql_free(model_devices);
        return make_result(code != 0 ? code : kTransNoMemory);
    }
    char* model_folder = static_cast<char*>(sql_malloc(kFolderSize));
    char* folder = static_cast<char*>(sql_malloc(kFolderSize));
    Result32 error = model_folder == nullptr || folder == nullptr ? make_result(kOutOfMemory) : 0;
    if (error == 0) error = folder_of(model, kind, model_folder);
    if (error == 0) error = folder_of(database, kind, folder);
    // One container among the model's devices is enough to make every missing folder of the new
    // database a container.
    bool containers = false;
    for (int i = 0; error == 0 && i < model_devices->count; ++i) {
        const DeviceListItem& m = device_list_items(model_devices)[i];
        if (dev_is_qxfs(m.device, m.medium, model_folder) == 1) containers = true;
    }
    for (int i = 0; error == 0 && i < devices->count; ++i) {
        const DeviceListItem& d = device_list_items(devices)[i];
        // What exists already is neither changed nor noted in made, so taking back a failed CREATE
        // cannot remove it.
        if (dev_exists(d.device, d.medium, folder) == 1) continue;
        bool container = containers;
        for (int j = 0; !container && j < model_devices->count; ++j) {
            const DeviceListItem& m = device_list_items(model_devices)[j];
            if (m.device == d.device && m.medium == d.medium && dev_is_qxfs(m.device, m.medium, model_folder) == 1) {
                container = true;
            }
        }
        code = container ? dev_create_qxfs(d.device, d.medium, folder, kind) : dev_mkdir(d.device, d.medium, folder);
        if (code != 0) {
            error = make_result(code);
        } else if (made != nullptr && made->count < MadeFolders::kCapacity &&
                   std::strlen(folder) < sizeof made->items[0].path) {
            MadeFolders::Item& item = made->items[made->count++];
            item.device = d.device;
            item.container = container;
            std::snprintf(item.path, sizeof item.path, "%s", folder);
        }
    }
    sql_free(folder);
    sql_free(model_folder);
    sql_free(devices);
    sql_free(model_devices);
    return error;
}

void remove_made(const MadeFolders& made) {
    // A blob folder's name lies below the folder of the other kinds, so going backwards removes an
    // inner folder made later before the outer one. Results are ignored, so that one failure does
    // not stop the rest.
    for (int i = made.count - 1; i >= 0; --i) {
        const MadeFolders::Item& item = made.items[i];
        if (item.container) {
            dev_delete_qxfs(item.device, 0, item.path);
        } else {
            delete_tree(item.device, item.path);
        }
    }
}

Result32 delete_file_systems(int32_t database, int kind) {
    ResultCode code = 0;
    DeviceList* devices = list_all_devices(database, kind, &code);
    if (devices == nullptr) return make_result(code != 0 ? code : kTransNoMemory);
    char folder[kFolderSize];
    Result32 error = folder_of(database, kind, folder);
    // Unlike delete_tree, this loop ends at the first device that fails; the devices after it are
    // left as they are.
    for (int i = 0; error == 0 && i < devices->count; ++i) {
        const DeviceListItem& d = device_list_items(devices)[i];
        const ResultCode step = dev_is_qxfs(d.device, d.medium, folder) == 1
                                    ? dev_delete_qxfs(d.device, d.medium, folder)
                                    : delete_tree(d.device, folder);
        if (step != 0) error = make_result(step);
    }
    sql_free(devices);
    return error;
}

// The directory is relative to the device's path and must not be null, since a std::string is
// built from it.
Result32 delete_all(int32_t device, const char* directory) {
    return make_result(delete_tree(device, directory));
}

}  // namespace qx::dd
