#include "server/transactions/partition_ids.h"

#include <algorithm>

#include "datadic/access/accessor.h"
#include "datadic/catalogue/catalogue.h"
#include "server/core/server_global.h"

namespace qx {
namespace {

constexpr int kPartitionIdColumn = 1;
constexpr int kSharedLock = 3;

// The highest id of SysPartitions; 0 for an empty table.
Result32 highest_partition_id(int32_t* highest) {
    Result32 error = 0;
    dd::SystemTableAccessor* a = dd::init_table(kMasterDatabaseId, kSysPartitions, kSharedLock, &error);
    if (a == nullptr) return error;
    *highest = 0;
    for (int found = dd::first_row(a, &error); found == 1; found = dd::next_row(a, &error)) {
        const int32_t id = dd::get_int_col(a, kPartitionIdColumn, &error);
        if (error != 0) break;
        *highest = std::max(*highest, id);
    }
    dd::exit_table(a);
    return error;
}

}  // namespace

int32_t next_database_location_id(Result32* error) {
    *error = 0;
    int32_t& last = server_global.sys_database_location_id;
    if (last == 0) {
        int32_t highest = 0;
        *error = highest_partition_id(&highest);
        if (*error != 0) return 0;
        last = highest;
    }
    return ++last;
}

}  // namespace qx
