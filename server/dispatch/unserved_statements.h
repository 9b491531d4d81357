// The statements dispatch hands to parts not served yet: the dictionary's requests of
// databases (OPEN DATABASE, DESCRIBE DATABASES). Each answers -12457, which the
// dispatch sends as the request's error. LOGIN and the dictionary's
// statements run (login_request.cpp, dictionary_bridge.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "server/restart/restart.h"

namespace qx {

struct ServerProcess;

// The dictionary's statement of that StatementCode.
ResultCode dictionary_statement(ServerProcess* process, int code);

}  // namespace qx
