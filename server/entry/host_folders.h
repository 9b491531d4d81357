// The host folders the entry and the start-up touch, behind calls that keep the file
// API's headers out of the files that name result codes.
#pragma once

#include <cstddef>

namespace qx {

inline constexpr size_t kPathSize = 1024;

// Enters the folder (the file switch's current directory): 0 or a code.
int enter_folder(const char* path);
// The current directory; false when it cannot be read.
bool working_folder(char* buffer, size_t size);
// Records the current directory as the programs' folder.
void record_programs_folder();
// Mounts a plain file "db" of the working folder as the container "db": 0 when there
// is none or it was mounted (*mounted set), else the code.
int mount_db_container(bool* mounted);
void unmount_db_container();
// The path of the install script ("install.dal") when it exists.
bool find_install_script(char* path, size_t size);

}  // namespace qx
