// Walks a block file as the format says it must be, independently of the code under
// test: the header, the free-space tree in order, and every granule from 1 to the
// granules in use. It reads the device file after the set's cached pages were written
// there (what the transaction sees), so that it puts no page of its own into the cache
// (a page at a free granule would break the cache's rule that item pages never
// overlap). The B-tree and table checkers of later issues extend it.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "isam/blocks/block_file.h"
#include "trans/devices/device_manager.h"
#include "trans/sets/data_set.h"

namespace qx::test {

// Granules first to first + count - 1, numbered from 1 like blocks.
struct FreeExtent {
    uint32_t first;
    uint32_t count;
};

// The result of one check. When faults is not empty the walk may have stopped early, so the other
// fields can be incomplete.
struct CheckedFile {
    std::string faults;                                   // "" when the file is sound
    std::map<uint32_t, std::vector<uint8_t>> data_items;  // block -> payload
    std::vector<FreeExtent> extents;                      // in tree order
    std::set<uint32_t> nodes;                             // blocks of the tree's nodes
    int depth = 0;                                        // levels of the tree
    uint32_t used = 0, items = 0, free = 0, end = 0, granule = 0;
};

// One object serves one check, because the findings pile up in out_. The steps build on each
// other: the header gives the granule size and limits, the tree walk gives nodes and extents, and
// the granule walk needs both to tell live items from free space.
class BlockChecker {
  public:
    explicit BlockChecker(uint32_t set_id) : set_(set_id) {}

    CheckedFile check() {
        DeviceFile* file = nullptr;
        if (rm_flush(set_) != 0 || rm_set_fd(set_, &file) != 0) {
            fault("flush");
            return out_;
        }
        int64_t size = dev_eof(file);
        image_.resize(static_cast<size_t>(size));
        // dev_read hands back the number of bytes read in size, so a short read is caught by
        // comparing it with the image.
        if (dev_read(file, 0, image_.data(), &size, size) != 0 || size != static_cast<int64_t>(image_.size())) {
            fault("device read");
            return out_;
        }
        std::vector<uint8_t> h = read(0, 512);
        if (h.empty()) return out_;
        out_.granule = load_le16(&h[52]);
        out_.end = load_le32(&h[56]);
        out_.used = load_le32(&h[60]);
        out_.items = load_le32(&h[64]);
        out_.free = load_le32(&h[68]);
        const uint32_t g = out_.granule;
        if ((load_le16(&h[0]) & 1) == 0 || load_le16(&h[54]) != 0) fault("header flags or kind");
        // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is
        // 32. Returning here also keeps a granule of 0 out of the divisions below.
        if (g < 16 || g > 32768 || (g & (g - 1)) != 0) {
            fault("granule " + std::to_string(g));
            return out_;
        }
        // Block 1 is one granule but at least 512 bytes, in steps of 512: granule 16 gives 512,
        // granule 1024 gives 1024.
        block1_ = (g + 511) / 512 * 512;
        // The payload is the block without its 8-byte head and its trailer byte, 503 for a block
        // of 512.
        if (load_le16(&h[86]) != block1_ - 9) fault("block-1 payload");
        // Used granules must end at or before end, and they must at least cover block 1, the root
        // of the tree. With granule 16 and end 5120 at most 288 can be in use.
        if (uint64_t{out_.used} * g + 512 > out_.end || uint64_t{out_.used} * g < block1_) fault("granules in use");
        // The walks below trust these numbers as bounds, so a bad header ends the check here.
        if (!out_.faults.empty()) return out_;
        // Entries per node: the payload less 8 bytes of node header, in entries of 12 bytes. A
        // block of 512 holds (512 - 17) / 12 = 41.
        capacity_ = static_cast<int>((block1_ - 9 - 8) / 12);
        walk_node(1, 1);
        uint64_t sum = 0;
        for (size_t i = 0; i < out_.extents.size(); ++i) {
            const FreeExtent& e = out_.extents[i];
            sum += e.count;
            if (e.count == 0 || e.first < 1 || uint64_t{e.first} + e.count - 1 > out_.used) {
                fault("extent " + std::to_string(e.first) + "+" + std::to_string(e.count) + " outside the file");
            }
            // Neighbours may touch but not overlap: 9+2 followed by an extent at 11 passes, one at
            // 10 does not.
            if (i > 0 && uint64_t{out_.extents[i - 1].first} + out_.extents[i - 1].count > e.first) {
                fault("extent " + std::to_string(e.first) + " not ascending and disjoint");
            }
        }
        if (sum != out_.free) fault("free count " + std::to_string(out_.free) + " but extents sum to " + std::to_string(sum));
        walk_granules();
        // This count is compared last, because data_items is filled by walk_granules.
        if (out_.data_items.size() != out_.items) {
            fault("data-item count " + std::to_string(out_.items) + " but " + std::to_string(out_.data_items.size()) +
                  " live");
        }
        return out_;
    }

  private:
    // Copies bytes out of the image. An empty result means the range runs past the file and the
    // fault is already recorded, so callers just test for empty.
    std::vector<uint8_t> read(uint64_t offset, uint32_t length) {
        if (offset + length > image_.size()) {
            fault("read past the file at " + std::to_string(offset));
            return {};
        }
        return std::vector<uint8_t>(image_.begin() + static_cast<long>(offset),
                                    image_.begin() + static_cast<long>(offset + length));
    }
    void fault(const std::string& what) { out_.faults += what + "; "; }
    // Block 1 lies right behind the 512-byte header; with granule 64, block 9 is at 8 * 64 + 512 =
    // 1024. The widening to 64 bits keeps the product from wrapping.
    uint64_t offset_of(uint32_t block) const { return (uint64_t{block} - 1) * out_.granule + 512; }

    // A whole item of the type at the block, or empty (with a fault) when there is none.
    std::vector<uint8_t> item(uint32_t block, uint8_t type) {
        const uint64_t offset = offset_of(block);
        std::vector<uint8_t> head = read(offset, 8);
        if (head.empty()) return head;
        const uint32_t length = load_le16(&head[4]);
        // The length counts head, payload and trailer: 159 bytes at granule 64 give 158 / 64 + 1 =
        // 3. A length of 0 wraps around here, and the test for less than 9 below rejects it.
        const uint32_t granules = (length - 1) / out_.granule + 1;
        // A live head names its own file offset, which tells it from payload bytes that happen to
        // look like a head.
        if (load_le32(&head[0]) != offset || head[6] != type || length < 9 || block - 1 + granules > out_.used) {
            fault("no item of type " + std::to_string(type) + " at block " + std::to_string(block));
            return {};
        }
        std::vector<uint8_t> whole = read(offset, granules * out_.granule);
        // The trailer repeats the type in the last byte of the last granule, not right behind the
        // payload: byte 191 for a length of 159 at granule 64.
        if (whole.empty() || whole.back() != type) {
            fault("trailer of block " + std::to_string(block));
            return {};
        }
        return whole;
    }

    // Visits a subtree from left to right, so that extents are appended in key order, which the
    // ascending test in check relies on. A block that is already in nodes ends the descent, so a
    // cycle of children cannot loop.
    void walk_node(uint32_t block, int depth) {
        if (depth > 64 || !out_.nodes.insert(block).second) {
            fault("node " + std::to_string(block) + " reached twice or too deep");
            return;
        }
        out_.depth = std::max(out_.depth, depth);
        const std::vector<uint8_t> node = item(block, 2);
        if (node.empty()) return;
        if (load_le16(&node[4]) != block1_) fault("node " + std::to_string(block) + " of another size");
        const uint8_t* p = node.data() + 8;
        // The count is read as signed, so that a damaged value of 0xFFFF shows as -1 and is
        // refused before any entry is read.
        const int count = static_cast<int16_t>(load_le16(p));
        if (count < 0 || count > capacity_) {
            fault("node " + std::to_string(block) + " count " + std::to_string(count));
            return;
        }
        int32_t leftmost = static_cast<int32_t>(load_le32(p + 4));
        // The leftmost child can be the same block as the child of the first entry. It is then
        // dropped here, or the node would be walked twice and reported as a fault.
        if (count > 0 && leftmost == static_cast<int32_t>(load_le32(p + 8))) leftmost = -1;
        if (leftmost != -1) walk_node(static_cast<uint32_t>(leftmost), depth + 1);
        for (int i = 0; i < count; ++i) {
            // Entries of 12 bytes start 8 bytes into the payload: child, first granule, count. A
            // child of -1 marks a real extent; otherwise the entry separates subtrees and must
            // have a count of 0.
            const uint8_t* e = p + 8 + 12 * i;
            const int32_t child = static_cast<int32_t>(load_le32(e));
            const int32_t first = static_cast<int32_t>(load_le32(e + 4));
            const int32_t n = static_cast<int32_t>(load_le32(e + 8));
            if (child == -1) {
                out_.extents.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(n)});
            } else {
                if (n != 0) fault("separator with count " + std::to_string(n));
                walk_node(static_cast<uint32_t>(child), depth + 1);
            }
        }
    }

    // Every granule in exactly one live item or one extent; free granules hold no item.
    void walk_granules() {
        // One slot more than the granules in use, so that granule numbers from 1 index it
        // directly.
        std::vector<uint8_t> owner(out_.used + 1, 0);  // 0 none, 1 free, 2 node, 3 data
        auto claim = [&](uint32_t first, uint32_t count, uint8_t what) {
            // The bound on used keeps an extent that runs past the file, already reported by
            // check, from writing outside the vector.
            for (uint32_t g = first; g < first + count && g <= out_.used; ++g) {
                if (owner[g] != 0) fault("granule " + std::to_string(g) + " claimed twice");
                owner[g] = what;
            }
        };
        for (const FreeExtent& e : out_.extents) claim(e.first, e.count, 1);
        const uint32_t node_granules = block1_ / out_.granule;
        for (uint32_t node : out_.nodes) claim(node, node_granules, 2);
        // The loop has no step of its own, because each branch advances by the size of what it
        // found.
        for (uint32_t g = 1; g <= out_.used;) {
            if (owner[g] == 1) {
                const std::vector<uint8_t> head = read(offset_of(g), 8);
                // Old bytes in a free granule are allowed, and so is a deleted head of type 1. A
                // fault is a head that names this very offset with another type, as a live item
                // would.
                if (!head.empty() && load_le32(&head[0]) == offset_of(g) && head[6] != 1) {
                    fault("free granule " + std::to_string(g) + " holds an item head");
                }
                ++g;
                continue;
            }
            if (owner[g] == 2) {
                g += node_granules;
                continue;
            }
            const std::vector<uint8_t> whole = item(g, 10);
            // Without a valid length the start of the next item is unknown, so the walk ends at
            // the first broken one.
            if (whole.empty()) return;
            const uint32_t length = load_le16(&whole[4]);
            const uint32_t granules = (length - 1) / out_.granule + 1;
            // Claiming after the read finds an item whose length reaches into an extent or a node
            // behind it.
            claim(g, granules, 3);
            // The payload runs from byte 8 to length - 2: for a length of 159 these are bytes 8 to
            // 157, 150 in all.
            out_.data_items[g] = std::vector<uint8_t>(whole.begin() + 8, whole.begin() + length - 1);
            g += granules;
        }
    }

    uint32_t set_;
    // The whole device file, loaded once in check. Reads during the walks come from here, so later
    // changes to the file are not seen.
    std::vector<uint8_t> image_;
    uint32_t block1_ = 0;
    int capacity_ = 0;
    CheckedFile out_;
};

// Checks the file and then the handle against it. The counters are compared only when the file
// itself is sound, since they would mean little beside a broken header.
inline CheckedFile check_block_file(const BlockFile* file) {
    CheckedFile checked = BlockChecker(file->set_id).check();
    if (checked.faults.empty() && (checked.used != file->used || checked.items != file->items ||
                                   checked.free != file->free || checked.end != file->end)) {
        checked.faults += "handle counters differ from the header; ";
    }
    return checked;
}

}  // namespace qx::test
