// The logical state of a block file (counters, the tree's extents and nodes, the data
// items) and a digest of it, to compare a file after a crash and recovery with the
// state a commit left. The state is taken either from the checker's independent walk
// of the device file, or by the code under test through its own reads (the header,
// BLK_read of every node and item), which puts only item-addressed pages in the cache
// and writes nothing to the file.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "isam/blocks/block_file.h"
#include "isam/blocks/block_format.h"
#include "tests/isam/block_checker.h"

namespace qx::test {

struct FileState {
    uint32_t end = 0, used = 0, items = 0, free = 0;
    std::vector<FreeExtent> extents;  // in tree order
    std::set<uint32_t> nodes;
    std::map<uint32_t, std::vector<uint8_t>> data_items;
};

inline FileState state_of(const CheckedFile& checked) {
    FileState s;
    s.end = checked.end;
    s.used = checked.used;
    s.items = checked.items;
    s.free = checked.free;
    s.extents = checked.extents;
    s.nodes = checked.nodes;
    s.data_items = checked.data_items;
    return s;
}

// FNV-1a over every field in a fixed order.
inline uint64_t digest_of(const FileState& s) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    for (uint32_t v : {s.end, s.used, s.items, s.free}) mix(v);
    mix(static_cast<uint32_t>(s.extents.size()));
    for (const FreeExtent& e : s.extents) {
        mix(e.first);
        mix(e.count);
    }
    mix(static_cast<uint32_t>(s.nodes.size()));
    for (uint32_t n : s.nodes) mix(n);
    mix(static_cast<uint32_t>(s.data_items.size()));
    for (const auto& [block, bytes] : s.data_items) {
        mix(block);
        mix(static_cast<uint32_t>(bytes.size()));
        for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// The state as the code under test reads it in the current transaction; "" or what
// failed.
class StateReader {
  public:
    explicit StateReader(BlockFile* file) : file_(file) {}

    std::string read(FileState* out) {
        uint8_t header[blkfmt::kHeaderSize];
        if (BLKhdrd(file_, header) != 0) return "header";
        out->end = load_le32(header + blkfmt::kEnd);
        out->used = load_le32(header + blkfmt::kUsed);
        out->items = load_le32(header + blkfmt::kItems);
        out->free = load_le32(header + blkfmt::kFree);
        const std::string tree = node(1, 1, out);
        if (!tree.empty()) return tree;
        std::set<uint32_t> skip;
        for (const FreeExtent& e : out->extents) {
            for (uint32_t g = e.first; g < e.first + e.count; ++g) skip.insert(g);
        }
        const uint32_t node_granules = (file_->block1_payload + blkfmt::kItemOverhead) / file_->granule;
        for (uint32_t n : out->nodes) {
            for (uint32_t g = n; g < n + node_granules; ++g) skip.insert(g);
        }
        std::vector<uint8_t> payload(blkfmt::kMaxPayload);
        for (uint32_t g = 1; g <= out->used;) {
            if (skip.count(g) != 0) {
                ++g;
                continue;
            }
            uint32_t length = 0;
            if (BLK_read(file_, g, blkfmt::kMaxPayload, payload.data(), &length, blkfmt::kItemData) != 0) {
                return "item at " + std::to_string(g);
            }
            out->data_items[g] = std::vector<uint8_t>(payload.begin(), payload.begin() + length);
            g += granules_for(file_, length);
        }
        return "";
    }

  private:
    std::string node(uint32_t block, int depth, FileState* out) {
        if (depth > 64 || !out->nodes.insert(block).second) return "tree loops at " + std::to_string(block);
        std::vector<uint8_t> p(file_->block1_payload);
        uint32_t length = 0;
        if (BLK_read(file_, block, file_->block1_payload, p.data(), &length, blkfmt::kItemFreeNode) != 0) {
            return "node " + std::to_string(block);
        }
        const int count = static_cast<int16_t>(load_le16(&p[0]));
        int32_t leftmost = static_cast<int32_t>(load_le32(&p[4]));
        if (count > 0 && leftmost == static_cast<int32_t>(load_le32(&p[8]))) leftmost = -1;
        if (leftmost != -1) {
            const std::string below = node(static_cast<uint32_t>(leftmost), depth + 1, out);
            if (!below.empty()) return below;
        }
        for (int i = 0; i < count; ++i) {
            const int32_t child = static_cast<int32_t>(load_le32(&p[8 + 12 * i]));
            if (child == -1) {
                out->extents.push_back({load_le32(&p[12 + 12 * i]), load_le32(&p[16 + 12 * i])});
                continue;
            }
            const std::string below = node(static_cast<uint32_t>(child), depth + 1, out);
            if (!below.empty()) return below;
        }
        return "";
    }

    BlockFile* file_;
};

}  // namespace qx::test
