// The driver table of the file API and the container slot it holds until the
// container file system is built: driver 1 refuses every operation with -10114
// ("Function not implemented"), answers 0 to exists/readonly/is_path, says no file is
// a container and mounts nothing.
#include <cstring>

#include "common/container_slot.h"
#include "common/file_api.h"
#include "common/host_driver.h"

namespace qx {
namespace {

// The handle is set to -1 as well, so the caller is not left with an uninitialised descriptor.
int no_open(QxfsMount*, int32_t* handle, const char*) {
    *handle = -1;
    return kErrNotImplemented;
}
// Operations that return a value refuse through code; the 0 returned alone looks like an ordinary
// empty result, so callers must read code.
int64_t no_read(int32_t, void*, int64_t, int64_t, int* code) {
    *code = kErrNotImplemented;
    return 0;
}
int no_write(int32_t, const void*, int64_t) {
    return kErrNotImplemented;
}
int no_position(int32_t, int64_t) {
    return kErrNotImplemented;
}
// The stubs are shared by signature: this one stands in for seek_eof, close and flush, as
// no_position does for seek and set_eof.
int no_handle(int32_t) {
    return kErrNotImplemented;
}
int64_t no_eof(int32_t, int* code) {
    *code = kErrNotImplemented;
    return 0;
}
int no_grow(int32_t, int64_t, int) {
    return kErrNotImplemented;
}
int no_lock(int32_t, int) {
    return kErrNotImplemented;
}
int no_scan_dir(QxfsMount*, const char*, DirectoryScan*, int) {
    return kErrNotImplemented;
}
int no_scan_reset(DirectoryScan*) {
    return kErrNotImplemented;
}
// Has nothing to release, because no_scan_dir never starts a scan.
void no_scan_close(DirectoryScan*) {}
int no_scan_next(DirectoryScan*, int*, char*, size_t, int* code) {
    *code = kErrNotImplemented;
    return 0;
}
int no_path(QxfsMount*, const char*) {
    return kErrNotImplemented;
}
// Serves exists and readonly, which have no code parameter, so the refusal can only appear as a
// plain "no".
int no_answer(QxfsMount*, const char*) {
    return 0;
}
// Unlike no_answer, this one can report the refusal through code beside its 0.
int no_is_path(QxfsMount*, const char*, int* code) {
    *code = kErrNotImplemented;
    return 0;
}
int no_create(QxfsMount*, const char*, int) {
    return kErrNotImplemented;
}
int no_rename(QxfsMount*, const char*, const char*) {
    return kErrNotImplemented;
}
int no_prop(QxfsMount*, const char*, FileProperties*) {
    return kErrNotImplemented;
}
uint32_t no_time(QxfsMount*, const char*, int* code) {
    *code = kErrNotImplemented;
    return 0;
}
int no_resolve(QxfsMount*, const char*, int) {
    return kErrNotImplemented;
}

}  // namespace

// Index 0 is the host driver and index 1 the refusing one. Entries are matched to the fields of
// FileSystemDriver by position only, so both lists must keep its order. Swapping two entries of
// the same signature, such as stdfs_exists and stdfs_readonly, still compiles and calls the wrong
// function.
const FileSystemDriver iofuncs[2] = {
    {stdfs_open_ro,
     stdfs_open_rw,
     stdfs_open_resource_ro,
     stdfs_open_resource_rw,
     stdfs_read,
     stdfs_write,
     stdfs_seek,
     stdfs_seek_eof,
     stdfs_set_eof,
     stdfs_eof,
     stdfs_close,
     stdfs_flush,
     stdfs_grow,
     stdfs_lock,
     stdfs_scan_dir,
     stdfs_scan_reset,
     stdfs_scan_close,
     stdfs_scan_next,
     stdfs_access_ro,
     stdfs_access_rw,
     stdfs_exists,
     stdfs_readonly,
     stdfs_is_path,
     stdfs_create,
     stdfs_delete,
     stdfs_rename,
     stdfs_get_prop,
     stdfs_set_prop,
     stdfs_stamp,
     stdfs_created,
     stdfs_mkdir,
     stdfs_rmdir,
     stdfs_resolve_path},
    {no_open,     no_open,       no_open,       no_open,      no_read,   no_write, no_position,
     no_handle,   no_position,   no_eof,        no_handle,    no_handle, no_grow,  no_lock,
     no_scan_dir, no_scan_reset, no_scan_close, no_scan_next, no_path,   no_path,  no_answer,
     no_answer,   no_is_path,    no_create,     no_path,      no_rename, no_prop,  no_prop,
     no_time,     no_time,       no_path,       no_path,      no_resolve},
};

// Clears both outputs, either of which may be null, so a caller reads "not a container, not
// locked".
int test_qxfs_file_system(const char*, int* opened_read_only, int* locked) {
    if (opened_read_only != nullptr) *opened_read_only = 0;
    if (locked != nullptr) *locked = 0;
    return 0;
}

// The mount is nulled as well as refused, so no caller can go on with a stale pointer.
int mount_qxfs_file_system(const char*, int, QxfsMount** mount) {
    *mount = nullptr;
    return kErrNotImplemented;
}

// Nothing to undo, since the mount above never hands out a QxfsMount.
void unmount_qxfs_file_system(QxfsMount*) {}

void get_qxfs_info(QxfsMount*, QxfsInfo* info) {
    std::memset(info, 0, sizeof *info);
}

}  // namespace qx
