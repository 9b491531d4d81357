// The page operations on sets: reads through the cache, changes with deferred before
// images, new and deleted blocks logged at once, and file growth (invariants in
// recoverable_sets.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "trans/cache/cache_operation.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_cuts.h"
#include "trans/log/log_format.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/ops/ops_support.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"
#include "trans/undo/before_images.h"

namespace qx {

namespace {

ResultCode last_error() {
    return tm_global_error != 0 ? tm_global_error : kInternalError;
}

// What every page operation checks first: the handle (255 allowed), the set and the
// block's range. The set, or null with *code.
DataSet* page_target(TransactionHandle handle, uint32_t set_id, uint32_t address, uint32_t length,
                     TransactionSlot** t, ResultCode* code) {
    *t = op_transaction(handle, true, code);
    if (*t == nullptr && *code != 0) return nullptr;
    DataSet* set = op_set(set_id, __LINE__);
    if (set == nullptr) {
        *code = kBadSetIdCode;
        return nullptr;
    }
    if (!block_in_range(set, address, length, code)) return nullptr;
    return set;
}

// Whether a change goes to the log. A change without a transaction is allowed only
// while the set's logging is off; *code otherwise. A logged change marks the set
// changed for the transaction's locks: those that cover it stay until its end (a
// release at a request's end would show uncommitted bytes to others).
bool logged_change(const TransactionSlot* t, const DataSet* set, ResultCode* code) {
    if (set->logging_suspended != 0) return false;
    if (t == nullptr) {
        *code = kBadTransactionId;
        return false;
    }
    lock_note_change(make_handle(t->number, t->slot_index), set->set_id);
    return true;
}

// Invariant 5: a read-only file refuses every change, before cache or log change.
ResultCode refuse_read_only(DataSet* set, uint32_t address, uint32_t length) {
    if (set->file == nullptr && !open_set_file(set)) return last_error();
    return set->read_only ? block_error(set, kOpWrite, address, length, EROFS) : kOk;
}

// The buffer the first image is copied into, kept for the next record: every row
// inserted logs a new block. Taken by one record at a time; null when it is in use
// or memory is short.
struct ImageCopy {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    bool busy = false;
    ~ImageCopy() { std::free(bytes); }
};
thread_local ImageCopy image_copy;

uint8_t* take_image_copy(uint32_t length) {
    if (image_copy.busy) return nullptr;
    if (length > image_copy.capacity) {
        auto* grown = static_cast<uint8_t*>(std::malloc(length));
        if (grown == nullptr) return nullptr;
        std::free(image_copy.bytes);
        image_copy.bytes = grown;
        image_copy.capacity = length;
    }
    image_copy.busy = true;
    return image_copy.bytes;
}

// The zero first image of a new block: made once, grown when a longer block comes,
// and never written, so a new block's record needs no copy of its own.
struct ZeroImage {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    ~ZeroImage() { std::free(bytes); }
};
thread_local ZeroImage zero_image;

const uint8_t* zeros_of(uint32_t length) {
    if (length > zero_image.capacity) {
        auto* grown = static_cast<uint8_t*>(std::calloc(length, 1));
        if (grown == nullptr) return nullptr;
        std::free(zero_image.bytes);
        zero_image.bytes = grown;
        zero_image.capacity = length;
    }
    return zero_image.bytes;
}

// Logs a record of the block at once from a copy of its first image (the cache may
// move the page while the record is built); a null first image is zeros. A
// sequential window keeps no log positions: its record is forced at once. The
// record's position, or -1.
int32_t log_block(uint16_t type, TransactionSlot* t, DataSet* set, uint32_t address,
                  const uint8_t* first, const void* second, uint32_t length) {
    const uint8_t* image = nullptr;
    uint8_t* copy = nullptr;
    bool kept = false;
    if (first != nullptr) {
        copy = take_image_copy(length);
        kept = copy != nullptr;
        if (!kept) copy = static_cast<uint8_t*>(sql_malloc(length));
        if (copy != nullptr) std::memcpy(copy, first, length);
        image = copy;
    } else {
        image = zeros_of(length);
    }
    if (image == nullptr) {
        tm_global_error = kTransNoMemory;
        return -1;
    }
    int32_t position = -1;
    int ok = 0;
    for (int round = 0; round <= kCacheMemoryRounds; ++round) {
        int32_t wanted = 0;
        ok = log_update(type, t, set->set_id, address, image, static_cast<const uint8_t*>(second),
                        static_cast<int32_t>(length), &position, &wanted);
        if (ok || wanted <= 0) break;
        int64_t needed = wanted;
        if (!make_memory_available(&needed)) break;
    }
    if (kept) {
        image_copy.busy = false;
    } else if (copy != nullptr) {
        sql_free(copy);
    }
    if (ok && set->cache_method == kCacheSequential && flush_log(t->log_slot) != 0) return -1;
    return ok ? position : -1;
}

}  // namespace

ResultCode rm_read(TransactionHandle handle, uint32_t set_id, uint32_t address, void* buffer,
                   uint32_t length) {
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = page_target(handle, set_id, address, length, &t, &code);
    if (set == nullptr) return code;
    const uint8_t* block = cm_fetch(set, address, length);
    if (block == nullptr) return last_error();
    std::memcpy(buffer, block, length);
    return kOk;
}

ResultCode rm_peek(TransactionHandle handle, uint32_t set_id, uint32_t address,
                   uint8_t** pointer, uint32_t length) {
    uint32_t held = 0;
    return rm_peek_held(handle, set_id, address, pointer, length, &held);
}

ResultCode rm_peek_held(TransactionHandle handle, uint32_t set_id, uint32_t address,
                        uint8_t** pointer, uint32_t length, uint32_t* held) {
    *pointer = nullptr;
    *held = 0;
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = page_target(handle, set_id, address, length, &t, &code);
    if (set == nullptr) return code;
    *pointer = cm_fetch_held(set, address, length, held);
    if (*pointer == nullptr) return last_error();
    if (*held < length) *held = length;
    return kOk;
}

void rm_prefetch(uint32_t set_id, uint32_t address, int stage) {
    DataSet* set = find_set_by_id(set_id);
    if (set != nullptr) cm_prefetch(set, address, stage);
}

ResultCode rm_write(TransactionHandle handle, uint32_t set_id, uint32_t address,
                    const void* data, uint32_t length) {
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = page_target(handle, set_id, address, length, &t, &code);
    if (set == nullptr) return code;
    if (!logged_change(t, set, &code)) {
        if (code != 0) return code;
        if ((code = refuse_read_only(set, address, length)) != 0) return code;
        return cm_write(set, address, kNoLog, kNoPosition, data, length) ? kOk : last_error();
    }
    uint8_t* block = cm_fetch(set, address, length);
    if (block == nullptr) return last_error();
    uint32_t version = page_version;
    if ((code = refuse_read_only(set, address, length)) != 0) return code;
    if (t->log_slot != kNoLogSlot && t->log_slot != active_log) {
        // A change of the previous log (log_cuts.h, invariant 1): another transaction's
        // pending image of the page is logged first, then the cut is taken when due.
        if (!cm_clear_other(t, set, block)) return last_error();
        if (log_cut_due(t)) {
            if (!log_cut_before(t) || (block = cm_fetch(set, address, length)) == nullptr) return last_error();
            version = page_version;
        }
    }
    uint32_t position = kNoPosition;
    if (set->cache_method == kCacheRandom) {
        if (!cm_store(t, set, length, block)) return last_error();
    } else {
        // A sequential window keeps no images: the change is logged at once.
        const int32_t at = log_block(logfmt::kUpdateImage, t, set, address, block, data, length);
        if (at < 0) return last_error();
        position = static_cast<uint32_t>(at);
    }
    // The page fetched above, unless a page was freed or moved since.
    return cm_write_fetched(set, address, block, version, t->log_slot, position, data, length) ? kOk : last_error();
}

ResultCode rm_new(TransactionHandle handle, uint32_t set_id, uint32_t address, const void* data,
                  uint32_t length, int blank) {
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = page_target(handle, set_id, address, length, &t, &code);
    if (set == nullptr) return code;
    const bool logged = logged_change(t, set, &code);
    if (code != 0) return code;
    uint8_t* block = blank ? cm_blank(set, address, length) : cm_fetch(set, address, length);
    if (block == nullptr) return last_error();
    uint32_t version = page_version;
    if ((code = refuse_read_only(set, address, length)) != 0) return code;
    uint8_t slot = kNoLog;
    uint32_t position = kNoPosition;
    if (logged) {
        // A change of the block still pending is logged before the new block.
        if (!cm_clear(set, block) || !log_cut_before(t)) return last_error();
        if (!blank) {
            if ((block = cm_fetch(set, address, length)) == nullptr) return last_error();
            version = page_version;
        }
        const int32_t at = log_block(logfmt::kNewBlockImage, t, set, address, blank ? nullptr : block,
                                     data, length);
        if (at < 0) return last_error();
        slot = t->log_slot;
        position = static_cast<uint32_t>(at);
    }
    // The page found above, unless a page was freed or moved since.
    return cm_write_fetched(set, address, block, version, slot, position, data, length) ? kOk : last_error();
}

ResultCode rm_del(TransactionHandle handle, uint32_t set_id, uint32_t address, const void* data,
                  uint32_t length) {
    TransactionSlot* t = nullptr;
    ResultCode code = kOk;
    DataSet* set = page_target(handle, set_id, address, length, &t, &code);
    if (set == nullptr) return code;
    const bool logged = logged_change(t, set, &code);
    if (code != 0) return code;
    uint8_t* block = cm_fetch(set, address, length);
    if (block == nullptr) return last_error();
    if ((code = refuse_read_only(set, address, length)) != 0) return code;
    uint8_t slot = kNoLog;
    uint32_t position = kNoPosition;
    if (logged) {
        // The block's pending update record precedes its delete record.
        if (!cm_clear(set, block) || !log_cut_before(t) || (block = cm_fetch(set, address, length)) == nullptr) {
            return last_error();
        }
        const int32_t at = log_block(logfmt::kDeleteBlockImage, t, set, address, block, data, length);
        if (at < 0) return last_error();
        slot = t->log_slot;
        position = static_cast<uint32_t>(at);
    }
    if (!cm_write(set, address, slot, position, data, length)) return last_error();
    return cm_purge(set, address);
}

ResultCode rm_grow(TransactionHandle handle, uint32_t set_id, uint32_t size, int mode) {
    ResultCode code = kOk;
    TransactionSlot* t = op_transaction(handle, false, &code);
    if (t == nullptr) return code;
    DataSet* set = op_set(set_id, __LINE__);
    if (set == nullptr) return kBadSetIdCode;
    if (set->file == nullptr && !open_set_file(set)) return last_error();
    // Files only grow: a smaller size changes nothing and logs nothing.
    if (dev_eof(set->file) >= int64_t{size}) return kOk;
    if (!log_cut_before(t)) return last_error();
    code = dev_grow(set->file, size, mode);
    if (code != 0) return device_failure(&set->fdb, code, kOpGrow);
    return log_grow(t, set->set_id, size) ? kOk : last_error();
}

}  // namespace qx
