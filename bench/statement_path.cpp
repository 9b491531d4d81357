// The statement path of the data server: one-row SELECT round trips over "mem" in one
// process (client request, statement queue, dispatch, the process's steps over a fake
// Selection, the page answer, the client's completion), with a running transaction
// manager; round trips per second. The later target, once queries run, is 54k/s.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures, only how to
// make the optimised one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/bench_root.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/hooks/settings_access.h"
#include "comms/connections/net_api.h"
#include "comms/setup/transport_set.h"
#include "query/process/query_tables.h"
#include "server/answers/error_answers.h"
#include "server/bridges/server_bridges.h"
#include "server/connections/server_com.h"
#include "server/core/core_bridges.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
#include "server/startup/server_environment.h"
#include "server/transactions/server_transactions.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/restart/restart_cache.h"
#include "trans/settings/trans_settings.h"

namespace {

using namespace qx;
namespace sh = statement_header;
namespace sa = server_answer;

constexpr int64_t kRoundTrips = 20000;
constexpr int kRowLength = 16;

// ---- The fake layers: a login for everyone, a query of one row over no tables ----
Selection top{};
bool row_given = false;

ResultCode prep_any(ServerProcess* process) {
    const uint32_t length = load_le32(process_request(process) + sh::kLength);
    process->arena.used = kStatementAreaStart + ((length + 7u) & ~7u);
    process->state = kStateDoProcess;
    row_given = false;
    return 0;
}
ResultCode prepared(ServerProcess*) {
    return 0;
}
ResultCode login(ServerProcess* process, int) {
    prepare_small_answer(process, sa::kResLogin, 0);
    return 0;
}
ResultCode no_tables(ServerProcess*, QueryObject*, int16_t, int16_t* count, Selection** out) {
    *count = 0;
    *out = &top;
    return 0;
}
Selection* top_selection(ServerProcess*) {
    return &top;
}
ResultCode one_row(Selection* selection, uint8_t* row) {
    if (row_given) return kEndOfData;
    row_given = true;
    std::memset(row, 7, kRowLength);
    selection->current_row_length = kRowLength;
    return 0;
}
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

void install(const std::string& root) {
    register_transport_set({no_external, nullptr, no_admin, nullptr});
    install_server_connections();
    DataServerBridges core{};
    core.install_server_processes = install_server_processes;
    register_data_server_bridges(core);
    top.kind = kSelProjection;
    top.row_length = kRowLength;
    ServerBridges b{};
    b.prep_any_process = prep_any;
    b.prep_process = prepared;
    b.dictionary_statement = login;
    b.query_tables = no_tables;
    b.top_selection = top_selection;
    b.fetch_selection = one_row;
    register_server_bridges(b);
    put_setting_text(kItemRestartFolder1, (root + "/r0").c_str());
    put_setting_text(kItemRestartFolder2, (root + "/r1").c_str());
}

// The transaction manager running cold with its log on device 1.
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

// ---- The client ----
struct Client {
    int32_t index = 0;
    int done = 0;
    Result32 status = 0;
    std::vector<uint8_t> answer = std::vector<uint8_t>(66436);
};

int completed(int32_t, void* user, Result32 status, void*, uint32_t) {
    auto* c = static_cast<Client*>(user);
    c->done = 1;
    c->status = status;
    return 0;
}

std::vector<uint8_t> request(uint8_t code, uint32_t length) {
    std::vector<uint8_t> r(length);
    store_le32(r.data() + sh::kLength, length);
    store_le32(r.data() + sh::kTimeLimit, 60);
    r[sh::kStatementCode] = code;
    if (code == kStmtLogin) r[56] = 1;
    if (code == kStmtSelect) store_le32(r.data() + 52, 1024);
    correct_reserve_for_sending(r.data());
    return r;
}

bool round_trip(Client& c, std::vector<uint8_t>& r) {
    c.done = 0;
    if (NetSend(c.index, r.data(), static_cast<uint32_t>(r.size()), c.answer.data(),
                static_cast<uint32_t>(c.answer.size()), completed, &c, 1) != 0) {
        return false;
    }
    while (!c.done) Service_Server(nullptr);
    return c.status == 0;
}

int run(const std::string& root) {
    install(root);
    const Result32 opened = init_server(nullptr, nullptr);
    if (opened != 0 || !start_manager(root)) {
        std::fprintf(stderr, "statement_path: the server did not start: 0x%08x\n",
                     static_cast<unsigned>(opened));
        return 1;
    }
    Client c;
    int status = 1;
    if (NetOpen(&c.index, "mem", "pathbench", nullptr, completed, &c) == 0) {
        while (!c.done) Service_Server(nullptr);
        std::vector<uint8_t> login_request = request(kStmtLogin, 108);
        std::vector<uint8_t> select = request(kStmtSelect, 64);
        bool ok = c.status == 0 && round_trip(c, login_request) && round_trip(c, select) &&
                  c.answer[sa::kType] == sa::kResPage;
        if (!ok) {
            std::fprintf(stderr, "statement_path: a one-row SELECT is not answered\n");
        } else {
            int64_t wrong = 0;
            auto batch = [&] {
                for (int64_t i = 0; i < kRoundTrips; ++i) {
                    if (!round_trip(c, select) || c.answer[sa::kType] != sa::kResPage ||
                        load_le16(c.answer.data() + sa::kPageRowCount) != 1) {
                        ++wrong;
                    }
                }
            };
            const double ns = bench::time_interleaved({{"SELECT", batch}}, kRoundTrips)[0];
            if (wrong != 0) {
                std::fprintf(stderr, "statement_path: %lld answers were not one-row pages\n",
                             static_cast<long long>(wrong));
            }
            bench::Report report;
            report.add({"SELECT round trip over mem", "one row, fake Selection, own transaction",
                        ns, "", 0, 0});
            char text[128];
            std::snprintf(text, sizeof text,
                          "one-row SELECT: %.0f round trips/s, %.2f us each (later target 54k/s)",
                          1e9 / ns, ns / 1000.0);
            bench::Report::note(text);
            status = wrong != 0 ? 1 : report.finish();
        }
        NetClose(c.index);
    }
    exit_server();
    return status;
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "statement_path: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    if (!qx::bench::make_bench_root("qxpathbench")) {
        std::fprintf(stderr, "statement_path: cannot make a folder under %s\n",
                     qx::bench::bench_root().c_str());
        qx::bench::remove_bench_root();
        return 1;
    }
    const std::string& root = qx::bench::bench_root();
    int status = 1;
    {
        sql_what_am_i = kAppDataServer;
        if (ds_init_environment(3, 0) == 0 && put_setting_text(kItemServerName, "pathbench") == 0 &&
            put_setting_text(kItemServerRoot, root.c_str()) == 0) {
            status = run(root);
        }
        ds_exit_environment();
    }
    qx::bench::remove_bench_root();
    return status;
}
