/*
 * Manages the inode slots and the file headers they point to. A new file takes three steps:
 * alloc_inode reserves a slot, qxfs_io_create writes the header and returns its offset, and the
 * caller puts that offset in the slot. Deletion likewise has two halves, qxfs_io_delete for the
 * storage and free_inode for the slot. Lookups go through slot_offset and qxfs_get_info, which
 * treat a slot without a plausible header as file not found.
 */
#include "common/container/qxfs_inodes.h"

#include <ctime>

#include "common/log/protocol_log.h"
#include "common/container/qxfs_file_io.h"
#include "common/container/qxfs_free_space.h"
#include "common/container/qxfs_host_io.h"

namespace qx {

namespace {

uint32_t now_seconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// The slot's offset, or 0 when the slot is free or cannot hold a header.
uint32_t slot_offset(const QxfsMount* m, uint32_t inode) {
    if (inode < kQxfsRootInode || inode >= qxfs_inodes(m)) return 0;
    uint32_t at = qxfs_slot(m, inode);
    // The fixed 48 bytes of a header must lie within the host file, behind the inode table; the
    // sum is 64-bit so that it cannot wrap.
    if (at == 0 || at == kQxfsInodeReserved || at < qxfs_data_start(m) ||
        int64_t{at} + kFhSegmentsAt > m->host_size)
        return 0;
    return at;
}

}  // namespace

// The reserved mark keeps the next search from choosing the same slot before its header exists. A
// caller that gives up must return the slot with free_inode.
int alloc_inode(QxfsMount* m, uint32_t* inode) {
    uint32_t n = qxfs_inodes(m);
    uint32_t hint = load_le32(m->header.data() + kQxfsHintAt);
    if (hint < kQxfsFirstInode || hint >= n) hint = kQxfsFirstInode;
    uint32_t found = 0;
    // With 10 slots and hint 7, this loop tries 7 to 9 and the next one 3 to 6, so each usable
    // slot is tried once.
    for (uint32_t i = hint; i < n && found == 0; ++i) {
        if (qxfs_slot(m, i) == 0) found = i;
    }
    for (uint32_t i = kQxfsFirstInode; i < hint && found == 0; ++i) {
        if (qxfs_slot(m, i) == 0) found = i;
    }
    if (found == 0) return kQxfsNoInode;
    qxfs_set_slot(m, found, kQxfsInodeReserved);
    store_le32(m->header.data() + kQxfsHintAt, found + 1 < n ? found + 1 : kQxfsFirstInode);
    *inode = found;
    return 0;
}

// Clears only the slot and does not free the file's extents. The hint makes the next alloc_inode
// reuse this number first.
void free_inode(QxfsMount* m, uint32_t inode) {
    if (inode < kQxfsFirstInode || inode >= qxfs_inodes(m)) return;
    qxfs_set_slot(m, inode, 0);
    store_le32(m->header.data() + kQxfsHintAt, inode);
}

uint32_t qxfs_io_create(QxfsMount* m, uint32_t parent, uint32_t inode, int* code) {
    QxfsExtent e = qxfs_alloc_seg(m, nullptr, qxfs_unit(m), code);
    if (*code != 0) return 0;
    uint8_t h[kFhSegmentsAt + kFhSegmentSize] = {};
    uint32_t now = now_seconds();
    store_le32(h + kFhOffsetAt, e.offset);
    store_le32(h + kFhLengthAt, e.length);
    store_le32(h + kFhInodeAt, inode);
    store_le32(h + kFhParentAt, parent);
    store_le32(h + kFhCreatedAt, now);
    store_le32(h + kFhOpenedAt, now);
    store_le32(h + kFhStampAt, now);
    // An extent of 4096 bytes has room for (4096 - 48) / 8 = 506 segments. The field is 16-bit,
    // hence the cap.
    int64_t capacity = (int64_t{e.length} - kFhSegmentsAt) / kFhSegmentSize;
    store_le16(h + kFhCapacityAt, static_cast<uint16_t>(capacity > 0xFFFF ? 0xFFFF : capacity));
    *code = q_write(m, e.offset, h, sizeof h);
    // No slot points to the extent yet, so it is given back here or it would stay in use until the
    // next mount.
    if (*code != 0) {
        qxfs_free_seg(m, e.offset, e.length);
        return 0;
    }
    return e.offset;
}

int qxfs_get_info(QxfsMount* m, uint32_t inode, QxfsHeader* header) {
    uint32_t at = slot_offset(m, inode);
    if (at == 0) return kFileNotFound;
    uint8_t fixed[kFhSegmentsAt];
    int code = read_pos(m, at, fixed, sizeof fixed);
    if (code == kFileEndOfFile) return kFileNotFound;
    if (code != 0) return code;
    // The header repeats its own offset and inode number; a slot that points at other data fails
    // this test.
    if (load_le32(fixed + kFhOffsetAt) != at || load_le32(fixed + kFhInodeAt) != inode)
        return kFileNotFound;
    int64_t bytes = qxfs_header_bytes(load_le16(fixed + kFhCapacityAt));
    // The table length comes from the disk, so it is checked against the extent and the host file
    // before memory is sized by it.
    if (bytes > load_le32(fixed + kFhLengthAt) || at + bytes > m->host_size) return kFileNotFound;
    code = qxfs_allocating([&] {
        header->assign(fixed, fixed + sizeof fixed);
        header->resize(static_cast<size_t>(bytes));
    });
    if (code != 0) return code;
    return read_pos(m, at + kFhSegmentsAt, header->data() + kFhSegmentsAt, bytes - kFhSegmentsAt);
}

void qxfs_free_info(QxfsHeader* header) {
    // Swapping with an empty header releases the memory, which clear() would keep.
    QxfsHeader().swap(*header);
}

// Returns null for a consistent header, else the text of the first failed test. The order matters:
// the count is compared with the capacity before the loop reads that many table entries.
const char* qxfs_check_header(const QxfsMount* m, const QxfsHeader& h) {
    const int64_t start = qxfs_data_start(m);
    const int64_t end = m->host_size < 0xFFFFFFFF ? m->host_size : 0xFFFFFFFF;
    int64_t at = fh_u32(h, kFhOffsetAt);
    int64_t length = fh_u32(h, kFhLengthAt);
    if (at < start || at + length > end) return "header extent outside the data area";
    if (qxfs_header_bytes(fh_capacity(h)) > length) return "segment table longer than its extent";
    if (fh_count(h) > fh_capacity(h)) return "more segments than the table holds";
    int64_t allocated = 0;
    for (uint32_t s = 0; s < fh_count(h); ++s) {
        int64_t so = fh_seg_offset(h, s);
        int64_t sl = fh_seg_length(h, s);
        if (so < start || so + sl > end) return "segment outside the data area";
        allocated += sl;
    }
    if (allocated != fh_u32(h, kFhAllocatedAt)) return "allocated bytes differ from the segments";
    if (fh_u32(h, kFhSizeAt) > allocated) return "file size beyond its segments";
    return nullptr;
}

// Works from the header in memory, so its own extent can be freed as well. The header must not be
// used to reach the data afterwards.
void qxfs_free_storage(QxfsMount* m, const QxfsHeader& h) {
    for (uint32_t s = 0; s < fh_count(h); ++s)
        qxfs_free_seg(m, fh_seg_offset(h, s), fh_seg_length(h, s));
    qxfs_free_seg(m, fh_u32(h, kFhOffsetAt), fh_u32(h, kFhLengthAt));
}

int qxfs_io_delete(QxfsMount* m, uint32_t inode) {
    // An open file is only marked here; its extents are freed at the last close, so handles can go
    // on using them.
    if (qxfs_defer_delete(m, inode)) return 0;
    QxfsHeader h;
    int code = qxfs_get_info(m, inode, &h);
    if (code != 0) {
        LogFormat(kLogError, "qxfs_io(qxfs_delete): File deletion failed, error err = %d\n", code);
        return code;
    }
    if (h[kFhOpenRefAt] != 0) {  // in use elsewhere: only marked, never completed
        uint8_t zero[4] = {};
        return q_write(m, int64_t{fh_u32(h, kFhOffsetAt)} + kFhInodeAt, zero, sizeof zero);
    }
    qxfs_free_storage(m, h);
    return 0;
}

int qxfs_io_set_parrent(QxfsMount* m, uint32_t inode, uint32_t parent) {
    // The parent lies below offset 20, where flush_header does not write, so the open copy and the
    // header on disk are each updated here.
    if (QxfsOpenFile* f = qxfs_find_open_file(m, inode)) fh_set_u32(f->header, kFhParentAt, parent);
    uint32_t at = slot_offset(m, inode);
    if (at == 0) return kFileNotFound;
    uint8_t bytes[4];
    store_le32(bytes, parent);
    return q_write(m, int64_t{at} + kFhParentAt, bytes, 4);
}

}  // namespace qx
