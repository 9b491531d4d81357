#include "bench/support/trans_system.h"

#include "bench/support/bench_root.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/hooks/settings_access.h"
#include "common/log/error_registry.h"
#include "isam/hooks/isam_install.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_bridges.h"
#include "trans/log/log_manager.h"
#include "trans/log/log_writer.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/settings/trans_settings.h"
#include "trans/sets/data_set.h"

namespace qx::bench {
namespace {

TransactionHandle current = kNoTransaction;
TransactionHandle* process_transaction = &current;  // the current process's
uint32_t budget = 0;
bool log_activated = false;

int32_t read_number(int16_t id, int32_t value) {
    return id == kItemCacheSize.id && budget != 0 ? static_cast<int32_t>(budget) : value;
}
int32_t read_text(int16_t, char* buffer, uint16_t size) {
    if (size > 0) buffer[0] = '\0';
    return -1;
}
int32_t write_number(int16_t, int32_t) { return 0; }
int32_t write_text(int16_t, const char*) { return 0; }

ResultCode checkpoint(int slot, int32_t) {
    return log_chkpnt(slot, -1, nullptr, 0, nullptr) >= 0 ? kOk : tm_global_error;
}
ResultCode activated(int32_t, int32_t, const FileDescriptorBlock*, DateTime* when) {
    *when = DateTime{};
    log_activated = true;
    return kOk;
}
ResultCode checkpointed(int32_t, int32_t, int32_t) { return kOk; }
int knows(int32_t, int32_t) { return log_activated ? 1 : 0; }
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    use_future_locations(rid, log, kCurrentStorage, kFileLog);
    *position = -1;
    return kOk;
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

void install_log_stand_ins() {
    log_activated = false;
    log_bridges.sync_checkpoint = checkpoint;
    log_bridges.res_db_activate_log = activated;
    log_bridges.res_db_checkpoint = checkpointed;
    log_bridges.is_online_log = knows;
}

void register_bench_server(TransactionHandle* transaction, OnlineLogLocator locate,
                           const NameRegistryServices& names) {
    process_transaction = transaction;
    ServerAdminServices admin{};
    admin.locate_online_log = locate;
    register_server_admin(admin);
    register_name_registry(names);
    ServerGlobalServices global{};
    global.current_process = []() { return reinterpret_cast<ServerProcess*>(process_transaction); };
    register_server_global(global);
    ServerProcessServices processes{};
    processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
        return field == kSpTransaction ? int64_t{*process_transaction} : 0;
    };
    register_server_processes(processes);
}

bool start_bench_transactions(uint32_t cache_budget, const NameRegistryServices& names) {
    budget = cache_budget;
    register_settings_access({read_number, read_text, write_number, write_text});
    if (add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) != 0) return false;
    install_log_manager();
    install_data_sets();
    install_page_cache();
    install_recoverable_sets();
    install_lock_manager();
    install_isam();
    install_log_stand_ins();
    register_bench_server(&current, locate, names);
    int cold = 0;
    return tm_init(no_signal) == 0 && rm_startup(1, &cold, nullptr) == 0 && rm_activate(2, 1) == 0;
}

void stop_bench_transactions() {
    tm_exit();
    uninstall_isam();
    uninstall_lock_manager();
}

void bench_begin(const char* program) {
    const ResultCode code = tm_begin(&current, nullptr, -1, -1);
    if (code != 0) bench_fail(program, "tm_begin", code);
}

void bench_commit(const char* program) {
    const ResultCode code = tm_commit(current);
    if (code != 0) bench_fail(program, "tm_commit", code);
    current = kNoTransaction;
}

}  // namespace qx::bench
