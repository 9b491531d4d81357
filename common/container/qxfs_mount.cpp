/*
 * Creates, recognises, mounts and closes containers, and keeps the process-wide list through which
 * repeated mounts of one container share a single QxfsMount. A first mount tests the file, opens
 * and locks it, reads the header and inode table, rebuilds the free list and loads the root
 * directory, and only then enters the list. Later mounts just raise the reference count. The last
 * unmount takes the record off the list and writes the container back through close_container,
 * which also finishes a newly created file. The list has no lock of its own, so the functions here
 * rely on being called from one thread.
 */
#include "common/container/qxfs_mount.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/files/host_driver.h"
#include "common/files/paths.h"
#include "common/log/protocol_log.h"
#include "common/container/qxfs_directories.h"
#include "common/container/qxfs_file_io.h"
#include "common/container/qxfs_free_space.h"
#include "common/container/qxfs_host_io.h"

namespace qx {

namespace {

// When has_id is false, device and inode are stored as 0 and not compared, so the record can be
// found by its path alone.
struct MountRecord {
    int references;
    QxfsMount* mount;
    char path[kMaxPath];  // normalised host path of the container
    bool has_id;
    dev_t device;
    ino_t inode;
};

// Null while nothing is mounted. Lookups test for that first; remove_record does not and relies on
// its caller having found the record.
SqlVector<MountRecord*>* g_mounts = nullptr;  // released with its last record

// out must hold kMaxPath bytes: the length test makes the copy and its terminator fit. A working
// folder that cannot be read is also reported as kPathTooLong.
int normalise(const char* path, char* out) {
    if (std::strlen(path) >= kMaxPath) return kPathTooLong;
    char cwd[kMaxPath];
    if (stdfs_cwd(nullptr, cwd, sizeof cwd) != 0) return kPathTooLong;
    std::strcpy(out, path);
    return normalize_path(cwd, out, kMaxPath) ? 0 : kPathTooLong;
}

// Matching by device and inode finds a container reached through a symbolic or hard link under
// another path. With st null only the paths are compared.
MountRecord* find_record(const char* path, const struct stat* st) {
    if (g_mounts == nullptr) return nullptr;
    for (MountRecord* r : *g_mounts) {
        if (std::strcmp(r->path, path) == 0) return r;
        if (st != nullptr && r->has_id && r->device == st->st_dev && r->inode == st->st_ino)
            return r;
    }
    return nullptr;
}

void release_empty_list() {
    if (g_mounts != nullptr && g_mounts->empty()) {
        qxfs_free_record(g_mounts);
        g_mounts = nullptr;
    }
}

// Space is reserved before push_back, so running out of memory comes back as a code and leaves the
// list unchanged. A list made just for this record is released again on failure.
int add_record(MountRecord* r) {
    if (g_mounts == nullptr) g_mounts = qxfs_new_record<SqlVector<MountRecord*>>();
    if (g_mounts == nullptr) return kOutOfMemory;
    int code = qxfs_reserve(*g_mounts, 1);
    if (code != 0) {
        release_empty_list();
        return code;
    }
    g_mounts->push_back(r);
    return 0;
}

void remove_record(MountRecord* r) {
    g_mounts->erase(std::remove(g_mounts->begin(), g_mounts->end(), r), g_mounts->end());
    release_empty_list();
}

// Writes the container back and closes it (the last unmount, and the end of creation).
void close_container(QxfsMount* m) {
    // Handles are closed and queued writes flushed before the free list and header are stored, so
    // the header written last describes the finished data.
    qxfs_close_mount_handles(m);
    flush_write_queue(m);
    deinit_write_queue(m);
    if (!m->read_only) {
        qxfs_store_free_list(m);
        // header_dirty has to be set along with the byte, since the byte is changed directly in
        // memory and the flush goes by that flag.
        m->header[kQxfsCleanAt] = 1;
        m->header_dirty = true;
        qxfs_io_flush(m);
    }
    SqlVector<QxfsExtent>().swap(m->free_list);
    unload_root(m);
    unload_all_dirs(m);
    // The vector holds plain pointers, so the records must be freed one by one before the mount
    // itself goes.
    for (QxfsOpenFile* f : m->open_files) qxfs_free_record(f);
    // Unlocking needs the descriptor, so it comes before the close and after the last write.
    stdfs_lock(m->fd, 1);
    stdfs_close(m->fd);
    std::fill(m->header.begin(), m->header.end(), 0);
    qxfs_free_record(m);
}

// Reads and checks the header and inode table (invariant 3).
int load_header(QxfsMount* m) {
    int code = 0;
    m->host_size = stdfs_eof(m->fd, &code);
    if (code != 0) return code;
    uint8_t head[kQxfsHeaderSize];
    code = read_pos(m, 0, head, sizeof head);
    if (code != 0) return code;
    if (std::memcmp(head + kQxfsMagicAt, kQxfsMagic, sizeof kQxfsMagic) != 0) return kNotQxfs;
    if (load_le32(head + kQxfsVersionAt) != kQxfsVersion) return kQxfsVersionMismatch;
    uint32_t inodes = load_le32(head + kQxfsInodesAt);
    uint32_t unit = load_le32(head + kQxfsUnitAt);
    const char* failed = nullptr;
    if (unit < kQxfsMinUnit) {
        failed = "segment unit below 56 bytes";
    } else if (inodes < kQxfsMinInodes) {
        failed = "fewer than 3 inode slots";
    } else if (qxfs_data_start(inodes) > m->host_size) {
        failed = "inode table past the end of the file";
    }
    if (failed != nullptr) {
        LogFormat(kLogError, "qxfs(mount): %s (N = %u, U = %u)\n", failed, inodes, unit);
        return kQxfsVersionMismatch;
    }
    code = qxfs_allocating([&] {
        // The header bytes already read are copied in and the table part is zero-filled; the read
        // below then fills only the table, 4 bytes per inode. With N = 3 that is 12 bytes after
        // the header.
        m->header.assign(head, head + sizeof head);
        m->header.resize(static_cast<size_t>(qxfs_data_start(inodes)), 0);
    });
    if (code != 0) return code;
    return read_pos(m, kQxfsHeaderSize, m->header.data() + kQxfsHeaderSize, 4 * int64_t{inodes});
}

}  // namespace

int qxfs_mount_references(const QxfsMount* mount) {
    if (g_mounts == nullptr || mount == nullptr) return 0;
    for (const MountRecord* r : *g_mounts) {
        if (r->mount == mount) return r->references;
    }
    return 0;
}

int create_qxfs_file_system(const char* path, uint32_t inodes, uint32_t limit,
                            uint32_t initial_size, uint32_t unit) {
    if (stdfs_exists(nullptr, path)) return kFileExists;
    if (inodes == 0) inodes = kQxfsDefaultInodes;
    if (unit == 0) unit = kQxfsDefaultUnit;
    if (limit == 0) limit = kQxfsNoLimit;
    if (unit < kQxfsMinUnit || inodes < kQxfsMinInodes) return kInvalidArgument;
    int64_t data = initial_size != 0 ? initial_size : int64_t{kQxfsDefaultDataUnits} * unit;
    // Rounds up to whole units: 100 bytes with a unit of 56 become (100 + 55) / 56 * 56 = 112. The
    // sums are 64-bit, so large sizes do not wrap before they are compared with the limit.
    data = (data + unit - 1) / unit * unit;
    int64_t table = (qxfs_data_start(inodes) + unit - 1) / unit * unit;
    if (table + data > limit) return kFileNoSpace;
    auto* m = qxfs_new_record<QxfsMount>();
    if (m == nullptr) return kOutOfMemory;
    if (qxfs_allocating(
            [&] { m->header.assign(static_cast<size_t>(qxfs_data_start(inodes)), 0); }) != 0) {
        qxfs_free_record(m);
        return kOutOfMemory;
    }
    uint8_t* h = m->header.data();
    std::memcpy(h + kQxfsMagicAt, kQxfsMagic, sizeof kQxfsMagic);
    store_le32(h + kQxfsVersionAt, kQxfsVersion);
    store_le32(h + kQxfsInodesAt, inodes);
    store_le32(h + kQxfsLimitAt, limit);
    store_le32(h + kQxfsHintAt, kQxfsFirstInode);
    store_le32(h + kQxfsUnitAt, unit);
    // A failure here must not delete the path, because the file may belong to someone else. From
    // the next step on the file is this call's own, and a failure removes it.
    int code = stdfs_create_new(nullptr, path);
    if (code != 0) {
        qxfs_free_record(m);
        return code;
    }
    code = stdfs_open_rw(nullptr, &m->fd, path);
    if (code == 0) code = stdfs_grow(m->fd, table + data, 0);
    if (code == 0) {
        m->host_size = table + data;
        // Only the fixed header is written here; the inode table reaches the file when
        // close_container flushes the dirty header.
        code = write_pos(m, 0, h, kQxfsHeaderSize);
    }
    if (code == 0) code = build_free_list(m);
    if (code == 0) code = create_root(m);
    if (code != 0) {
        unload_all_dirs(m);
        if (m->fd >= 0) stdfs_close(m->fd);
        qxfs_free_record(m);
        stdfs_delete(nullptr, path);
        return code;
    }
    close_container(m);
    return 0;
}

// Returns 1 only when the file opens and starts with the container's magic. Both output pointers
// may be null.
int test_qxfs_file_system(const char* path, int* opened_read_only, int* locked) {
    if (opened_read_only) *opened_read_only = 0;
    if (locked) *locked = 0;
    // Only a regular file can hold a container: the host driver's opens
    // (stdfs_open_regular) refuse anything else without waiting on a FIFO or device.
    int32_t fd = -1;
    if (stdfs_open_rw(nullptr, &fd, path) != 0) {
        if (stdfs_open_ro(nullptr, &fd, path) != 0) return 0;
        if (opened_read_only) *opened_read_only = 1;
    }
    uint8_t magic[sizeof kQxfsMagic];
    int code = 0;
    stdfs_read(fd, magic, sizeof magic, sizeof magic, &code);
    bool is_container = code == 0 && std::memcmp(magic, kQxfsMagic, sizeof magic) == 0;
    // The lock is also queried when the read failed, although the answer is then 0.
    if ((code != 0 || is_container) && locked) *locked = stdfs_is_locked(fd);
    stdfs_close(fd);  // the mount's own lock sits elsewhere and survives (invariant 1)
    return is_container ? 1 : 0;
}

int mount_qxfs_file_system(const char* path, int read_only, QxfsMount** mount) {
    *mount = nullptr;
    char full[kMaxPath];
    int code = normalise(path, full);
    if (code != 0) return code;
    struct stat st;
    bool has_id = ::stat(full, &st) == 0;
    // A repeated mount returns here without opening the file again, and shares the existing mount
    // in the mode it was first opened with.
    if (MountRecord* r = find_record(full, has_id ? &st : nullptr)) {  // (2)
        ++r->references;
        *mount = r->mount;
        return 0;
    }
    int only_read = 0;
    int locked = 0;
    if (test_qxfs_file_system(full, &only_read, &locked) != 1) return kNotQxfs;
    if (locked) return kFileSystemInUse;
    if (only_read && !read_only) return kFileReadOnly;
    auto* m = qxfs_new_record<QxfsMount>();
    auto* r = qxfs_new_record<MountRecord>();
    if (m == nullptr || r == nullptr) {
        qxfs_free_record(m);
        qxfs_free_record(r);
        return kOutOfMemory;
    }
    m->read_only = read_only != 0;
    code = read_only ? stdfs_open_ro(nullptr, &m->fd, full) : stdfs_open_rw(nullptr, &m->fd, full);
    if (code != 0) {
        qxfs_free_record(m);
        qxfs_free_record(r);
        return code;
    }
    bool lock_taken = stdfs_lock(m->fd, 0) == 0;  // (1)
    // Without the lock nothing is read: -1 skips every later step and is what the caller gets.
    code = lock_taken ? load_header(m) : -1;
    if (code == 0) code = qxfs_load_free_list(m);
    if (code == 0) {
        init_write_queue(m);
        code = load_root(m);
    }
    if (code == 0) {
        r->references = 1;
        r->mount = m;
        std::strcpy(r->path, full);
        r->has_id = has_id;
        r->device = has_id ? st.st_dev : 0;
        r->inode = has_id ? st.st_ino : 0;
        // Entering the list is the last step that can fail, so the list never holds a half-loaded
        // mount and the failure branch has no record to remove.
        code = add_record(r);
    }
    if (code != 0) {
        unload_all_dirs(m);
        if (lock_taken) stdfs_lock(m->fd, 1);
        stdfs_close(m->fd);
        qxfs_free_record(m);
        qxfs_free_record(r);
        return code;
    }
    *mount = m;
    return 0;
}

// A mount that is not in the list is ignored. After the last reference is dropped the pointer is
// invalid, because close_container frees it.
void unmount_qxfs_file_system(QxfsMount* mount) {
    if (g_mounts == nullptr) return;
    auto it = std::find_if(g_mounts->begin(), g_mounts->end(),
                           [mount](const MountRecord* r) { return r->mount == mount; });
    if (it == g_mounts->end()) return;
    MountRecord* r = *it;
    if (--r->references > 0) return;
    remove_record(r);
    qxfs_free_record(r);
    close_container(mount);
}

int delete_qxfs_file_system(const char* path) {
    return stdfs_delete(nullptr, path);
}

void get_qxfs_info(QxfsMount* mount, QxfsInfo* info) {
    std::memset(info, 0, sizeof *info);
    const uint8_t* h = mount->header.data();
    info->version = load_le32(h + kQxfsVersionAt);
    info->read_only = mount->read_only ? 1 : 0;
    info->unit = qxfs_unit(mount);
    info->host_size = mount->host_size;
    info->bytes_in_use = qxfs_in_use(mount);
    int64_t count = 0;
    qxfs_get_free_info(mount, &info->free_total, &count, &info->free_largest);
    info->free_count = static_cast<uint32_t>(count);
    info->slots = qxfs_inodes(mount);
    // The count starts at 3 and grows by one for each nonzero slot from kQxfsFirstInode up; two
    // such slots give 5.
    info->files = 3;
    for (uint32_t i = kQxfsFirstInode; i < info->slots; ++i) {
        if (qxfs_slot(mount, i) != 0) ++info->files;
    }
}

}  // namespace qx
