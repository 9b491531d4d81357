// The client blob store: the table of blobs, their counts, the ring by use, reads and
// writes through the page cache, mapping to host files and the per-process folder of
// temporary files.
//
// Invariants:
// 1. A blob's id is its slot + 1; a free slot has id 0. The table is freed with its
//    last blob.
// 2. The ring holds exactly the blobs in use; `recent` is 0 only when none is.
// 3. Temporary files live in this process's own folder "binary/<pid>.<start stamp>/"
//    (0700), made at start and removed with its contents at exit, so that programs of
//    one installation never share a temporary blob file.
// 4. A blob's pages leave the cache before its file changes identity (map, delete).
#include "client/blobs/blob_store.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/blobs/apple_single_view.h"
#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store_state.h"
#include "comms/space/process_identity.h"
#include "common/base/result_code.h"
#include "common/files/file_switch.h"
#include "common/memory/server_memory.h"
#include "common/settings/control_files.h"

namespace qx::client {

BlobStoreState blob_store;

namespace {

constexpr int32_t kGrowBlobs = 8;

// ---- Ring -------------------------------------------------------------------------

ClientBlob* at(int32_t id) {
    // Id 0 or an id past the table must not come here; get_blob checks the ids of callers. The
    // pointer goes stale when CLNewBlob grows the table or del_blob frees it.
    return &blob_store.table[id - 1];
}

// Both links end at 0, which make_recent reads as "not in the ring". The neighbours are found
// through the blob's own links, so del_blob unlinks before it clears the record.
void unlink_blob(ClientBlob* b) {
    if (b->next == b->id) {
        blob_store.recent = 0;
    } else {
        at(b->prev)->next = b->next;
        at(b->next)->prev = b->prev;
        // The blob before the most recent one is the second most recent, so it takes over.
        if (blob_store.recent == b->id) blob_store.recent = b->prev;
    }
    b->next = b->prev = 0;
}

// A blob is linked in between the most and the least recently used. With 1, 2 and 3 used in that
// order, 3's next is 1; using 1 again takes it out and puts it after 3, so `recent` is 1 and its
// next is 2, the new least recent.
void make_recent(ClientBlob* b) {
    if (blob_store.recent == b->id) return;
    // A new blob has zero links and must not be unlinked: at(0) would point before the table.
    if (b->next != 0) unlink_blob(b);
    if (blob_store.recent == 0) {
        b->next = b->prev = b->id;
    } else {
        ClientBlob* r = at(blob_store.recent);
        b->prev = r->id;
        b->next = r->next;
        at(r->next)->prev = b->id;
        r->next = b->id;
    }
    blob_store.recent = b->id;
}

// ---- Table ------------------------------------------------------------------------

int32_t free_slot() {
    // The search begins after the slot given last and wraps, so that slot is tried last: with size
    // 8 and last_given 6 the order is 7, 0, 1 and on to 6.
    for (int32_t n = 0; n < blob_store.size; ++n) {
        const int32_t slot = (blob_store.last_given + 1 + n) % blob_store.size;
        if (blob_store.table[slot].id == 0) return slot;
    }
    return -1;
}

void clear_record(ClientBlob* b) {
    *b = ClientBlob{};
}

void free_map(ClientBlob* b) {
    for (int i = 0; i < b->map.count; ++i) {
        // Only memory regions own a heap block; the other sources name a place in a file.
        if (b->map.regions[i].source == kRegionMemory) sql_free(b->map.regions[i].memory);
    }
    b->map = StreamMap{};
}

void remove_temporary(int32_t id) {
    char path[kMaxPath];
    if (temporary_path(id, path, sizeof path)) quib_delete(path);
}

// Deletes the blob whatever its reference count. The id names its pages and its temporary file, so
// the record is cleared after both are gone. The caller's pointer must not be used afterwards, as
// the table itself may have been freed.
void del_blob(ClientBlob* b) {
    close_blob_files(b);
    CLDropBlobPages(b->id);
    if (b->path == nullptr) {
        remove_temporary(b->id);
    } else {
        sql_free(b->path);
    }
    free_map(b);
    unlink_blob(b);
    clear_record(b);
    if (--blob_store.used == 0) {
        sql_free(blob_store.table);
        blob_store.table = nullptr;
        blob_store.size = 0;
        blob_store.last_given = 0;
    }
}

// ---- The process's folder ---------------------------------------------------------

void remove_folder(const char* folder) {
    // Works one level deep, and an entry whose path does not fit is skipped. The folder's own
    // removal is tried even if it could not be opened.
    DIR* d = ::opendir(folder);
    if (d != nullptr) {
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            char path[kMaxPath];
            const int n = std::snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
            if (n > 0 && static_cast<size_t>(n) < sizeof path) quib_delete(path);
        }
        ::closedir(d);
    }
    quib_rmdir(folder);
}

// A sub-folder named "<pid>.<stamp>" of a process that no longer runs.
bool left_behind(const char* name) {
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    // "812.4455" gives pid 812 and stamp 4455. A name of another shape is refused, so the sweep
    // leaves other folders under "binary" alone.
    if (end == name || *end != '.' || pid <= 0) return false;
    const char* stamp_text = end + 1;
    const unsigned long stamp = std::strtoul(stamp_text, &end, 10);
    if (end == stamp_text || *end != '\0') return false;
    bool zombie = false;
    const uint32_t now = process_start_stamp(static_cast<pid_t>(pid), &zombie);
    // The pid alone does not decide, since the system reuses pids: folder 812.4455 is left behind
    // if process 812 now has stamp 9000. Stamp 0 is taken as no such process.
    return now == 0 || zombie || now != static_cast<uint32_t>(stamp);
}

void sweep_left_behind(const char* binary) {
    DIR* d = ::opendir(binary);
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_type != DT_DIR || !left_behind(e->d_name)) continue;
        char path[kMaxPath];
        const int n = std::snprintf(path, sizeof path, "%s/%s", binary, e->d_name);
        if (n > 0 && static_cast<size_t>(n) < sizeof path) remove_folder(path);
    }
    ::closedir(d);
}

// Sweeps the folders of ended processes, then makes our own. The path is stored only after the
// folder has been made, so a non-empty blob_store.folder means it was created; CLInitBlobManager
// and CLExitBlobManager go by that.
int32_t make_process_folder() {
    char found_folder[kMaxPath];
    char found_name[kMaxPath];
    int16_t error = 0;
    if (create_control_file(nullptr, kControlBinaryFolder, 0, 0, 0, nullptr, found_folder,
                            found_name, &error) != 0) {
        return make_result(kNoSuchFile, error);
    }
    char binary[kMaxPath];
    int n = std::snprintf(binary, sizeof binary, "%s%s", found_folder, found_name);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof binary) return make_result(kNoSuchFile);
    while (n > 1 && binary[n - 1] == '/') binary[--n] = '\0';
    sweep_left_behind(binary);
    const pid_t pid = ::getpid();
    char own[kMaxPath];
    n = std::snprintf(own, sizeof own, "%s/%d.%u", binary, static_cast<int>(pid),
                      process_start_stamp(pid, nullptr));
    // The 2 leaves room for the slash and the NUL added to the stored path below.
    if (n <= 0 || static_cast<size_t>(n) + 2 >= sizeof own) return make_result(kNoSuchFile);
    remove_folder(own);  // a folder of an earlier process with our pid and stamp
    const int code = quib_mkdir(own);
    if (code != 0) return make_result(kNoSuchFile, static_cast<int16_t>(code));
    std::memcpy(blob_store.folder, own, static_cast<size_t>(n));
    blob_store.folder[n] = '/';
    blob_store.folder[n + 1] = '\0';
    return 0;
}

// The range cut at page boundaries, each piece copied into its cached page (a write,
// which marks the page dirty up to the piece's end) or out of it.
int32_t walk_pages(int32_t id, uint32_t offset, uint32_t length, uint8_t* bytes, bool write) {
    uint64_t at_byte = offset;
    // The sum is taken in 64 bits: offset 4294967290 and length 10 end at 4294967300, which 32
    // bits would wrap to 4, and the loop would copy nothing.
    const uint64_t end = uint64_t{offset} + length;
    while (at_byte < end) {
        const auto page = static_cast<int32_t>(at_byte / kBlobPageSize);
        const auto within = static_cast<uint32_t>(at_byte % kBlobPageSize);
        // A piece ends with its page or with the range. For a page size P above 20, 30 bytes from
        // P - 10 become 10 at the end of page 0 and 20 at the start of page 1.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlobPageSize - within, end - at_byte));
        int32_t error = 0;
        uint8_t* data = CLFetchBlobPage(id, page, &error);
        // The pieces before the failing page stay copied.
        if (data == nullptr) return error;
        if (write) {
            std::memcpy(data + within, bytes, n);
            CLDirtyPage(id, page, within + n);
        } else {
            std::memcpy(bytes, data + within, n);
        }
        bytes += n;
        at_byte += n;
    }
    return 0;
}

}  // namespace

void blob_temporary_name(char* out, int32_t id) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::memcpy(out, "A0000000.tmp", 13);
    uint32_t n = static_cast<uint32_t>(id);
    // Seven digits of 5 bits cover all 32 bits of an id, so no two ids share a name. Id 33 gives
    // "A0000011.tmp".
    for (int i = 7; i >= 1; --i) {
        out[i] = digits[n & 31];
        n >>= 5;
    }
}

const char* blob_temporary_folder() {
    return blob_store.folder;
}

// Each successful lookup counts as a use and moves the blob in the ring, even when only its size
// is asked for.
ClientBlob* get_blob(int32_t id) {
    if (id <= 0 || id > blob_store.size) return nullptr;
    ClientBlob* b = at(id);
    if (b->id == 0) return nullptr;
    make_recent(b);
    return b;
}

int32_t CLInitBlobManager() {
    for (FileHandle& h : blob_store.handles) h = -1;
    blob_store.handles_in_use = 0;
    blob_store.most_handles = kBlobHandleSlots;
    // A repeated call resets the handle slots but keeps the folder already made.
    if (blob_store.folder[0] != '\0') return 0;
    return make_process_folder();
}

void CLExitBlobManager() {
    // Deleting the last blob frees the table and sets its size to 0, so both are tested again on
    // each round.
    for (int32_t slot = 0; slot < blob_store.size && blob_store.table != nullptr; ++slot) {
        if (blob_store.table[slot].id != 0) del_blob(&blob_store.table[slot]);
    }
    if (blob_store.folder[0] != '\0') {
        char own[kMaxPath];
        std::snprintf(own, sizeof own, "%s", blob_store.folder);
        // Cuts the slash that make_process_folder put at the end.
        own[std::strlen(own) - 1] = '\0';
        remove_folder(own);
        blob_store.folder[0] = '\0';
    }
}

int32_t CLNewBlob(int16_t* error) {
    *error = 0;
    int32_t slot = blob_store.table != nullptr ? free_slot() : -1;
    if (slot < 0) {
        void* table = blob_store.table;
        // The table grows only when no slot is free. With 8 slots full it gains slots 8 to 15, and
        // the new blob takes slot 8 with id 9. Growth can move the table, so ClientBlob pointers
        // taken earlier must be fetched again.
        if (sql_grow(&table, static_cast<size_t>(blob_store.size) * sizeof(ClientBlob),
                     kGrowBlobs * sizeof(ClientBlob)) == 0) {
            *error = kOutOfMemory;
            return 0;
        }
        blob_store.table = static_cast<ClientBlob*>(table);
        slot = blob_store.size;
        blob_store.size += kGrowBlobs;
        // The new slots need the record's defaults: id 0 marks them free, and their file slots
        // must be -1, not 0.
        for (int32_t i = slot; i < blob_store.size; ++i) clear_record(&blob_store.table[i]);
    }
    ClientBlob* b = &blob_store.table[slot];
    clear_record(b);
    b->id = slot + 1;
    // This first reference is the caller's, given back through CLDeRefBlob.
    b->refs = 1;
    b->flags = kNewBlobFlags;
    b->mode = kBlobPlain;
    blob_store.last_given = slot;
    ++blob_store.used;
    make_recent(b);
    return b->id;
}

void* CLReferenceBlob(int32_t id) {
    ClientBlob* b = get_blob(id);
    if (b == nullptr) return nullptr;
    ++b->refs;
    return b;
}

void CLDeRefBlob(int32_t id) {
    ClientBlob* b = get_blob(id);
    if (b == nullptr) return;
    if (b->refs <= 0 || --b->refs == 0) del_blob(b);
}

int32_t CLBlobSize(int32_t id, uint32_t* size) {
    *size = 0;
    ClientBlob* b = get_blob(id);
    if (b == nullptr) return 0;
    if (b->mode == kBlobPlain) {
        *size = static_cast<uint32_t>(b->size);
        return 0;
    }
    if (stream_written_anew(b)) {  // nothing of the old file counts
        *size = static_cast<uint32_t>(b->size);
        return 0;
    }
    if (b->mode == kBlobViewPending) {
        // A view's length is known only from its map, which is built here when first needed.
        const int32_t built = create_as_map(b);
        if (built != 0) return built;
    }
    *size = static_cast<uint32_t>(b->map.length);
    return 0;
}

int32_t CLFlushBlob(int32_t id) {
    ClientBlob* b = get_blob(id);
    if (b == nullptr) return 0;
    const int32_t flushed = flush_blob_file(b);
    if (flushed != 0) return flushed;
    // Reached only once the file is flushed; a failure above leaves the properties pending for a
    // later flush.
    if (!b->properties_pending) return 0;
    return flush_as_properties(b);
}

int32_t CLWriteBlob(int32_t id, uint32_t offset, uint32_t length, const void* bytes) {
    ClientBlob* b = get_blob(id);
    if (b == nullptr) return kUnknownBlobResult;
    // A file of 1000 bytes bound by CLMapBlob keeps that size for reads; a first write of 10 bytes
    // at offset 0 then makes the size 10.
    if (b->size_not_reset) {  // the first write overwrites a bound file from its start
        b->size_not_reset = false;
        b->size = 0;
    }
    if (b->mode != kBlobPlain && !b->view_written) {
        b->view_written = true;
        // A first write at another offset changes the view in place and keeps its old contents.
        if (offset == 0) restart_as_stream(b);
    }
    const int32_t result = walk_pages(id, offset, length, static_cast<uint8_t*>(const_cast<void*>(bytes)), true);
    if (result != 0) return result;
    // The table moves only in CLNewBlob, so `b` still holds.
    const int64_t end = int64_t{offset} + length;
    // The size only grows here, and only after all pages were written. A view not written anew
    // keeps the length of its map.
    if ((b->mode == kBlobPlain || stream_written_anew(b)) && end > b->size) b->size = end;
    return 0;
}

int32_t CLReadBlob(int32_t id, uint32_t offset, uint32_t length, void* buffer) {
    if (get_blob(id) == nullptr) return kUnknownBlobResult;
    return walk_pages(id, offset, length, static_cast<uint8_t*>(buffer), false);
}

int32_t CLDiskReadBlob(int32_t id, uint32_t offset, uint32_t length, void* buffer) {
    ClientBlob* b = get_blob(id);
    if (b == nullptr) return kUnknownBlobResult;
    if (b->mode != kBlobPlain) return read_as_stream(b, offset, length, buffer);
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t end = static_cast<int64_t>(offset) + length;
    // With size 100, a read of 50 bytes at 80 has 20 inside: the last 30 are zeroed and 20 come
    // from the file. At or past the end, all are zeros.
    const int64_t inside = b->size <= offset ? 0 : std::min<int64_t>(end, b->size) - offset;
    std::memset(out + inside, 0, length - static_cast<uint32_t>(inside));
    if (inside == 0) return 0;
    return read_blob_file(b, kBlobFileData, offset, static_cast<uint32_t>(inside), out);
}

int32_t CLDiskWriteBlob(int32_t id, uint32_t offset, uint32_t length, void* bytes) {
    ClientBlob* b = get_blob(id);
    if (b == nullptr) return kUnknownBlobResult;
    if (b->mode != kBlobPlain) return write_as_stream(b, offset, length, bytes);
    // The size is not touched here; CLWriteBlob has counted the bytes when they entered the cache.
    return write_blob_file(b, kBlobFileData, offset, length, bytes);
}

// Binds the blob to a host file, or to a new temporary file when `path` is null; the old contents
// are not carried over. The caller gives up `path` in every case: an early return frees it, and
// later the blob owns it even if truncating or sizing fails.
int32_t CLMapBlob(int32_t id, char* path, uint8_t flags) {
    ClientBlob* b = get_blob(id);
    if (b == nullptr) {
        sql_free(path);
        return 0;
    }
    const int32_t flushed = CLFlushBlob(id);
    if (flushed != 0) {
        sql_free(path);
        return flushed;
    }
    close_blob_files(b);
    // The id stays the same, so pages left in the cache would be read as the new file's contents.
    CLDropBlobPages(id);
    if (b->path == nullptr) {
        remove_temporary(id);
    } else {
        sql_free(b->path);
    }
    free_map(b);
    b->path = path;
    b->flags = flags;
    b->size = 0;
    b->properties_pending = false;
    b->resource_offset = 0;
    b->size_not_reset = path != nullptr;
    b->view_written = false;
    b->view_rewritten = false;
    if ((flags & kBlobAppleSingle) != 0 && path != nullptr) {
        b->mode = kBlobViewPending;
        b->size_not_reset = false;
        if ((flags & kBlobEmpty) != 0) return truncate_blob_file(b, kBlobFileData);
        return 0;
    }
    b->mode = kBlobPlain;
    if ((flags & kBlobEmpty) != 0) return truncate_blob_file(b, kBlobFileData);
    int64_t size = 0;
    // An existing file's size is taken now so that it can be read before anything is written.
    const int32_t sized = blob_file_size(b, kBlobFileData, &size);
    b->size = size;
    return sized;
}

}  // namespace qx::client
