// qxfs_probe <operation> <path> <expected code>: exits 0 when the operation gave the
// expected code, else prints what came and exits 1.
//   mount      mount_qxfs_file_system(path, read-write)
//   mount_ro   mount_qxfs_file_system(path, read-only)
//   switch     mount_file_system(path, null, 0)
//   info       get_file_system_info(path)
//   locked     the locked flag of test_qxfs_file_system(path)
//   hold       mounts the container and waits until killed
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "common/files/file_switch.h"
#include "common/container/qxfs_mount.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const char* op = argv[1];
    const char* path = argv[2];
    int expected = std::atoi(argv[3]);
    int got = -99999;
    qx::QxfsMount* m = nullptr;
    if (std::strcmp(op, "mount") == 0) {
        got = qx::mount_qxfs_file_system(path, 0, &m);
    } else if (std::strcmp(op, "mount_ro") == 0) {
        got = qx::mount_qxfs_file_system(path, 1, &m);
    } else if (std::strcmp(op, "switch") == 0) {
        got = qx::mount_file_system(path, nullptr, 0);
    } else if (std::strcmp(op, "hold") == 0) {
        got = qx::mount_qxfs_file_system(path, 0, &m);
        if (got == 0) {
            for (;;) pause();
        }
    } else if (std::strcmp(op, "info") == 0) {
        uint8_t is_container = 0;
        int32_t length = 0;
        got = qx::get_file_system_info(path, &is_container, &length);
    } else if (std::strcmp(op, "locked") == 0) {
        int locked = 0;
        qx::test_qxfs_file_system(path, nullptr, &locked);
        got = locked;
    }
    if (got == expected) return 0;
    std::fprintf(stderr, "qxfs_probe %s %s: expected %d, got %d\n", op, path, expected, got);
    return 1;
}
