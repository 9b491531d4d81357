/*
 * Rebuilds the memory dictionary of a database through dd_reload_database and passes its code
 * back; only a non-zero code is logged, split into its primary and secondary halves.
 */
#include "datadic/ddl/objects/dictionary_restore.h"

#include <cstdio>

#include "common/log/protocol_log.h"
#include "datadic/connections/open_databases.h"

namespace qx::dd {

Result32 dd_restore_dictionary(int32_t database) {
    const Result32 code = dd_reload_database(database);
    if (code == 0) return 0;
    char line[160];
    std::snprintf(line, sizeof line,
                  "Dictionary of database %d not rebuilt after a failed statement (%d, %d): kept until closed\n",
                  static_cast<int>(database), static_cast<int>(result_primary(code)),
                  static_cast<int>(result_secondary(code)));
    LogNow(kLogError);
    LogString(kLogError, line);
    return code;
}

}  // namespace qx::dd
