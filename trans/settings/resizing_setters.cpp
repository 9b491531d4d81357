// Setters whose new value resizes something running: the transaction table, the
// open-file budget, the page cache and the log buffers.
#include "common/base/result_code.h"
#include "common/hooks/settings_access.h"
#include "common/memory/server_memory.h"
#include "common/process/file_limit.h"
#include "trans/cache/page_cache.h"
#include "trans/files/system_files.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx {

// Changes four sizes that running parts depend on. Each setter checks the range, returns early if
// nothing changes, gets new memory or shrinks what is in use, writes the setting and only then
// updates trans_settings. A failed write thus leaves the old running value in place, and a table
// or buffers prepared for the change are given back.
ResultCode set_max_transactions(int32_t n) {
    if (n < 32 || n > 255) return kParameterOutOfRange;
    if (n == trans_settings.max_transactions) return kOk;
    TransactionTable* prepared = nullptr;
    if (tran != nullptr) {
        // new_trans may still hold a table from an earlier change; it is freed so that the one
        // prepared now can replace it.
        free_trans_table(new_trans);
        new_trans = nullptr;
        prepared = alloc_trans_table(n);
        if (prepared == nullptr) return kTransNoMemory;
    }
    const ResultCode code = put_setting_value(kItemMaxTransactions, n);
    if (code < 0) {
        free_trans_table(prepared);
        return code;
    }
    trans_settings.max_transactions = n;
    new_trans = prepared;
    tm_adopt_new_table();
    return kOk;
}

ResultCode set_max_files(int32_t n) {
    if (n < 10 || n > 18000) return kParameterOutOfRange;
    const int32_t limit = set_max_file_handles();
    if (limit == 0) {
        n = 50;
    } else if (n > limit - 10) {
        // With a limit of 256 handles, 246 is kept but 247 becomes 240. The adjusted number is the
        // one compared, stored and used from here on.
        n = limit - 16;
    }
    if (n == trans_settings.max_open_files) return kOk;
    if (n < trans_settings.max_open_files) {
        const ResultCode code = reduce_files_in_use(n);
        if (code != 0) return code;
    }
    const ResultCode code = put_setting_value(kItemMaxOpenFiles, n);
    if (code < 0) return code;
    trans_settings.max_open_files = n;
    return kOk;
}

ResultCode set_cache_size(int32_t n) {
    if (n <= 0xFFFF) return kParameterOutOfRange;
    const uint32_t size = static_cast<uint32_t>(n);
    if (size == trans_settings.cache_size) return kOk;
    // Only shrinking needs work beforehand. A zero result from reduce_cache stops the change only
    // if tm_global_error holds a code.
    if (size < trans_settings.cache_size && !reduce_cache(size) && tm_global_error != 0) {
        return tm_global_error;
    }
    const ResultCode code = put_setting_value(kItemCacheSize, n);
    if (code < 0) return code;
    trans_settings.cache_size = size;
    return kOk;
}

ResultCode set_log_buffer_size(int32_t n) {
    const size_t grow_block = mem_block_size();
    // The buffer plus 1024 bytes must stay below the memory block size, unless that is 0. For a
    // block of 1048576 bytes the largest accepted value is 1047551.
    if (n < 0x9000 || n > 0x40000000 ||
        (grow_block != 0 && static_cast<size_t>(n) + 1024 >= grow_block)) {
        return kParameterOutOfRange;
    }
    const uint32_t size = static_cast<uint32_t>(n);
    if (size == trans_settings.log_buffer_size) return kOk;
    // Read once, so that every prepare is matched by a finish: 1 adopts the new size, 0 drops it.
    const bool up = (rm_state & 1) != 0;
    if (up) {
        const ResultCode code = log_prepare_buffers(size);
        if (code != 0) return code;
    }
    const ResultCode code = put_setting_value(kItemLogBufferSize, n);
    if (code < 0) {
        if (up) log_finish_buffers(0);
        return code;
    }
    trans_settings.log_buffer_size = size;
    if (up) log_finish_buffers(1);
    return kOk;
}

}  // namespace qx
