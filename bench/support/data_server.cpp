/*
 * Brings up a whole data server inside the calling process. run_in_server_root makes the folder
 * and environment and calls the benchmark, which calls start_data_server to install the server,
 * start the transaction manager and create the first databases, in that order. Later work enters
 * through as_server_statement or create_database_as_system; both make a temporary process and
 * publish it as server_global.current_process, a single slot, so such calls must not be nested.
 */
#include "bench/support/data_server.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "bench/support/bench_root.h"
#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/session_block.h"
#include "common/hooks/settings_access.h"
#include "comms/setup/protocol_setup.h"
#include "comms/setup/transport_set.h"
#include "datadic/bootstrap/first_databases.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/ddl/databases/databases.h"
#include "datadic/ddl/dictionary_request.h"
#include "query/process/server_process.h"
#include "server/core/data_server_install.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/processes/process_table.h"
#include "server/registry/name_registry.h"
#include "server/startup/server_environment.h"
#include "server/transactions/server_transactions.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"

namespace qx::bench {

namespace {

int32_t no_external(char*) {
    return 0;
}
int32_t no_admin() {
    return 0;
}

ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    // Log 0 of rid 1 is the one log looked up without taking over the future locations first.
    if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
    uint32_t checkpoint = kNoCheckpoint;
    const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
    // The checkpoint starts as kNoCheckpoint, so a caller that passed a position gets -1 when none
    // was found.
    if (position != nullptr) *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
    return code;
}

// The transaction manager running cold with its log on device 1.
bool start_manager(const std::string& root) {
    // The hooks are registered before rm_startup so that the manager finds them from its first
    // step.
    ServerAdminServices admin{};
    admin.locate_online_log = locate;
    admin.begin_server_trans = begin_server_trans_for;
    admin.end_server_trans = end_server_trans_for;
    register_server_admin(admin);
    const std::string logs = root + "/logs";
    ::mkdir(logs.c_str(), 0700);
    ResultCode code = 0;
    DeviceDescriptor* d = alloc_dev_desc_blk("logs", kDeviceFileSystem, 4, 0, 0, 0, "", logs.c_str(), &code);
    int created = -1;
    // Each step runs only if the one before succeeded: the device must be mounted before the log
    // location names it, and the location must exist before the manager starts.
    return code == 0 && mount_device(1, d) == 0 &&
           add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) == 0 &&
           rm_startup(1, &created, nullptr) == 0 && rm_activate(1, 1) == 0 && rm_recover(7, 0) == 0;
}

// The Master and the model on device 1, as a cold start makes them.
bool make_first_databases(const std::string& root) {
    if (dsdb_store_id_name(kNameDatabase, kMasterDatabaseId, 0, "Master") != 0 ||
        dsdb_store_id_name(kNameDatabaseFolder, kMasterDatabaseId, 0, "Master") != 0) {
        return false;
    }
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        if (add_location(kMasterDatabaseId, 0, kCurrentStorage, type, 1, 0, kAllocAutomatic) != 0)
            return false;
    }
    if (rm_recover(kMasterDatabaseId, 0) != 0 || rm_recover(kModelDatabaseId, 0) != 0) return false;
    // A lambda passed as a plain function pointer cannot capture, so the path is static. It is
    // assigned separately so that each call takes the current root.
    static std::string logs;
    logs = root + "/logs";
    return as_server_statement(
               [](void*) { return result_primary(dd::dd_create_first_databases(logs.c_str())); }, nullptr) == 0;
}

}  // namespace

bool create_database_as_system(const char* name, const char* program) {
    ConnectionSessionBlock session{};
    store_le16(session.bytes + session_block::kPrivilege, 1);
    store_le32(session.bytes + session_block::kUserId, 1);
    std::memcpy(session.bytes + session_block::kLoginName, "system", 6);
    std::memcpy(session.bytes + session_block::kUserName, "System", 6);
    // Static for the same reason: the service's lambda captures nothing, yet must return this
    // object's address.
    static DictionaryRequest request;
    request.session = &session;
    ScopedDictionaryRequest scoped(DictionaryRequestServices{[] { return &request; }});
    for (int type : {kFileData, kFileIndex, kFileBlob}) {
        if (add_location(0, 0, kFutureStorage, type, 1, 0, kAllocAutomatic) != 0) return false;
    }
    ServerProcess* process = nullptr;
    if (create_server_process(&process, nullptr, 0) != 0) return false;
    // Unlike as_server_statement, this function begins no transaction itself around the work.
    server_global.current_process = process;
    const Result32 created = dd::dd_create_database(name, nullptr, nullptr, nullptr);
    // The global is cleared before the process is destroyed, so it never points at a dead one.
    server_global.current_process = nullptr;
    kill_server_process(process);
    // The request outlives this call but the session block is on the stack, so the pointer is
    // dropped.
    request.session = nullptr;
    if (created != 0) std::fprintf(stderr, "%s: CREATE DATABASE: 0x%08x\n", program, static_cast<unsigned>(created));
    return created == 0;
}

Result32 as_server_statement(ResultCode (*work)(void*), void* argument) {
    ServerProcess* process = nullptr;
    if (create_server_process(&process, nullptr, 0) != 0) return make_result(kServerNoMemory);
    // If the begin fails, the work is skipped and its code falls through to the common cleanup
    // below.
    ResultCode code = tm_begin(&process->transaction, nullptr, -1, -1);
    server_global.current_process = process;
    if (code == 0) code = static_cast<ResultCode>(work(argument));
    server_global.current_process = nullptr;
    if (code == 0) {
        // A failed commit becomes the statement's result, even though the work itself succeeded.
        code = tm_commit(process->transaction);
    } else if (process->transaction != kNoTransaction) {
        // The rollback's own result is ignored, so the caller sees the error that caused it.
        tm_rollback(process->transaction);
    }
    // The transaction has ended by now, so the process is destroyed without a reference to it.
    process->transaction = kNoTransaction;
    kill_server_process(process);
    return make_result(code);
}

bool start_data_server(const std::string& root, const char* program, bool tcp, bool ipc) {
    // When both flags are set, ipc decides and tcp is not looked at; add_own_transports then
    // stands in for add_tcp_module.
    register_transport_set({ipc ? add_own_transports : tcp ? add_tcp_module : no_external, nullptr, no_admin, nullptr});
    install_data_server();
    put_setting_text(kItemRestartFolder1, (root + "/r0").c_str());
    put_setting_text(kItemRestartFolder2, (root + "/r1").c_str());
    // The swap file apart: device 1 is mounted at logs/ below, not at item 300's folder
    // where the swap file would otherwise be made on device 1.
    ::mkdir((root + "/swap").c_str(), 0700);
    put_setting_text(kItemSwapFolder, (root + "/swap").c_str());
    const Result32 opened = init_server(nullptr, nullptr);
    if (opened != 0 || !start_manager(root) || !make_first_databases(root)) {
        // The code printed is that of init_server alone: 0x00000000 means the server opened but
        // the transaction manager or the first databases failed.
        std::fprintf(stderr, "%s: the server did not start: 0x%08x\n", program, static_cast<unsigned>(opened));
        return false;
    }
    return true;
}

int run_in_server_root(const char* program, const char* prefix, const char* server_name,
                       int (*run)(const std::string& root)) {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    // The refusal is chosen at compile time, so such a build makes no folder and never calls run.
    std::fprintf(stderr,
                 "%s: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n",
                 program);
    (void)prefix;
    (void)server_name;
    (void)run;
    return 2;
#else
    if (!make_bench_root(prefix)) {
        std::fprintf(stderr, "%s: cannot make a folder under %s\n", program, bench_root().c_str());
        // The folder may already exist when a later step failed, such as changing into it, so
        // removal is tried here too.
        remove_bench_root();
        return 1;
    }
    const std::string& root = bench_root();
    // Stays 1 unless the environment and both settings succeed; only then does run decide the exit
    // status.
    int status = 1;
    sql_what_am_i = kAppDataServer;
    if (ds_init_environment(3, 0) == 0 && put_setting_text(kItemServerName, server_name) == 0 &&
        put_setting_text(kItemServerRoot, root.c_str()) == 0) {
        status = run(root);
    }
    // The environment is closed while its folder still exists, and both cleanups follow whether or
    // not run was reached.
    ds_exit_environment();
    remove_bench_root();
    return status;
#endif
}

}  // namespace qx::bench
