// A temporary installation for the benchmarks that run the whole transaction system:
// a fresh folder under $QX_BENCH_DIR (or /var/tmp) with the home, log and data
// folders, the settings, the server services the lower layers call, and a cold start
// (the restart file in "r0" and "r1", database 7 recovered as new).
#pragma once

#include <cstdint>
#include <string>

#include "trans/manager/transaction_manager.h"

namespace qx::bench {

struct InstallationOptions {
    const char* program;    // names the folder (qx<program>.XXXXXX) and the messages
    uint32_t cache_budget;  // setting 509
    bool isam = false;   // the ISAM layer's registrations
    bool blobs = false;  // a blob location, a swap folder and the blob store
    uint32_t log_buffer = 0;  // setting 501; 0 leaves its default
};

// Makes and starts the installation, or exits with a message. Database 7 ("bench")
// keeps its data, index and blob files in the folder's data/ (device 3).
void start_installation(const InstallationOptions& options);
// Closes the transaction system and removes the folder.
void end_installation();
const std::string& installation_root();

// Prints what failed with the code, removes the folder and exits with 3.
[[noreturn]] void fail(const char* what, int code);

// The benchmark's one transaction, seen as the current process's.
TransactionHandle current_transaction();
void begin();
// Commits and runs the service pass that makes the commit durable.
void commit();
// Commits and waits until the commit is on disk.
void commit_durable();

// "<n> <unit>" with n rounded to a whole number.
std::string rate(double per_second, const char* unit);

}  // namespace qx::bench
