// Reads duplicate lists and cluster bitmaps of an index file with its own reading of
// their formats (503-byte list items; bitmaps in the run-length form, expanded here),
// independently of the code under test: what a chain holds, in order, and whether its
// links, counts and last-item slot agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "isam/blocks/block_file.h"
#include "tests/isam/block_fixture.h"
#include "trans/sets/data_set.h"

namespace qx::test {

struct ChainItem {
    int32_t block;
    int32_t previous;
    int32_t next;
    int count;
    std::vector<int32_t> records;  // the slots holding records (a head's slot 0 left out)
    int32_t slot0;
};

struct ListChain {
    std::string faults;
    std::vector<ChainItem> items;   // head first
    std::vector<int32_t> records;   // in list order
};

// The payload of the type-10 item at the block (empty, with a fault, when there is none).
inline std::vector<uint8_t> item_payload(BlockFile* file, int32_t block, std::string* faults) {
    if (block <= 0) {
        *faults += "block " + std::to_string(block) + "; ";
        return {};
    }
    const uint64_t offset = (uint64_t(uint32_t(block)) - 1) * file->granule + 512;
    uint8_t head[8];
    if (rm_read(fake_process().transaction, file->set_id, uint32_t(offset), head, 8) != 0 ||
        load_le32(head) != offset || head[6] != 10 || load_le16(head + 4) < 9) {
        *faults += "no data item at " + std::to_string(block) + "; ";
        return {};
    }
    std::vector<uint8_t> payload(load_le16(head + 4) - 9u);
    if (!payload.empty() &&
        rm_read(fake_process().transaction, file->set_id, uint32_t(offset + 8), payload.data(), uint32_t(payload.size())) != 0) {
        *faults += "read of " + std::to_string(block) + "; ";
        return {};
    }
    return payload;
}

inline ListChain read_chain(BlockFile* file, int32_t head) {
    ListChain out;
    int32_t previous = -1;
    for (int32_t at = head; at != -1 && out.items.size() < 10000;) {
        const std::vector<uint8_t> p = item_payload(file, at, &out.faults);
        if (p.size() != 503) {
            out.faults += "list item " + std::to_string(at) + " of " + std::to_string(p.size()) + " bytes; ";
            return out;
        }
        ChainItem item{at, int32_t(load_le32(&p[0])), int32_t(load_le32(&p[4])), int16_t(load_le16(&p[8])), {},
                       int32_t(load_le32(&p[12]))};
        const bool is_head = at == head;
        const int most = is_head ? 122 : 122;
        const int least = is_head ? 2 : 1;
        if (item.previous != previous) out.faults += "item " + std::to_string(at) + " previous " + std::to_string(item.previous) + "; ";
        if (item.count < least || item.count > most) {
            out.faults += "item " + std::to_string(at) + " count " + std::to_string(item.count) + "; ";
            return out;
        }
        for (int s = is_head ? 1 : 0; s < item.count; ++s) item.records.push_back(int32_t(load_le32(&p[12 + 4 * s])));
        for (size_t b = 12 + 4 * size_t(item.count); b < 503; ++b) {
            if (p[b] != 0) {
                out.faults += "item " + std::to_string(at) + " not zero after its slots; ";
                break;
            }
        }
        out.records.insert(out.records.end(), item.records.begin(), item.records.end());
        out.items.push_back(item);
        previous = at;
        at = item.next;
    }
    if (!out.items.empty()) {
        const int32_t last = out.items.size() == 1 ? -1 : out.items.back().block;
        if (out.items.front().slot0 != last) {
            out.faults += "head's last-item slot " + std::to_string(out.items.front().slot0) + " but the chain ends at " +
                          std::to_string(last) + "; ";
        }
    }
    return out;
}

struct ClusterBits {
    std::string faults;
    std::vector<int32_t> records;  // ascending
    uint32_t count = 0;            // the bitmap's count field
    size_t stored = 0;             // bytes of the stored item
};

// The bitmap item at the block, expanded by this reader; records from base.
inline ClusterBits read_cluster(BlockFile* file, int32_t block, int32_t base) {
    ClusterBits out;
    const std::vector<uint8_t> p = item_payload(file, block, &out.faults);
    out.stored = p.size();
    std::vector<uint8_t> bits;
    for (size_t i = 0; i + 1 < p.size();) {
        if (p[i] != 0) {
            bits.insert(bits.end(), p[i], p[i + 1]);
            i += 2;
        } else {
            const size_t n = p[i + 1];
            if (i + 2 + n > p.size()) break;
            bits.insert(bits.end(), p.begin() + long(i + 2), p.begin() + long(i + 2 + n));
            i += 2 + n;
        }
    }
    if (bits.size() != 1016) {
        out.faults += "bitmap " + std::to_string(block) + " expands to " + std::to_string(bits.size()) + " bytes; ";
        return out;
    }
    for (int32_t b = 0; b < 8096; ++b) {
        if ((bits[size_t(b / 8)] >> (b % 8)) & 1) out.records.push_back(base + b);
    }
    out.count = load_le32(&bits[1012]);
    return out;
}

}  // namespace qx::test
