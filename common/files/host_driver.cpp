/*
 * Carries out file operations on the host with POSIX calls and turns their failures into codes. An
 * open goes through open_file, which hands back a plain descriptor; reads, writes, seeks, locks
 * and the close then work on that number and on the kernel's file position behind it. Creating,
 * renaming and making folders end in give_folder_owner, so that names made by root belong to the
 * owner of their folder. A directory scan keeps its open stream and a path buffer in the
 * DirectoryScan from stdfs_scan_dir until stdfs_scan_close. Shared by the whole process are the
 * count of open files and scans and the flushing switch.
 */
#include "common/files/host_driver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files/apple_double.h"
#include "common/files/host_file_guards.h"
#include "common/files/host_locks.h"
#include "common/text/strings.h"
#include "common/memory/system_heap.h"

namespace qx {

// Raised by open_file and stdfs_scan_dir only after they succeed, lowered by stdfs_close and
// stdfs_scan_close. Descriptors that a function opens and closes itself, as in create_file, are
// not counted.
int32_t stdfs_files_in_use = 0;

namespace {

// Read by stdfs_flush, and through it by stdfs_grow; stdfs_sync_folder does not look at it.
int g_flushing = 1;

// The host's error as a code; EIO should a failing call leave errno unset.
int errno_code() {
    return errno != 0 ? static_cast<int16_t>(errno) : EIO;
}

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS
// Test builds: while the file QX_WRITE_FAULT names exists, the disk counts as full, so
// a test of a whole server fills it at a moment it chooses and empties it again. A
// text in the file keeps the fault to the files whose paths hold it.
bool disk_full_simulated(int32_t handle) {
    const char* marker = std::getenv(kWriteFaultVariable);
    // An unset or empty variable names no file, so writes go ahead.
    if (marker == nullptr || marker[0] == '\0') return false;
    const int fd = ::open(marker, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char only[256];
    const ssize_t n = ::read(fd, only, sizeof only - 1);
    ::close(fd);
    // An empty or unreadable file names no path, so the fault covers the writes to all files.
    if (n <= 0) return true;
    only[n] = '\0';
    // Only the first line counts: an editor's closing newline would otherwise become part of the
    // text and match no path.
    only[std::strcspn(only, "\n")] = '\0';
    char link[64];
    // A write knows only its descriptor, so the path is read back from the kernel's link for it.
    // readlink adds no NUL, hence the byte kept free for it.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(handle));
    char path[kMaxPath];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length < 0) return false;
    path[length] = '\0';
    return std::strstr(path, only) != nullptr;
}
#else
constexpr bool disk_full_simulated(int32_t) {
    return false;
}
#endif

// Copies path into buf; ENAMETOOLONG when it does not fit.
int copy_path(const char* path, char* buf, size_t size) {
    size_t len = std::strlen(path);
    // The NUL needs a byte too: a buffer of 10 takes at most 9 characters.
    if (len >= size) return ENAMETOOLONG;
    std::memcpy(buf, path, len + 1);
    return 0;
}

// (2) As root, gives a new name its folder's owner and group. The folder is opened
// once and both its owner and the name are taken through that descriptor, so a folder
// swapped for a link on the way cannot hand another file's ownership out. Failures
// are ignored.
void give_folder_owner(const char* path, int fd) {
    // Without root's rights a file cannot be given to another owner, so the work is skipped.
    if (::geteuid() != 0) return;
    char folder[kMaxPath];
    if (copy_path(path, folder, sizeof folder) != 0) return;
    char* slash = std::strrchr(folder, '/');
    // A path without "/" lies in the working folder and is itself the name. Otherwise the name
    // points into path, not into folder, which is cut below: "/data/x" gives folder "/data" and
    // name "x", "/x" gives "/" and "x".
    const char* name = path;
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else {
        name = path + (slash - folder) + 1;
        if (slash == folder) ++slash;  // the root folder keeps its "/"
        *slash = '\0';
    }
    // O_PATH needs no read permission on the folder, and the descriptor still serves fstat and
    // fchownat.
    int dir = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    struct stat st;
    if (::fstat(dir, &st) == 0) {
        // With an open descriptor the very file just created gets the owner, whatever its name
        // points to by now. Callers without one pass -1; then the name is used, and a symbolic
        // link is changed itself, not its target.
        if (fd >= 0) {
            (void)::fchown(fd, st.st_uid, st.st_gid);
        } else {
            (void)::fchownat(dir, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        }
    }
    ::close(dir);
}

// (6) Only a regular file opens, and a FIFO or device never makes the open wait.
int open_file(int32_t* handle, const char* path, int flags) {
    int code = stdfs_open_regular(path, flags, handle);  // (1)
    if (code != 0) {
        return code;
    }
    ++stdfs_files_in_use;
    return 0;
}

// (6) An existing FIFO or device is neither waited on, emptied nor given an owner.
int create_file(const char* path, int flags) {
    int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, 0600);
    if (fd < 0) return errno_code();
    struct stat st;
    // The type is checked before give_folder_owner, so a device or FIFO already under this name
    // keeps its owner.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kFileNotRegular;
    }
    give_folder_owner(path, fd);
    ::close(fd);
    return 0;
}

// The owner, group and other read, write and execute bits as "rwxr-x---"; empty when
// the entry could not be looked at.
void permission_text(bool known, mode_t mode, char text[10]) {
    text[0] = '\0';
    if (!known) return;
    constexpr mode_t kBits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    // The index modulo 3 picks the letter: for mode 0750, i = 3 is the group's read bit and gives
    // "r", i = 4 is its missing write bit and gives "-", and the whole is "rwxr-x---".
    for (int i = 0; i < 9; ++i) text[i] = (mode & kBits[i]) != 0 ? "rwx"[i % 3] : '-';
    text[9] = '\0';
}

}  // namespace

void quib_set_flushing(int flag) {
    g_flushing = flag;
}
int quib_get_flushing() {
    return g_flushing;
}

int stdfs_open_ro(QxfsMount*, int32_t* handle, const char* path) {
    return open_file(handle, path, O_RDONLY);
}

int stdfs_open_rw(QxfsMount*, int32_t* handle, const char* path) {
    return open_file(handle, path, O_RDWR);
}

int stdfs_open_resource_ro(QxfsMount*, int32_t* handle, const char* path) {
    char side[kMaxPath];
    int code = resource_fork_path(path, side, sizeof side);
    if (code != 0) return code;
    return open_file(handle, side, O_RDONLY);
}

// Opens the side file and, when it is missing, makes its folder and the file and opens again. The
// read-only variant creates nothing.
int stdfs_open_resource_rw(QxfsMount*, int32_t* handle, const char* path) {
    char side[kMaxPath];
    int code = resource_fork_path(path, side, sizeof side);
    if (code != 0) return code;
    code = open_file(handle, side, O_RDWR);
    // A side file that exists but failed to open keeps its first error; going on to stdfs_create
    // would empty it.
    if (code == 0 || stdfs_exists(nullptr, side)) return code;
    char folder[kMaxPath];
    // The folder is what stands before the last "/" of side, so resource_fork_path must have put
    // one there.
    std::strcpy(folder, side);
    *std::strrchr(folder, '/') = '\0';
    if (!stdfs_exists(nullptr, folder)) {
        code = stdfs_mkdir(nullptr, folder);
        if (code != 0) return code;
    }
    code = stdfs_create(nullptr, side, 0);
    if (code != 0) return code;
    return open_file(handle, side, O_RDWR);
}

int64_t stdfs_read(int32_t handle, void* buffer, int64_t maximum, int64_t minimum, int* code) {
    // read leaves errno alone when it succeeds, so an old value would pass for the cause of a
    // short read below.
    errno = 0;
    *code = 0;
    if (maximum < 0) maximum = 0;
    ssize_t n = ::read(handle, buffer, static_cast<size_t>(maximum));
    if (n < 0) {
        *code = errno_code();
        return 0;
    }
    // With maximum 100, minimum 50 and 30 bytes left, the result is 0 with kFileEndOfFile. With
    // minimum 0, the end of the file is a plain 0 without an error.
    if (n >= minimum) return n;
    // The bytes are in the buffer and the position has moved, but the caller asked for more.
    *code = errno != 0 ? static_cast<int16_t>(errno) : kFileEndOfFile;
    return 0;
}

int stdfs_write(int32_t handle, const void* buffer, int64_t size) {
    const auto* p = static_cast<const char*>(buffer);
    if (size > 0 && disk_full_simulated(handle)) return ENOSPC;
    // write may take only part: of 100 bytes it may accept 60, and the next round sends the other
    // 40. A signal before the first byte only repeats the call. After a failure the bytes already
    // accepted stay in the file and the position has moved.
    while (size > 0) {  // (4)
        ssize_t n = ::write(handle, p, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_code();
        }
        // No progress without an error would otherwise loop for ever.
        if (n == 0) return kFileNoSpace;
        p += n;
        size -= n;
    }
    return 0;
}

int stdfs_seek(int32_t handle, int64_t position) {
    errno = 0;
    off_t at = ::lseek(handle, static_cast<off_t>(position), SEEK_SET);
    // A position past the end is accepted and does not lengthen the file; a negative one fails
    // with the kernel's error.
    if (at == position) return 0;
    return errno != 0 ? static_cast<int16_t>(errno) : kFileEndOfFile;
}

int stdfs_seek_eof(int32_t handle) {
    return ::lseek(handle, 0, SEEK_END) < 0 ? errno_code() : 0;
}

int stdfs_set_eof(int32_t handle, int64_t size) {
    return ::ftruncate(handle, static_cast<off_t>(size)) != 0 ? errno_code() : 0;
}

// Measures by moving to the end and back, so no other read or write may use the same handle
// meanwhile: it would run at the wrong position.
int64_t stdfs_eof(int32_t handle, int* code) {
    *code = 0;
    off_t here = ::lseek(handle, 0, SEEK_CUR);
    off_t end = here < 0 ? -1 : ::lseek(handle, 0, SEEK_END);
    if (end < 0 || ::lseek(handle, here, SEEK_SET) < 0) {
        *code = errno_code();
        return 0;
    }
    return end;
}

int stdfs_close(int32_t handle) {
    // Must come before the close: afterwards another open may receive the same number, and the
    // lock record would be taken for that file's.
    host_lock_forget(handle);  // (3)
    if (::close(handle) != 0) return errno_code();
    --stdfs_files_in_use;
    return 0;
}

int stdfs_flush(int32_t handle) {
    if (!g_flushing) return 0;
    return ::fsync(handle) != 0 ? errno_code() : 0;
}

int stdfs_grow(int32_t handle, int64_t size, int) {
    off_t here = ::lseek(handle, 0, SEEK_CUR);
    if (here < 0) return errno_code();
    off_t end = ::lseek(handle, 0, SEEK_END);
    if (end < 0) return errno_code();
    int code = 0;
    // Growing 100 bytes to 4096 seeks to 4095 and writes the one NUL of "", and the gap reads as
    // zeros. Because end is at least 0, size is at least 1 here and size - 1 cannot be negative.
    if (end < size) {
        if (::lseek(handle, static_cast<off_t>(size - 1), SEEK_SET) < 0) return errno_code();
        code = stdfs_write(handle, "", 1);
        if (code == 0) code = stdfs_flush(handle);
    }
    // The caller's position is put back even after a failed write, whose code then wins over that
    // of the seek.
    if (::lseek(handle, here, SEEK_SET) < 0 && code == 0) code = errno_code();
    return code;
}

int stdfs_lock(int32_t handle, int mode) {
    if (mode == 0) return host_lock_take(handle);
    if (mode == 1) return host_lock_release(handle);
    return -1;
}

int stdfs_is_locked(int32_t handle) {
    // A lock this process holds through another descriptor would also conflict in the query below,
    // so its own locks are ruled out first.
    if (host_lock_held(handle)) return 0;
    // The zeroed fields matter: start 0 with length 0 covers the whole file, and
    // open-file-description locks require l_pid to be 0.
    struct flock fl = {};
    // Asking for a write lock finds readers as well as writers, since it conflicts with both.
    // Nothing is locked; the kernel sets l_type to F_UNLCK when the way is free. A failed query
    // counts as not locked.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    do {
        rc = ::fcntl(handle, F_OFD_GETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 && fl.l_type != F_UNLCK ? 1 : 0;
}

// Opens the folder and walks it once to fill count, then rewinds for the caller. The count is a
// snapshot: entries added or removed later make stdfs_scan_next deliver a different number.
int stdfs_scan_dir(QxfsMount*, const char* path, DirectoryScan* scan, int flags) {
    scan->count = 0;
    scan->cursor = nullptr;
    size_t len = std::strlen(path);
    // The path, "/", a name of up to 255 bytes and the NUL.
    scan->path = static_cast<char*>(system_malloc(len + 258));
    if (scan->path == nullptr) return kTransNoMemory;
    std::memcpy(scan->path, path, len + 1);
    if (len == 0 || path[len - 1] != '/') std::strcpy(scan->path + len, "/");
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        int code = errno_code();
        system_free(scan->path);
        scan->path = nullptr;
        return code;
    }
    scan->cursor = dir;
    // Must be set before the counting pass, because stdfs_scan_next reads it for each entry.
    scan->stamp_flags = static_cast<uint8_t>(flags & 7);
    int code = 0;
    while (stdfs_scan_next(scan, nullptr, nullptr, 0, &code) == 1) ++scan->count;
    ::rewinddir(dir);
    ++stdfs_files_in_use;
    return 0;
}

int stdfs_scan_reset(DirectoryScan* scan) {
    if (scan->cursor != nullptr) ::rewinddir(static_cast<DIR*>(scan->cursor));
    return 0;
}

void stdfs_scan_close(DirectoryScan* scan) {
    if (scan->cursor != nullptr && ::closedir(static_cast<DIR*>(scan->cursor)) == 0) {
        --stdfs_files_in_use;
    }
    scan->cursor = nullptr;
    system_free(scan->path);
    scan->path = nullptr;
}

int stdfs_scan_next(DirectoryScan* scan, int* is_file, char* name, size_t size, int* code) {
    *code = 0;
    if (scan->cursor == nullptr) return 0;
    struct dirent* entry;
    do {
        entry = ::readdir(static_cast<DIR*>(scan->cursor));
        if (entry == nullptr) return 0;
    } while (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0);

    size_t dir_len = std::strlen(scan->path);
    // The name is put behind the folder's path only for the stat and cut off again: "/d/" becomes
    // "/d/a" and then "/d/" once more. Without the cut the next name would be added to this one,
    // past the room stdfs_scan_dir reserved.
    std::strcpy(scan->path + dir_len, entry->d_name);
    struct stat st;
    bool known = ::stat(scan->path, &st) == 0;
    scan->path[dir_len] = '\0';

    // stat follows links, so a link to a folder counts as a folder. An entry that cannot be looked
    // at, such as a dangling link, counts as a file, with stamps of 0 and an empty permission
    // text.
    if (is_file != nullptr) *is_file = known && S_ISDIR(st.st_mode) ? 0 : 1;
    if (name != nullptr && size > 0) {
        add_string(name, static_cast<int64_t>(size), entry->d_name, std::strlen(entry->d_name));
    }
    if (scan->stamp_flags & 1) scan->created = known ? static_cast<uint32_t>(st.st_ctime) : 0;
    if (scan->stamp_flags & 2) scan->modified = known ? static_cast<uint32_t>(st.st_mtime) : 0;
    if (scan->stamp_flags & 4) permission_text(known, st.st_mode, scan->permission);
    return 1;
}

// access judges by the real user and group, not the effective ones, so in a set-uid process its
// answer can differ from that of an open.
int stdfs_access_ro(QxfsMount*, const char* path) {
    return ::access(path, R_OK) != 0 ? errno_code() : 0;
}

int stdfs_access_rw(QxfsMount*, const char* path) {
    return ::access(path, R_OK | W_OK) != 0 ? errno_code() : 0;
}

int stdfs_exists(QxfsMount*, const char* path) {
    return ::access(path, F_OK) == 0 ? 1 : 0;
}

int stdfs_readonly(QxfsMount*, const char* path) {
    if (::access(path, W_OK) == 0) return 0;
    // Only a refusal for lack of permission or a read-only file system counts; a missing file
    // gives 0.
    return errno == EACCES || errno == EROFS ? 1 : 0;
}

int stdfs_is_path(QxfsMount*, const char* path, int* code) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        *code = errno_code();
        return 0;
    }
    *code = 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int stdfs_create(QxfsMount*, const char* path, int) {
    // O_TRUNC empties an existing file, whereas O_EXCL in stdfs_create_new makes its presence an
    // error.
    return create_file(path, O_TRUNC);
}

int stdfs_create_new(QxfsMount*, const char* path) {
    return create_file(path, O_EXCL);
}

int stdfs_delete(QxfsMount*, const char* path) {
    return ::unlink(path) != 0 ? errno_code() : 0;
}

int stdfs_rename(QxfsMount*, const char* old_path, const char* new_path) {
    // An existing file at new_path is replaced in one step, without an error.
    if (::rename(old_path, new_path) != 0) return errno_code();
    give_folder_owner(new_path, -1);
    return 0;
}

int stdfs_get_prop(QxfsMount*, const char*, FileProperties*) {
    return kFunctionNotImplemented;
}

int stdfs_set_prop(QxfsMount*, const char*, FileProperties*) {
    return kFunctionNotImplemented;
}

uint32_t stdfs_stamp(QxfsMount*, const char* path, int* code) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        *code = errno_code();
        return 0;
    }
    *code = 0;
    return static_cast<uint32_t>(st.st_mtime);
}

uint32_t stdfs_created(QxfsMount*, const char* path, int* code) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        *code = errno_code();
        return 0;
    }
    *code = 0;
    // st_ctime is the last change of the inode, so a chmod or chown moves it forward too.
    return static_cast<uint32_t>(st.st_ctime);
}

int stdfs_mkdir(QxfsMount*, const char* path) {
    char buf[kMaxPath];
    int code = copy_path(path, buf, sizeof buf);
    if (code != 0) return code;
    size_t len = std::strlen(buf);
    // give_folder_owner takes the name after the last "/": "/a/b/" would leave it an empty one,
    // "/a/b" gives "b". The length test keeps "/" whole.
    if (len > 1 && buf[len - 1] == '/') buf[len - 1] = '\0';
    if (::mkdir(buf, 0700) != 0) return errno_code();
    give_folder_owner(buf, -1);
    return 0;
}

int stdfs_rmdir(QxfsMount*, const char* path) {
    char buf[kMaxPath];
    int code = copy_path(path, buf, sizeof buf);
    if (code != 0) return code;
    size_t len = std::strlen(buf);
    if (len > 1 && buf[len - 1] == '/') buf[len - 1] = '\0';
    return ::rmdir(buf) != 0 ? errno_code() : 0;
}

int stdfs_sync_folder(QxfsMount*, const char* path) {
    const int fd = ::open(path[0] != '\0' ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    // The code is taken before the close, which could overwrite errno.
    const int code = ::fsync(fd) != 0 ? errno_code() : 0;
    ::close(fd);
    return code;
}

int stdfs_resolve_path(QxfsMount*, const char*, int) {
    return kHostResolvePath;
}

int stdfs_cwd(QxfsMount*, char* buffer, size_t size) {
    char cwd[kMaxPath];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return errno_code();
    // A buffer of size 0 is not written to and still counts as success.
    if (size == 0) return 0;
    max_strcpy(static_cast<int64_t>(size), buffer, cwd);
    return 0;
}

int stdfs_set_cwd(QxfsMount*, const char* path) {
    return ::chdir(path) != 0 ? errno_code() : 0;
}

int stdfs_get_attributes(QxfsMount*, const char*, uint8_t* attributes) {
    *attributes = 0;
    return 0;
}

}  // namespace qx
