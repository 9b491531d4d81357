/*
 * Opens host files by a small mode number and renames them, handing failures back through errno or
 * as a negated errno.
 */
#include "common/files/open_modes.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

namespace qx {

int bksmove(const char* from, const char* to) {
    return ::rename(from, to) == 0 ? 0 : -errno;
}

int bksopen(const char* path, int mode) {
    int flags;
    // Masking drops bits 0x10 to 0x40, so 0x42 selects case 2, while 0x80 stays set and falls to
    // default.
    switch (mode & ~0x70) {
        case 0:
            flags = O_RDONLY;
            break;
        case 1:
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 2:
            flags = O_RDWR;
            break;
        case 3:
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        case 4:
            flags = O_RDWR | O_CREAT | O_TRUNC;
            break;
        default:
            errno = kOpenModeNotSupported;
            return -1;
    }
    return ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0600);
}

}  // namespace qx
