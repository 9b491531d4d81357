/*
 * Builds results that pair an error code with a secondary code telling which system table failed.
 */
#include "datadic/access/table_errors.h"

#include "datadic/catalogue/catalogue.h"
#include "isam/errors/isam_errors.h"

namespace qx::dd {

ResultCode system_table_code(int32_t table) {
    if (table < 1 || table > kSystemTableCount) return 0;
    // Table 1 gives kSysUsersError itself, table 7 gives kSysUsersError + 6.
    return static_cast<ResultCode>(kSysUsersError - 1 + table);
}

Result32 table_error(int32_t table, ResultCode code) {
    return make_result(code, system_table_code(table));
}

Result32 database_table_error(int32_t database, int32_t table, ResultCode code) {
    return is_system_table(database, table) ? table_error(table, code) : make_result(code);
}

Result32 isam_table_error(int32_t table) {
    return table_error(table, isam_code());
}

Result32 isam_error(ResultCode secondary) {
    return make_result(isam_code(), secondary);
}

ResultCode isam_code() {
    // Later ISAM calls can overwrite this, so read it right after the failing one.
    return isam_error_state.iserr;
}

}  // namespace qx::dd
