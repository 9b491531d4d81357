/*
 * Wraps the file API's folder calls for the entry and start-up code and turns their codes into
 * simple results. The calls share no state here; a successful mount_db_container is undone by
 * unmount_db_container.
 */
#include "server/entry/host_folders.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/files/file_switch.h"
#include "common/files/paths.h"
#include "common/settings/control_files.h"
#include "common/settings/install_home.h"

namespace qx {

int enter_folder(const char* path) {
    return quib_set_cwd(path);
}

bool working_folder(char* buffer, size_t size) {
    return quib_cwd(buffer, size) == 0;
}

void record_programs_folder() {
    char here[kMaxPath];
    // When the folder cannot be read, the recorded path stays as it was.
    if (current_working_dir(here, sizeof here) != 0) set_executable_path(here);
}

int mount_db_container(bool* mounted) {
    struct stat info;
    if (::stat("db", &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    int r = mount_file_system("db", "db", 0);
    if (r == 0) *mounted = true;
    return r;
}

void unmount_db_container() {
    unmount_file_system("db");
}

bool find_install_script(char* path, size_t size) {
    char folder[kMaxPath];
    char name[kMaxPath];
    int16_t error = 0;
    if (open_control_file(nullptr, kControlInstallScript, 0, 0, nullptr, nullptr, folder, name,
                          nullptr, &error) != kControlFound) {
        return false;
    }
    // snprintf returns the full length wanted, so a path cut to fit the buffer yields false.
    int n = std::snprintf(path, size, "%s%s", folder, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace qx
