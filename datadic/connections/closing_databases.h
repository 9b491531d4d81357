// Closing every database a dictionary connection has open, as a dropped connection's
// end does before it closes the connection itself.
#pragma once

#include "common/base/result_code.h"

namespace qx {
struct DictionaryConnection;
}

namespace qx::dd {

// 0 (nothing is closed yet: dd_close_connection closes what is left).
ResultCode ds_close_all_dbs(DictionaryConnection* connection);

}  // namespace qx::dd
