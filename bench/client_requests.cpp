// Round trips through the whole SQL client: a DAL loop of COMMIT without a transaction
// in a session made by _CLInit, whose first connection logs in to the data server in
// this process over "mem" (compile, run, the request queue, the Net* API, the server's
// statement queue and dispatch, the answer, process_result); round trips per second.
// The TCP row (the server in a child process) and the PostgreSQL peers are not run
// yet: the program says so.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures, only how to
// make the optimised one.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "bench/support/bench_root.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "client/install/sql_client.h"
#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "comms/setup/transport_set.h"
#include "dal/api/call_level_api.h"
#include "datadic/bootstrap/first_databases.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/passwords/builtin_password.h"
#include "query/process/server_process.h"
#include "server/core/data_server_install.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/registry/name_registry.h"
#include "server/startup/server_environment.h"
#include "server/transactions/server_transactions.h"
#include "syslib/install/system_library.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"

namespace {

using namespace qx;

constexpr int64_t kRoundTrips = 20000;
constexpr char kServerName[] = "clientbench";

int32_t no_external(char*) {
    return 0;
}
int32_t no_admin() {
    return 0;
}
ResultCode locate(int32_t rid, int32_t log, FileDescriptorBlock* fdb, int32_t* position) {
    log_file_name(1, rid, log, fdb);
    if (!(rid == 1 && log == 0)) use_future_locations(rid, log, kCurrentStorage, kFileLog);
    uint32_t checkpoint = kNoCheckpoint;
    const ResultCode code = online_log_location(rid, log, fdb, nullptr, &checkpoint);
    if (position != nullptr) *position = checkpoint == kNoCheckpoint ? -1 : static_cast<int32_t>(checkpoint);
    return code;
}

bool start_manager(const std::string& root) {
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
    return code == 0 && mount_device(1, d) == 0 &&
           add_location(0, 0, kFutureStorage, kFileLog, 1, 0, kAllocAutomatic) == 0 &&
           rm_startup(1, &created, nullptr) == 0 && rm_activate(1, 1) == 0 && rm_recover(7, 0) == 0;
}

Result32 as_statement(ResultCode (*work)(void*), void* argument) {
    ServerProcess* process = nullptr;
    if (create_server_process(&process, nullptr, 0) != 0) return make_result(kServerNoMemory);
    ResultCode code = tm_begin(&process->transaction, nullptr, -1, -1);
    server_global.current_process = process;
    if (code == 0) code = static_cast<ResultCode>(work(argument));
    server_global.current_process = nullptr;
    if (code == 0) {
        code = tm_commit(process->transaction);
    } else if (process->transaction != kNoTransaction) {
        tm_rollback(process->transaction);
    }
    process->transaction = kNoTransaction;
    kill_server_process(process);
    return make_result(code);
}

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
    static std::string logs;
    logs = root + "/logs";
    return as_statement([](void*) { return result_primary(dd::dd_create_first_databases(logs.c_str())); },
                        nullptr) == 0;
}

// Runs the text to its end; false on an error.
bool run_text(int32_t h, const std::string& text) {
    if (_CLSend(h, text.c_str(), -1) != 0 || _CLExec(h) != 0) return false;
    char buffer[256];
    for (;;) {
        int32_t type = kClAnyType;
        int32_t length = sizeof buffer - 2;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = _CLGetItem(h, -1, &type, &length, &scale, &flags, buffer);
        if (r == -2) return true;
        if (r != 0 && r != kClNullItem) return false;
    }
}

int run(const std::string& root) {
    register_transport_set({no_external, nullptr, no_admin, nullptr});
    install_data_server();
    put_setting_text(kItemRestartFolder1, (root + "/r0").c_str());
    put_setting_text(kItemRestartFolder2, (root + "/r1").c_str());
    const Result32 opened = init_server(nullptr, nullptr);
    if (opened != 0 || !start_manager(root) || !make_first_databases(root)) {
        std::fprintf(stderr, "client_requests: the server did not start: 0x%08x\n", static_cast<unsigned>(opened));
        return 1;
    }
    install_sql_client();
    syslib::install_system_library();
    char password[kBuiltinPasswordLength + 1] = {};
    int status = 1;
    int32_t h = 0;
    if (mpw(password, sizeof password) != 0 || _CLInit(&h, kServerName, "system", password, "") != 0) {
        std::fprintf(stderr, "client_requests: the session did not log in\n");
    } else {
        const std::string loop = "for (i = 0; i < " + std::to_string(kRoundTrips) + "; i++) commit;";
        bool ok = run_text(h, "commit;");
        auto batch = [&] { ok = run_text(h, loop) && ok; };
        const double ns = bench::time_interleaved({{"COMMIT", batch}}, kRoundTrips)[0];
        if (!ok) {
            std::fprintf(stderr, "client_requests: a COMMIT failed\n");
        } else {
            bench::Report report;
            report.add({"client round trip over mem", "COMMIT without transaction, DAL loop", ns, "", 0, 0});
            char text[160];
            std::snprintf(text, sizeof text, "client round trips over mem: %.0f/s, %.2f us each", 1e9 / ns,
                          ns / 1000.0);
            bench::Report::note(text);
            bench::Report::note("client_requests: the TCP row and the PostgreSQL peers (libpq over TCP and "
                                "its Unix socket) are not built yet; rows skipped");
            status = report.finish();
        }
        _CLEnd(h);
    }
    explicit_bzero(password, sizeof password);
    uninstall_sql_client();
    exit_server();
    return status;
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "client_requests: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    if (!qx::bench::make_bench_root("qxclientbench")) {
        std::fprintf(stderr, "client_requests: cannot make a folder under %s\n", qx::bench::bench_root().c_str());
        qx::bench::remove_bench_root();
        return 1;
    }
    const std::string& root = qx::bench::bench_root();
    int status = 1;
    {
        sql_what_am_i = kAppDataServer;
        if (ds_init_environment(3, 0) == 0 && put_setting_text(kItemServerName, kServerName) == 0 &&
            put_setting_text(kItemServerRoot, root.c_str()) == 0) {
            status = run(root);
        }
        ds_exit_environment();
    }
    qx::bench::remove_bench_root();
    return status;
}
