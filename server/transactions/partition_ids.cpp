/*
 * Hands out ids by incrementing a shared counter whose zero value means not yet seeded, so a
 * failed scan, which leaves it at zero, is retried.
 */
#include "server/transactions/partition_ids.h"

#include "datadic/ddl/databases/locations.h"
#include "server/core/server_global.h"

namespace qx {

int32_t next_database_location_id(Result32* error) {
    *error = 0;
    int32_t& last = server_global.sys_database_location_id;
    if (last == 0) {
        int32_t highest = 0;
        *error = dd::highest_partition_id(&highest);
        if (*error != 0) return 0;
        last = highest;
    }
    return ++last;
}

}  // namespace qx
