/*
 * Brings up the transaction layer inside a benchmark process, with doubles for the server around
 * it: settings callbacks, a log locator and a current process. The callbacks take no context
 * argument, so they share file-level state: the cache budget, the current handle and a pointer to
 * the handle that the process double reports. A caller mounts its devices and adds its data
 * locations first, then starts the system, brackets work with begin and commit, and stops it at
 * the end.
 */
#include "bench/support/trans_system.h"

#include "bench/support/bench_root.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "common/hooks/settings_access.h"
#include "common/log/error_registry.h"
#include "isam/hooks/isam_install.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/log/log_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/settings/trans_settings.h"

namespace qx::bench {
namespace {

TransactionHandle current = kNoTransaction;
// Starts at the handle that bench_begin fills; register_bench_server can point it at a caller's
// own handle, which must then outlive the registration.
TransactionHandle* process_transaction = &current;  // the current process's
uint32_t budget = 0;

// Overrides the cache size alone, and only for a nonzero budget; for other items the value passed
// in is handed back.
int32_t read_number(int16_t id, int32_t value) {
    return id == kItemCacheSize.id && budget != 0 ? static_cast<int32_t>(budget) : value;
}
// The restart file's two folders in the benchmark's folder.
int32_t read_text(int16_t id, char* buffer, uint16_t size) {
    const char* folder = id == kItemRestartFolder1.id ? "/r0" : id == kItemRestartFolder2.id ? "/r1" : nullptr;
    if (folder == nullptr) {
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    const int n = std::snprintf(buffer, size, "%s%s", bench_root().c_str(), folder);
    // snprintf returns the length it wanted, so n >= size means the path was cut short and counts
    // as a failure.
    return n >= 0 && n < size ? 0 : -1;
}
int32_t write_number(int16_t, int32_t) { return 0; }
int32_t write_text(int16_t, const char*) { return 0; }

ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    use_future_locations(rid, log, kCurrentStorage, kFileLog);
    uint32_t last = kNoCheckpoint;
    const ResultCode code = online_log_location(rid, log, fdb, nullptr, &last);
    // A log without a checkpoint is reported as position -1.
    if (position != nullptr) *position = last == kNoCheckpoint ? -1 : static_cast<int32_t>(last);
    return code;
}
void no_signal(void*, ResultCode) {}

}  // namespace

void bench_fail(const char* program, const char* what, int32_t code) {
    std::fprintf(stderr, "%s: %s failed: %d (primary %d)\n", program, what, code, result_primary(code));
    remove_bench_root();
    std::exit(3);
}

bool mount_bench_device(const char* folder, int32_t device) {
    const std::string path = bench_root() + "/" + folder;
    ::mkdir(path.c_str(), 0700);
    ResultCode code = 0;
    DeviceDescriptor* d = alloc_dev_desc_blk(folder, kDeviceFileSystem, 4, 0, 0, 0, "", path.c_str(), &code);
    return code == 0 && mount_device(device, d) == 0;
}

void register_bench_server(TransactionHandle* transaction, OnlineLogLocator locate,
                           const NameRegistryServices& names) {
    process_transaction = transaction;
    ServerAdminServices admin{};
    admin.locate_online_log = locate;
    register_server_admin(admin);
    register_name_registry(names);
    ServerGlobalServices global{};
    // The lambdas capture nothing, so that they convert to plain function pointers. The process
    // pointer is just the handle's address in disguise: get_field ignores its argument and reads
    // process_transaction itself.
    global.current_process = []() { return reinterpret_cast<ServerProcess*>(process_transaction); };
    register_server_global(global);
    ServerProcessServices processes{};
    processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
        return field == kSpTransaction ? int64_t{*process_transaction} : 0;
    };
    register_server_processes(processes);
}

bool start_bench_transactions(uint32_t cache_budget, const NameRegistryServices& names) {
    // Set before the settings are registered, because read_number consults it.
    budget = cache_budget;
    register_settings_access({read_number, read_text, write_number, write_text});
    if (add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) != 0) return false;
    for (const char* folder : {"/r0", "/r1"}) ::mkdir((bench_root() + folder).c_str(), 0700);
    install_isam();
    register_bench_server(&current, locate, names);
    int cold = 0;
    // A new installation: log 1 of restart id 1, the Master and the Model recovered as new.
    return tm_init(no_signal) == 0 && rm_startup(1, &cold, nullptr) == 0 && rm_activate(1, 1) == 0 &&
           rm_recover(1, 0) == 0 && rm_recover(2, 0) == 0;
}

void stop_bench_transactions() {
    tm_exit();
    uninstall_isam();
}

void bench_begin(const char* program) {
    const ResultCode code = tm_begin(&current, nullptr, -1, -1);
    if (code != 0) bench_fail(program, "tm_begin", code);
}

void bench_commit(const char* program) {
    const ResultCode code = tm_commit(current);
    if (code != 0) bench_fail(program, "tm_commit", code);
    // Cleared only after a successful commit, so the process double reports no transaction until
    // the next begin.
    current = kNoTransaction;
}

}  // namespace qx::bench
