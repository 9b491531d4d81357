// The sequential method: one moving window of consecutive file bytes and, apart
// from it, a buffer for the bytes at position 0 (the file's header). Requests at
// position 0 go to the header buffer, all others to the window.
//
// Invariants:
// 1. Where the header buffer [0, header length) and the window overlap, both hold
//    the same bytes: every write, blank or read into one is copied into the other,
//    so reads agree and either flush order writes the same bytes.
// 2. Window and header writes never wait for the log: a set uses this method only
//    while its logging is suspended.
// 3. A write error clears the dirty flag in every case (no write is repeated).
#include <algorithm>
#include <cstring>

#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/log/file_errors.h"
#include "common/memory/server_memory.h"
#include "trans/cache/cache_internal.h"
#include "trans/devices/device_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

uint64_t window_end(const SequentialCache* cache) {
    return static_cast<uint64_t>(cache->window_position) + cache->window_length;
}

// Copies the overlap of header and window from one into the other (invariant 1).
void header_to_window(SequentialCache* cache) {
    if (cache->header == nullptr || cache->window_length == 0) return;
    const uint64_t from = cache->window_position;
    const uint64_t to = std::min<uint64_t>(window_end(cache), cache->header_length);
    if (from >= to) return;
    std::memcpy(seq_window(cache), cache->header + from, static_cast<size_t>(to - from));
}

void window_to_header(SequentialCache* cache) {
    if (cache->header == nullptr || cache->window_length == 0) return;
    const uint64_t from = cache->window_position;
    const uint64_t to = std::min<uint64_t>(window_end(cache), cache->header_length);
    if (from >= to) return;
    std::memcpy(cache->header + from, seq_window(cache), static_cast<size_t>(to - from));
}

// Writes bytes of a sequential set; 1, or check_restart's answer to the failure.
int write_seq(DataSet* set, uint32_t position, const uint8_t* bytes, uint32_t length) {
    if (length == 0) return 1;
    return write_set_bytes(set, position, bytes, length);
}

// Reads up to `length` bytes at the position; the count read, or -1 when the read
// failed and check_restart stops the work (a tolerated failure reads 0 bytes).
int64_t read_seq(DataSet* set, uint32_t position, uint8_t* buffer, uint32_t length) {
    int64_t got = length;
    ResultCode code = set->file == nullptr ? kInternalError
                                           : dev_read(set->file, position, buffer, &got, 0);
    if (code == 0) return got;
    const uint8_t* image = reinterpret_cast<const uint8_t*>(&set->fdb);
    int32_t id = reg_prev_device_error(image);
    if (id == 0) id = reg_file_error_at(code, kOpRead, position, length, image);
    tm_global_error = static_cast<ResultCode>(qualify_device_error(id, kSystemIoError));
    return check_restart(set->fdb.database) ? 0 : -1;
}

SequentialCache* ensure(DataSet* set, int64_t* needed) {
    if (set->cache == nullptr) {
        SequentialCache* cache = create_seq_cache(needed);
        if (cache == nullptr) return nullptr;
        set->cache = cache;
    }
    return sequential_cache(set);
}

}  // namespace

int clean_seq_cache_header(DataSet* set, SequentialCache* cache) {
    if (!cache->header_dirty) return 1;
    cache->header_dirty = 0;
    return write_seq(set, 0, cache->header, cache->header_length);
}

int clean_seq_cache_data(DataSet* set, SequentialCache* cache) {
    if (!cache->window_dirty) return 1;
    cache->window_dirty = 0;
    return write_seq(set, cache->window_position, seq_window(cache), cache->window_length);
}

namespace {

void free_header(SequentialCache* cache) {
    if (cache->header == nullptr) return;
    sql_free(cache->header);
    cache_allocated -= cache->header_length;
    cache->header = nullptr;
    cache->header_length = 0;
    ++cache_version;
}

// A new header buffer of n bytes (the old one written if dirty and freed).
uint8_t* new_header(DataSet* set, SequentialCache* cache, uint32_t n, int64_t* needed) {
    if (!clean_seq_cache_header(set, cache)) return nullptr;
    free_header(cache);
    if (n == 0 || !cache_budget_allows(n)) {
        *needed = n;
        if (n == 0) tm_global_error = kInternalError;
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(sql_malloc(n));
    if (buffer == nullptr) {
        *needed = n;
        return nullptr;
    }
    cache->header = buffer;
    cache->header_length = n;
    cache_allocated += n;
    return buffer;
}

bool too_long(const SequentialCache* cache, uint32_t length) {
    if (length <= cache->window_capacity) return false;
    tm_global_error = kCacheNoMemory;
    return true;
}

bool inside(const SequentialCache* cache, uint32_t p, uint32_t n) {
    return p >= cache->window_position && static_cast<uint64_t>(p) + n <= window_end(cache);
}

// The window may grow to hold [p, p + n): p inside it or right at its end.
bool extends(const SequentialCache* cache, uint32_t p, uint32_t n) {
    return p >= cache->window_position && p <= window_end(cache) &&
           static_cast<uint64_t>(p) + n - cache->window_position <= cache->window_capacity;
}

}  // namespace

SequentialCache* create_seq_cache(int64_t* needed) {
    const uint32_t capacity = trans_settings.sequential_cache_size;
    const uint64_t bytes = kSequentialHeader + static_cast<uint64_t>(capacity);
    if (bytes > UINT32_MAX || !cache_budget_allows(bytes)) {
        *needed = static_cast<int64_t>(bytes);
        return nullptr;
    }
    auto* cache = static_cast<SequentialCache*>(sql_malloc(static_cast<size_t>(bytes)));
    if (cache == nullptr) {
        *needed = static_cast<int64_t>(bytes);
        return nullptr;
    }
    *cache = SequentialCache{};
    cache->window_capacity = capacity;
    cache->record_bytes = static_cast<uint32_t>(bytes);
    cache_allocated += cache->record_bytes;
    return cache;
}

int load_seq_cache(DataSet* set, SequentialCache* cache, uint32_t kept, uint32_t position) {
    uint32_t room = cache->window_capacity - kept;
    const uint64_t limit = UINT32_MAX - (static_cast<uint64_t>(position) + kept);
    if (room > limit) room = static_cast<uint32_t>(limit);
    const int64_t got = read_seq(set, position + kept, seq_window(cache) + kept, room);
    if (got < 0) {
        cache->window_length = 0;
        return 0;
    }
    cache->window_position = position;
    cache->window_length = kept + static_cast<uint32_t>(got);
    header_to_window(cache);
    return 1;
}

uint8_t* cm_seq_fetch(DataSet* set, uint32_t p, uint32_t n, int64_t* needed) {
    SequentialCache* cache = ensure(set, needed);
    if (cache == nullptr) return nullptr;
    if (p == 0) {
        if (cache->header != nullptr && cache->header_length == n) return cache->header;
        uint8_t* header = new_header(set, cache, n, needed);
        if (header == nullptr) return nullptr;
        const int64_t got = read_seq(set, 0, header, n);
        if (got < 0) return nullptr;
        std::memset(header + got, 0, static_cast<size_t>(n - got));
        window_to_header(cache);
        return header;
    }
    if (too_long(cache, n)) return nullptr;
    if (inside(cache, p, n)) return seq_window(cache) + (p - cache->window_position);
    uint32_t kept = 0;
    if (!clean_seq_cache_data(set, cache)) return nullptr;
    if (p >= cache->window_position && p < window_end(cache)) {
        kept = static_cast<uint32_t>(window_end(cache) - p);
        std::memmove(seq_window(cache), seq_window(cache) + (p - cache->window_position), kept);
    }
    ++cache_version;  // the window's bytes moved
    if (!load_seq_cache(set, cache, kept, p)) return nullptr;
    if (cache->window_length < n) {
        const uint8_t* image = reinterpret_cast<const uint8_t*>(&set->fdb);
        tm_global_error = static_cast<ResultCode>(
            reg_file_error_at(kSystemIoError, kOpRead, p, n, image));
        if (!check_restart(set->fdb.database)) return nullptr;
    }
    return seq_window(cache);
}

uint8_t* cm_seq_blank(DataSet* set, uint32_t p, uint32_t n, int64_t* needed) {
    SequentialCache* cache = ensure(set, needed);
    if (cache == nullptr) return nullptr;
    if (p == 0) {
        if (cache->header != nullptr && cache->header_length == n) return cache->header;
        uint8_t* header = new_header(set, cache, n, needed);
        if (header == nullptr) return nullptr;
        std::memset(header, 0, n);
        header_to_window(cache);
        return header;
    }
    if (too_long(cache, n)) return nullptr;
    if (!inside(cache, p, n)) {
        if (extends(cache, p, n)) {
            cache->window_length = p + n - cache->window_position;
        } else {
            if (!clean_seq_cache_data(set, cache)) return nullptr;
            ++cache_version;
            cache->window_position = p;
            cache->window_length = n;
        }
    }
    uint8_t* bytes = seq_window(cache) + (p - cache->window_position);
    std::memset(bytes, 0, n);
    window_to_header(cache);
    return bytes;
}

int cm_seq_write(DataSet* set, uint32_t p, const void* source, uint32_t n, int64_t* needed) {
    SequentialCache* cache = ensure(set, needed);
    if (cache == nullptr) return 0;
    if (p == 0) {
        uint8_t* header = cache->header;
        if (header == nullptr || cache->header_length != n) {
            header = new_header(set, cache, n, needed);
            if (header == nullptr) return 0;
        }
        std::memcpy(header, source, n);
        cache->header_dirty = 1;
        header_to_window(cache);
        return 1;
    }
    if (too_long(cache, n)) return 0;
    if (!inside(cache, p, n)) {
        if (extends(cache, p, n)) {
            cache->window_length = p + n - cache->window_position;
        } else {
            if (!clean_seq_cache_data(set, cache)) return 0;
            ++cache_version;
            cache->window_position = p;
            cache->window_length = n;
        }
    }
    std::memcpy(seq_window(cache) + (p - cache->window_position), source, n);
    cache->window_dirty = 1;
    window_to_header(cache);
    return 1;
}

void cm_seq_dirty(DataSet* set, uint32_t position) {
    SequentialCache* cache = sequential_cache(set);
    if (cache == nullptr) return;
    if (position == 0) {
        cache->header_dirty = 1;
        header_to_window(cache);
    } else {
        cache->window_dirty = 1;
        window_to_header(cache);
    }
}

int flush_seq_cache(DataSet* set) {
    SequentialCache* cache = sequential_cache(set);
    if (cache == nullptr) return 1;
    const int header = clean_seq_cache_header(set, cache);
    const int window = clean_seq_cache_data(set, cache);
    return header && window;
}

int free_seq_cache(DataSet* set) {
    const int flushed = flush_seq_cache(set);
    discard_seq_cache(set);
    return flushed;
}

void discard_seq_cache(DataSet* set) {
    SequentialCache* cache = sequential_cache(set);
    if (cache == nullptr) return;
    free_header(cache);
    cache_allocated -= cache->record_bytes;
    sql_free(cache);
    ++cache_version;
    set->cache = nullptr;
}

}  // namespace qx
