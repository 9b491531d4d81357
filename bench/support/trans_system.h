// The whole transaction system for a benchmark, on files under a folder of its own:
// devices mounted from sub-folders, the log on device 1, the restart file in "r0" and
// "r1", the ISAM layer, and doubles of the data server (the log's location, names, the
// current process, whose transaction is the one begin() made).
#pragma once

#include <cstdint>
#include <string>

#include "bench/support/bench_root.h"
#include "trans/hooks/server_services.h"
#include "trans/manager/transaction_manager.h"

namespace qx::bench {

// Prints what failed, removes the folder and exits with 3.
[[noreturn]] void bench_fail(const char* program, const char* what, int32_t code);

// Mounts the sub-folder (made) as the device.
bool mount_bench_device(const char* folder, int32_t device);
// Where the online log lies, as the server's administration answers it.
using OnlineLogLocator = ResultCode (*)(int32_t rid, int32_t log, FileDescriptorBlock* fdb,
                                        int32_t* position);
// The doubles of the server: the administration (the log's location), the name
// registry, and a current process whose transaction is `*transaction`.
void register_bench_server(TransactionHandle* transaction, OnlineLogLocator locate,
                           const NameRegistryServices& names);
// Starts the transaction system cold with the cache budget (0: the default) and the
// name registry given, the Master and the Model recovered as new databases; the devices
// and locations are the caller's, the log's location on device 1 is added here.
bool start_bench_transactions(uint32_t cache_budget, const NameRegistryServices& names);
void stop_bench_transactions();

// The current process's transaction.
void bench_begin(const char* program);
void bench_commit(const char* program);

}  // namespace qx::bench
