// The size and budget of the server heap: items 309, 311 and 312, automatic
// configuration, the system parameters, and the space defaults by program kind.
#include "common/base/app_type.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory_state.h"
#include "common/hooks/settings_access.h"

namespace qx {

namespace {

ServerMemoryManager& m = sql_memory;

constexpr int64_t kAutomaticHeapBytes = 0x800000;
constexpr int32_t kAutomaticBlocks = 128;
constexpr int32_t kDefaultGrowBlockItem = 0x800080;
constexpr int32_t kDefaultMaximumBlocks = 160;
constexpr int64_t kSmallestHeapItem = 0x100000;
constexpr int32_t kSmallestGrowBlockItem = 20000;
constexpr int32_t kFewestBlocks = 2;
constexpr int32_t kMostBlocks = 100000;

// A configured size plus the chunk header, rounded up to a unit.
int64_t grow_block_bytes(int64_t size) {
    return (size + static_cast<int64_t>(kUnitBytes + kChunkHeaderBytes - 1)) /
           static_cast<int64_t>(kUnitBytes) * static_cast<int64_t>(kUnitBytes);
}

// A stored item that cannot be read compares unequal to every accepted value.
constexpr int32_t kMissing = -1;

// Stores the item unless it already holds the value; 0, or the store's failure.
ResultCode store_item(NumberItem item, int32_t value) {
    if (setting_value(item, kMissing) == value) return kOk;
    return put_setting_value(item, value);
}

}  // namespace

void ensure_memory_configured() {
    if (m.configured) return;
    int64_t blocks = setting_value(kItemMaximumBlocks, kDefaultMaximumBlocks);
    int64_t grow = setting_value(kItemGrowBlockSize, kDefaultGrowBlockItem);
    // Stored values the system parameters would refuse fall back to the defaults.
    if (blocks < kFewestBlocks || blocks > kMostBlocks) blocks = kDefaultMaximumBlocks;
    if (grow < kSmallestGrowBlockItem || grow > INT32_MAX) grow = kDefaultGrowBlockItem;
    m.max_blocks = static_cast<int32_t>(blocks);
    m.grow_block_size = grow_block_bytes(grow);
    m.configured = true;
}

int auto_config_mem(int64_t size, int32_t blocks) {
    m.grow_block_size = grow_block_bytes(size);
    m.max_blocks = blocks;
    m.automatic = true;
    m.configured = true;
    return m.block_count > 0 && !reserve_block_table(blocks) ? 0 : 1;
}

ResultCode configure_memory(int64_t* size) {
    int64_t heap = setting_value(kItemServerMemorySize, 0);
    int64_t grow = setting_value(kItemGrowBlockSize, 0);
    int64_t blocks = setting_value(kItemMaximumBlocks, 0);
    if (heap < kSmallestHeapItem || grow == 0 || blocks == 0) {
        *size = kAutomaticHeapBytes;
        auto_config_mem(kAutomaticHeapBytes, kAutomaticBlocks);
        return kOk;
    }
    *size = heap;
    m.automatic = false;
    // Budget and grow-block size come from the items when the heap is first used.
    if (m.blocks == nullptr) m.configured = false;
    return kOk;
}

// Both parameters store the item before the running value changes: a value that was
// not stored is reported with the store's code and changes nothing.
ResultCode set_mem_block_size(int32_t size) {
    if (size != 0 && size < kSmallestGrowBlockItem) return kParameterOutOfRange;
    int64_t rounded = 0;
    if (size != 0) {
        ensure_memory_configured();
        rounded = grow_block_bytes(size);
        if (rounded == m.grow_block_size) return kOk;
    }
    ResultCode code = store_item(kItemGrowBlockSize, size);
    if (code != kOk) return code;
    if (size != 0 && !m.automatic) m.grow_block_size = rounded;
    return kOk;
}

ResultCode set_max_mem_blocks(int32_t count) {
    if (count != 0 && (count < kFewestBlocks || count > kMostBlocks)) return kParameterOutOfRange;
    const bool takes_effect = count != 0 && !m.automatic;
    if (takes_effect) {
        ensure_memory_configured();
        if (m.blocks != nullptr && !reserve_block_table(count)) return kServerNoMemory;
    }
    ResultCode code = store_item(kItemMaximumBlocks, count);
    if (code != kOk) return code;
    if (takes_effect) m.max_blocks = count;
    return kOk;
}

int64_t app_total_code_space() {
    switch (sql_what_am_i) {
        case 3:
        case 11:
        case 13:
            return 256000;
        case 5:
        case 10:
            return 819200;
        default:
            return 0x100000;
    }
}

int64_t app_front_end_space() {
    switch (sql_what_am_i) {
        case 3:
        case 5:
        case 10:
        case 11:
        case 13:
            return 40960;
        default:
            return 0x40000;
    }
}

}  // namespace qx
