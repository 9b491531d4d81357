// Inodes and file headers of a container.
//
// An inode is a slot of the inode table holding the offset of its file's header. A
// header names itself (@0 its offset, @8 its inode); a slot that does not, that holds
// the "being created" mark 0xFFFFFFFF, or that points outside the data area is a crash
// leftover: it counts as free and opening it gives 2.
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/byte_order.h"
#include "common/container/qxfs_format.h"
#include "common/container/qxfs_mount.h"

namespace qx {

// A file header in memory: 48 + 8 × capacity bytes, in its on-disk layout.
using QxfsHeader = SqlVector<uint8_t>;

inline uint32_t fh_u32(const QxfsHeader& h, int at) {
    return load_le32(h.data() + at);
}
inline void fh_set_u32(QxfsHeader& h, int at, uint32_t v) {
    store_le32(h.data() + at, v);
}
inline uint32_t fh_count(const QxfsHeader& h) {
    return load_le16(h.data() + kFhCountAt);
}
inline uint32_t fh_capacity(const QxfsHeader& h) {
    return load_le16(h.data() + kFhCapacityAt);
}
inline uint32_t fh_seg_offset(const QxfsHeader& h, uint32_t i) {
    return load_le32(h.data() + kFhSegmentsAt + kFhSegmentSize * i);
}
inline uint32_t fh_seg_length(const QxfsHeader& h, uint32_t i) {
    return load_le32(h.data() + kFhSegmentsAt + kFhSegmentSize * i + 4);
}
inline void fh_set_segment(QxfsHeader& h, uint32_t i, QxfsExtent e) {
    store_le32(h.data() + kFhSegmentsAt + kFhSegmentSize * i, e.offset);
    store_le32(h.data() + kFhSegmentsAt + kFhSegmentSize * i + 4, e.length);
}

// Takes a free slot (from the hint up, then from 3); -16005 when none is free.
int alloc_inode(QxfsMount* m, uint32_t* inode);
void free_inode(QxfsMount* m, uint32_t inode);
// Creates the header of a new file in an extent of U bytes; its offset, or 0 and the code.
uint32_t qxfs_io_create(QxfsMount* m, uint32_t parent, uint32_t inode, int* code);
// Deletes a file's storage; a file that is open loses it at its last close.
int qxfs_io_delete(QxfsMount* m, uint32_t inode);
// Reads an inode's header; 2 for a free or leftover slot.
int qxfs_get_info(QxfsMount* m, uint32_t inode, QxfsHeader* header);
void qxfs_free_info(QxfsHeader* header);
// Writes the parent field (also into the header of an open file).
int qxfs_io_set_parrent(QxfsMount* m, uint32_t inode, uint32_t parent);
// Null when the header's extent, table and segments are sound for this container,
// else the name of the failed check.
const char* qxfs_check_header(const QxfsMount* m, const QxfsHeader& h);
// Frees a file's data segments and its header's extent.
void qxfs_free_storage(QxfsMount* m, const QxfsHeader& h);

}  // namespace qx
