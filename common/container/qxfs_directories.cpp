#include "common/container/qxfs_directories.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/log/protocol_log.h"
#include "common/container/qxfs_file_io.h"
#include "common/container/qxfs_inodes.h"
#include "common/text/strings.h"

namespace qx {

namespace {

constexpr int kBusy = 16;     // EBUSY: the root is never removed or renamed
constexpr int kInvalid = 22;  // EINVAL: a directory into its own subtree

bool by_name(const DirRecord& a, const std::string& name) {
    return a.name < name;  // compares as unsigned bytes, as strcmp does
}

// --- The cache (alloc_sort_list, add_entry_to_sort_list, delete_entry_from_sort_list) ---

int add_entry_to_sort_list(DirectoryCache* c, uint32_t inode, uint8_t is_dir, const char* name) {
    try {
        DirRecord r{inode, is_dir, name};
        auto at = std::lower_bound(c->all.begin(), c->all.end(), r.name, by_name);
        c->all.insert(at, r);
        if (is_dir) {
            auto d = std::lower_bound(c->dirs.begin(), c->dirs.end(), r.name, by_name);
            c->dirs.insert(d, r);
        }
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    return 0;
}

void erase_name(SqlVector<DirRecord>& list, const std::string& name) {
    auto at = std::lower_bound(list.begin(), list.end(), name, by_name);
    if (at != list.end() && at->name == name) list.erase(at);
}

void delete_entry_from_sort_list(DirectoryCache* c, const char* name) {
    erase_name(c->all, name);
    erase_name(c->dirs, name);
    c->last_all = 0;
    c->last_dir = 0;
}

// Index of the loaded directory, or of the place it would take.
size_t find_loaded(const QxfsMount* m, uint32_t inode) {
    return static_cast<size_t>(
        std::lower_bound(m->dirs.begin(), m->dirs.end(), inode,
                         [](const QxfsLoadedDir& d, uint32_t i) { return d.inode < i; }) -
        m->dirs.begin());
}

DirectoryCache* loaded_cache(const QxfsMount* m, uint32_t inode) {
    size_t i = find_loaded(m, inode);
    return i < m->dirs.size() && m->dirs[i].inode == inode ? m->dirs[i].cache : nullptr;
}

// --- Directory files ---

int read_whole(int32_t h, std::vector<uint8_t>* bytes) {
    int code = 0;
    int64_t size = qxfs_eof(h, &code);
    if (code != 0) return code;
    try {
        bytes->assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    code = qxfs_seek(h, 0);
    if (code == 0 && size > 0) qxfs_read(h, bytes->data(), size, size, &code);
    return code;
}

int write_at(int32_t h, int64_t at, const void* data, int64_t length) {
    int code = qxfs_seek(h, at);
    return code != 0 ? code : qxfs_write(h, data, length);
}

// Calls visit(entry offset, previous entry offset or -1) for each entry of each page
// (1); visit returns true to stop. Entries whose record length breaks a page end it.
template <typename Visit>
bool walk_entries(const std::vector<uint8_t>& d, Visit visit) {
    for (size_t page = 0; page + kDirPageSize <= d.size(); page += kDirPageSize) {
        int64_t prev = -1;
        for (size_t off = 0; off + kDeHeadSize <= kDirPageSize;) {
            size_t at = page + off;
            size_t record = load_le16(&d[at + kDeRecordAt]);
            if (record < kDeHeadSize || off + record > kDirPageSize) break;
            if (visit(static_cast<int64_t>(at), prev)) return true;
            prev = static_cast<int64_t>(at);
            off += record;
        }
    }
    return false;
}

// The entry's name, or empty for a free entry.
std::string entry_name(const std::vector<uint8_t>& d, int64_t at) {
    size_t area = load_le16(&d[static_cast<size_t>(at) + kDeNameAreaAt]);
    size_t record = load_le16(&d[static_cast<size_t>(at) + kDeRecordAt]);
    if (area == 0) return {};
    area = std::min(area, record - kDeHeadSize);
    const char* p = reinterpret_cast<const char*>(&d[static_cast<size_t>(at) + kDeNameAt]);
    return std::string(p, strnlen(p, area));
}

DirectoryCache* cache_of(QxfsMount* m, uint32_t dir) {
    int code = 0;
    return find_dir(m, dir, &code);
}

// --- Path lookup ---

struct PathInfo {
    uint32_t parent = kQxfsRootInode;
    uint32_t inode = 0;  // 0 when the name does not exist
    uint8_t is_dir = 0;
    char path[kMaxPath];  // the path without its trailing "/"
    const char* name = "";
};

// Walks the directories of a "/"-separated path from the root.
int check_path(QxfsMount* m, const char* path, size_t length, uint32_t* inode) {
    uint32_t dir = kQxfsRootInode;
    char component[kMaxPath];
    size_t i = 0;
    size_t end = 0;
    do {  // "a/" is "a" then an empty name, which no directory holds
        const char* slash = static_cast<const char*>(std::memchr(path + i, '/', length - i));
        end = slash ? static_cast<size_t>(slash - path) : length;
        std::memcpy(component, path + i, end - i);
        component[end - i] = '\0';
        int code = find_name(m, dir, component, 1, &dir);
        if (code != 0) return code;
        i = end + 1;
    } while (end < length);
    *inode = dir;
    return 0;
}

// Splits and looks a path up (get_path_info): 0 when its folder exists (inode 0 when
// the name itself does not), 2 when a folder on the way is missing.
int get_path_info(QxfsMount* m, const char* path, PathInfo* info) {
    size_t length = std::strlen(path);
    if (length >= kMaxPath) return kErrPathTooLong;
    std::memcpy(info->path, path, length + 1);
    if (length > 0 && info->path[length - 1] == '/') info->path[--length] = '\0';
    if (length == 0) {
        info->parent = info->inode = kQxfsRootInode;
        info->is_dir = 1;
        info->name = info->path;
        return 0;
    }
    const char* slash = std::strrchr(info->path, '/');
    info->name = slash ? slash + 1 : info->path;
    info->parent = kQxfsRootInode;
    if (slash) {
        int code =
            check_path(m, info->path, static_cast<size_t>(slash - info->path), &info->parent);
        if (code != 0) return code;
    }
    info->inode = 0;
    info->is_dir = 0;
    if (find_name(m, info->parent, info->name, 0, &info->inode, &info->is_dir) != 0)
        info->inode = 0;
    return 0;
}

int lookup(QxfsMount* m, const char* path, PathInfo* info) {
    int code = get_path_info(m, path, info);
    if (code == 0 && info->inode == 0) code = kFileNotFound;
    return code;
}

// The header of a path's file: the open copy when the file is open.
int path_header(QxfsMount* m, const char* path, QxfsHeader* h) {
    PathInfo info;
    int code = lookup(m, path, &info);
    if (code != 0) return code;
    if (QxfsOpenFile* f = qxfs_find_open_file(m, info.inode)) {
        *h = f->header;
        return 0;
    }
    return qxfs_get_info(m, info.inode, h);
}

int init_new_dir(QxfsMount* m, uint32_t inode, uint32_t parent) {
    int32_t h = -1;
    int code = qxfs_io_open(m, inode, kQxfsWriteMode, &h);
    if (code != 0) return code;
    code = qxfs_grow(h, kDirPageSize, 1);
    if (code == 0) {
        uint8_t head[kDeHeadSize + kDePlaceholderArea] = {};
        store_le16(head + kDeRecordAt, kDirPageSize);
        store_le16(head + kDeNameAreaAt, kDePlaceholderArea);
        code = write_at(h, 0, head, sizeof head);
    }
    if (code == 0) code = load_dir(m, inode);
    if (code == 0) code = add_file_to_dir(m, h, inode, ".", 1, inode);
    if (code == 0) code = add_file_to_dir(m, h, inode, "..", 1, parent);
    int closed = qxfs_close(h);
    if (code != 0) unload_dir(m, inode);
    return code != 0 ? code : closed;
}

// Removes a file's entry, storage and inode.
int remove_file(QxfsMount* m, int32_t dir_handle, uint32_t dir, const char* name, uint32_t inode) {
    int code = delete_file_from_dir(m, dir_handle, dir, name);
    if (code != 0) return code;
    qxfs_io_delete(m, inode);
    free_inode(m, inode);
    return 0;
}

// Empties a directory, its subdirectories first (remove_dir).
int remove_dir(QxfsMount* m, uint32_t dir) {
    DirectoryCache* c = cache_of(m, dir);
    if (c == nullptr) return kFileNotFound;
    SqlVector<DirRecord> entries;
    try {
        entries = c->all;
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    int32_t h = -1;
    int code = qxfs_io_open(m, dir, kQxfsWriteMode, &h);
    if (code != 0) return code;
    for (const DirRecord& r : entries) {
        if (r.name == "." || r.name == "..") continue;
        if (r.is_dir) {
            code = remove_dir(m, r.inode);
            if (code != 0) break;
            unload_dir(m, r.inode);
        }
        code = remove_file(m, h, dir, r.name.c_str(), r.inode);
        if (code != 0) break;
    }
    int closed = qxfs_close(h);
    return code != 0 ? code : closed;
}

// 1 when dir is ancestor itself or lies below it, following the headers' parents.
bool inside(QxfsMount* m, uint32_t dir, uint32_t ancestor) {
    QxfsHeader h;
    for (uint32_t steps = 0; steps < qxfs_inodes(m); ++steps) {
        if (dir == ancestor) return true;
        if (dir == kQxfsRootInode) return false;
        if (QxfsOpenFile* f = qxfs_find_open_file(m, dir)) {
            dir = fh_u32(f->header, kFhParentAt);
        } else if (qxfs_get_info(m, dir, &h) == 0) {
            dir = fh_u32(h, kFhParentAt);
        } else {
            return false;
        }
    }
    return true;
}

// Creates a file or directory (new_file).
int new_file(QxfsMount* m, const char* path, int is_dir) {
    if (m->read_only) return kErrQxfsDenied;
    PathInfo info;
    int code = get_path_info(m, path, &info);
    if (code != 0) return code;
    if (info.inode != 0) return kFileExists;
    size_t length = std::strlen(info.name);
    if (length < 1 || length > kQxfsMaxName) return kErrQxfsBadName;
    uint32_t inode = 0;
    code = alloc_inode(m, &inode);
    if (code != 0) return code;
    int32_t ph = -1;
    code = qxfs_io_open(m, info.parent, kQxfsWriteMode, &ph);
    if (code != 0) {
        free_inode(m, inode);
        return code;
    }
    uint32_t at = qxfs_io_create(m, info.parent, inode, &code);
    if (code == 0) {
        qxfs_set_slot(m, inode, at);
        code = add_file_to_dir(m, ph, info.parent, info.name, is_dir, inode);
        if (code != 0) {
            qxfs_io_delete(m, inode);
        } else if (is_dir) {
            code = init_new_dir(m, inode, info.parent);
            if (code != 0) {
                delete_file_from_dir(m, ph, info.parent, info.name);
                qxfs_io_delete(m, inode);
            }
        }
    }
    qxfs_close(ph);
    if (code != 0) free_inode(m, inode);
    return code;
}

}  // namespace

// --- Caches ---

int load_dir(QxfsMount* m, uint32_t inode) {
    size_t i = find_loaded(m, inode);
    if (i < m->dirs.size() && m->dirs[i].inode == inode) return 0;
    auto* c = new (std::nothrow) DirectoryCache();
    if (c == nullptr) return kErrOutOfMemory;
    int32_t h = -1;
    int code = qxfs_io_open(m, inode, kQxfsReadMode, &h);
    std::vector<uint8_t> d;
    if (code == 0) {
        code = read_whole(h, &d);
        qxfs_close(h);
    }
    if (code == 0) {
        walk_entries(d, [&](int64_t at, int64_t) {
            std::string name = entry_name(d, at);
            if (name.empty()) return false;
            uint8_t flag = d[static_cast<size_t>(at) + kDeFlagAt] != 0 ? 1 : 0;
            code = add_entry_to_sort_list(c, load_le32(&d[static_cast<size_t>(at)]), flag,
                                          name.c_str());
            return code != 0;
        });
    }
    if (code == 0) {
        try {
            m->dirs.insert(m->dirs.begin() + static_cast<ptrdiff_t>(i), QxfsLoadedDir{inode, c});
        } catch (const std::bad_alloc&) {
            code = kErrOutOfMemory;
        }
    }
    if (code != 0) delete c;
    return code;
}

DirectoryCache* find_dir(QxfsMount* m, uint32_t inode, int* code) {
    *code = 0;
    if (m->dirs.empty()) LogFormat(kLogError, "qxfsdir(find_dir): Internal error.  \n");
    if (DirectoryCache* c = loaded_cache(m, inode)) return c;
    *code = load_dir(m, inode);
    if (*code != 0) return nullptr;
    return loaded_cache(m, inode);
}

void unload_dir(QxfsMount* m, uint32_t inode) {
    size_t i = find_loaded(m, inode);
    if (i >= m->dirs.size() || m->dirs[i].inode != inode) return;
    DirectoryCache* c = m->dirs[i].cache;
    m->dirs.erase(m->dirs.begin() + static_cast<ptrdiff_t>(i));
    if (m->dirs.empty()) SqlVector<QxfsLoadedDir>().swap(m->dirs);
    for (const DirRecord& r : c->dirs) {
        if (r.name != "." && r.name != ".." && r.inode != inode) unload_dir(m, r.inode);
    }
    delete c;
}

void unload_all_dirs(QxfsMount* m) {
    for (QxfsLoadedDir& d : m->dirs) delete d.cache;
    SqlVector<QxfsLoadedDir>().swap(m->dirs);
}

int find_name(QxfsMount* m, uint32_t dir, const char* name, int directories_only, uint32_t* inode,
              uint8_t* is_dir) {
    int code = 0;
    DirectoryCache* c = find_dir(m, dir, &code);
    if (c == nullptr) return code == kFileNotFound || code == 0 ? kFileNotFound : code;
    auto& list = directories_only ? c->dirs : c->all;
    size_t& last = directories_only ? c->last_dir : c->last_all;
    size_t found = list.size();
    if (last < list.size() && list[last].name == name) {
        found = last;
    } else {
        auto at = std::lower_bound(list.begin(), list.end(), std::string(name), by_name);
        if (at != list.end() && at->name == name) found = static_cast<size_t>(at - list.begin());
    }
    if (found == list.size()) return kFileNotFound;
    last = found;
    *inode = list[found].inode;
    if (is_dir) *is_dir = list[found].is_dir;
    return 0;
}

const DirRecord* get_dir_rec(QxfsMount* m, uint32_t dir, uint32_t inode, int* code) {
    DirectoryCache* c = find_dir(m, dir, code);
    if (c == nullptr) return nullptr;
    if (c->last_all < c->all.size() && c->all[c->last_all].inode == inode)
        return &c->all[c->last_all];
    for (const DirRecord& r : c->all) {
        if (r.inode == inode) return &r;
    }
    *code = kFileNotFound;
    return nullptr;
}

int add_file_to_dir(QxfsMount* m, int32_t dir_handle, uint32_t dir, const char* name, int is_dir,
                    uint32_t inode) {
    uint32_t existing = 0;
    if (name[0] == '\0' || find_name(m, dir, name, 0, &existing) == 0) return kFileExists;
    DirectoryCache* c = cache_of(m, dir);
    if (c == nullptr) return kFileNotFound;
    size_t length = std::strlen(name);
    int area = qxfs_name_area(static_cast<int64_t>(length));
    int needed = kDeHeadSize + area;
    std::vector<uint8_t> d;
    int code = read_whole(dir_handle, &d);
    if (code != 0) return code;
    int64_t split = -1;
    walk_entries(d, [&](int64_t at, int64_t) {
        int used = kDeHeadSize + load_le16(&d[static_cast<size_t>(at) + kDeNameAreaAt]);
        if (load_le16(&d[static_cast<size_t>(at) + kDeRecordAt]) - used >= needed) split = at;
        return split >= 0;
    });
    if (split < 0) {  // a new page with its placeholder
        int64_t page = static_cast<int64_t>(d.size());
        code = qxfs_grow(dir_handle, page + kDirPageSize, 1);
        if (code != 0) return code;
        try {
            d.resize(static_cast<size_t>(page + kDirPageSize), 0);
        } catch (const std::bad_alloc&) {
            return kErrOutOfMemory;
        }
        store_le16(&d[static_cast<size_t>(page) + kDeRecordAt], kDirPageSize);
        store_le16(&d[static_cast<size_t>(page) + kDeNameAreaAt], kDePlaceholderArea);
        split = page;
    }
    size_t at = static_cast<size_t>(split);
    int record = load_le16(&d[at + kDeRecordAt]);
    int used = kDeHeadSize + load_le16(&d[at + kDeNameAreaAt]);
    store_le16(&d[at + kDeRecordAt], static_cast<uint16_t>(used));
    uint8_t entry[kDeHeadSize + kQxfsMaxName + 4] = {};
    size_t entry_bytes = static_cast<size_t>(needed);
    std::vector<uint8_t> long_entry;
    uint8_t* e = entry;
    if (entry_bytes > sizeof entry) {
        long_entry.assign(entry_bytes, 0);
        e = long_entry.data();
    }
    store_le32(e + kDeInodeAt, inode);
    e[kDeFlagAt] = is_dir ? 1 : 0;
    store_le16(e + kDeRecordAt, static_cast<uint16_t>(record - used));
    store_le16(e + kDeNameAreaAt, static_cast<uint16_t>(area));
    std::memcpy(e + kDeNameAt, name, length);
    // The split entry's head, then the new entry right behind it.
    std::vector<uint8_t> both(d.begin() + static_cast<ptrdiff_t>(at),
                              d.begin() + static_cast<ptrdiff_t>(at) + used);
    both.insert(both.end(), e, e + entry_bytes);
    code = write_at(dir_handle, split, both.data(), static_cast<int64_t>(both.size()));
    if (code != 0) return code;
    return add_entry_to_sort_list(c, inode, is_dir ? 1 : 0, name);
}

int delete_file_from_dir(QxfsMount* m, int32_t dir_handle, uint32_t dir, const char* name) {
    if (DirectoryCache* c = cache_of(m, dir)) delete_entry_from_sort_list(c, name);
    std::vector<uint8_t> d;
    int code = read_whole(dir_handle, &d);
    if (code != 0) return code;
    int area = qxfs_name_area(static_cast<int64_t>(std::strlen(name)));
    int64_t found = -1;
    int64_t before = -1;
    walk_entries(d, [&](int64_t at, int64_t prev) {
        if (load_le16(&d[static_cast<size_t>(at) + kDeNameAreaAt]) == area &&
            entry_name(d, at) == name) {
            found = at;
            before = prev;
        }
        return found >= 0;
    });
    if (found < 0) return 0;
    if (before < 0) {
        store_le16(&d[static_cast<size_t>(found) + kDeNameAreaAt], 0);
        return write_at(dir_handle, found, &d[static_cast<size_t>(found)], kDeHeadSize);
    }
    size_t p = static_cast<size_t>(before);
    store_le16(&d[p + kDeRecordAt],
               static_cast<uint16_t>(load_le16(&d[p + kDeRecordAt]) +
                                     load_le16(&d[static_cast<size_t>(found) + kDeRecordAt])));
    return write_at(dir_handle, before, &d[p], kDeHeadSize);
}

int load_root(QxfsMount* m) {
    unload_all_dirs(m);
    return load_dir(m, kQxfsRootInode);
}

void unload_root(QxfsMount* m) {
    unload_dir(m, kQxfsRootInode);
}

int create_root(QxfsMount* m) {
    int code = 0;
    uint32_t at = qxfs_io_create(m, kQxfsRootInode, kQxfsRootInode, &code);
    if (code != 0) return code;
    qxfs_set_slot(m, kQxfsRootInode, at);
    code = init_new_dir(m, kQxfsRootInode, kQxfsRootInode);
    unload_root(m);
    return code;
}

// --- Driver slots ---

int qxfs_open_ro(QxfsMount* m, int32_t* handle, const char* path) {
    PathInfo info;
    int code = lookup(m, path, &info);
    return code != 0 ? code : qxfs_io_open(m, info.inode, kQxfsReadMode, handle);
}

int qxfs_open_rw(QxfsMount* m, int32_t* handle, const char* path) {
    if (m->read_only) return kErrQxfsDenied;
    PathInfo info;
    int code = lookup(m, path, &info);
    return code != 0 ? code : qxfs_io_open(m, info.inode, kQxfsWriteMode, handle);
}

int qxfs_open_resource_ro(QxfsMount*, int32_t*, const char*) {
    return kErrNotImplemented;
}

int qxfs_open_resource_rw(QxfsMount*, int32_t*, const char*) {
    return kErrNotImplemented;
}

int qxfs_scan_dir(QxfsMount* m, const char* path, DirectoryScan* scan, int) {
    PathInfo info;
    int code = lookup(m, path, &info);
    if (code != 0) return code;
    if (!info.is_dir) return kFileNotFound;
    DirectoryCache* c = find_dir(m, info.inode, &code);
    if (c == nullptr) return code;
    scan->count = static_cast<int32_t>(c->all.size());
    scan->cursor = m;
    scan->path = nullptr;
    scan->next = 0;
    store_le32(scan->reserved, info.inode);  // (5)
    return 0;
}

int qxfs_scan_reset(DirectoryScan* scan) {
    scan->next = 0;
    return 0;
}

void qxfs_scan_close(DirectoryScan* scan) {
    scan->next = -1;
}

int qxfs_scan_next(DirectoryScan* scan, int* is_file, char* name, size_t size, int* code) {
    *code = 0;
    auto* m = static_cast<QxfsMount*>(scan->cursor);
    if (scan->next < 0 || m == nullptr || qxfs_mount_references(m) == 0) return 0;
    const DirectoryCache* c = loaded_cache(m, load_le32(scan->reserved));
    if (c == nullptr) return 0;  // (5)
    while (static_cast<size_t>(scan->next) < c->all.size()) {
        const DirRecord& r = c->all[static_cast<size_t>(scan->next++)];
        if (r.name == "." || r.name == "..") continue;
        if (is_file) *is_file = r.is_dir ? 0 : 1;
        if (name != nullptr && size > 0)
            add_string(name, static_cast<int64_t>(size), r.name.c_str(), r.name.size());
        return 1;
    }
    return 0;
}

int qxfs_access_ro(QxfsMount* m, const char* path) {
    PathInfo info;
    return lookup(m, path, &info);
}

int qxfs_access_rw(QxfsMount* m, const char* path) {
    int code = qxfs_access_ro(m, path);
    if (code == 0 && m->read_only) code = kErrQxfsDenied;
    return code;
}

int qxfs_exists(QxfsMount* m, const char* path) {
    return qxfs_access_ro(m, path) == 0 ? 1 : 0;
}

int qxfs_readonly(QxfsMount* m, const char* path) {
    int code = qxfs_access_ro(m, path);
    return code != 0 ? code : (m->read_only ? 1 : 0);
}

int qxfs_is_path(QxfsMount* m, const char* path, int* code) {
    PathInfo info;
    *code = lookup(m, path, &info);
    return *code == 0 && info.is_dir ? 1 : 0;
}

int qxfs_create(QxfsMount* m, const char* path, int) {
    return new_file(m, path, 0);
}

int qxfs_mkdir(QxfsMount* m, const char* path) {
    return new_file(m, path, 1);
}

int qxfs_delete(QxfsMount* m, const char* path) {
    if (m->read_only) return kErrQxfsDenied;
    PathInfo info;
    int code = lookup(m, path, &info);
    if (code != 0) return code;
    if (info.is_dir) return kErrQxfsIsDirectory;
    int32_t ph = -1;
    code = qxfs_io_open(m, info.parent, kQxfsWriteMode, &ph);
    if (code != 0) return code;
    code = remove_file(m, ph, info.parent, info.name, info.inode);
    int closed = qxfs_close(ph);
    return code != 0 ? code : closed;
}

int qxfs_rmdir(QxfsMount* m, const char* path) {
    if (m->read_only) return kErrQxfsDenied;
    PathInfo info;
    int code = lookup(m, path, &info);
    if (code != 0) return code;
    if (info.inode == kQxfsRootInode) return kBusy;  // (4)
    if (!info.is_dir) return qxfs_delete(m, path);
    code = remove_dir(m, info.inode);
    if (code != 0) return code;
    int32_t ph = -1;
    code = qxfs_io_open(m, info.parent, kQxfsWriteMode, &ph);
    if (code != 0) return code;
    code = remove_file(m, ph, info.parent, info.name, info.inode);
    int closed = qxfs_close(ph);
    unload_dir(m, info.inode);
    return code != 0 ? code : closed;
}

int qxfs_rename(QxfsMount* m, const char* old_path, const char* new_path) {
    if (m->read_only) return kErrQxfsDenied;
    PathInfo from;
    int code = lookup(m, old_path, &from);
    if (code != 0) return code;
    if (from.inode == kQxfsRootInode) return kBusy;  // (4)
    PathInfo to;
    code = get_path_info(m, new_path, &to);
    if (code != 0) return code;
    if (to.inode != 0 && to.is_dir && to.inode != from.inode) {
        char target[kMaxPath];
        int n = std::snprintf(target, sizeof target, "%s%s%s", to.path, to.path[0] ? "/" : "",
                              from.name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof target) return kErrPathTooLong;
        code = get_path_info(m, target, &to);
        if (code != 0) return code;
        if (to.inode != 0 && to.is_dir && to.inode != from.inode) return kFileExists;
    }
    if (to.inode == from.inode && to.parent == from.parent && std::strcmp(to.name, from.name) == 0)
        return 0;  // onto itself: nothing changes
    if (from.is_dir && inside(m, to.parent, from.inode)) return kInvalid;  // (4)
    if (to.inode != 0) {
        code = qxfs_delete(m, to.path);
        if (code != 0) return code;
    }
    size_t length = std::strlen(to.name);
    if (length < 1 || length > kQxfsMaxName) return kErrQxfsBadName;
    int32_t th = -1;
    int32_t fh = -1;
    code = qxfs_io_open(m, to.parent, kQxfsWriteMode, &th);
    if (code != 0) return code;
    if (from.parent != to.parent) {
        code = qxfs_io_open(m, from.parent, kQxfsWriteMode, &fh);
    } else {
        fh = th;
    }
    if (code == 0) code = add_file_to_dir(m, th, to.parent, to.name, from.is_dir, from.inode);
    if (code == 0 && from.parent != to.parent) {
        code = qxfs_io_set_parrent(m, from.inode, to.parent);
        if (code != 0) delete_file_from_dir(m, th, to.parent, to.name);
    }
    if (code == 0) {
        code = delete_file_from_dir(m, fh, from.parent, from.name);
        if (code != 0)
            LogFormat(
                kLogError,
                "qxfsdir(qxfs_rename): Internal error: Could not delete file from dir. err = %d  "
                "\n",
                code);
    }
    if (fh >= 0 && fh != th) qxfs_close(fh);
    qxfs_close(th);
    return code;
}

int qxfs_get_prop(QxfsMount* m, const char* path, FileProperties* props) {
    QxfsHeader h;
    int code = path_header(m, path, &h);
    if (code != 0) return code;
    uint32_t request = props->word[0];
    std::memset(props, 0, sizeof *props);
    if (request & 2) props->word[1] = fh_u32(h, kFhCreatedAt);
    if (request & 4) props->word[2] = fh_u32(h, kFhStampAt);
    if (request & 16) props->word[4] = fh_u32(h, kFhOpenedAt);
    if (request & 128) props->word[6] = fh_u32(h, kFhAllocatedAt);
    props->word[0] = request & ~uint32_t{8 | 32 | 64 | 256};
    return 0;
}

int qxfs_set_prop(QxfsMount* m, const char* path, FileProperties* props) {
    int code = qxfs_access_ro(m, path);
    if (code == 0) props->word[0] = 0;
    return code;
}

uint32_t qxfs_stamp(QxfsMount* m, const char* path, int* code) {
    QxfsHeader h;
    *code = path_header(m, path, &h);
    return *code == 0 ? fh_u32(h, kFhStampAt) : 0;
}

uint32_t qxfs_created(QxfsMount* m, const char* path, int* code) {
    QxfsHeader h;
    *code = path_header(m, path, &h);
    return *code == 0 ? fh_u32(h, kFhCreatedAt) : 0;
}

int qxfs_resolve_path(QxfsMount*, const char*, int) {
    return -1;
}

}  // namespace qx
