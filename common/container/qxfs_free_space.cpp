/*
 * Hands out and takes back byte ranges of the host file, working on the sorted list in
 * m->free_list. qxfs_load_free_list must run first, because it derives that list from the file
 * headers; qxfs_alloc_seg, qxfs_extend_in_place and qxfs_free_seg then change it, and
 * grow_file_system adds a new tail when nothing fits. Those three also move the in-use count kept
 * in the container header, so the list and the count have to change together. qxfs_store_free_list
 * comes last, since it empties the list in memory.
 */
#include "common/container/qxfs_free_space.h"

#include <algorithm>

#include "common/files/host_driver.h"
#include "common/log/protocol_log.h"
#include "common/container/qxfs_host_io.h"
#include "common/container/qxfs_inodes.h"

namespace qx {

namespace {

constexpr int64_t kMaxOffset = 0xFFFFFFFF;  // (3)

// Rounds up by integer division: with unit 4096, size 4097 gives 8192 / 4096 * 4096 = 8192. The
// unit must not be zero.
int64_t round_up(int64_t size, int64_t unit) {
    return (size + unit - 1) / unit * unit;
}

// Records an extent as free, merging it with its neighbours (1). false when the list
// could not grow (never after qxfs_reserve made room for one more extent).
bool insert_free(QxfsMount* m, uint32_t offset, uint32_t length) {
    // An empty extent would break the rule that free extents do not touch, so it is dropped here.
    if (length == 0) return true;
    auto& list = m->free_list;
    int64_t end = int64_t{offset} + length;
    // Entry i is the first at or above the end of the new extent, so i - 1 is the only possible
    // left neighbour and i the only possible right one.
    size_t i = find_segment(static_cast<uint32_t>(end), list.data(), list.size());
    bool next_touches = i < list.size() && list[i].offset == end;
    // With {1000, 100} and {1200, 50} in the list, freeing {1100, 100} touches both: the left one
    // grows to 200, then to 250, and the right one is erased.
    if (i > 0 && int64_t{list[i - 1].offset} + list[i - 1].length == offset) {
        list[i - 1].length += length;
        if (next_touches) {
            list[i - 1].length += list[i].length;
            list.erase(list.begin() + static_cast<ptrdiff_t>(i));
        }
        return true;
    }
    if (next_touches) {
        list[i].offset = offset;
        list[i].length += length;
        return true;
    }
    // Only an extent that touches neither side needs a new entry, so only this path can run out of
    // memory.
    if (qxfs_reserve(list, 1) != 0) return false;
    list.insert(list.begin() + static_cast<ptrdiff_t>(i), QxfsExtent{offset, length});
    return true;
}

// A failure here loses the space only until the next mount, which rebuilds the list from the
// headers. The leak mark keeps qxfs_store_free_list from writing an incomplete list.
void record_free(QxfsMount* m, uint32_t offset, uint32_t length) {
    if (!insert_free(m, offset, length)) {
        LogFormat(kLogError,
                  "realloc failed, Quarlinde file system file segment of size %d being leaked.\n",
                  static_cast<int>(length));
        m->leak = 1;
    }
}

}  // namespace

// The sum is made in 64 bits and clamped, so neither a negative nor a too large result wraps in
// the 32-bit field. The header reaches the disk at the next qxfs_io_flush.
void qxfs_add_in_use(QxfsMount* m, int64_t delta) {
    int64_t v = std::clamp<int64_t>(int64_t{qxfs_in_use(m)} + delta, 0, kMaxOffset);
    store_le32(m->header.data() + kQxfsInUseAt, static_cast<uint32_t>(v));
    m->header_dirty = true;
}

// Binary search for the lower bound; the list must be sorted. For offset 200 in a list starting at
// 100 and 300 it returns 1, and for 400 it returns 2, the count, so callers check the index before
// using it.
size_t find_segment(uint32_t offset, const QxfsExtent* list, size_t count) {
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (list[mid].offset < offset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

int grow_file_system(QxfsMount* m, int64_t size) {
    int64_t limit = load_le32(m->header.data() + kQxfsLimitAt);  // at most 2^32 - 1 (3)
    int64_t current = m->host_size;
    // The slack saves growing again for the next few allocations: with U = 4096, a request of 8192
    // grows the file by 8192 + 409600 bytes. Near the limit the slack is given up before the
    // request is refused.
    int64_t target = current + size + int64_t{kQxfsDefaultDataUnits} * qxfs_unit(m);
    if (target > limit) target = current + size;
    if (target > limit) return kFileNoSpace;
    // Room to record the new space comes first: space grown but not recorded would be
    // lost, and the caller would grow again.
    int code = qxfs_reserve(m->free_list, 1);
    if (code != 0) return code;
    code = stdfs_grow(m->fd, target, 0);
    if (code != 0) return code;
    // host_size changes only after the host file has grown. The new range begins at the old end,
    // so it either merges with a last free extent that reached that end or becomes the new last
    // entry.
    m->host_size = target;
    record_free(m, static_cast<uint32_t>(current), static_cast<uint32_t>(target - current));
    return 0;
}

// Searches from the extent behind previous, or from the start of the list, wrapping round once,
// and takes the first fit. If nothing fits it grows the host file and tries again. The caller must
// store the changed length of previous even when a separate extent or a failure is returned,
// because previous may already have been extended.
QxfsExtent qxfs_alloc_seg(QxfsMount* m, QxfsExtent* previous, int64_t size, int* code) {
    *code = 0;
    int64_t unit = qxfs_unit(m);
    if (size <= 0) size = unit;
    size = round_up(size, unit);
    if (size > kMaxOffset) {
        *code = kFileNoSpace;
        return {0, 0};
    }
    // Growing before the search lets the first pass extend previous into the new space when
    // previous ends at the end of the host file.
    if (m->free_list.empty()) {
        *code = grow_file_system(m, size);
        if (*code != 0) return {0, 0};
    }
    auto& list = m->free_list;
    int64_t taken = 0;
    size_t start = 0;
    bool grown = false;
    for (;;) {
        if (previous != nullptr) {
            int64_t end = int64_t{previous->offset} + previous->length;
            // The end can be exactly 2^32, which would become 0 as a 32-bit offset; the clamp
            // prevents that, and the exact comparison below still uses the unclamped end.
            size_t i = find_segment(static_cast<uint32_t>(std::min(end, kMaxOffset)), list.data(),
                                    list.size());
            start = i;
            if (i < list.size() && list[i].offset == end) {
                if (list[i].length >= size) {
                    previous->length += static_cast<uint32_t>(size);
                    list[i].offset += static_cast<uint32_t>(size);
                    list[i].length -= static_cast<uint32_t>(size);
                    taken += size;
                    // A rest of at most 511 bytes goes along, so the list does not fill with
                    // pieces too small to use.
                    if (list[i].length <= kQxfsSmallRest) {
                        previous->length += list[i].length;
                        taken += list[i].length;
                        list.erase(list.begin() + static_cast<ptrdiff_t>(i));
                    }
                    qxfs_add_in_use(m, taken);
                    return *previous;
                }
                // The extent behind is too short, so previous takes all of it and the search goes
                // on for the rest: of 8192 bytes wanted with 3000 behind, 5192 remain.
                previous->length += list[i].length;
                taken += list[i].length;
                size -= list[i].length;
                list.erase(list.begin() + static_cast<ptrdiff_t>(i));
            }
        }
        // Starting at the highest offset finds the grown space at once. An empty list skips the
        // loop below, so the remainder by n is not taken with n = 0.
        if (grown && !list.empty()) start = list.size() - 1;  // the grown space is last
        size_t n = list.size();
        for (size_t k = 0; k < n; ++k) {
            size_t i = (start + k) % n;
            if (list[i].length < size) continue;
            QxfsExtent result;
            // For 8192 bytes, a free extent of 8704 is split and leaves 512, while one of 8600 is
            // handed out whole because only 408 would remain.
            if (list[i].length - size >= kQxfsSmallRest + 1) {
                result = {list[i].offset, static_cast<uint32_t>(size)};
                list[i].offset += static_cast<uint32_t>(size);
                list[i].length -= static_cast<uint32_t>(size);
            } else {
                result = list[i];
                list.erase(list.begin() + static_cast<ptrdiff_t>(i));
            }
            // Counts the bytes previous gained in earlier passes together with the separate
            // extent.
            qxfs_add_in_use(m, taken + result.length);
            return result;
        }
        *code = grow_file_system(m, size);
        // What previous gained stays with it after a failed growth, so it still has to be counted
        // as in use.
        if (*code != 0) {
            qxfs_add_in_use(m, taken);
            return {0, 0};
        }
        grown = true;
    }
}

// All or nothing, unlike qxfs_alloc_seg: on false neither the extent nor the list has changed. The
// size is not rounded here. Asking for 4096 with 4600 free behind takes all 4600, as 504 would be
// left.
bool qxfs_extend_in_place(QxfsMount* m, QxfsExtent* extent, int64_t size) {
    auto& list = m->free_list;
    int64_t end = int64_t{extent->offset} + extent->length;
    if (end >= kMaxOffset) return false;
    size_t i = find_segment(static_cast<uint32_t>(end), list.data(), list.size());
    if (i >= list.size() || list[i].offset != end || list[i].length < size) return false;
    int64_t taken = size;
    if (list[i].length - size <= kQxfsSmallRest) {
        taken = list[i].length;
        list.erase(list.begin() + static_cast<ptrdiff_t>(i));
    } else {
        list[i].offset += static_cast<uint32_t>(size);
        list[i].length -= static_cast<uint32_t>(size);
    }
    extent->length += static_cast<uint32_t>(taken);
    qxfs_add_in_use(m, taken);
    return true;
}

// The extent must be one that is in use, with its exact offset and length; freeing it twice would
// put overlapping entries in the list.
void qxfs_free_seg(QxfsMount* m, uint32_t offset, uint32_t length) {
    qxfs_add_in_use(m, -int64_t{length});
    record_free(m, offset, length);
}

// Collects the extents of all headers and segments, sorts them, and records the gaps between them
// as free. Slots that hold no header are cleared, but a header that fails its check, a bad root or
// an overlap ends the mount with kQxfsVersionMismatch.
int build_free_list(QxfsMount* m) {
    const int64_t data_start = qxfs_data_start(m);
    const int64_t end = std::min(m->host_size, kMaxOffset);
    const uint32_t inodes = qxfs_inodes(m);
    SqlVector<QxfsExtent> used;
    QxfsHeader h;
    for (uint32_t inode = 1; inode < inodes; ++inode) {
        uint32_t slot = qxfs_slot(m, inode);
        if (slot == 0) continue;
        // Slot 1 is reserved and has no file, so any value in it is handled like a slot without a
        // header.
        int code = inode == 1 ? kFileNotFound : qxfs_get_info(m, inode, &h);
        if (code == kFileNotFound) {
            LogFormat(kLogError,
                      "qxfs(build_free_list): inode %u holds %u, not a file header; "
                      "taken as free\n",
                      inode, slot);
            if (inode == kQxfsRootInode) return kQxfsVersionMismatch;
            store_le32(m->header.data() + qxfs_inode_at(inode), 0);
            // On a read-only mount the slot is cleared in memory only.
            if (!m->read_only) m->header_dirty = true;
            continue;
        }
        if (code != 0) return code;
        if (const char* failed = qxfs_check_header(m, h)) {
            LogFormat(kLogError, "qxfs(build_free_list): inode %u: %s\n", inode, failed);
            return kQxfsVersionMismatch;
        }
        // Room for the header extent and all its segments is made first, so the push_back calls
        // below do not allocate.
        code = qxfs_reserve(used, size_t{1} + fh_count(h));
        if (code != 0) return code;
        used.push_back({fh_u32(h, kFhOffsetAt), fh_u32(h, kFhLengthAt)});
        for (uint32_t s = 0; s < fh_count(h); ++s) {
            if (fh_seg_length(h, s) != 0)
                used.push_back({fh_seg_offset(h, s), fh_seg_length(h, s)});
        }
    }
    // Order by offset lets one pass find both gaps and overlaps.
    std::sort(used.begin(), used.end(),
              [](const QxfsExtent& a, const QxfsExtent& b) { return a.offset < b.offset; });
    m->free_list.clear();
    int64_t cursor = data_start;
    int64_t total = 0;
    // cursor is the end of the space accounted for so far. With data starting at 1000 and extents
    // {1000, 88} and {1500, 500}, the second one leaves the gap {1088, 412} and moves cursor to
    // 2000.
    for (const QxfsExtent& e : used) {
        if (e.offset < cursor) {
            LogFormat(kLogError, "qxfs(build_free_list): extent at %u overlaps another\n",
                      e.offset);
            m->free_list.clear();
            return kQxfsVersionMismatch;
        }
        if (e.offset > cursor && !insert_free(m, static_cast<uint32_t>(cursor),
                                              static_cast<uint32_t>(e.offset - cursor)))
            return kOutOfMemory;
        cursor = int64_t{e.offset} + e.length;
        total += e.length;
    }
    // Whatever follows the last used extent is free too, including a list stored there by an
    // earlier unmount.
    if (end > cursor &&
        !insert_free(m, static_cast<uint32_t>(cursor), static_cast<uint32_t>(end - cursor)))
        return kOutOfMemory;
    store_le32(m->header.data() + kQxfsInUseAt, static_cast<uint32_t>(total));
    return 0;
}

int qxfs_load_free_list(QxfsMount* m) {
    store_le32(m->header.data() + qxfs_inode_at(kQxfsFreeListSlot), 0);
    m->free_list.clear();
    m->leak = 0;
    return build_free_list(m);
}

int qxfs_store_free_list(QxfsMount* m) {
    // Slot 0 is cleared before anything can fail, so an early return leaves no pointer to an old
    // list.
    store_le32(m->header.data() + qxfs_inode_at(kQxfsFreeListSlot), 0);
    m->header_dirty = true;
    SqlVector<QxfsExtent> list;
    // The swap empties the mount's list on every path; an allocation after this would find no free
    // space and grow the file.
    list.swap(m->free_list);
    if (m->leak || list.empty()) return 0;
    // Three extents need 3 * 8 + 8 = 32 bytes.
    int64_t need =
        int64_t{kFreeListEntrySize} * static_cast<int64_t>(list.size()) + kFreeListEntriesAt;
    SqlVector<uint8_t> bytes;
    int code = qxfs_allocating([&] { bytes.resize(static_cast<size_t>(need)); });
    if (code != 0) return code;
    int64_t at = -1;
    // The stored list sits inside space it describes as free, so it takes nothing from the files
    // and is not counted as in use.
    for (const QxfsExtent& e : list) {
        if (e.length >= need) {
            at = e.offset;
            break;
        }
    }
    if (at < 0) {
        if (m->host_size + need > kMaxOffset) return kFileNoSpace;
        code = stdfs_grow(m->fd, m->host_size + need, 0);
        if (code != 0) return code;
        at = m->host_size;
        m->host_size += need;
    }
    store_le32(bytes.data() + kFreeListCapacityAt, static_cast<uint32_t>(list.size()));
    store_le32(bytes.data() + kFreeListCountAt, static_cast<uint32_t>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        uint8_t* p = bytes.data() + kFreeListEntriesAt + kFreeListEntrySize * i;
        store_le32(p, list[i].offset);
        store_le32(p + 4, list[i].length);
    }
    code = write_pos(m, at, bytes.data(), need);
    if (code != 0) return code;
    // Set only after the list is written. The slot itself reaches the disk with the next
    // qxfs_io_flush.
    store_le32(m->header.data() + qxfs_inode_at(kQxfsFreeListSlot), static_cast<uint32_t>(at));
    return 0;
}

// Each output pointer may be null. An empty list gives zero for all three.
void qxfs_get_free_info(const QxfsMount* m, int64_t* total, int64_t* count, int64_t* largest) {
    int64_t t = 0;
    int64_t l = 0;
    for (const QxfsExtent& e : m->free_list) {
        t += e.length;
        l = std::max<int64_t>(l, e.length);
    }
    if (total) *total = t;
    if (count) *count = static_cast<int64_t>(m->free_list.size());
    if (largest) *largest = l;
}

}  // namespace qx
