// The statement path of the data server: one-row SELECT round trips over "mem" in one
// process (client request, statement queue, dispatch, the process's steps with the
// query layer's preparation over a virtual table of the Master whose one row comes
// through the virtual-row service, the page answer, the client's completion), with a
// running transaction manager and the first databases; round trips per second. The
// later target, once queries run, is 54k/s. The login and the open Master are put in
// place as a successful LOGIN and OPEN DATABASE leave them.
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
#include "bench/support/data_server.h"
#include "bench/support/mem_client.h"
#include "bench/support/report.h"
#include "bench/support/select_request.h"
#include "bench/support/timing.h"
#include "common/base/app_type.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/hooks/settings_access.h"
#include "comms/connections/net_api.h"
#include "comms/setup/transport_set.h"
#include "datadic/bootstrap/first_databases.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/connections/open_databases.h"
#include "query/process/query_server_services.h"
#include "query/process/query_tables.h"
#include "query/process/server_process.h"
#include "query/process/virtual_table_scan.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "server/answers/error_answers.h"
#include "server/connections/connection_info.h"
#include "server/connections/server_com.h"
#include "server/core/data_server_install.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "server/processes/process_install.h"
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
#include "trans/settings/trans_settings.h"

namespace {

using namespace qx;
namespace sa = server_answer;

constexpr int64_t kRoundTrips = 20000;
constexpr uint32_t kAnswerBytes = 66436;

// ---- The virtual table's one row ----
bool row_given = false;

ResultCode open_scan(VirtualTableScan* scan, const QueryObject*) {
    scan->state = &row_given;
    row_given = false;
    return 0;
}
ResultCode one_row(Selection* selection, uint8_t* row) {
    if (row_given) return kEndOfData;
    row_given = true;
    std::memset(row, 7, selection->output_row_length);
    return 0;
}

// The client's connection logged in with the Master open on its process's dictionary
// connection.
bool prepare_connection(int32_t slot) {
    ServerConnectionInfo* info = get_conn_info(slot, nullptr);
    if (info == nullptr || info->statement.process == nullptr) return false;
    std::memcpy(info->session.bytes + session_block::kUserName, "bench", 6);
    info->logged_in = true;
    void* connection = info->statement.process->dictionary_connection;
    return bench::as_server_statement(
               [](void* c) {
                   return result_primary(dd::dd_open_database(static_cast<DictionaryConnection*>(c),
                                                              "Master", kMasterDatabaseId));
               },
               connection) == 0;
}

// SELECT * FROM SysConnections of the Master (a virtual table), in pages of 1 KB.
std::vector<uint8_t> select_request() {
    set_new_node_func(nullptr, nullptr);
    QueryHeader* q = new_query(&new_base_rel(0, 0, 0)->header, 1);
    q->tables[0] = {kMasterDatabaseId,
                    object_word(static_cast<uint32_t>(kSysConnections), kObjectKindTable)};
    q->select_flags = kSelectAllRows;
    return bench::select_request(q, 1024);
}

int run(const std::string& root) {
    if (!bench::start_data_server(root, "statement_path")) return 1;
    bench::MemClient c;
    int status = 1;
    QueryServerServices rows;
    rows.init_virtual_scan = open_scan;
    rows.return_virtual_row = one_row;
    register_query_server_services(rows);
    if (bench::connect_mem_client(&c, "pathbench", kAnswerBytes)) {
        int32_t slot = 0;
        for (int i = 0; i < 100 && slot == 0; ++i) {
            Service_Server(nullptr);
            NetIterator iterator{};
            NetForEach(&iterator);
            int32_t index = 0;
            void* info = nullptr;
            while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
                if (info != nullptr &&
                    static_cast<ServerConnectionInfo*>(info)->statement.process != nullptr) {
                    slot = index;
                }
            }
        }
        std::vector<uint8_t> select = select_request();
        bool ok = prepare_connection(slot) && bench::mem_exchange(c, select) &&
                  c.answer[sa::kType] == sa::kResPage;
        if (!ok) {
            std::fprintf(stderr, "statement_path: a one-row SELECT is not answered\n");
        } else {
            int64_t wrong = 0;
            auto batch = [&] {
                for (int64_t i = 0; i < kRoundTrips; ++i) {
                    if (!bench::mem_exchange(c, select) || c.answer[sa::kType] != sa::kResPage ||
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
            report.add({"SELECT round trip over mem", "one row of a virtual table, own transaction",
                        ns, "", 0, 0});
            char text[128];
            std::snprintf(text, sizeof text,
                          "one-row SELECT: %.0f round trips/s, %.2f us each (later target 54k/s)",
                          1e9 / ns, ns / 1000.0);
            bench::Report::note(text);
            status = wrong != 0 ? 1 : report.finish();
        }
    }
    bench::close_mem_client(&c);
    exit_server();
    return status;
}

}  // namespace

int main() {
    return qx::bench::run_in_server_root("statement_path", "qxpathbench", "pathbench", run);
}
