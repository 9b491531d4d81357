// Free space of a mounted container: a sorted list of free extents rebuilt from the
// file headers at every mount.
//
// Invariants:
// 1. Free extents are sorted by offset, do not overlap and never touch (touching ones
//    merge), and lie inside the data area (from 88 + 4N to the host file's end).
// 2. Free extents, file headers, data segments and the extents of files deleted while
//    open tile the data area; bytes in use is the total length of all but the free ones.
// 3. Nothing grows past 2^32 - 1 bytes: offsets and lengths are 32-bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/container/qxfs_mount.h"

namespace qx {

// Index of the free extent that starts at offset, else of the first that starts above
// it (count when none does).
size_t find_segment(uint32_t offset, const QxfsExtent* list, size_t count);
// Allocates size bytes rounded up to U (an allocation may carry up to 511 bytes more).
// With a previous extent, the free space right behind it extends it in place first;
// the result is then the grown previous extent or, when that was not enough, a
// separate extent for the rest. {0, 0} with the code on failure.
QxfsExtent qxfs_alloc_seg(QxfsMount* m, QxfsExtent* previous, int64_t size, int* code);
// Extends an extent in place by size bytes when that much free space lies right behind
// it (taking a leftover of up to 511 bytes with it); false otherwise.
bool qxfs_extend_in_place(QxfsMount* m, QxfsExtent* extent, int64_t size);
void qxfs_free_seg(QxfsMount* m, uint32_t offset, uint32_t length);
// Grows the host file by size (plus 100 units when the limit allows). 0 or 28.
int grow_file_system(QxfsMount* m, int64_t size);
// Rebuilds the free list and bytes in use from the inode table; checks every header.
int build_free_list(QxfsMount* m);
int qxfs_load_free_list(QxfsMount* m);
// Writes the list into a free extent (or at the end of the host file) and points slot 0
// at it; releases the in-memory list.
int qxfs_store_free_list(QxfsMount* m);
void qxfs_get_free_info(const QxfsMount* m, int64_t* total, int64_t* count, int64_t* largest);

}  // namespace qx
