#include "datadic/connections/closing_databases.h"

namespace qx::dd {

// The data server's CLOSE DATABASE of every open database is not served yet.
ResultCode ds_close_all_dbs(DictionaryConnection*) {
    return kOk;
}

}  // namespace qx::dd
