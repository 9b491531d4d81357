// The node size of a reorganised index file.
#include "isam/reorg/reorganisation.h"

namespace qx {

namespace {

constexpr uint32_t kFirstNodeSize = 1024;
constexpr uint32_t kLargestForItems = 8191;
constexpr uint32_t kLargestForLevels = 2044;
constexpr uint32_t kNodeHead = 9;

// Levels of a tree of r records with the fanout.
uint32_t levels_for(uint32_t records, uint32_t fanout) {
    uint32_t levels = 1;
    while (records > fanout) {
        records /= fanout;
        ++levels;
    }
    return levels;
}

}  // namespace

uint16_t CalcNodesize(uint32_t largest_item, uint32_t records) {
    const uint32_t k = largest_item > 0 ? largest_item : 1;
    uint32_t size = kFirstNodeSize;
    while (size < uint64_t{k} * 20 + 160 && size <= kLargestForItems) size *= 2;
    while (size < kLargestForLevels) {
        const uint32_t fanout = size / k;
        if (fanout < 2 || levels_for(records, fanout) >= 3) {
            size *= 2;
        } else {
            break;
        }
    }
    return static_cast<uint16_t>(size - kNodeHead);
}

}  // namespace qx
