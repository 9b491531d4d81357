// Registration points for the caches of higher layers the server memory manager may
// ask to give memory back: the page cache and the cache of open tables. Each
// registers itself at its start and unregisters at its exit. An unregistered source
// frees nothing, counts 0 bytes and is never busy. The page store lives in common/
// and is asked directly (memory/memory_purge.cpp).
#pragma once

#include <cstdint>

namespace qx {

struct PageCachePurgeServices {
    // Frees cache memory; the bytes freed (0 when nothing).
    int64_t (*free_some)(int64_t bytes) = nullptr;
    // Memory of the cache: directory plus allocated pages.
    int64_t (*memory_in_use)() = nullptr;
    // True while the cache is changing its structures (`manipulating_cache`).
    bool (*manipulating)() = nullptr;
};

struct OpenTableCacheServices {
    // `service_isam_cache(flag)`: with 1 closes idle open tables; 1 when it closed any.
    int (*service)(int flag) = nullptr;
};

// Each registration is copied; its unregister restores the defaults above.
void register_page_cache_purge(const PageCachePurgeServices& services);
void unregister_page_cache_purge();
void register_open_table_cache(const OpenTableCacheServices& services);
void unregister_open_table_cache();

// Calls through the registrations, with the defaults above.
int64_t page_cache_free(int64_t bytes);
int64_t page_cache_memory();
bool page_cache_manipulating();
int open_table_cache_service(int flag);

}  // namespace qx
