/*
 * Reads, writes, grows and cuts the files of a mounted container through numbered handles. A
 * handle holds a position of its own and the segment found last, while handles to the same inode
 * share one QxfsOpenFile with the header, a layout counter and a count of openings. Reads and
 * writes turn the position into a container offset through locate, one segment at a time; a write
 * past the end first lengthens the file through grow_file. Header changes are made in memory and
 * then stored by flush_header. The last close drops the shared record and, for a file deleted
 * while open, frees its storage.
 */
#include "common/container/qxfs_file_io.h"

#include <algorithm>
#include <ctime>

#include "common/log/protocol_log.h"
#include "common/container/qxfs_free_space.h"
#include "common/container/qxfs_host_io.h"

namespace qx {

namespace {

// The header keeps size and allocated length in 32-bit fields, so a larger value would be cut off
// when stored.
constexpr int64_t kMaxFileSize = 0xFFFFFFFF;  // (5)

// One opening of a file. The four seg_ fields are a copy taken from the shared header, valid only
// while layout equals the file's counter.
struct QxfsHandle {
    QxfsMount* mount;
    QxfsOpenFile* file;
    // May lie past the end of the file: a read there gets nothing and a write fills the gap with
    // zeros first.
    int64_t position;
    int64_t seg_offset;  // of the position within the current segment
    int64_t seg_length;
    int64_t seg_start;  // file position where the current segment starts
    int mode;
    uint32_t seg_index;  // 0xFFFF: no current segment
    uint32_t layout;     // the file's layout counter when the segment was found (2)
};

// A handle is an index into this table, so cells never move; a closed one becomes null and is used
// again.
SqlVector<QxfsHandle*>* g_handles = nullptr;  // released with its last handle

QxfsHandle* get_handle(int32_t handle) {
    if (g_handles == nullptr || handle < 0 || static_cast<size_t>(handle) >= g_handles->size())
        return nullptr;
    return (*g_handles)[static_cast<size_t>(handle)];
}

// Takes the lowest free cell: with 0, 1 and 2 open and 1 closed, the next opening gets 1. A full
// table grows by 50 cells.
int new_handle(QxfsHandle* h, int32_t* handle) {
    if (g_handles == nullptr) g_handles = qxfs_new_record<SqlVector<QxfsHandle*>>();
    if (g_handles == nullptr) return kOutOfMemory;
    auto& list = *g_handles;
    auto free_cell = std::find(list.begin(), list.end(), nullptr);
    if (free_cell == list.end()) {
        size_t old = list.size();
        int code = qxfs_allocating([&] { list.resize(old + 50, nullptr); });
        if (code != 0) {
            // An empty table was made by this very call, and no later release_handle would come to
            // free it.
            if (list.empty()) {
                qxfs_free_record(g_handles);
                g_handles = nullptr;
            }
            return code;
        }
        // The resize may have moved the cells, so the iterator is built again from the old size,
        // which is the first new cell.
        free_cell = list.begin() + static_cast<ptrdiff_t>(old);
    }
    *free_cell = h;
    *handle = static_cast<int32_t>(free_cell - list.begin());
    return 0;
}

// Can free the whole table, so a caller that goes on using g_handles must test it again.
void release_handle(int32_t handle) {
    (*g_handles)[static_cast<size_t>(handle)] = nullptr;
    if (std::all_of(g_handles->begin(), g_handles->end(),
                    [](QxfsHandle* h) { return h == nullptr; })) {
        qxfs_free_record(g_handles);
        g_handles = nullptr;
    }
}

// Takes back one opening. The storage goes first, because its extents are read from the header
// inside the record freed at the end.
void drop_open_file(QxfsOpenFile* f) {
    if (--f->open_count > 0) return;
    QxfsMount* m = f->mount;
    if (f->deleted) qxfs_free_storage(m, f->header);  // (4)
    auto& list = m->open_files;
    list.erase(std::remove(list.begin(), list.end(), f), list.end());
    qxfs_free_record(f);
}

uint32_t size_of(const QxfsOpenFile* f) {
    return fh_u32(f->header, kFhSizeAt);
}

// Finds the segment that holds the handle's position (2). 0, or -1 when the segments
// do not cover it.
int locate(QxfsHandle* h) {
    const QxfsHeader& hdr = h->file->header;
    uint32_t count = fh_count(hdr);
    // The copied segment counts only if no grow or cut has changed the layout since. The start
    // value 0xFFFF never passes, as the count is a 16-bit field.
    if (h->layout == h->file->layout && h->seg_index < count) {
        if (h->position >= h->seg_start && h->position < h->seg_start + h->seg_length) {
            h->seg_offset = h->position - h->seg_start;
            return 0;
        }
    } else {
        h->seg_index = 0xFFFF;
    }
    uint32_t i = 0;
    int64_t start = 0;
    // Going forward, the search starts at the current segment instead of the first, so sequential
    // access doesn't walk the list again.
    if (h->seg_index < count && h->position >= h->seg_start) {
        i = h->seg_index;
        start = h->seg_start;
    }
    int64_t length = 0;
    for (; i < count; ++i) {
        length = fh_seg_length(hdr, i);
        // With segments of 4096 and 8192 bytes, position 5000 fails the first test, start becomes
        // 4096, and the second segment matches with offset 904.
        if (h->position < start + length) {
            h->seg_index = i;
            h->seg_start = start;
            h->seg_length = length;
            h->seg_offset = h->position - start;
            h->layout = h->file->layout;
            return 0;
        }
        start += length;
    }
    LogFormat(kLogError, "qxfs_io(get_seg): Internal error:  %d,  %d, %d, %d, %d\n",
              static_cast<int>(count), static_cast<int>(h->position),
              static_cast<int>(h->seg_index), static_cast<int>(h->seg_length),
              static_cast<int>(length));
    return -1;
}

// Moves count bytes between the buffer and the file at the handle's position.
int transfer(QxfsHandle* h, void* buffer, int64_t count, bool write) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        int code = locate(h);
        if (code != 0) return code;
        // A piece ends at the segment's end at the latest, since the next segment may lie anywhere
        // in the container. The next round of locate then steps on.
        int64_t n = std::min(count - done, h->seg_length - h->seg_offset);
        int64_t at = int64_t{fh_seg_offset(h->file->header, h->seg_index)} + h->seg_offset;
        code = write ? q_write(h->mount, at, p + done, n) : read_pos(h->mount, at, p + done, n);
        if (code != 0) return code;
        done += n;
        // Moved after each finished piece, so after an error the position tells how much was done;
        // qxfs_read computes its result from that.
        h->position += n;
        h->seg_offset += n;
    }
    return 0;
}

// Writes zeros over the file's bytes from..to (3).
int zero_range(QxfsOpenFile* f, int64_t from, int64_t to) {
    int64_t start = 0;
    for (uint32_t i = 0; i < fh_count(f->header) && from < to; ++i) {
        int64_t length = fh_seg_length(f->header, i);
        int64_t a = std::max(from, start);
        int64_t b = std::min(to, start + length);
        // Only the part of the range inside this segment is written. For 3000 to 5000 over
        // segments of 4096 and 8192 bytes, that is 1096 bytes in the first and 904 in the second.
        if (a < b) {
            int code = write_zeros(f->mount, fh_seg_offset(f->header, i) + (a - start), b - a);
            if (code != 0) return code;
        }
        start += length;
    }
    return 0;
}

// Makes room for one more segment: in place behind the header, else by moving it.
int widen_header(QxfsOpenFile* f) {
    QxfsMount* m = f->mount;
    QxfsHeader& hdr = f->header;
    uint32_t capacity = fh_capacity(hdr);
    QxfsExtent ext{fh_u32(hdr, kFhOffsetAt), fh_u32(hdr, kFhLengthAt)};
    uint32_t new_capacity;
    // Growing in place keeps the header's offset, so the inode's slot needs no change. Otherwise a
    // larger extent with kFhMoveSlots more slots is allocated.
    if (qxfs_extend_in_place(m, &ext, qxfs_unit(m))) {
        new_capacity = static_cast<uint32_t>(
            std::min<int64_t>((int64_t{ext.length} - kFhSegmentsAt) / kFhSegmentSize, 0xFFFF));
    } else {
        if (capacity + kFhMoveSlots > 0xFFFF) return kFileNoSpace;
        int code = 0;
        ext = qxfs_alloc_seg(m, nullptr, qxfs_header_bytes(capacity + kFhMoveSlots), &code);
        if (code != 0) return code;
        new_capacity = capacity + kFhMoveSlots;
    }
    int code = qxfs_allocating(
        [&] { hdr.resize(static_cast<size_t>(qxfs_header_bytes(new_capacity)), 0); });
    if (code != 0) {
        if (ext.offset != fh_u32(hdr, kFhOffsetAt)) qxfs_free_seg(m, ext.offset, ext.length);
        return code;
    }
    uint32_t old_offset = fh_u32(hdr, kFhOffsetAt);
    uint32_t old_length = fh_u32(hdr, kFhLengthAt);
    fh_set_u32(hdr, kFhOffsetAt, ext.offset);
    fh_set_u32(hdr, kFhLengthAt, ext.length);
    store_le16(hdr.data() + kFhCapacityAt, static_cast<uint16_t>(new_capacity));
    // The whole header is written here, including the leading part that flush_header leaves out.
    // For a moved header this comes before the slot names the new place, and the old extent is
    // freed last.
    code = m->read_only ? 0 : q_write(m, ext.offset, hdr.data(), static_cast<int64_t>(hdr.size()));
    if (code != 0) return code;
    if (ext.offset != old_offset) {  // moved: the slot names the new place
        if (!f->deleted) qxfs_set_slot(m, f->inode, ext.offset);
        qxfs_free_seg(m, old_offset, old_length);
    }
    return 0;
}

// Changes the header in memory only, apart from what widen_header stores; the caller must flush
// it. On failure the extent is still the caller's to free.
int append_segment(QxfsOpenFile* f, QxfsExtent e) {
    uint32_t count = fh_count(f->header);
    if (count >= fh_capacity(f->header)) {
        int code = widen_header(f);
        if (code != 0) return code;
    }
    fh_set_segment(f->header, count, e);
    store_le16(f->header.data() + kFhCountAt, static_cast<uint16_t>(count + 1));
    return 0;
}

// Makes the file size bytes long; the new bytes before zero_end are zeroed (3).
int grow_file(QxfsOpenFile* f, int64_t size, int64_t zero_end) {
    QxfsMount* m = f->mount;
    QxfsHeader& hdr = f->header;
    int64_t old_size = size_of(f);
    if (size <= old_size) return 0;
    if (size > kMaxFileSize) return kFileNoSpace;
    int64_t allocated = fh_u32(hdr, kFhAllocatedAt);
    int code = 0;
    if (allocated < size) {
        // Raised even if the allocation then fails, because the last segment may have been
        // lengthened by then and other handles hold its old length.
        ++f->layout;
        uint32_t count = fh_count(hdr);
        QxfsExtent e{0, 0};
        if (count == 0) {
            e = qxfs_alloc_seg(m, nullptr, size, &code);
        } else {
            QxfsExtent last{fh_seg_offset(hdr, count - 1), fh_seg_length(hdr, count - 1)};
            QxfsExtent grown = last;
            e = qxfs_alloc_seg(m, &grown, size - allocated, &code);
            if (grown.length != last.length) {  // extended in place, maybe only in part
                fh_set_segment(hdr, count - 1, grown);
                allocated += grown.length - last.length;
            }
            // An extent that starts where the last segment does is that segment itself, so there
            // is nothing to append.
            if (code == 0 && e.offset == grown.offset) e = {0, 0};
        }
        if (code == 0 && e.length != 0) {
            code = append_segment(f, e);
            if (code != 0) {
                qxfs_free_seg(m, e.offset, e.length);
            } else {
                allocated += e.length;
            }
        }
        // Recorded on failure too: bytes gained in place already belong to the last segment. The
        // size stays as it was in that case, and the flush below stores the longer segment.
        fh_set_u32(hdr, kFhAllocatedAt, static_cast<uint32_t>(allocated));
    }
    if (code == 0) {
        fh_set_u32(hdr, kFhSizeAt, static_cast<uint32_t>(size));
        // Space within the allocation can hold old bytes, so the gap is cleared. With size 1000, a
        // write of 500 bytes at 3000 zeros 1000 to 3000 and leaves the rest to the write itself; a
        // write that starts inside the file zeros nothing.
        code = zero_range(f, old_size, std::min(zero_end, size));
    }
    int written = flush_header(f);
    return code != 0 ? code : written;
}

}  // namespace

// A file marked deleted is not found, so a later opening of its inode reads the stored header
// instead of joining the old record.
QxfsOpenFile* qxfs_find_open_file(QxfsMount* m, uint32_t inode) {
    for (QxfsOpenFile* f : m->open_files) {
        if (f->inode == inode && !f->deleted) return f;
    }
    return nullptr;
}

// Marks an open file so that drop_open_file frees its storage at the last close; open handles go
// on working until then. False means that it isn't open and nothing was put off.
bool qxfs_defer_delete(QxfsMount* m, uint32_t inode) {
    QxfsOpenFile* f = qxfs_find_open_file(m, inode);
    if (f == nullptr) return false;
    f->deleted = true;
    return true;
}

QxfsOpenFile* qxfs_handle_file(int32_t handle) {
    QxfsHandle* h = get_handle(handle);
    return h ? h->file : nullptr;
}

// Stores the header from kFhFixedSize up to its full capacity, so cleared segment slots are
// written as well. A deleted file's header is no longer stored.
int flush_header(QxfsOpenFile* f) {
    if (f->mount->read_only || f->deleted) return 0;
    const QxfsHeader& hdr = f->header;
    int64_t bytes = qxfs_header_bytes(fh_capacity(hdr)) - kFhFixedSize;
    return q_write(f->mount, int64_t{fh_u32(hdr, kFhOffsetAt)} + kFhFixedSize,
                   hdr.data() + kFhFixedSize, bytes);
}

int qxfs_io_open(QxfsMount* m, uint32_t inode, int mode, int32_t* handle) {
    QxfsOpenFile* f = qxfs_find_open_file(m, inode);
    if (f == nullptr) {
        QxfsHeader hdr;
        int code = qxfs_get_info(m, inode, &hdr);
        if (code != 0) return code;
        // Open bytes this driver never sets: a file that has them is in use elsewhere.
        uint8_t open_mode = hdr[kFhOpenModeAt];
        // A byte of 1 still allows reading but not writing; 2 refuses both. The test is made only
        // when no record exists yet, as later openings share it.
        if ((open_mode & 2) != 0 || (mode == kQxfsWriteMode && open_mode != 0))
            return kFileSystemInUse;
        // Room in the list is reserved before the record is made, so the push_back below has no
        // allocation left that could fail.
        code = qxfs_reserve(m->open_files, 1);
        if (code != 0) return code;
        f = qxfs_new_record<QxfsOpenFile>(m, inode, QxfsHeader{}, 0, false, 0u);
        if (f == nullptr) return kOutOfMemory;
        f->header.swap(hdr);
        m->open_files.push_back(f);
    }
    // Counted before the handle is made, so that each failure below can undo it with
    // drop_open_file, which also removes a record created just now.
    ++f->open_count;
    auto* h = qxfs_new_record<QxfsHandle>(m, f, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0},
                                          mode, 0xFFFFu, 0u);
    int code = h == nullptr ? kOutOfMemory : new_handle(h, handle);
    if (code != 0) {
        qxfs_free_record(h);
        drop_open_file(f);
        return code;
    }
    fh_set_u32(f->header, kFhOpenedAt, static_cast<uint32_t>(std::time(nullptr)));
    code = flush_header(f);
    if (code != 0) {
        release_handle(*handle);
        qxfs_free_record(h);
        drop_open_file(f);
    }
    return code;
}

int64_t qxfs_read(int32_t handle, void* buffer, int64_t maximum, int64_t minimum, int* code) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) {
        *code = kBadFileHandle;
        return 0;
    }
    *code = flush_write_queue(h->mount);
    if (*code != 0) return 0;
    int64_t size = size_of(h->file);
    int64_t available = h->position >= size ? 0 : size - h->position;
    int64_t count = std::min(available, std::max<int64_t>(maximum, 0));
    int64_t before = h->position;
    *code = transfer(h, buffer, count, false);
    if (*code != 0) return h->position - before;
    // With 100 bytes left and a maximum of 512, a minimum of 512 gives the 100 bytes and
    // kFileEndOfFile, while a minimum of 0 gives them with code 0.
    if (available < maximum && available < minimum) *code = kFileEndOfFile;
    return count;
}

int qxfs_write(int32_t handle, const void* buffer, int64_t size) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) return kBadFileHandle;
    if ((h->mode & kQxfsWriteMode) == 0) return kFileReadOnly;
    if (size <= 0) return 0;
    int64_t end = h->position + size;
    if (end > kMaxFileSize) return kFileNoSpace;
    if (end > size_of(h->file)) {
        // Must come before the transfer, since locate fails where no segment covers the position.
        int code = grow_file(h->file, end, h->position);
        if (code != 0) return code;
    }
    return transfer(h, const_cast<void*>(buffer), size, true);
}

int qxfs_seek(int32_t handle, int64_t position) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) return kBadFileHandle;
    if (position < 0) return kInvalidArgument;
    h->position = position;
    // At or past the end there may be no segment to find, so the position is just kept.
    if (position >= size_of(h->file)) return 0;
    return locate(h);
}

int qxfs_seek_eof(int32_t handle) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) return kBadFileHandle;
    h->position = size_of(h->file);
    return 0;
}

// Only shortens a file; a size above the current one answers -1. Space is given back in whole
// units, and an empty file keeps one unit.
int qxfs_set_eof(int32_t handle, int64_t size) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) return kBadFileHandle;
    if ((h->mode & kQxfsWriteMode) == 0) return kFileReadOnly;
    QxfsOpenFile* f = h->file;
    if (size > size_of(f) || size < 0) return -1;
    int code = flush_write_queue(h->mount);
    if (code != 0) return code;
    QxfsHeader& hdr = f->header;
    QxfsMount* m = f->mount;
    fh_set_u32(hdr, kFhSizeAt, static_cast<uint32_t>(size));
    int64_t unit = qxfs_unit(m);
    int64_t allocated = fh_u32(hdr, kFhAllocatedAt);
    int64_t slack = allocated - (size != 0 ? size : unit);
    if (slack >= unit) {
        // This is the slack rounded down to whole units. With a unit of 512, 4096 bytes allocated
        // and a new size of 1000, the slack is 3096, 3072 bytes are released and 1024 stay.
        int64_t release = (slack - unit + 1 + unit - 1) / unit * unit;
        uint32_t count = fh_count(hdr);
        // Whole segments go from the end while they fit in what is left to release. For 3072 bytes
        // over segments of 2048, 1024 and 1024, the last two go and the first is cut to 1024
        // below.
        while (count > 0 && fh_seg_length(hdr, count - 1) <= release) {
            --count;
            release -= fh_seg_length(hdr, count);
            allocated -= fh_seg_length(hdr, count);
            qxfs_free_seg(m, fh_seg_offset(hdr, count), fh_seg_length(hdr, count));
            fh_set_segment(hdr, count, {0, 0});
        }
        if (release > 0 && count > 0) {
            QxfsExtent last{fh_seg_offset(hdr, count - 1), fh_seg_length(hdr, count - 1)};
            // Shortened first, so that offset plus length is where the freed tail begins.
            last.length -= static_cast<uint32_t>(release);
            qxfs_free_seg(m, last.offset + last.length, static_cast<uint32_t>(release));
            fh_set_segment(hdr, count - 1, last);
            allocated -= release;
        }
        store_le16(hdr.data() + kFhCountAt, static_cast<uint16_t>(count));
        fh_set_u32(hdr, kFhAllocatedAt, static_cast<uint32_t>(allocated));
        // Without this, another handle could still take a position in the released space as part
        // of its copied segment.
        ++f->layout;
    }
    return flush_header(f);
}

int64_t qxfs_eof(int32_t handle, int* code) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) {
        *code = kBadFileHandle;
        return 0;
    }
    *code = 0;
    return size_of(h->file);
}

// The handle is gone whatever the result. A failed flush is only logged; the code returned is that
// of the header write, which must come before drop_open_file can free the record.
int qxfs_close(int32_t handle) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) return kBadFileHandle;
    if (h->mode & kQxfsWriteMode) {
        int code = qxfs_flush(handle);
        if (code != 0) LogFormat(kLogError, "qxfs_io(qxfs_close): flush error err = %d\n", code);
    }
    int code = flush_header(h->file);
    release_handle(handle);
    drop_open_file(h->file);
    qxfs_free_record(h);
    return code;
}

// Works on the whole mount, not just on this file.
int qxfs_flush(int32_t handle) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) return kBadFileHandle;
    if (h->mount->read_only) return 0;
    return qxfs_io_flush(h->mount);
}

// Passes the size as the zeroing limit too, so all new bytes become zeros. A size not above the
// current one changes nothing and answers 0.
int qxfs_grow(int32_t handle, int64_t size, int) {
    QxfsHandle* h = get_handle(handle);
    if (h == nullptr) return kBadFileHandle;
    if ((h->mode & kQxfsWriteMode) == 0) return kFileReadOnly;
    return grow_file(h->file, size, size);
}

int qxfs_lock(int32_t handle, int) {
    return get_handle(handle) != nullptr ? 0 : kBadFileHandle;
}

void qxfs_close_mount_handles(QxfsMount* m) {
    if (g_handles == nullptr) return;
    // Closing the last handle of all frees the table, hence the null test in each round. Closing
    // may write headers and free deleted files' storage, so the mount must still be usable here.
    for (size_t i = 0; g_handles != nullptr && i < g_handles->size(); ++i) {
        QxfsHandle* h = (*g_handles)[i];
        if (h != nullptr && h->mount == m) qxfs_close(static_cast<int32_t>(i));
    }
}

}  // namespace qx
