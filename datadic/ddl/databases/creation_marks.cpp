/*
 * Writes, reads and clears the small file that tells an unfinished CREATE DATABASE from a finished
 * one. Calls made for a database take kind 0 and then kind 1, and plain_folders turns each kind
 * into folders on devices. Both clearing paths, before a CREATE and at a restart, meet in
 * clear_if_undone, which compares the id in the mark with SysDatabases and drops either the mark
 * alone or the leftovers with it. Nothing is kept in memory between calls: what one leaves for the
 * next is on disk.
 */
#include "datadic/ddl/databases/creation_marks.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/codes.h"
#include "common/log/protocol_log.h"
#include "common/memory/server_memory.h"
#include "datadic/access/accessor.h"
#include "datadic/access/system_rows.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/file_systems.h"
#include "trans/devices/device_manager.h"
#include "trans/devices/swap_file.h"
#include "trans/files/location_manager.h"

namespace qx::dd {
namespace {

constexpr int kMarkedKinds = 2;  // data and index folders

// A plain folder of a database on one device: every file operation on it goes through
// the device manager and so through the file driver, as the data sets' do.
struct Folder {
    int32_t device;
    int32_t medium;
    std::string name;  // relative to the device
    std::string file(const std::string& leaf) const { return name + "/" + leaf; }
};

// The database's plain folders of the kind.
std::vector<Folder> plain_folders(int32_t database, int kind, Result32* error) {
    std::vector<Folder> folders;
    ResultCode code = 0;
    DeviceList* devices = list_all_devices(database, kind, &code);
    // A null list without a code is reported as lack of memory. Whenever an error is set the
    // returned vector is empty, so callers may loop over it first and test the error afterwards.
    if (devices == nullptr) {
        *error = make_result(code != 0 ? code : kTransNoMemory);
        return folders;
    }
    char folder[kFolderSize];
    *error = folder_of(database, kind, folder);
    for (int i = 0; *error == 0 && i < devices->count; ++i) {
        const DeviceListItem& d = device_list_items(devices)[i];
        if (dev_is_qxfs(d.device, d.medium, folder) == 1) continue;  // rule 4
        if (describe_device(d.device) != nullptr) folders.push_back({d.device, d.medium, folder});
    }
    sql_free(devices);
    return folders;
}

// The mark written, forced to the disk and its folder entry made durable.
Result32 write_mark(const Folder& folder, int32_t database) {
    const std::string name = folder.file(kCreationMarkName);
    if (dev_exists(folder.device, folder.medium, name.c_str()) == 1) {
        const ResultCode code = dev_delete(folder.device, folder.medium, name.c_str());
        if (code != 0) return make_result(code);
    }
    DeviceFile* file = nullptr;
    ResultCode code = dev_create(folder.device, folder.medium, name.c_str(), &file, 0);
    if (code != 0) return make_result(code);
    const std::string text = std::to_string(database) + "\n";
    // The bytes are synced before the close and the folder after it, so success means that content
    // and name are both on disk. The file is closed even after a failed write, and the first error
    // is the one returned.
    code = dev_write(file, 0, text.data(), static_cast<int64_t>(text.size()));
    if (code == 0) code = dev_sync(file);
    const ResultCode closed = dev_close(file);
    if (code == 0) code = closed;
    if (code == 0) code = dev_sync_folder(folder.device, folder.name.c_str());
    return make_result(code);
}

// The database id a mark holds; 0 when the folder has none.
int32_t read_mark(const Folder& folder) {
    const std::string name = folder.file(kCreationMarkName);
    if (dev_exists(folder.device, folder.medium, name.c_str()) != 1) return 0;
    DeviceFile* file = nullptr;
    // A mark that exists but cannot be opened gives -1, not 0: the folder still counts as marked,
    // by an unknown database.
    if (dev_open_read_only(folder.device, folder.medium, name.c_str(), &file, nullptr) != 0) return -1;
    char text[16] = {};
    int64_t got = sizeof text - 1;
    const ResultCode code = dev_read(file, 0, text, &got, 0);
    dev_close(file);
    const long id = code == 0 && got > 0 ? std::strtol(text, nullptr, 10) : 0;
    // A text of 7 and a newline gives 7; an empty file, letters, 0 or a number above INT32_MAX
    // gives -1.
    return id > 0 && id <= INT32_MAX ? static_cast<int32_t>(id) : -1;
}

void remove_file(const Folder& folder, const std::string& leaf) {
    const std::string name = folder.file(leaf);
    if (dev_exists(folder.device, folder.medium, name.c_str()) == 1) {
        dev_delete(folder.device, folder.medium, name.c_str());
    }
}

// Whether SysDatabases has a row of the id.
bool has_row(int32_t database, Result32* error) {
    SystemTableAccessor* a = init_sysdatabases(5, error);
    if (a == nullptr) return false;
    bool found = false;
    for (int f = first_row(a, error); f == 1 && !found; f = next_row(a, error)) {
        found = get_int_col(a, kKeyId, error) == database;
    }
    exit_sysdatabases(a);
    return found;
}

// Rule 1: the model's table files, the mark, an empty blob folder, the folder.
void clear_folder(const Folder& folder) {
    for (int t = 1; t <= kModelSystemTables; ++t) {
        const std::string file = catalogue_table(t)->file_name;
        if (file.empty()) continue;
        remove_file(folder, file + ".dat");
        remove_file(folder, file + ".ind");
    }
    // The mark goes after the table files, so a crash during the loop leaves it in place and the
    // clearing can be repeated.
    remove_file(folder, kCreationMarkName);
    dev_rmdir(folder.device, folder.medium, folder.file("SysBlobs").c_str());
    dev_rmdir(folder.device, folder.medium, folder.name.c_str());
}

// Rules 1 and 2 for one folder; `creating` is the id being created now (0 none).
Result32 clear_if_undone(const Folder& folder, int32_t creating, const char* name) {
    const int32_t marked = read_mark(folder);
    if (marked == 0) return 0;
    Result32 error = 0;
    // The id being created is not looked up: mount_database has already inserted its row, and the
    // leftovers would pass for a live database. While 7 is being created, a mark of 7 or an
    // unreadable one (-1) clears the folder; a mark of 5 does so only if 5 has no row.
    if (marked != creating && marked > 0 && has_row(marked, &error)) {
        remove_file(folder, kCreationMarkName);
        return 0;
    }
    // Without a sure answer from SysDatabases nothing is deleted and the mark stays.
    if (error != 0) return error;
    clear_folder(folder);
    LogFormat(kLogWarning, "%s: files of an undone CREATE DATABASE removed from %s\n", name,
              host_path(folder.device, folder.name).c_str());
    return 0;
}

}  // namespace

Result32 mark_creation(int32_t database) {
    for (int kind = 0; kind < kMarkedKinds; ++kind) {
        Result32 error = 0;
        for (const Folder& folder : plain_folders(database, kind, &error)) {
            if (error == 0) error = write_mark(folder, database);
        }
        if (error != 0) return error;
    }
    return 0;
}

Result32 clear_undone_creation(int32_t database, const char* name) {
    for (int kind = 0; kind < kMarkedKinds; ++kind) {
        Result32 error = 0;
        for (const Folder& folder : plain_folders(database, kind, &error)) {
            if (error == 0) error = clear_if_undone(folder, database, name);
        }
        if (error != 0) return error;
    }
    return 0;
}

Result32 sweep_undone_creations() {
    if (describe_device(kRootDevice) == nullptr) return 0;
    DeviceScan scan{};
    if (dev_scan_dir(kRootDevice, 0, "", &scan) != 0) return 0;
    scan.flags = 2;  // folders
    // Names are collected and the scan closed before any folder goes, because clearing removes
    // entries from the folder being scanned.
    std::vector<Folder> folders;
    char entry[kFolderSize];
    while (dev_scan_next(&scan, entry, sizeof entry)) {
        if (entry[0] != '.') folders.push_back({kRootDevice, 0, entry});
    }
    dev_scan_close(&scan);
    Result32 error = 0;
    for (const Folder& folder : folders) {
        // No id is being created here, so each readable mark is checked against SysDatabases.
        if (error == 0) error = clear_if_undone(folder, 0, "Restart");
    }
    return error;
}

void unmark_creation(int32_t database) {
    for (int kind = 0; kind < kMarkedKinds; ++kind) {
        Result32 error = 0;
        for (const Folder& folder : plain_folders(database, kind, &error)) {
            const std::string name = folder.file(kCreationMarkName);
            // Errors are dropped: a mark is removed where it can be, and the folder is synced only
            // after a deletion, to make that deletion durable.
            if (dev_exists(folder.device, folder.medium, name.c_str()) == 1 &&
                dev_delete(folder.device, folder.medium, name.c_str()) == 0) {
                dev_sync_folder(folder.device, folder.name.c_str());
            }
        }
    }
}

}  // namespace qx::dd
