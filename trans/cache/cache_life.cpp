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

}  // namespace

ResultCode cm_init() {
    cache_started = true;
    if (trans_settings.cache_size > kEagerWriteBlockBudget) lin_alloc_write_block();
    register_page_cache_purge({free_some_cache, cache_held, cache_busy});
    return 0;
}

void cm_exit() {
    unregister_page_cache_purge();
    lin_free_write_block();
    cache_started = false;
}

}  // namespace qx
