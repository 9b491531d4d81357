// The caches of higher layers the server memory manager may ask to give memory back:
// the page cache (page_cache_purge.point) and the cache of open tables
// (open_table_cache.point). The page store lives in common/ and is asked directly
// (memory/memory_purge.cpp).
#pragma once

#include "common/hooks/open_table_cache.h"
#include "common/hooks/page_cache_purge.h"
