/*
 * Builds backup names and refuses names and folders unfit to become part of a path. Two helpers
 * hold the shared rules, for control characters and for the parts between slashes, and the public
 * functions combine them with their own length limits. No state is kept between calls.
 */
#include "trans/backup/backup_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/files/file_api.h"
#include "common/files/paths.h"
#include "trans/backup/backup_rows.h"

namespace qx {

namespace {

// The longest entry a backup places under its location: the backup name, "/",
// "SysBlobs/blobXX/" and a blob file name.
constexpr size_t kLongestEntry = kMaxBackupName + 1 + 16 + 12;

bool has_control(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters.
        if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) return true;
    }
    return false;
}

// Every "/"-separated part is a real name: not empty, ".", or "..".
bool plain_parts(const char* path, size_t length) {
    size_t start = 0;
    // Running to i == length closes the last part too, so a leading, doubled or trailing slash
    // gives an empty part and fails.
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && path[i] != '/') continue;
        const size_t part = i - start;
        if (part == 0) return false;
        if (part == 1 && path[start] == '.') return false;
        if (part == 2 && path[start] == '.' && path[start + 1] == '.') return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

ResultCode make_backup_name(const char* directory_path, int32_t backup_number, char* name,
                            size_t size) {
    if (size > 0) name[0] = '\0';
    char path[kMaxPath];
    const size_t length = strnlen(directory_path, sizeof(path));
    // A length equal to the buffer means no NUL was found; the copy of length + 1 bytes relies on
    // this test.
    if (length == 0 || length == sizeof(path) || !plain_parts(directory_path, length) ||
        has_control(directory_path, length)) {
        return EINVAL;
    }
    std::memcpy(path, directory_path, length + 1);
    if (!add_extension(path, sizeof(path), ".bup")) return ENAMETOOLONG;
    char made[kMaxPath];
    const int n = std::snprintf(made, sizeof(made), "%s/%ld", path, static_cast<long>(backup_number));
    // snprintf returns the untruncated length, so a cut text is caught here too; "db/sales.bup/1"
    // gives 14 and needs a size of 15.
    if (n < 0 || static_cast<size_t>(n) > kMaxBackupName || static_cast<size_t>(n) >= size) {
        return ENAMETOOLONG;
    }
    std::memcpy(name, made, static_cast<size_t>(n) + 1);
    return kOk;
}

int valid_backup_name(const char* name, size_t size) {
    const size_t length = strnlen(name, size);
    if (length == size || length == 0 || length > kMaxBackupName) return 0;
    return plain_parts(name, length) && !has_control(name, length) ? 1 : 0;
}

int valid_stored_file_name(const char* name, size_t size) {
    const size_t length = strnlen(name, size);
    if (length == size || length == 0 || has_control(name, length)) return 0;
    return std::memchr(name, '/', length) == nullptr && plain_parts(name, length) ? 1 : 0;
}

ResultCode check_backup_folder(const char* folder) {
    const size_t length = strnlen(folder, kMaxPath);
    if (length == 0 || length == kMaxPath || has_control(folder, length)) return EINVAL;
    // The length test lets "/" alone pass and keeps the index from going below zero.
    if (folder[length - 1] != '/' || (length > 1 && folder[length - 2] == '/')) return EINVAL;
    if (length + kLongestEntry > kMaxPath - 1) return ENAMETOOLONG;
    return kOk;
}

}  // namespace qx
