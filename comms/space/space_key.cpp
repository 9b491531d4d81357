/*
 * Turns the pipe folder and a small key file in it into the System V key of the space.
 * prepare_pipe_folder yields a checked descriptor, space_key opens or makes the key file relative
 * to it, and the file's device and inode numbers are hashed into the key. Processes agree on a key
 * only while they see the same file; one deleted and made anew may give another key.
 */
#include "comms/space/space_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/base/byte_order.h"

namespace qx {

// On success the caller owns the open descriptor and must close it; on failure *descriptor stays
// -1.
int16_t prepare_pipe_folder(const char* folder, bool create, int* descriptor) {
    *descriptor = -1;
    if (folder == nullptr || folder[0] == '\0') return ENOENT;
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means another process made the folder in the meantime; the second open takes that
        // one, and the checks below apply to it as well.
        if (::mkdir(folder, 0700) != 0 && errno != EEXIST) return static_cast<int16_t>(errno);
        fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return static_cast<int16_t>(errno);
    struct stat st;
    int16_t status = 0;
    // Owner and mode are checked on the open descriptor, not the path, so they hold for the very
    // folder the caller goes on to use.
    if (::fstat(fd, &st) != 0) {
        status = static_cast<int16_t>(errno);
    } else if (st.st_uid != ::geteuid()) {
        status = EACCES;
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        status = static_cast<int16_t>(errno);
    }
    if (status != 0) {
        ::close(fd);
        return status;
    }
    *descriptor = fd;
    return 0;
}

// Byte order is fixed by store_le64, so equal numbers give equal keys in every program that shares
// the space.
key_t key_from_file_identity(uint64_t device, uint64_t inode) {
    uint8_t bytes[16];
    store_le64(bytes, device);
    store_le64(bytes + 8, inode);
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 16777619u;
    }
    if (hash == 0) hash = 1;
    return static_cast<key_t>(hash);
}

int16_t space_key(int folder_descriptor, const char* key_name, bool create, key_t* key,
                  KeyFileIdentity* identity) {
    // Room for 63 characters: a key name of 59 plus ".key" fits, one of 60 gives EINVAL.
    char name[64];
    int written = std::snprintf(name, sizeof name, "%s.key", key_name);
    if (written < 0 || written >= static_cast<int>(sizeof name)) return EINVAL;
    int fd = ::openat(folder_descriptor, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        fd = ::openat(folder_descriptor, name,
                      O_RDONLY | O_NONBLOCK | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Made by another process at the same moment: use that one.
        if (fd < 0 && errno == EEXIST) {
            fd = ::openat(folder_descriptor, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        }
    }
    if (fd < 0) return static_cast<int16_t>(errno);
    struct stat st;
    int16_t status = 0;
    if (::fstat(fd, &st) != 0) {
        status = static_cast<int16_t>(errno);
    } else if (!S_ISREG(st.st_mode)) {
        status = EINVAL;
    } else if (st.st_uid != ::geteuid()) {
        status = EACCES;
    } else {
        *identity =
            KeyFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        *key = key_from_file_identity(identity->device, identity->inode);
    }
    ::close(fd);
    return status;
}

// Uses lstat and checks neither owner nor file type; a link at the end yields the link's own
// identity, which differs from its target's.
int16_t key_file_identity(const char* folder, const char* key_name, KeyFileIdentity* identity) {
    char path[1200];
    int written = std::snprintf(path, sizeof path, "%s/%s.key", folder, key_name);
    if (written < 0 || written >= static_cast<int>(sizeof path)) return ENAMETOOLONG;
    struct stat st;
    if (::lstat(path, &st) != 0) return static_cast<int16_t>(errno);
    *identity = KeyFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return 0;
}

}  // namespace qx
