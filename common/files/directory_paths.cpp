/*
 * Wraps the switch's folder calls so that a failure also lands in errno; gen_path probes with
 * is_path and creates parents before children by recursion.
 */
#include "common/files/directory_paths.h"

#include <cerrno>
#include <cstring>

#include "common/files/file_switch.h"

namespace qx {

int is_path(const char* path) {
    int code = 0;
    int result = quib_is_path(path, &code);
    if (code != 0) {
        errno = code;
        return -1;
    }
    return result;
}

int gen_path(const char* path) {
    size_t len = std::strlen(path);
    if (len > kGenPathMax) {
        errno = ENAMETOOLONG;
        return ENAMETOOLONG;
    }
    if (len == 0 || is_path(path) >= 0) return 0;
    char parent[kGenPathMax + 1];
    std::memcpy(parent, path, len + 1);
    // The parent is the text before the last "/" that does not end the path.
    size_t end = len - 1;
    while (end > 0 && parent[end - 1] != '/') --end;
    // For "a/b/c/" end stops at 4 and the parent is "a/b"; for "/a" it stops at 1, so no creation
    // of the root is tried.
    if (end > 1) {
        parent[end - 1] = '\0';
        int code = gen_path(parent);
        if (code != 0) return code;
    }
    int code = quib_mkdir(path);
    if (code != 0) errno = code;
    return code;
}

int del_path(const char* path) {
    int code = quib_rmdir(path);
    if (code != 0) errno = code;
    return code;
}

}  // namespace qx
