#include "common/hooks/purge_sources.h"

namespace qx {

namespace {
PageStorePurgeSource page_store;
PageCachePurgeSource page_cache;
OpenTableCacheService open_tables = nullptr;
}  // namespace

void register_page_store_purge(const PageStorePurgeSource& source) {
    page_store = source;
}

void unregister_page_store_purge() {
    page_store = {};
}

void register_page_cache_purge(const PageCachePurgeSource& source) {
    page_cache = source;
}

void unregister_page_cache_purge() {
    page_cache = {};
}

void register_open_table_cache(OpenTableCacheService service) {
    open_tables = service;
}

void unregister_open_table_cache() {
    open_tables = nullptr;
}

int64_t page_store_purge(int64_t bytes) {
    return page_store.purge != nullptr ? page_store.purge(bytes) : 0;
}

int64_t page_store_resident_bytes() {
    return page_store.resident_bytes != nullptr ? page_store.resident_bytes() : 0;
}

int64_t page_cache_free(int64_t bytes) {
    return page_cache.free_some != nullptr ? page_cache.free_some(bytes) : 0;
}

int64_t page_cache_memory() {
    return page_cache.memory_in_use != nullptr ? page_cache.memory_in_use() : 0;
}

bool page_cache_manipulating() {
    return page_cache.manipulating != nullptr && page_cache.manipulating();
}

int open_table_cache_service(int flag) {
    return open_tables != nullptr ? open_tables(flag) : 0;
}

}  // namespace qx
