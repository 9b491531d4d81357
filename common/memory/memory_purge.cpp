// Asking the caches to give memory back when the server heap cannot grow.
#include <algorithm>

#include "common/hooks/purge_sources.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory_state.h"
#include "common/memory/small_objects.h"

namespace qx {

int start_purge_from_cache(int64_t bytes) {
    int64_t amount = bytes + bytes / 2;
    // The empty blocks the small-object classes keep back go first.
    bool spares_freed = release_small_object_spares() != 0;
    bool store_freed = VM_Purge(amount) != 0;
    bool cache_freed = page_cache_free(amount) != 0;
    return spares_freed || store_freed || cache_freed ? 1 : 0;
}

int do_purge_from_cache(int64_t bytes) {
    int64_t amount = std::max<int64_t>(2 * bytes, 1024);
    bool freed;
    if (page_cache_memory() < VM_Statistics().resident) {
        freed = VM_Purge(amount) != 0;
        if (!freed) freed = page_cache_free(amount) != 0;
    } else {
        freed = page_cache_free(amount) != 0;
        if (!freed) freed = VM_Purge(amount) != 0;
    }
    // Closing idle tables gives no count of bytes; the caller's loop ends here.
    if (!freed && !page_cache_manipulating()) open_table_cache_service(1);
    return freed ? 1 : 0;
}

}  // namespace qx
