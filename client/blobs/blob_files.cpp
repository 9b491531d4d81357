// The files behind client blobs: the pool of at most 32 open handles shared by all
// blobs, opening with the least recently used blob closed when the pool is full, and
// plain positioned reads and writes.
//
// Invariants:
// 1. A handle slot is -1 or an open file of exactly one blob's file[] entry;
//    handles_in_use counts the slots that are not -1.
// 2. A blob's files are closed only after its dirty pages were written (flush first).
// 3. Reading never creates a file: only a blob with write access creates its missing
//    file, and its resource fork is opened read-only when it has read access alone.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/blobs/blob_page_cache.h"
#include "client/blobs/blob_store.h"
#include "client/blobs/blob_store_state.h"
#include "common/files/file_switch.h"
#include "common/files/host_driver.h"
#include "common/files/work_files.h"

namespace qx::client {

namespace {

constexpr int kFewestHandles = 6;

bool read_only_access(uint8_t flags) {
    return (flags & (kBlobWrite | kBlobEmpty | kBlobReadWriteIfWritable | kBlobCreate)) == 0 &&
           (flags & kBlobRead) != 0;
}

int free_handle_slot() {
    for (int i = 0; i < kBlobHandleSlots; ++i) {
        if (blob_store.handles[i] == -1) return i;
    }
    return -1;
}

void close_handle(ClientBlob* blob, int which) {
    const int slot = blob->file[which];
    if (slot < 0) return;
    quib_close(blob_store.handles[slot]);
    blob_store.handles[slot] = -1;
    --blob_store.handles_in_use;
    blob->file[which] = -1;
}

// Closes the files of the least recently used blob that has one open (not `keep`);
// false when there is none.
bool close_least_recent(const ClientBlob* keep) {
    if (blob_store.recent == 0) return false;
    int32_t id = blob_store.table[blob_store.recent - 1].next;
    for (int32_t n = 0; n < blob_store.used; ++n) {
        ClientBlob* b = &blob_store.table[id - 1];
        if (b != keep && (b->file[0] >= 0 || b->file[1] >= 0)) {
            flush_blob_file(b);
            close_blob_files(b);
            return true;
        }
        id = b->next;
    }
    return false;
}

int open_path(FileHandle* handle, const char* path, int which, uint8_t flags) {
    if (which == kBlobFileResource) {
        return read_only_access(flags) ? quib_open_resource_ro(handle, path)
                                       : quib_open_resource_rw(handle, path);
    }
    if (read_only_access(flags)) return quib_open_ro(handle, path);
    const int code = quib_open_rw(handle, path);
    // Read-write when writable, else read-only.
    if ((code == EACCES || code == EROFS) && (flags & (kBlobWrite | kBlobEmpty)) == 0) {
        return quib_open_ro(handle, path);
    }
    return code;
}

int create_path(const char* path, bool temporary) {
    return temporary ? stdfs_create_new(nullptr, path) : quib_create(path, 0);
}

}  // namespace

bool temporary_path(int32_t id, char* out, size_t size) {
    char name[16];
    blob_temporary_name(name, id);
    const int n = std::snprintf(out, size, "%s%s", blob_store.folder, name);
    return blob_store.folder[0] != '\0' && n > 0 && static_cast<size_t>(n) < size;
}

void close_blob_files(ClientBlob* blob) {
    close_handle(blob, kBlobFileData);
    close_handle(blob, kBlobFileResource);
}

int32_t open_blob_file(ClientBlob* blob, int which) {
    if (blob->file[which] >= 0) return 0;
    while (blob_store.handles_in_use >= blob_store.most_handles && close_least_recent(blob)) {
    }
    char temporary[kMaxPath];
    const char* path = blob->path;
    if (path == nullptr) {
        if (which == kBlobFileResource || !temporary_path(blob->id, temporary, sizeof temporary)) {
            return cl_io_error(kFileNotFound);
        }
        path = temporary;
    }
    FileHandle handle = -1;
    bool created = false;
    int code = 0;
    for (;;) {
        code = open_path(&handle, path, which, blob->flags);
        if (code == ENOENT && which == kBlobFileData && (blob->flags & kBlobCreate) != 0 &&
            !created) {
            created = true;
            code = create_path(path, blob->path == nullptr);
            if (code != 0) break;
            continue;
        }
        if (code == EMFILE && blob_store.most_handles >= kFewestHandles &&
            blob_store.handles_in_use > 0) {
            --blob_store.most_handles;
            close_least_recent(blob);
            continue;
        }
        break;
    }
    if (code != 0) return cl_io_error(code);
    const int slot = free_handle_slot();
    if (slot < 0) {
        quib_close(handle);
        return 0;
    }
    blob_store.handles[slot] = handle;
    ++blob_store.handles_in_use;
    blob->file[which] = static_cast<int16_t>(slot);
    return 0;
}

int32_t flush_blob_file(ClientBlob* blob) {
    return CLFlushBlobPages(blob->id);
}

int32_t blob_file_size(ClientBlob* blob, int which, int64_t* size) {
    *size = 0;
    const int32_t opened = open_blob_file(blob, which);
    if (opened != 0) return opened;
    if (blob->file[which] < 0) return cl_io_error(EMFILE);
    int code = 0;
    *size = quib_eof(blob_store.handles[blob->file[which]], &code);
    return code != 0 ? cl_io_error(code) : 0;
}

int32_t truncate_blob_file(ClientBlob* blob, int which) {
    const int32_t opened = open_blob_file(blob, which);
    if (opened != 0) return opened;
    if (blob->file[which] < 0) return cl_io_error(EMFILE);
    const int code = quib_set_eof(blob_store.handles[blob->file[which]], 0);
    return code != 0 ? cl_io_error(code) : 0;
}

namespace {

// Seeks the blob's file, closing and reopening it once when the seek fails.
int32_t seek_blob_file(ClientBlob* blob, int which, int64_t offset) {
    for (int attempt = 0;; ++attempt) {
        const int32_t opened = open_blob_file(blob, which);
        if (opened != 0) return opened;
        if (blob->file[which] < 0) return cl_io_error(EMFILE);
        const int code = quib_seek(blob_store.handles[blob->file[which]], offset);
        if (code == 0) return 0;
        if (attempt == 1) return cl_io_error(code);
        close_handle(blob, which);
    }
}

}  // namespace

int32_t read_blob_file(ClientBlob* blob, int which, int64_t offset, uint32_t length,
                       void* buffer) {
    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t sought = seek_blob_file(blob, which, offset);
    if (sought != 0) return sought;
    const FileHandle handle = blob_store.handles[blob->file[which]];
    uint32_t done = 0;
    while (done < length) {
        int code = 0;
        const int64_t n = quib_read(handle, out + done, length - done, 0, &code);
        if (code != 0) return cl_io_error(code);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    std::memset(out + done, 0, length - done);  // beyond the end of the file
    return 0;
}

int32_t write_blob_file(ClientBlob* blob, int which, int64_t offset, uint32_t length,
                        const void* bytes) {
    int64_t end = 0;
    const int32_t sized = blob_file_size(blob, which, &end);
    if (sized != 0) return sized;
    const FileHandle handle = blob_store.handles[blob->file[which]];
    if (end < offset) {
        const int code = quib_set_eof(handle, offset);
        if (code != 0) return cl_io_error(code);
    }
    const int32_t sought = seek_blob_file(blob, which, offset);
    if (sought != 0) return sought;
    const int code = quib_write(blob_store.handles[blob->file[which]], bytes, length);
    if (code != 0) return cl_io_error(code);
    if (which != kBlobFileData) return 0;
    if (offset + length > blob->size) blob->size = offset + length;
    // A host file rewritten from its start ends where the blob ends.
    if (blob->path != nullptr && offset + length >= blob->size) {
        const int cut = quib_set_eof(blob_store.handles[blob->file[which]], blob->size);
        if (cut != 0) return cl_io_error(cut);
    }
    return 0;
}

}  // namespace qx::client
