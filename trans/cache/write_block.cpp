// The write block: consecutive page writes of one set gathered into few file
// writes, with the write-ahead rule kept at every file write (invariants 1 and 3
// of page_cache.h).
#include <cstring>

#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/cache/cache_internal.h"
#include "trans/log/log_writer.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx {

// One buffer serves all sets. Its first block_size bytes belong at file position block_offset of
// the set block_owner; while block_size is 0, the offset and the owner mean nothing.
uint8_t* block_buffer = nullptr;
uint32_t block_offset = 0;
uint32_t block_size = 0;
uint32_t block_owner = kNoSetId;
bool cache_started = false;

// Answers 1 when a block exists afterwards, so a repeated call is harmless. The bytes taken are
// counted in cache_allocated, and lin_free_write_block takes them off again.
int lin_alloc_write_block() {
    if (block_buffer != nullptr) return 1;
    if (!cache_started || !cache_budget_allows(kWriteBlockSize)) return 0;
    block_buffer = static_cast<uint8_t*>(sql_malloc(kWriteBlockSize));
    if (block_buffer == nullptr) return 0;
    cache_allocated += kWriteBlockSize;
    block_size = 0;
    block_owner = kNoSetId;
    return 1;
}

int lin_free_write_block() {
    if (block_buffer == nullptr) return 0;
    // Gathered bytes must be flushed before the buffer goes, since they would be lost with it.
    QX_CACHE_CHECK(block_size == 0);
    sql_free(block_buffer);
    block_buffer = nullptr;
    block_size = 0;
    block_owner = kNoSetId;
    cache_allocated -= kWriteBlockSize;
    ++cache_version;
    return 1;
}

// Flushes each log the set's pages still depend on. A slot's mark is cleared only after its flush
// succeeded, so after a failure it stays set and a later call tries that log again.
int flush_logs(SetCache* cache) {
    for (uint8_t slot = 0; slot < 2; ++slot) {
        if (!cache->flush_log[slot]) continue;
        if (flush_log(slot) != 0) return 0;
        cache->flush_log[slot] = 0;
    }
    return 1;
}

// The block is written for the set whose bytes it holds, whoever asks (invariant 3).
int flush_block(DataSet*) {
    if (block_buffer == nullptr || block_size == 0) return 1;
    DataSet* owner = find_set_by_id(block_owner);
    QX_CACHE_CHECK(owner != nullptr);
    SetCache* cache = owner != nullptr ? random_cache(owner) : nullptr;
    // Both values are copied because the block counts as empty from the next step on, also when a
    // log flush or the file write then fails.
    const uint32_t offset = block_offset;
    const uint32_t size = block_size;
    block_size = 0;  // emptied in any case
    if (owner == nullptr || cache == nullptr) {
        tm_global_error = kInternalError;
        return 0;
    }
    if (!flush_logs(cache)) return 0;
    QX_CRASH_POINT("cache.before_block_write");
    return write_set_bytes(owner, offset, block_buffer, size);
}

int write_block(DataSet* set, uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (block_buffer == nullptr) {
        const uint64_t held = static_cast<uint64_t>(cache_allocated) + cache_dir_mem_use;
        // Asking for twice the block size leaves more than one block's worth of the budget free
        // after the allocation. If it fails, block_buffer stays null and the page takes the direct
        // path at the end.
        if (held + 2 * uint64_t{kWriteBlockSize} < trans_settings.cache_size) {
            lin_alloc_write_block();
        }
    }
    if (block_buffer != nullptr && length <= kWriteBlockPageLimit) {
        if (block_size > 0 && block_owner != set->set_id && !flush_block(set)) return 0;
        if (block_size + length > kWriteBlockSize && !flush_block(set)) return 0;
        QX_CACHE_CHECK(block_size == 0 || block_owner == set->set_id);
        // Only a page that continues the block exactly is appended: with offset 8192 and size
        // 4096, that is address 12288. An overlap, a gap or a step backwards starts a new block.
        if (block_size > 0 && address == block_offset + block_size) {
            std::memcpy(block_buffer + block_size, bytes, length);
            block_size += length;
            return 1;
        }
        if (block_size > 0) {
            if (!flush_block(set)) return 0;
            QX_CRASH_POINT("cache.between_block_writes");
        }
        std::memcpy(block_buffer, bytes, length);
        block_offset = address;
        block_size = length;
        block_owner = set->set_id;
        return 1;
    }
    // A long page, or no block to be had: straight to the file after the logs.
    if (block_size > 0 && !flush_block(set)) return 0;
    // Flushing the block covered only the logs of its owner, which may be another set, so this
    // set's own logs still have to go out before its page.
    SetCache* cache = random_cache(set);
    if (cache != nullptr && !flush_logs(cache)) return 0;
    return write_set_bytes(set, address, bytes, length);
}

}  // namespace qx
