// The statements dispatch hands to parts not served yet: the dictionary's requests of
// databases (OPEN DATABASE, DESCRIBE DATABASES), OPEN_TABLE with the
// administrative statements and the virtual tables' requests. Each answers -12457,
// which the dispatch sends as the request's error. LOGIN and the dictionary's
// statements run (login_request.cpp, dictionary_bridge.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;

// The dictionary's statement of that StatementCode.
ResultCode dictionary_statement(ServerProcess* process, int code);
// OPEN_TABLE.
ResultCode do_open_table(ServerProcess* process);
// An administrative statement of that StatementCode (SERVER SET, the token list).
ResultCode admin_statement(ServerProcess* process, int code);

// Operations of the administrative statements that later parts serve; each answers
// -12457 until then.
struct StopPoint {
    int32_t kind;  // 0 none, 1 log pair, 2 time, 3 error
    int32_t first;
    int32_t second;
};
ResultCode recover_server(int mode, int form, const char* master_path, const char* restart_1,
                          const char* restart_2, const int32_t* excluded, int32_t excluded_count);
ResultCode restore_server(const char* master_path, const char* restart_1, const char* restart_2,
                          int32_t backup, int partial, const StopPoint* stop);
ResultCode recover_database(const char* name, int mode);
ResultCode backup_database(ServerProcess* process, const char* name, const char* data, const char* index,
                           const char* blob, int32_t options);
ResultCode restore_database(ServerProcess* process, const char* name, int32_t backup, int partial,
                            const StopPoint* stop);
ResultCode server_checkpoint(ServerProcess* process);

}  // namespace qx
