/*
 * Routes file operations to the host driver or to the driver of a mounted container. A path call
 * resolves its path against the mount list, which picks the entry and cuts off the mount prefix,
 * then calls that entry's slot in iofuncs. Opening also takes a cell in the entry's handle table,
 * and the FileHandle made of cell and entry index leads later calls back to the driver's own
 * handle. Mounting adds entries to the list; unmounting closes what is still open in them. The
 * list, the handle tables and the cached folder are shared by the whole process.
 */
#include "common/files/file_switch.h"

#include <cstring>

#include "common/files/host_driver.h"
#include "common/files/paths.h"
#include "common/text/strings.h"
#include "common/memory/system_heap.h"

namespace qx {

// The index of an entry is part of its FileHandles, so an entry must keep its place while mounted.
// Free places are marked by their kind and reused.
MountEntry* envrec_list = nullptr;
int32_t envrec_list_size = 0;

namespace {

// The host's entry lives outside the list under index 1024. It has a handle table like a mount,
// but unmount does not touch it.
MountEntry std_file_sytem = {kDriverHost, 0, nullptr, 0, nullptr, "", ""};
// The switch's current directory, the one cache of the working folder: empty until
// first asked, then the host's working folder or a folder inside a container.
char g_cwd[kMaxPath];

constexpr uint32_t kCellGrowth = 10;
constexpr int32_t kMountGrowth = 5;
constexpr uint32_t kMaxCell = 0xFFFF;  // (1)

// strnlen reads at most 1024 bytes. A path of 1023 passes and one of 1024 does not; the strcpy
// calls into kMaxPath buffers rely on this.
bool too_long(const char* path) {
    return strnlen(path, kMaxPath) >= kMaxPath;
}

// The pointer goes stale when add_fs grows the list or unmount frees it, so do not keep it across
// a mount change. The index must be valid already.
MountEntry* entry_at(int index) {
    return index == kHostMountIndex ? &std_file_sytem : &envrec_list[index];
}

const FileSystemDriver& driver_of(const MountEntry* entry) {
    return iofuncs[entry->kind];
}

// A resolved path: its entry and the path within that file system.
struct Resolved {
    int index;
    MountEntry* entry;
    char path[kMaxPath];
};

// (5) 0, or kPathTooLong.
int resolve(const char* path, Resolved* r) {
    if (too_long(path)) return kPathTooLong;
    std::strcpy(r->path, path);
    r->index = get_qxfs_index(r->path);
    r->entry = entry_at(r->index);
    return 0;
}

// Takes a free cell of the entry and writes the FileHandle; 0 or a code.
int alloc_handle(int index, FileHandle* handle, uint32_t* cell) {
    MountEntry* e = entry_at(index);
    uint32_t c = 0;
    while (c < e->capacity && e->handles[c] != -1) ++c;
    // Growing by 10 can take the table past the limit, as from 65530 to 65540 cells, so the cell
    // found is tested and not the capacity.
    if (c > kMaxCell) return kFileTooManyOpen;  // (1)
    if (c == e->capacity) {
        void* grown =
            system_realloc(e->handles, (size_t{e->capacity} + kCellGrowth) * sizeof(int32_t));
        if (grown == nullptr) return kOutOfMemory;
        e->handles = static_cast<int32_t*>(grown);
        // New cells must read -1, the free mark, or the search above would take them for open
        // files.
        for (uint32_t i = 0; i < kCellGrowth; ++i) e->handles[e->capacity + i] = -1;
        e->capacity += kCellGrowth;
    }
    // Cell 2 of mount 1 gives the handle 0x20001, and cell 2 of the host gives 0x20400.
    e->handles[c] = 0;  // taken until the driver's open fills it
    *handle = static_cast<FileHandle>((c << 16) | static_cast<uint32_t>(index));
    ++e->in_use;
    *cell = c;
    return 0;
}

// Frees the cell of a FileHandle; a free entry or a cell beyond the table is ignored.
void free_handle(FileHandle handle) {
    // Unsigned first: a cell from 0x8000 up makes the FileHandle negative, and a signed shift
    // would spread the sign into the cell number.
    auto bits = static_cast<uint32_t>(handle);
    int index = static_cast<int>(bits & 0xFFFF);
    uint32_t cell = bits >> 16;
    if (index != kHostMountIndex && index >= envrec_list_size) return;
    MountEntry* e = entry_at(index);
    if (e->kind == kDriverFree || cell >= e->capacity) return;
    e->handles[cell] = -1;
    // The last close gives back the whole table; the next open starts again from capacity 0.
    if (--e->in_use <= 0) {  // (2)
        system_free(e->handles);
        e->handles = nullptr;
        e->capacity = 0;
        e->in_use = 0;
    }
}

// The driver handle and driver of a FileHandle; -16001 for a stale or invalid one.
int convert_handle(FileHandle handle, int32_t* driver_handle, const FileSystemDriver** driver) {
    auto bits = static_cast<uint32_t>(handle);
    int index = static_cast<int>(bits & 0xFFFF);
    uint32_t c = bits >> 16;
    if (index != kHostMountIndex && index >= envrec_list_size) return kBadFileHandle;
    MountEntry* e = entry_at(index);
    if (e->kind == kDriverFree || c >= e->capacity) return kBadFileHandle;
    // A freed cell within the table holds -1 and goes to the driver as it is.
    *driver_handle = e->handles[c];
    *driver = &driver_of(e);
    return 0;
}

using OpenSlot = int (*)(QxfsMount*, int32_t*, const char*);

// The slot is a pointer to a member of FileSystemDriver, so one function serves the four kinds of
// open. The cell is taken before the driver runs, so a lack of cells or memory leaves no driver
// handle to close. When the driver fails, the cell is given back and *handle must not be used.
int open_with(OpenSlot FileSystemDriver::*slot, FileHandle* handle, const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    uint32_t cell = 0;
    int code = alloc_handle(r.index, handle, &cell);
    if (code != 0) return code;
    MountEntry* e = r.entry;
    int32_t driver_handle = -1;
    code = (driver_of(e).*slot)(e->mount, &driver_handle, r.path);
    e->handles[cell] = driver_handle;
    if (code != 0) free_handle(*handle);
    return code;
}

// Adds a mount entry to the first free place; its index, or a negative code.
int add_fs(const MountEntry& entry) {
    int32_t index = 0;
    while (index < envrec_list_size && envrec_list[index].kind != kDriverFree) ++index;
    // Index 1024 stands for the host, so mounts can take the places 0 to 1023.
    if (index >= kHostMountIndex) return kOutOfMemory;  // (1) not encodable
    if (index == envrec_list_size) {
        void* grown = envrec_list;
        if (!system_grow(&grown, sizeof(MountEntry) * static_cast<size_t>(envrec_list_size),
                         sizeof(MountEntry) * kMountGrowth)) {
            return kOutOfMemory;
        }
        envrec_list = static_cast<MountEntry*>(grown);
        for (int32_t i = 0; i < kMountGrowth; ++i)
            envrec_list[envrec_list_size + i].kind = kDriverFree;
        envrec_list_size += kMountGrowth;
    }
    envrec_list[index] = entry;
    return index;
}

// Marks a mount entry free.
void remove_fs(int index) {
    envrec_list[index].kind = kDriverFree;
}

// Normalises path (a kMaxPath buffer) against the host's current directory; 1 or 0.
int make_absolute(char* path) {
    char cwd[kMaxPath];
    if (stdfs_cwd(nullptr, cwd, sizeof cwd) != 0) return 0;
    return normalize_path(cwd, path, kMaxPath);
}

}  // namespace

// Rewrites path in place and returns the index of the mount that holds it. With a mount at
// "/d/x.q/", "/d/x.q/f" becomes "f" and "/d/x.q" becomes the empty string. A path outside the
// mounts becomes absolute and gives 1024. With an empty list, or when it cannot be normalised, the
// path stays as it was. The buffer must hold kMaxPath bytes.
int get_qxfs_index(char* path) {
    if (envrec_list_size == 0) return kHostMountIndex;  // (3)
    char work[kMaxPath + 1];
    std::strcpy(work, path);
    if (!make_absolute(work)) return kHostMountIndex;
    size_t len = std::strlen(work);
    bool added = len == 0 || work[len - 1] != '/';
    // The added slash lets the mount path itself match and keeps "/d/x.qq" from matching "/d/x.q";
    // it is taken off again below. work has a spare byte for it.
    if (added) std::strcpy(work + len++, "/");
    int index = kHostMountIndex;
    const char* rest = work;
    // The first fitting entry in list order is taken; the lengths of mount paths are not compared.
    for (int32_t i = 0; i < envrec_list_size; ++i) {  // (4)
        const MountEntry& e = envrec_list[i];
        if (e.kind == kDriverFree) continue;
        size_t mlen = std::strlen(e.mount_path);
        if (std::strncmp(e.mount_path, work, mlen) == 0) {
            index = i;
            rest = work + mlen;
            break;
        }
    }
    size_t rest_len = std::strlen(rest);
    if (added && rest_len > 0) --rest_len;
    if (rest_len >= kMaxPath) return kHostMountIndex;
    std::memmove(path, rest, rest_len);
    path[rest_len] = '\0';
    return index;
}

int quib_open_ro(FileHandle* handle, const char* path) {
    return open_with(&FileSystemDriver::open_ro, handle, path);
}
int quib_open_rw(FileHandle* handle, const char* path) {
    return open_with(&FileSystemDriver::open_rw, handle, path);
}
int quib_open_resource_ro(FileHandle* handle, const char* path) {
    return open_with(&FileSystemDriver::open_resource_ro, handle, path);
}
int quib_open_resource_rw(FileHandle* handle, const char* path) {
    return open_with(&FileSystemDriver::open_resource_rw, handle, path);
}

int quib_access_ro(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).access_ro(r.entry->mount, r.path);
}

int quib_access_rw(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).access_rw(r.entry->mount, r.path);
}

int quib_exists(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return 0;
    return driver_of(r.entry).exists(r.entry->mount, r.path);
}

int quib_readonly(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return 0;
    return driver_of(r.entry).readonly(r.entry->mount, r.path);
}

int quib_is_path(const char* path, int* code) {
    Resolved r;
    *code = 0;
    if (resolve(path, &r) != 0) return 0;
    return driver_of(r.entry).is_path(r.entry->mount, r.path, code);
}

int quib_create(const char* path, int argument) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).create(r.entry->mount, r.path, argument);
}

int quib_delete(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).remove(r.entry->mount, r.path);
}

int quib_rename(const char* old_path, const char* new_path) {
    Resolved from, to;
    if (resolve(old_path, &from) != 0 || resolve(new_path, &to) != 0) return kPathTooLong;
    // The driver gets one mount for both paths, so they must resolve to the same entry. Two mount
    // points of one container count as different here.
    if (from.index != to.index) return kCrossRename;
    return driver_of(from.entry).rename(from.entry->mount, from.path, to.path);
}

int quib_get_prop(const char* path, FileProperties* props) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).get_prop(r.entry->mount, r.path, props);
}

int quib_set_prop(const char* path, FileProperties* props) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).set_prop(r.entry->mount, r.path, props);
}

uint32_t quib_stamp(const char* path, int* code) {
    Resolved r;
    if (resolve(path, &r) != 0) {
        *code = kPathTooLong;
        return 0;
    }
    return driver_of(r.entry).stamp(r.entry->mount, r.path, code);
}

uint32_t quib_created(const char* path, int* code) {
    Resolved r;
    if (resolve(path, &r) != 0) {
        *code = kPathTooLong;
        return 0;
    }
    return driver_of(r.entry).created(r.entry->mount, r.path, code);
}

int quib_mkdir(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).mkdir(r.entry->mount, r.path);
}

int quib_rmdir(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).rmdir(r.entry->mount, r.path);
}

int quib_resolve_path(const char* path, int argument) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).resolve_path(r.entry->mount, r.path, argument);
}

int quib_sync_folder(const char* path) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    return driver_of(r.entry).sync_folder(r.entry->mount, r.path);
}

int quib_scan_dir(const char* path, DirectoryScan* scan, int flags) {
    Resolved r;
    if (resolve(path, &r) != 0) return kPathTooLong;
    // Set before the driver runs: the later scan calls get just the scan and choose their driver
    // by this field.
    scan->driver = static_cast<uint8_t>(r.entry->kind);
    return driver_of(r.entry).scan_dir(r.entry->mount, r.path, scan, flags);
}

int quib_scan_next(DirectoryScan* scan, int* is_file, char* name, size_t size, int* code) {
    // iofuncs has two rows, so a larger number would index past its end.
    if (scan->driver > kDriverContainer) {
        *code = kBadFileHandle;
        return 0;
    }
    return iofuncs[scan->driver].scan_next(scan, is_file, name, size, code);
}

int quib_scan_reset(DirectoryScan* scan) {
    if (scan->driver > kDriverContainer) return kBadFileHandle;
    return iofuncs[scan->driver].scan_reset(scan);
}

void quib_scan_close(DirectoryScan* scan) {
    if (scan->driver <= kDriverContainer) iofuncs[scan->driver].scan_close(scan);
}

int64_t quib_read(FileHandle handle, void* buffer, int64_t maximum, int64_t minimum, int* code) {
    int32_t h;
    const FileSystemDriver* d;
    // A bad handle puts its code in *code and reads nothing; otherwise *code is already 0 when the
    // driver gets it.
    if ((*code = convert_handle(handle, &h, &d)) != 0) return 0;
    return d->read(h, buffer, maximum, minimum, code);
}

int quib_write(FileHandle handle, const void* buffer, int64_t size) {
    int32_t h;
    const FileSystemDriver* d;
    int code = convert_handle(handle, &h, &d);
    return code != 0 ? code : d->write(h, buffer, size);
}

int quib_seek(FileHandle handle, int64_t position) {
    int32_t h;
    const FileSystemDriver* d;
    int code = convert_handle(handle, &h, &d);
    return code != 0 ? code : d->seek(h, position);
}

int quib_seek_eof(FileHandle handle) {
    int32_t h;
    const FileSystemDriver* d;
    int code = convert_handle(handle, &h, &d);
    return code != 0 ? code : d->seek_eof(h);
}

int quib_set_eof(FileHandle handle, int64_t size) {
    int32_t h;
    const FileSystemDriver* d;
    int code = convert_handle(handle, &h, &d);
    return code != 0 ? code : d->set_eof(h, size);
}

int64_t quib_eof(FileHandle handle, int* code) {
    int32_t h;
    const FileSystemDriver* d;
    if ((*code = convert_handle(handle, &h, &d)) != 0) return 0;
    return d->eof(h, code);
}

int quib_close(FileHandle handle) {
    int32_t h;
    const FileSystemDriver* d;
    int code = convert_handle(handle, &h, &d);
    if (code != 0) return code;
    // The driver handle was copied out first, because free_handle may free the whole table. The
    // cell is given up even when the driver's close fails, so the FileHandle is spent whatever the
    // result.
    code = d->close(h);
    free_handle(handle);
    return code;
}

int quib_flush(FileHandle handle) {
    int32_t h;
    const FileSystemDriver* d;
    int code = convert_handle(handle, &h, &d);
    return code != 0 ? code : d->flush(h);
}

int quib_grow(FileHandle handle, int64_t size, int fill) {
    int32_t h;
    const FileSystemDriver* d;
    int code = convert_handle(handle, &h, &d);
    return code != 0 ? code : d->grow(h, size, fill);
}

int quib_lock(FileHandle handle, int mode) {
    int32_t h;
    const FileSystemDriver* d;
    int code = convert_handle(handle, &h, &d);
    return code != 0 ? code : d->lock(h, mode);
}

// Asks the host once and then answers from g_cwd. A size of 0 leaves buffer alone but still fills
// the cache.
int quib_cwd(char* buffer, size_t size) {
    if (g_cwd[0] == '\0') {
        int code = stdfs_cwd(nullptr, g_cwd, sizeof g_cwd);
        if (code != 0) return code;
    }
    if (size > 0) max_strcpy(static_cast<int64_t>(size), buffer, g_cwd);
    return 0;
}

void quib_reset_cwd() {
    g_cwd[0] = '\0';
}

int quib_set_cwd(const char* path) {
    if (too_long(path)) return kPathTooLong;
    char absolute[kMaxPath];
    std::strcpy(absolute, path);
    if (!make_absolute(absolute)) return kPathTooLong;
    char within[kMaxPath];
    std::strcpy(within, absolute);
    // get_qxfs_index overwrites its argument, hence the second copy; the full path is still needed
    // below. For a folder in a container the host's working folder stays as it is and just g_cwd
    // changes.
    if (get_qxfs_index(within) == kHostMountIndex) {
        int code = stdfs_set_cwd(nullptr, absolute);
        if (code != 0) return code;
    }
    std::strcpy(g_cwd, absolute);
    return 0;
}

// With a null mount path the container is mounted over its own path, so "/d/x.q/f" leads into the
// container file "/d/x.q". The mount path is stored absolute and ending in "/", as the prefix
// match in get_qxfs_index needs. Once the container is mounted, a later failure must drop that
// reference again.
int mount_file_system(const char* container_path, const char* mount_path, int read_only) {
    if (mount_path == nullptr) mount_path = container_path;
    if (too_long(container_path) || too_long(mount_path)) return kPathTooLong;
    char at[kMaxPath + 1];
    std::strcpy(at, mount_path);
    if (!make_absolute(at)) return kPathTooLong;
    size_t len = std::strlen(at);
    if (len == 0 || at[len - 1] != '/') std::strcpy(at + len, "/");
    if (std::strlen(at) >= kMaxPath) return kPathTooLong;

    QxfsMount* mount = nullptr;
    int code = mount_qxfs_file_system(container_path, read_only, &mount);
    if (code != 0) return code;
    MountEntry entry{};
    entry.kind = kDriverContainer;
    std::strcpy(entry.container_path, container_path);
    // Refuses a container whose own path lies under an existing mount, as when "/d/x.q" is mounted
    // over itself a second time. With mounts in the list, a path that passes is also made absolute
    // by this call.
    if (get_qxfs_index(entry.container_path) != kHostMountIndex) {
        unmount_qxfs_file_system(mount);
        return kFileExists;
    }
    entry.mount = mount;
    std::strcpy(entry.mount_path, at);
    int index = add_fs(entry);
    if (index < 0) {
        unmount_qxfs_file_system(mount);
        return index;
    }
    return 0;
}

// Any path inside the mount will do, not just its root. A path outside the mounts is no error and
// changes nothing.
int unmount_file_system(const char* path) {
    if (too_long(path)) return kPathTooLong;
    char within[kMaxPath];
    std::strcpy(within, path);
    int index = get_qxfs_index(within);
    if (index != kHostMountIndex) unmount(index);
    return 0;
}

// The open files are closed before the mount reference is dropped, because their driver handles
// belong to that mount. Free places and numbers out of range are ignored.
void unmount(int index) {
    if (index < 0 || index >= envrec_list_size) return;
    MountEntry* e = &envrec_list[index];
    if (e->kind != kDriverContainer) return;
    remove_fs(index);  // handles of the entry are stale from here on
    for (uint32_t c = 0; c < e->capacity; ++c) {
        if (e->handles[c] != -1) iofuncs[kDriverContainer].close(e->handles[c]);
    }
    unmount_qxfs_file_system(e->mount);
    system_free(e->handles);
    e->handles = nullptr;
    e->capacity = 0;
    e->in_use = 0;
    e->mount = nullptr;
    // With the last mount gone the list is freed, and size 0 lets get_qxfs_index return without
    // normalising the path.
    for (int32_t i = 0; i < envrec_list_size; ++i) {
        if (envrec_list[i].kind != kDriverFree) return;
    }
    system_free(envrec_list);
    envrec_list = nullptr;
    envrec_list_size = 0;
}

void unmount_all() {
    for (int32_t i = 0; i < envrec_list_size; ++i) unmount(i);
}

// The table ends at a null path, and results needs one place per row. A folder is searched if its
// row is recursive and gives kNotQxfs if not; another existing file is mounted; otherwise the
// probe's code is kept. A failing row makes the result 0 but does not stop the rows after it.
int auto_mount(const AutoMountRecord* table, int* results) {
    int all = 1;
    for (int i = 0; table[i].path != nullptr; ++i) {
        const AutoMountRecord& rec = table[i];
        int code = 0;
        if (stdfs_is_path(nullptr, rec.path, &code) == 1) {
            code = rec.recursive ? recursive_mount(rec.path, rec.read_only) : kNotQxfs;
        } else if (code == 0) {
            code = mount_file_system(rec.path, rec.mount_path, rec.read_only);
        }
        results[i] = code;
        if (code != 0) all = 0;
    }
    return all;
}

// Mounts the containers found below directory over their own paths, going down into subfolders
// with a buffer and a scan of its own per level.
int recursive_mount(const char* directory, int read_only) {
    char path[kMaxPath];
    if (too_long(directory)) return kPathTooLong;
    std::strcpy(path, directory);
    DirectoryScan scan;
    int code = stdfs_scan_dir(nullptr, path, &scan, 0);
    if (code != 0) return code;
    size_t len = std::strlen(path);
    if (len > 0 && path[len - 1] != '/' && len + 1 < kMaxPath) path[len++] = '/';
    path[len] = '\0';
    int remembered = 0;
    int is_file = 0;
    while (stdfs_scan_next(&scan, &is_file, path, sizeof path, &code) == 1) {
        if (std::strlen(path) < kMaxPath - 1) {  // a name that was not cut
            if (!is_file) {
                remembered = recursive_mount(path, read_only);
            } else {
                int locked = 0;
                // Files that are no container, or are locked, are passed over without a code, and
                // so is a kNotQxfs from the mount itself.
                if (test_qxfs_file_system(path, nullptr, &locked) == 1 && !locked) {
                    int mounted = mount_file_system(path, nullptr, read_only);
                    if (mounted != 0 && mounted != kNotQxfs) remembered = mounted;
                }
            }
        }
        // Cuts the entry's name off, so that path is the folder with its slash again for the next
        // step.
        path[len] = '\0';
    }
    stdfs_scan_close(&scan);
    return code != 0 ? code : remembered;
}

// Counts the mounts even beyond maximum, so a call with maximum 0 tells how many records to
// provide.
int file_system_info(FileSystemInfo* records, int maximum) {
    int count = 0;
    for (int32_t i = 0; i < envrec_list_size; ++i) {
        const MountEntry& e = envrec_list[i];
        if (e.kind != kDriverContainer) continue;
        if (count < maximum) {
            FileSystemInfo& rec = records[count];
            std::strcpy(rec.container_path, e.container_path);
            std::strcpy(rec.mount_path, e.mount_path);
            get_qxfs_info(e.mount, &rec.info);
        }
        ++count;
    }
    return count;
}

int get_file_system_info(const char* path, uint8_t* is_container, int32_t* length) {
    *is_container = 0;
    *length = 0;
    if (too_long(path)) return kPathTooLong;
    int32_t path_len = static_cast<int32_t>(std::strlen(path));
    char within[kMaxPath];
    std::strcpy(within, path);
    int index = get_qxfs_index(within);
    if (index != kHostMountIndex) {
        *is_container = 1;
        // The stored mount path ends in "/", which path may lack: with a mount at "/d/x.q/" and
        // the path "/d/x.q" the lengths are 7 and 6, and 6 is given.
        int32_t taken = static_cast<int32_t>(std::strlen(envrec_list[index].mount_path));
        *length = taken < path_len ? taken : path_len;
        return 0;
    }
    char found[kMaxPath];
    std::strcpy(found, path);
    int code = 0;
    int is_dir = 0;
    // Drops trailing parts until something exists on the host, as "/d/x.q/a/b", "/d/x.q/a",
    // "/d/x.q". The root is tried as "/", and if that gives a code too, the search ends.
    for (;;) {
        is_dir = stdfs_is_path(nullptr, found, &code);
        if (code == 0) break;
        char* slash = std::strrchr(found, '/');
        if (slash == nullptr) return 0;  // nothing found: not a container
        if (slash == found) {
            if (found[1] == '\0') return 0;
            found[1] = '\0';
        } else {
            *slash = '\0';
        }
    }
    if (is_dir) return 0;
    int locked = 0;
    if (test_qxfs_file_system(found, nullptr, &locked) != 1) return 0;
    *is_container = 1;
    *length = static_cast<int32_t>(std::strlen(found));
    // A locked container is still reported as one, with its length, beside the code.
    return locked ? kFileSystemInUse : 0;
}

void activate_gen_script() {}

}  // namespace qx
