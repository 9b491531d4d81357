// The dictionary's statements (datadic/ddl/) as the dispatch runs them for a process:
// the request record (datadic/ddl/request_record.h) is filled from the process and
// its connection around the handler, and the handler's answer becomes the process's.
#pragma once

#include "common/base/result_code.h"
#include "datadic/ddl/request_record.h"

namespace qx {

struct ServerProcess;

// ds_update_isam for the process's statement: the result is also the process's error.
Result32 ds_update_isam(ServerProcess* process);
// The same; *memory_patched whether the memory dictionary was given the statement.
Result32 ds_update_isam(ServerProcess* process, bool* memory_patched);
// OPEN DATABASE (ds_open_db) or DESCRIBE DATABASES (ds_describe_databases) for the
// process: the answer (or its error answer) becomes the process's.
Result32 ds_database_request(ServerProcess* process, int code);
// fn(arg) with the process's request record in place (a dictionary operation that an
// administrative statement calls); the process's answer is left as it was.
Result32 ds_dictionary_call(ServerProcess* process, Result32 (*fn)(void*), void* arg);
// The record of the handler running now, null between handlers (registered as the
// point dictionary_request while the server is open).
DictionaryRequest* running_dictionary_request();

}  // namespace qx
