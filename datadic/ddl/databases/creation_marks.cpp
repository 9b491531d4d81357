#include "datadic/ddl/databases/creation_marks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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

// The host paths of the database's plain folders of the kind.
std::vector<std::string> plain_folders(int32_t database, int kind, Result32* error) {
    std::vector<std::string> paths;
    ResultCode code = 0;
    DeviceList* devices = list_all_devices(database, kind, &code);
    if (devices == nullptr) {
        *error = make_result(code != 0 ? code : kTransNoMemory);
        return paths;
    }
    char folder[kFolderSize];
    *error = folder_of(database, kind, folder);
    for (int i = 0; *error == 0 && i < devices->count; ++i) {
        const DeviceListItem& d = device_list_items(devices)[i];
        if (dev_is_qxfs(d.device, d.medium, folder) == 1) continue;  // rule 4
        const std::string path = host_path(d.device, folder);
        if (!path.empty()) paths.push_back(path);
    }
    sql_free(devices);
    return paths;
}

bool sync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

Result32 write_mark(const std::string& folder, int32_t database) {
    const std::string path = folder + "/" + kCreationMarkName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return make_result(code_from_errno(errno));
    const std::string text = std::to_string(database) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!written) return make_result(code_from_errno(saved));
    return sync_path(folder, O_RDONLY | O_DIRECTORY) ? 0 : make_result(code_from_errno(errno));
}

// The database id a mark holds; 0 when the folder has none.
int32_t read_mark(const std::string& folder) {
    const int fd = ::open((folder + "/" + kCreationMarkName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[16] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const long id = got > 0 ? std::strtol(text, nullptr, 10) : 0;
    return id > 0 && id <= INT32_MAX ? static_cast<int32_t>(id) : -1;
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
void clear_folder(const std::string& folder) {
    for (int t = 1; t <= kModelSystemTables; ++t) {
        const std::string file = folder + "/" + catalogue_table(t)->file_name;
        if (catalogue_table(t)->file_name[0] == '\0') continue;
        ::unlink((file + ".dat").c_str());
        ::unlink((file + ".ind").c_str());
    }
    ::unlink((folder + "/" + kCreationMarkName).c_str());
    ::rmdir((folder + "/SysBlobs").c_str());
    ::rmdir(folder.c_str());
}

// Rules 1 and 2 for one folder; `creating` is the id being created now (0 none).
Result32 clear_if_undone(const std::string& folder, int32_t creating, const char* name) {
    const int32_t marked = read_mark(folder);
    if (marked == 0) return 0;
    Result32 error = 0;
    if (marked != creating && marked > 0 && has_row(marked, &error)) {
        ::unlink((folder + "/" + kCreationMarkName).c_str());
        return 0;
    }
    if (error != 0) return error;
    clear_folder(folder);
    LogFormat(kLogWarning, "%s: files of an undone CREATE DATABASE removed from %s\n", name, folder.c_str());
    return 0;
}

}  // namespace

Result32 mark_creation(int32_t database) {
    for (int kind = 0; kind < kMarkedKinds; ++kind) {
        Result32 error = 0;
        for (const std::string& folder : plain_folders(database, kind, &error)) {
            if (error == 0) error = write_mark(folder, database);
        }
        if (error != 0) return error;
    }
    return 0;
}

Result32 clear_undone_creation(int32_t database, const char* name) {
    for (int kind = 0; kind < kMarkedKinds; ++kind) {
        Result32 error = 0;
        for (const std::string& folder : plain_folders(database, kind, &error)) {
            if (error == 0) error = clear_if_undone(folder, database, name);
        }
        if (error != 0) return error;
    }
    return 0;
}

Result32 sweep_undone_creations() {
    const std::string master = host_path(kRootDevice, "");
    DIR* dir = master.empty() ? nullptr : ::opendir(master.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> folders;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = master + e->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
    }
    ::closedir(dir);
    Result32 error = 0;
    for (const std::string& folder : folders) {
        if (error == 0) error = clear_if_undone(folder, 0, "Restart");
    }
    return error;
}

void unmark_creation(int32_t database) {
    for (int kind = 0; kind < kMarkedKinds; ++kind) {
        Result32 error = 0;
        for (const std::string& folder : plain_folders(database, kind, &error)) {
            if (::unlink((folder + "/" + kCreationMarkName).c_str()) == 0) sync_path(folder, O_RDONLY | O_DIRECTORY);
        }
    }
}

}  // namespace qx::dd
