/*
 * Holds two independently registered sets of cache callbacks and passes the memory manager's
 * questions to them. Without a callback the answer is 0 or false, as if there were nothing to give
 * back.
 */
#include "common/hooks/purge_sources.h"

namespace qx {

namespace {
PageCachePurgeServices page_cache;
OpenTableCacheServices open_tables;
}  // namespace

void register_page_cache_purge(const PageCachePurgeServices& services) {
    // Replaces the whole set: a member left null here also drops the one registered before.
    page_cache = services;
}

void unregister_page_cache_purge() {
    page_cache = {};
}

void register_open_table_cache(const OpenTableCacheServices& services) {
    open_tables = services;
}

void unregister_open_table_cache() {
    open_tables = {};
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
    return open_tables.service != nullptr ? open_tables.service(flag) : 0;
}

}  // namespace qx
