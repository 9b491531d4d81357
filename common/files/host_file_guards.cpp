#include "common/files/host_file_guards.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qx {

int stdfs_open_regular(const char* path, int access, int32_t* fd) {
    *fd = -1;
    int opened = ::open(path, access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        // A folder asked for writing, and a socket, fail in the open itself.
        int code = errno != 0 ? errno : EIO;
        return code == EISDIR || code == ENXIO ? kFileNotRegular : code;
    }
    struct stat st;
    int code = ::fstat(opened, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kFileNotRegular;
    if (code == 0) {
        int flags = ::fcntl(opened, F_GETFL);
        if (flags == -1 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            code = errno;
        }
    }
    if (code != 0) {
        ::close(opened);
        return code;
    }
    *fd = opened;
    return 0;
}

int stdfs_rename_noreplace(QxfsMount*, const char* old_path, const char* new_path) {
    if (::renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int code = errno;
    if (code != EINVAL && code != ENOSYS) {
        return code;
    }
    struct stat st;
    if (::lstat(new_path, &st) == 0) {
        return EEXIST;
    }
    return ::rename(old_path, new_path) == 0 ? 0 : errno;
}

int stdfs_create_exclusive(QxfsMount*, const char* path) {
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

// The file's bytes and what reading them back needs (its size, its blocks) reach the
// disk; only its times may stay behind.
int stdfs_force_flush(int32_t handle) {
    return ::fdatasync(handle) != 0 ? errno : 0;
}

}  // namespace qx
