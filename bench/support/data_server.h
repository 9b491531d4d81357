// The real data server in the benchmark's process, as a cold start leaves it: "mem"
// alone, the transaction manager running with its log on device 1, the Master and the
// model made. For the benchmarks of the statement path and the SQL client.
#pragma once

#include <string>

#include "common/base/result_code.h"

namespace qx::bench {

// Installs and opens the server in the folder; false with a message on stderr. With
// `tcp` it publishes "tcp" beside "mem" (under the server's name, a port number); with
// `ipc` also "ipc" in the resource space of the bench root's home, which it makes (its
// ticker, "tikm", must be found in the home's bin/ or the programs' folder).
bool start_data_server(const std::string& root, const char* program, bool tcp = false, bool ipc = false);
// CREATE DATABASE of the name as a level-1 session of "system" runs it, with the
// default future locations on device 1; false with a message naming the program.
bool create_database_as_system(const char* name, const char* program);
// Runs the work as the server's current process, in a transaction of its own.
Result32 as_server_statement(ResultCode (*work)(void*), void* argument);
// The main of a benchmark of the data server: refuses an unoptimised or sanitized
// build (2), makes the bench root with the prefix and the server's environment with
// its name and root, runs `run` there and removes everything. The exit status.
int run_in_server_root(const char* program, const char* prefix, const char* server_name,
                       int (*run)(const std::string& root));

}  // namespace qx::bench
