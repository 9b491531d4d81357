// Start and stop of the page cache and its purge source for the server memory
// manager.
#include "common/base/result_code.h"
#include "common/hooks/purge_sources.h"
#include "trans/cache/cache_internal.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

bool cache_busy() {
    return manipulating_cache != 0;
}

// The purge the server heap asks for: the empty slabs first, then pages.
int64_t purge_for_heap(int64_t wanted) {
    const int64_t released = release_page_spares();
    if (released >= wanted) return released;
    return released + free_some_cache(wanted - released);
}

}  // namespace

ResultCode cm_init() {
    forget_page_slabs();
    cache_started = true;
    if (trans_settings.cache_size > kEagerWriteBlockBudget) lin_alloc_write_block();
    register_page_cache_purge({purge_for_heap, cache_held, cache_busy});
    return 0;
}

void cm_exit() {
    unregister_page_cache_purge();
    lin_free_write_block();
    cache_started = false;
    release_page_spares();
}

}  // namespace qx
