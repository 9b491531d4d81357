/*
 * Turns paths of a container mount into inode numbers and edits the directory files behind them. A
 * directory is a file of pages holding chained entries. Its loaded form is a DirectoryCache in the
 * mount's inode-sorted table, with records sorted by name and the room noted for each page.
 * Lookups run from get_path_info through find_name to the cache, which find_dir loads on demand.
 * Changes go through add_file_to_dir and delete_file_from_dir, which need a writable handle of the
 * directory and update both page and cache. The driver slots at the end build on these steps.
 */
#include "common/container/qxfs_directories.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/container/qxfs_file_io.h"
#include "common/container/qxfs_inodes.h"
#include "common/text/strings.h"

namespace qx {

namespace {

// The order in which both record arrays are kept. read_dir sorts with the same strcmp order, and
// the binary searches below depend on the two agreeing.
bool by_name(const DirRecord& a, const char* name) {
    return std::strcmp(a.name, name) < 0;  // compares as unsigned bytes
}

bool is_dot_name(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// --- The cache (alloc_sort_list, add_entry_to_sort_list, delete_entry_from_sort_list) ---

// Inserts a record; the caller has reserved room in both arrays (7), so nothing fails.
void add_entry_to_sort_list(DirectoryCache* c, const DirRecord& r) {
    // Inserting shifts the records behind the new one, so last_all and last_dir may now point at
    // other records. That is harmless because find_name compares the name at the remembered index
    // before using it.
    c->all.insert(std::lower_bound(c->all.begin(), c->all.end(), r.name, by_name), r);
    if (r.is_dir)
        c->dirs.insert(std::lower_bound(c->dirs.begin(), c->dirs.end(), r.name, by_name), r);
}

// A directory's record goes into both arrays, a file's into one. If the second reservation fails,
// the first has only gained capacity and the cache still holds the same records.
int reserve_entry(DirectoryCache* c, int is_dir) {
    int code = qxfs_reserve(c->all, 1);
    if (code == 0 && is_dir) code = qxfs_reserve(c->dirs, 1);
    return code;
}

// The record of a name in a sorted array, or null.
const DirRecord* find_record(const SqlVector<DirRecord>& list, const char* name) {
    // The search yields the first record not below the name, which may be a different name or the
    // end, hence both tests. The pointer returned is valid until the array next changes.
    auto at = std::lower_bound(list.begin(), list.end(), name, by_name);
    return at != list.end() && std::strcmp(at->name, name) == 0 ? &*at : nullptr;
}

void erase_name(SqlVector<DirRecord>& list, const char* name) {
    auto at = std::lower_bound(list.begin(), list.end(), name, by_name);
    if (at != list.end() && std::strcmp(at->name, name) == 0) list.erase(at);
}

// The name must not point into either array: the first erase moves records, and the second would
// then look for whatever text had moved into that place. A file is simply absent from dirs, which
// erase_name accepts. The remembered indexes restart at 0 because the records behind the erased
// one have moved.
void delete_entry_from_sort_list(DirectoryCache* c, const char* name) {
    erase_name(c->all, name);
    erase_name(c->dirs, name);
    c->last_all = 0;
    c->last_dir = 0;
}

// Index of the loaded directory, or of the place it would take.
size_t find_loaded(const QxfsMount* m, uint32_t inode) {
    // The table is sorted by inode number, so this one index serves both the lookup and, in
    // load_dir, the insertion that keeps the order.
    return static_cast<size_t>(
        std::lower_bound(m->dirs.begin(), m->dirs.end(), inode,
                         [](const QxfsLoadedDir& d, uint32_t i) { return d.inode < i; }) -
        m->dirs.begin());
}

// Unlike find_dir, this does not load a missing directory. A null answer means just that no cache
// is in the table.
DirectoryCache* loaded_cache(const QxfsMount* m, uint32_t inode) {
    size_t i = find_loaded(m, inode);
    return i < m->dirs.size() && m->dirs[i].inode == inode ? m->dirs[i].cache : nullptr;
}

// Takes a cache out of the loaded-directory table; null when it is not loaded.
DirectoryCache* detach_dir(QxfsMount* m, uint32_t inode) {
    // The caller owns the cache from here on and must free it or link it into a list of its own.
    size_t i = find_loaded(m, inode);
    if (i >= m->dirs.size() || m->dirs[i].inode != inode) return nullptr;
    DirectoryCache* c = m->dirs[i].cache;
    m->dirs.erase(m->dirs.begin() + static_cast<ptrdiff_t>(i));
    // Swapping with an empty vector gives the table's storage back to the server heap; erasing the
    // last element alone would keep the capacity.
    if (m->dirs.empty()) SqlVector<QxfsLoadedDir>().swap(m->dirs);
    c->next_unload = nullptr;
    return c;
}

// --- Directory pages ---

int read_page(int32_t h, uint32_t page, uint8_t* bytes) {
    // The page number is widened before the multiplication, so the offset of a high page does not
    // wrap at 32 bits.
    int code = qxfs_seek(h, int64_t{page} * kDirPageSize);
    if (code == 0) qxfs_read(h, bytes, kDirPageSize, kDirPageSize, &code);
    return code;
}

int write_at(int32_t h, int64_t at, const void* data, int64_t length) {
    int code = qxfs_seek(h, at);
    return code != 0 ? code : qxfs_write(h, data, length);
}

// Calls visit(entry offset, previous entry offset or -1) for each entry of a page (1);
// visit returns true to stop. An entry whose record length breaks the page ends it.
template <typename Visit>
bool walk_page(const uint8_t* page, Visit visit) {
    // The previous offset lets delete_file_from_dir merge an entry into the one before it; -1
    // marks the first entry, which has none.
    int prev = -1;
    for (int at = 0; at + kDeHeadSize <= kDirPageSize;) {
        int record = load_le16(page + at + kDeRecordAt);
        // A record shorter than its head, zero included, would stop the walk from advancing or
        // make entries overlap, and a longer one would lead out of the page. Visitors therefore
        // see just entries whose whole record lies inside the page. A zeroed page has no entries
        // at all.
        if (record < kDeHeadSize || at + record > kDirPageSize) break;
        if (visit(at, prev)) return true;
        prev = at;
        at += record;
    }
    return false;
}

int used_size(const uint8_t* entry) {
    return kDeHeadSize + load_le16(entry + kDeNameAreaAt);
}

// The bytes of the record behind the head and name area. A record of 200 bytes with 40 used has a
// slack of 160. The result is negative when the name area claims more than the record holds;
// page_room starts from 0 and so ignores it.
int slack(const uint8_t* entry) {
    return load_le16(entry + kDeRecordAt) - used_size(entry);
}

// The room of a page (3).
uint16_t page_room(const uint8_t* page) {
    // The largest single slack counts, not the sum, because a new entry must fit behind one
    // existing entry. Slacks of 30 and 50 make a room of 50, not 80.
    int room = 0;
    walk_page(page, [&](int at, int) {
        room = std::max(room, slack(page + at));
        return false;
    });
    return static_cast<uint16_t>(room);
}

// The entry's name and its length (0 for a free entry).
const char* entry_name(const uint8_t* page, int at, size_t* length) {
    // The entry must come from walk_page, which has checked that the record is at least a head
    // long; otherwise the subtraction below would wrap. The name needs no terminator: its length
    // is limited by both the name area and the rest of the record. A placeholder's zeroed area
    // gives length 0, the same as a free entry.
    size_t area = load_le16(page + at + kDeNameAreaAt);
    size_t record = load_le16(page + at + kDeRecordAt);
    const char* p = reinterpret_cast<const char*>(page + at + kDeNameAt);
    *length = area == 0 ? 0 : strnlen(p, std::min(area, record - kDeHeadSize));
    return p;
}

// --- Path lookup ---

struct PathInfo {
    // After a successful get_path_info, name points into path of the same object. A copy of the
    // struct would keep pointing into the original's buffer, so it is passed by pointer.
    uint32_t parent = kQxfsRootInode;
    uint32_t inode = 0;  // 0 when the name does not exist
    uint8_t is_dir = 0;
    char path[kMaxPath];  // the path without its trailing "/"
    const char* name = "";
};

// A directory the removal walk is inside (6): the ancestors of the removed directory
// (handle -1), then the directories being emptied, each open while it is.
struct WalkLevel {
    uint32_t dir;
    int32_t handle;
    char name[kQxfsMaxName + 1];  // its entry in the level above
};

// The level starts without a handle, and the caller opens the directory if it needs to. A push may
// move the whole walk in memory, which ends the use of references to earlier levels.
int push_level(SqlVector<WalkLevel>* walk, uint32_t dir, const char* name) {
    int code = qxfs_reserve(*walk, 1);
    if (code != 0) return code;
    WalkLevel level{dir, -1, {}};
    add_string(level.name, sizeof level.name, name, std::strlen(name));
    walk->push_back(level);
    return 0;
}

// Walks the directories of a "/"-separated path from the root; with a walk, records
// the root and every directory passed.
int check_path(QxfsMount* m, const char* path, size_t length, uint32_t* inode,
               SqlVector<WalkLevel>* walk = nullptr) {
    // The path needs no terminator at length, since callers pass the folder part of a longer path.
    // It must be shorter than kMaxPath so that a component fits its buffer. The names "." and ".."
    // get no special treatment: they are found as entries, because init_new_dir writes both into a
    // new directory. The inode is stored on success only.
    uint32_t dir = kQxfsRootInode;
    int code = walk != nullptr ? push_level(walk, dir, "") : 0;
    if (code != 0) return code;
    char component[kMaxPath];
    size_t i = 0;
    size_t end = 0;
    do {  // "a/" is "a" then an empty name, which no directory holds
        // For "a/b" with length 3, the first round ends at 1 and looks up "a", then i becomes 2.
        // The second round finds no slash, ends at 3, looks up "b", and the loop stops because end
        // has reached length.
        const char* slash = static_cast<const char*>(std::memchr(path + i, '/', length - i));
        end = slash ? static_cast<size_t>(slash - path) : length;
        std::memcpy(component, path + i, end - i);
        component[end - i] = '\0';
        code = find_name(m, dir, component, 1, &dir);
        // The levels get an empty name, since these ancestors are searched by inode (on_walk) and
        // are not removed through their entries.
        if (code == 0 && walk != nullptr) code = push_level(walk, dir, "");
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
    // The length is tested before the copy, so the path and its terminator fit the buffer.
    if (length >= kMaxPath) return kPathTooLong;
    std::memcpy(info->path, path, length + 1);
    // One trailing slash is dropped: "a/b/" becomes "a/b", and "/" becomes the empty path, which
    // is the root. The root has no entry to look up, so it is answered directly as its own parent.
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
    // For "a/b/c" the folder part is the first 3 characters, "a/b". Without a slash the parent is
    // the root and no folder needs to be walked.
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

// For callers that need an existing file: a name missing from an existing folder, which
// get_path_info reports as success with inode 0, becomes kFileNotFound here.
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
    // Copying a header can allocate, so the step runs in qxfs_allocating and a shortage comes back
    // as a code, not as an exception.
    if (QxfsOpenFile* f = qxfs_find_open_file(m, info.inode))
        return qxfs_allocating([&] { *h = f->header; });
    return qxfs_get_info(m, info.inode, h);
}

// Makes the first page one placeholder entry whose record spans the page, then adds "." and ".."
// through the normal path, which splits that record. For the root the parent is the root itself.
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
    // Loading comes after the page is written, because the cache notes the page's room from what
    // it reads, and before the adds, which look names up in the cache.
    if (code == 0) code = load_dir(m, inode);
    if (code == 0) code = add_file_to_dir(m, h, inode, ".", 1, inode);
    if (code == 0) code = add_file_to_dir(m, h, inode, "..", 1, parent);
    int closed = qxfs_close(h);
    // On failure the callers give the directory up, so its cache must not stay in the table under
    // this inode number.
    if (code != 0) unload_dir(m, inode);
    return code != 0 ? code : closed;
}

// Removes a file's entry, storage and inode. An entry naming the root or a reserved
// slot is damage: its storage is never freed through it.
int remove_file(QxfsMount* m, int32_t dir_handle, uint32_t dir, const char* name, uint32_t inode) {
    if (inode < kQxfsFirstInode) {
        LogFormat(kLogError, "qxfsdir(remove_file): \"%s\" in directory %u names inode %u\n", name,
                  dir, inode);
        return kQxfsVersionMismatch;  // damage (6)
    }
    // The entry goes first: if that fails, storage and inode are untouched and the file stays
    // reachable. The inode is released last, after nothing refers to it here.
    int code = delete_file_from_dir(m, dir_handle, dir, name);
    if (code != 0) return code;
    qxfs_io_delete(m, inode);
    free_inode(m, inode);
    return 0;
}

// The named entry of a cache that removal takes next; "." and ".." stay. The last one
// is taken, so that erasing it moves no other record.
const DirRecord* last_removable(const DirectoryCache* c) {
    // Null means that no entry but "." and ".." is left. The pointer leads into the cache and ends
    // with its next change, so remove_dir copies the record.
    for (size_t i = c->all.size(); i-- > 0;) {
        if (!is_dot_name(c->all[i].name)) return &c->all[i];
    }
    return nullptr;
}

bool on_walk(const SqlVector<WalkLevel>& walk, uint32_t inode) {
    return std::any_of(walk.begin(), walk.end(),
                       [inode](const WalkLevel& l) { return l.dir == inode; });
}

// Empties the directory at the top of the walk and everything below it, deepest first
// (remove_dir), and closes it again. The levels under the top are its ancestors; the
// walk descends by pushing a level and never into a directory it holds (6).
int remove_dir(QxfsMount* m, SqlVector<WalkLevel>* walk) {
    // The walk must hold at least the directory to empty. With file f in e and e in d, the walk on
    // d pushes e, removes f, finds e empty, pops it and removes the entry "e" from d. Then d is
    // empty and the loop ends. The entry of d itself is left to the caller.
    const size_t base = walk->size() - 1;
    int code = qxfs_io_open(m, (*walk)[base].dir, kQxfsWriteMode, &(*walk)[base].handle);
    while (code == 0) {
        WalkLevel& top = walk->back();
        // The cache is fetched anew in each round, since removals in the round before changed it
        // or moved the walk to another directory.
        DirectoryCache* c = find_dir(m, top.dir, &code);
        if (c == nullptr) break;
        const DirRecord* next = last_removable(c);
        if (next == nullptr) {  // emptied: its own entry goes from the level above
            if (walk->size() - 1 == base) break;
            // The level is copied because popping destroys it, while its name and inode are still
            // needed. Its handle is closed and its cache dropped before remove_file deletes its
            // storage and frees the inode.
            WalkLevel done = top;
            walk->pop_back();
            code = qxfs_close(done.handle);
            unload_dir(m, done.dir);
            const WalkLevel& above = walk->back();
            if (code == 0) code = remove_file(m, above.handle, above.dir, done.name, done.dir);
            continue;
        }
        DirRecord entry = *next;  // the cache changes below
        // The test covers entries marked as files as well: one naming a directory on the walk
        // would otherwise have that directory's storage deleted while it is open.
        if (on_walk(*walk, entry.inode)) {
            LogFormat(kLogError,
                      "qxfsdir(remove_dir): \"%s\" in directory %u leads back to directory %u\n",
                      entry.name, top.dir, entry.inode);
            code = kQxfsVersionMismatch;  // damage (6)
        } else if (entry.is_dir) {
            // The push may move the walk, so top is not used after it; the new level is reached
            // through back(). If the open fails, the level stays on the walk and the cleanup below
            // pops it.
            code = push_level(walk, entry.inode, entry.name);
            if (code == 0)
                code = qxfs_io_open(m, entry.inode, kQxfsWriteMode, &walk->back().handle);
        } else {
            code = remove_file(m, top.handle, top.dir, entry.name, entry.inode);
        }
    }
    // Handles of the deeper levels are closed here, and a level whose open failed still has -1.
    // The first error is kept and close results on this way out are not reported.
    while (walk->size() - 1 > base) {  // stopped by a failure below the top
        if (walk->back().handle >= 0) qxfs_close(walk->back().handle);
        walk->pop_back();
    }
    int32_t handle = (*walk)[base].handle;
    (*walk)[base].handle = -1;
    // The starting level stays on the walk with its handle closed and reset. The close result
    // counts only when the removal itself succeeded.
    int closed = handle >= 0 ? qxfs_close(handle) : 0;
    return code != 0 ? code : closed;
}

// The parent field of a file's header (the open copy when it is open).
int parent_of(QxfsMount* m, uint32_t inode, uint32_t* parent) {
    // An open file's header in memory is preferred to reading it again. The parent is stored on
    // success only, so inside can pass the same variable as input and output.
    if (QxfsOpenFile* f = qxfs_find_open_file(m, inode)) {
        *parent = fh_u32(f->header, kFhParentAt);
        return 0;
    }
    QxfsHeader h;
    int code = qxfs_get_info(m, inode, &h);
    if (code == 0) *parent = fh_u32(h, kFhParentAt);
    return code;
}

// Whether dir is ancestor itself or lies below it, following the headers' parents up
// to the root (a header that cannot be found ends the walk: not inside). Parents that
// loop without reaching either are damage (6); a loop is found by Brent's method: one
// directory is remembered and met again within the loop's length, the mark moving on
// after 1, 2, 4, ... steps. 0 or a code.
int inside(QxfsMount* m, uint32_t dir, uint32_t ancestor, bool* is_inside) {
    *is_inside = false;
    // With parents 5 to 6, 6 to 7 and 7 to 6, a start at 5 goes to 6 and moves the mark there with
    // span 2. The next step reaches 7, and the one after it 6, which is the mark: a loop.
    uint32_t mark = dir;
    uint64_t steps = 0;
    uint64_t span = 1;
    for (;;) {
        if (dir == ancestor) {
            *is_inside = true;
            return 0;
        }
        // The ancestor test stands before this one, so an ancestor that is the root counts as
        // containing dir. Stopping here is also needed because the root is its own parent and
        // would otherwise look like a loop.
        if (dir == kQxfsRootInode) return 0;
        int code = parent_of(m, dir, &dir);
        if (code == kFileNotFound) return 0;
        if (code != 0) return code;
        if (dir == mark) {
            LogFormat(kLogError, "qxfsdir(qxfs_rename): the parents of directory %u loop\n", mark);
            return kQxfsVersionMismatch;  // damage (6)
        }
        if (++steps == span) {
            mark = dir;
            span *= 2;
            steps = 0;
        }
    }
}

// Creates a file or directory (new_file).
int new_file(QxfsMount* m, const char* path, int is_dir) {
    // Builds in the order inode, storage, slot, parent's entry, directory content, and a failure
    // undoes what was done so far.
    if (m->read_only) return kAccessDenied;
    PathInfo info;
    int code = get_path_info(m, path, &info);
    if (code != 0) return code;
    if (info.inode != 0) return kFileExists;
    // An empty name arises from a path such as "a//", where just one trailing slash is dropped. It
    // must be refused here, before an inode is taken.
    size_t length = std::strlen(info.name);
    if (length < 1 || length > kQxfsMaxName) return kBadFileName;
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
        // The slot is set before init_new_dir opens the new inode by its number.
        qxfs_set_slot(m, inode, at);
        code = add_file_to_dir(m, ph, info.parent, info.name, is_dir, inode);
        if (code != 0) {
            qxfs_io_delete(m, inode);
        } else if (is_dir) {
            code = init_new_dir(m, inode, info.parent);
            if (code != 0) {
                // The entry was already written, so it is withdrawn before the storage it names is
                // deleted. init_new_dir has dropped the new directory's cache itself.
                delete_file_from_dir(m, ph, info.parent, info.name);
                qxfs_io_delete(m, inode);
            }
        }
    }
    qxfs_close(ph);
    // The one place that gives the inode back for failures after the parent was opened.
    if (code != 0) free_inode(m, inode);
    return code;
}

// Caches the named entries of one page (load_dir), unsorted.
int cache_page(DirectoryCache* c, uint32_t dir, uint32_t p, const uint8_t* page) {
    int code = 0;
    walk_page(page, [&](int at, int) {
        size_t length = 0;
        const char* name = entry_name(page, at, &length);
        // Skips free entries and placeholders: they matter for the page's room, not for lookups.
        if (length == 0) return false;
        if (length > kQxfsMaxName) {
            LogFormat(kLogError, "qxfsdir(load_dir): directory %u, page %u: a name of %zu bytes\n",
                      dir, p, length);
            code = kQxfsVersionMismatch;  // damage (6)
            return true;
        }
        // The record starts zeroed, so the copied name is terminated even though the page's name
        // may not be.
        DirRecord r{load_le32(page + at + kDeInodeAt),
                    p,
                    static_cast<uint8_t>(page[at + kDeFlagAt] != 0 ? 1 : 0),
                    {}};
        std::memcpy(r.name, name, length);
        // Room is reserved before the pushes, so a shortage stops the walk with a code and no
        // exception passes through it.
        code = reserve_entry(c, r.is_dir);
        if (code != 0) return true;
        c->all.push_back(r);
        if (r.is_dir) c->dirs.push_back(r);
        return false;
    });
    return code;
}

// Fills a new cache from a directory file, one page at a time.
int read_dir(int32_t h, uint32_t dir, DirectoryCache* c) {
    int code = 0;
    int64_t size = qxfs_eof(h, &code);
    if (code != 0) return code;
    auto pages = static_cast<size_t>(size / kDirPageSize);  // a partial last page holds nothing
    // One room value per whole page, 0 until the page has been read. add_file_to_dir relies on the
    // index being the page number.
    code = qxfs_allocating([&] { c->room.assign(pages, 0); });
    uint8_t page[kDirPageSize];
    for (size_t p = 0; code == 0 && p < pages; ++p) {
        code = read_page(h, static_cast<uint32_t>(p), page);
        if (code == 0) code = cache_page(c, dir, static_cast<uint32_t>(p), page);
        if (code == 0) c->room[p] = page_room(page);
    }
    auto order = [](const DirRecord& a, const DirRecord& b) {
        return std::strcmp(a.name, b.name) < 0;
    };
    // The pages were cached in file order; sorting once at the end makes the arrays fit for binary
    // search.
    std::sort(c->all.begin(), c->all.end(), order);
    std::sort(c->dirs.begin(), c->dirs.end(), order);
    return code;
}

}  // namespace

// --- Caches ---

int load_dir(QxfsMount* m, uint32_t inode) {
    size_t i = find_loaded(m, inode);
    if (i < m->dirs.size() && m->dirs[i].inode == inode) return 0;
    // Room in the table is reserved before the cache is built, so the insertion at the end cannot
    // fail and leave a finished cache without an owner. The index i stays right because the table
    // is not changed in between.
    int code = qxfs_reserve(m->dirs, 1);
    if (code != 0) return code;
    auto* c = qxfs_new_record<DirectoryCache>();
    if (c == nullptr) return kOutOfMemory;
    int32_t h = -1;
    code = qxfs_io_open(m, inode, kQxfsReadMode, &h);
    if (code == 0) {
        code = read_dir(h, inode, c);
        qxfs_close(h);
    }
    if (code != 0) {
        qxfs_free_record(c);
        return code;
    }
    m->dirs.insert(m->dirs.begin() + static_cast<ptrdiff_t>(i), QxfsLoadedDir{inode, c});
    return 0;
}

// The mount keeps ownership of the cache returned. Loading further directories moves the table's
// elements but not the caches they point to, so the pointer lasts until this directory is
// unloaded.
DirectoryCache* find_dir(QxfsMount* m, uint32_t inode, int* code) {
    *code = 0;
    if (m->dirs.empty()) LogFormat(kLogError, "qxfsdir(find_dir): Internal error.  \n");
    if (DirectoryCache* c = loaded_cache(m, inode)) return c;
    *code = load_dir(m, inode);
    if (*code != 0) return nullptr;
    return loaded_cache(m, inode);
}

// Drops a directory's cache and the loaded ones below it. The caches still to be handled form a
// list through next_unload, so depth costs neither recursion nor memory. With 2 and 3 loaded below
// 1, freeing 1 leaves 3, then 2, pending.
void unload_dir(QxfsMount* m, uint32_t inode) {
    DirectoryCache* pending = detach_dir(m, inode);
    while (pending != nullptr) {  // each cache leaves the table once, so this ends (6)
        DirectoryCache* c = pending;
        pending = c->next_unload;
        for (const DirRecord& r : c->dirs) {
            // "." is the directory just detached, and ".." leads up to the parent, whose cache
            // must stay.
            if (is_dot_name(r.name)) continue;
            if (DirectoryCache* below = detach_dir(m, r.inode)) {
                below->next_unload = pending;
                pending = below;
            }
        }
        qxfs_free_record(c);
    }
}

void unload_all_dirs(QxfsMount* m) {
    // Goes by the table and not by entries, so it also frees directories whose parent is not
    // loaded.
    for (QxfsLoadedDir& d : m->dirs) qxfs_free_record(d.cache);
    SqlVector<QxfsLoadedDir>().swap(m->dirs);
}

// With directories_only the search uses the dirs array, so a file in the middle of a path counts
// as not found. The outputs are written on success only, and is_dir may be null.
int find_name(QxfsMount* m, uint32_t dir, const char* name, int directories_only, uint32_t* inode,
              uint8_t* is_dir) {
    int code = 0;
    DirectoryCache* c = find_dir(m, dir, &code);
    if (c == nullptr) return code == kFileNotFound || code == 0 ? kFileNotFound : code;
    auto& list = directories_only ? c->dirs : c->all;
    size_t& last = directories_only ? c->last_dir : c->last_all;
    size_t found = list.size();
    // The last hit is tried first, which saves the search when the same name is asked for again.
    // The index may be stale after an insertion, so both range and name are checked.
    if (last < list.size() && std::strcmp(list[last].name, name) == 0) {
        found = last;
    } else if (const DirRecord* r = find_record(list, name)) {
        found = static_cast<size_t>(r - list.data());
    }
    if (found == list.size()) return kFileNotFound;
    last = found;
    *inode = list[found].inode;
    if (is_dir) *is_dir = list[found].is_dir;
    return 0;
}

// The reverse of find_name. The arrays are sorted by name, so apart from the remembered record
// this is a linear search. Asking for the directory's own inode finds its "." record. The pointer
// is valid until the cache changes.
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
    // An empty name is refused with the same code as a name that exists.
    if (name[0] == '\0' || find_name(m, dir, name, 0, &existing) == 0) return kFileExists;
    int code = 0;
    DirectoryCache* c = find_dir(m, dir, &code);
    if (c == nullptr) return code;
    size_t length = std::strlen(name);
    if (length > kQxfsMaxName) return kBadFileName;
    int area = qxfs_name_area(static_cast<int64_t>(length));
    int needed = kDeHeadSize + area;
    // All the memory for the cache is reserved before the file is touched, so an entry that has
    // been written can always be cached.
    code = reserve_entry(c, is_dir);  // (7)
    if (code == 0) code = qxfs_reserve(c->room, 1);
    if (code != 0) return code;
    // The first page with room, and in it the first entry with that much slack (3).
    uint8_t page[kDirPageSize];
    uint32_t p = 0;
    int split = -1;
    while (split < 0) {
        while (p < c->room.size() && c->room[p] < needed) ++p;
        if (p == c->room.size()) {  // a new page with its placeholder
            // The page is built in the buffer as one placeholder spanning it, and the split below
            // then works as on an old page. Just the placeholder's used part and the new entry are
            // written.
            code = qxfs_grow(dir_handle, (int64_t{p} + 1) * kDirPageSize, 1);
            if (code != 0) return code;
            std::memset(page, 0, sizeof page);
            store_le16(page + kDeRecordAt, kDirPageSize);
            store_le16(page + kDeNameAreaAt, kDePlaceholderArea);
            c->room.push_back(0);  // as the zeroed page reads until the write below
            split = 0;
            break;
        }
        code = read_page(dir_handle, p, page);
        if (code != 0) return code;
        walk_page(page, [&](int at, int) {
            if (slack(page + at) >= needed) split = at;
            return split >= 0;
        });
        // The noted room now becomes smaller than needed, since no entry had enough slack, so the
        // next round moves on to a later page and the loop cannot repeat on this one.
        if (split < 0) c->room[p] = page_room(page);  // the file had less room than noted
    }
    // The split entry's record is cut to its used size; the new entry follows it.
    int record = load_le16(page + split + kDeRecordAt);
    int used = used_size(page + split);
    store_le16(page + split + kDeRecordAt, static_cast<uint16_t>(used));
    uint8_t* e = page + split + used;
    // The new entry lies in old slack that may hold bytes of a deleted name; clearing it ends the
    // new name properly within its area.
    std::memset(e, 0, static_cast<size_t>(needed));
    store_le32(e + kDeInodeAt, inode);
    e[kDeFlagAt] = is_dir ? 1 : 0;
    store_le16(e + kDeRecordAt, static_cast<uint16_t>(record - used));
    store_le16(e + kDeNameAreaAt, static_cast<uint16_t>(area));
    std::memcpy(e + kDeNameAt, name, length);
    // One write covers the shortened entry and the new one, which lie side by side. The cache
    // learns the name after this has succeeded.
    code = write_at(dir_handle, int64_t{p} * kDirPageSize + split, page + split, used + needed);
    if (code != 0) return code;
    c->room[p] = page_room(page);
    DirRecord r{inode, p, static_cast<uint8_t>(is_dir ? 1 : 0), {}};
    std::memcpy(r.name, name, length);
    add_entry_to_sort_list(c, r);
    return 0;
}

int delete_file_from_dir(QxfsMount* m, int32_t dir_handle, uint32_t dir, const char* name) {
    int code = 0;
    DirectoryCache* c = find_dir(m, dir, &code);
    if (c == nullptr) return code;
    const DirRecord* r = find_record(c->all, name);
    // A name that is not in the cache counts as already deleted.
    if (r == nullptr) return 0;
    // The page number is copied first, because erasing the record invalidates r.
    uint32_t p = r->page;
    delete_entry_from_sort_list(c, name);
    if (p >= c->room.size()) return 0;
    // Only the page the record names is read (3).
    uint8_t page[kDirPageSize];
    code = read_page(dir_handle, p, page);
    if (code != 0) return code;
    size_t length = std::strlen(name);
    int area = qxfs_name_area(static_cast<int64_t>(length));
    int found = -1;
    int before = -1;
    walk_page(page, [&](int at, int prev) {
        size_t n = 0;
        const char* entry = entry_name(page, at, &n);
        if (load_le16(page + at + kDeNameAreaAt) == area && n == length &&
            std::memcmp(entry, name, length) == 0) {
            found = at;
            before = prev;
        }
        return found >= 0;
    });
    if (found < 0) return 0;
    int changed = found;
    if (before < 0) {  // the page's first entry becomes free
        // The first entry has no predecessor to take its bytes. A name area of 0 marks it free,
        // and its record length stays so that the chain still reaches the entries behind it.
        store_le16(page + found + kDeNameAreaAt, 0);
    } else {  // the entry before absorbs it
        // Records of 40 and 60 become one of 100. The old bytes stay in place as slack of the
        // entry before, where walk_page no longer stops.
        store_le16(page + before + kDeRecordAt,
                   static_cast<uint16_t>(load_le16(page + before + kDeRecordAt) +
                                         load_le16(page + found + kDeRecordAt)));
        changed = before;
    }
    // Both kinds of change lie in an entry's head, so writing that head is enough.
    code = write_at(dir_handle, int64_t{p} * kDirPageSize + changed, page + changed, kDeHeadSize);
    if (code == 0) c->room[p] = page_room(page);
    return code;
}

int load_root(QxfsMount* m) {
    unload_all_dirs(m);
    return load_dir(m, kQxfsRootInode);
}

void unload_root(QxfsMount* m) {
    unload_dir(m, kQxfsRootInode);
}

// The root is created as its own parent. Its cache is dropped again whatever the outcome;
// load_root loads it when needed.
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
    if (m->read_only) return kAccessDenied;
    PathInfo info;
    int code = lookup(m, path, &info);
    return code != 0 ? code : qxfs_io_open(m, info.inode, kQxfsWriteMode, handle);
}

int qxfs_open_resource_ro(QxfsMount*, int32_t*, const char*) {
    return kFunctionNotImplemented;
}

int qxfs_open_resource_rw(QxfsMount*, int32_t*, const char*) {
    return kFunctionNotImplemented;
}

// The count includes "." and "..", which qxfs_scan_next skips, so it is higher than the number of
// names delivered.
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
    // The scan keeps the inode number and not the cache pointer, so it can notice that the
    // directory was unloaded in the meantime.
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

// Returns 1 with an entry and 0 at the end. It also ends when the scan is closed, the mount has no
// references left or the directory is no longer loaded. Names come in the cache's byte order.
// is_file and name may be null.
int qxfs_scan_next(DirectoryScan* scan, int* is_file, char* name, size_t size, int* code) {
    *code = 0;
    auto* m = static_cast<QxfsMount*>(scan->cursor);
    if (scan->next < 0 || m == nullptr || qxfs_mount_references(m) == 0) return 0;
    const DirectoryCache* c = loaded_cache(m, load_le32(scan->reserved));
    if (c == nullptr) return 0;  // (8)
    while (static_cast<size_t>(scan->next) < c->all.size()) {
        const DirRecord& r = c->all[static_cast<size_t>(scan->next++)];
        if (is_dot_name(r.name)) continue;
        if (is_file) *is_file = r.is_dir ? 0 : 1;
        if (name != nullptr && size > 0)
            add_string(name, static_cast<int64_t>(size), r.name, std::strlen(r.name));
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
    // An error of the path takes precedence over the mount being read-only.
    if (code == 0 && m->read_only) code = kAccessDenied;
    return code;
}

// Any lookup failure, not just a missing name, reads as 0.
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
    if (m->read_only) return kAccessDenied;
    PathInfo info;
    int code = lookup(m, path, &info);
    if (code != 0) return code;
    // A directory must go through qxfs_rmdir, which empties it first; here its content would lose
    // the entry that leads to it.
    if (info.is_dir) return kIsDirectory;
    int32_t ph = -1;
    code = qxfs_io_open(m, info.parent, kQxfsWriteMode, &ph);
    if (code != 0) return code;
    code = remove_file(m, ph, info.parent, info.name, info.inode);
    int closed = qxfs_close(ph);
    return code != 0 ? code : closed;
}

int qxfs_rmdir(QxfsMount* m, const char* path) {
    if (m->read_only) return kAccessDenied;
    PathInfo info;
    int code = lookup(m, path, &info);
    if (code != 0) return code;
    if (info.inode == kQxfsRootInode) return kResourceBusy;  // (5)
    if (!info.is_dir) return qxfs_delete(m, path);
    if (is_dot_name(info.name)) return kInvalidArgument;  // the directory itself, or one above
    // The walk starts with the directories from the root down to the one removed (6).
    SqlVector<WalkLevel> walk;
    uint32_t parent = kQxfsRootInode;
    // Without a slash the one ancestor is the root. For "a/b/c" the name starts at offset 4, so
    // the folder part has 4 - 1 = 3 characters, "a/b", and check_path records the root, a and b.
    code = info.name == info.path
               ? push_level(&walk, kQxfsRootInode, "")
               : check_path(m, info.path, static_cast<size_t>(info.name - info.path - 1), &parent,
                            &walk);
    if (code == 0) code = push_level(&walk, info.inode, info.name);
    // The content goes before the directory's own entry, so a failure on the way leaves the
    // directory reachable with what remains in it.
    if (code == 0) code = remove_dir(m, &walk);
    if (code != 0) return code;
    int32_t ph = -1;
    code = qxfs_io_open(m, info.parent, kQxfsWriteMode, &ph);
    if (code != 0) return code;
    code = remove_file(m, ph, info.parent, info.name, info.inode);
    int closed = qxfs_close(ph);
    // Emptying the directory loaded its cache. It has to go, because the freed inode number may be
    // given to another file.
    unload_dir(m, info.inode);
    return code != 0 ? code : closed;
}

int qxfs_rename(QxfsMount* m, const char* old_path, const char* new_path) {
    if (m->read_only) return kAccessDenied;
    PathInfo from;
    int code = lookup(m, old_path, &from);
    if (code != 0) return code;
    if (from.inode == kQxfsRootInode) return kResourceBusy;  // (5)
    if (is_dot_name(from.name)) return kInvalidArgument;
    PathInfo to;
    code = get_path_info(m, new_path, &to);
    if (code != 0) return code;
    // A target that is an existing directory means moving into it under the old name: "a/x" to "b"
    // becomes "b/x". For the root the path is empty and no slash is added. A directory already
    // holding that name is not replaced, while a file is, further below.
    if (to.inode != 0 && to.is_dir && to.inode != from.inode) {
        char target[kMaxPath];
        int n = std::snprintf(target, sizeof target, "%s%s%s", to.path, to.path[0] ? "/" : "",
                              from.name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof target) return kPathTooLong;
        code = get_path_info(m, target, &to);
        if (code != 0) return code;
        if (to.inode != 0 && to.is_dir && to.inode != from.inode) return kFileExists;
    }
    if (to.inode == from.inode && to.parent == from.parent && std::strcmp(to.name, from.name) == 0)
        return 0;       // onto itself: nothing changes
    if (from.is_dir) {  // (5)
        bool within = false;
        // Moving a directory below itself would cut it off from the root and make its parents
        // loop, so the new parent must lie outside it.
        code = inside(m, to.parent, from.inode, &within);
        if (code != 0) return code;
        if (within) return kInvalidArgument;
    }
    if (to.inode != 0) {
        code = qxfs_delete(m, to.path);
        if (code != 0) return code;
    }
    size_t length = std::strlen(to.name);
    if (length < 1 || length > kQxfsMaxName) return kBadFileName;
    int32_t th = -1;
    int32_t fh = -1;
    code = qxfs_io_open(m, to.parent, kQxfsWriteMode, &th);
    if (code != 0) return code;
    // Within one directory both steps share one handle, which is why the closes below compare fh
    // with th.
    if (from.parent != to.parent) {
        code = qxfs_io_open(m, from.parent, kQxfsWriteMode, &fh);
    } else {
        fh = th;
    }
    // The new entry is written before the old one is removed, so a failure in between does not
    // leave the file without an entry. The parent field changes only when the directory does, and
    // if that fails the new entry is withdrawn.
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
    // The request bits are read before the structure is cleared, as the answer uses the same word.
    uint32_t request = props->word[0];
    std::memset(props, 0, sizeof *props);
    if (request & 2) props->word[1] = fh_u32(h, kFhCreatedAt);
    if (request & 4) props->word[2] = fh_u32(h, kFhStampAt);
    if (request & 16) props->word[4] = fh_u32(h, kFhOpenedAt);
    if (request & 128) props->word[6] = fh_u32(h, kFhAllocatedAt);
    // Bits 8, 32, 64 and 256 are answered as not supplied. A request of 10 (2 and 8) returns word
    // 1 filled and word 0 equal to 2.
    props->word[0] = request & ~uint32_t{8 | 32 | 64 | 256};
    return 0;
}

// Stores nothing: for an existing path it clears the request word, otherwise it returns the
// lookup's code.
int qxfs_set_prop(QxfsMount* m, const char* path, FileProperties* props) {
    int code = qxfs_access_ro(m, path);
    if (code == 0) props->word[0] = 0;
    return code;
}

// A failure returns 0, which a header may hold as well, so callers must look at the code.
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
