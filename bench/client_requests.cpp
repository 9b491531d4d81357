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
#include <string.h>

#include <cstdio>
#include <string>

#include "bench/support/bench_root.h"
#include "bench/support/data_server.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "client/install/sql_client.h"
#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "dal/api/call_level_api.h"
#include "datadic/passwords/builtin_password.h"
#include "server/core/server_life.h"
#include "server/startup/server_environment.h"
#include "syslib/install/system_library.h"

namespace {

using namespace qx;

constexpr int64_t kRoundTrips = 20000;
constexpr char kServerName[] = "clientbench";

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
        if (r != 0 && r != kClNullItem) {
            int32_t error = 0;
            int32_t secondary = 0;
            char item1[kClItemTextSize];
            char item2[kClItemTextSize];
            char details[kClDetailsSize];
            _CLGetErr(h, &error, &secondary, item1, item2, details);
            std::fprintf(stderr, "client_requests: %s\n", details);
            return false;
        }
    }
}

int run(const std::string& root) {
    if (!bench::start_data_server(root, "client_requests")) return 1;
    install_sql_client();
    syslib::install_system_library();
    char password[kBuiltinPasswordLength + 1] = {};
    int status = 1;
    int32_t h = 0;
    if (mpw(password, sizeof password) != 0 || _CLInit(&h, kServerName, "system", password, "") != 0) {
        std::fprintf(stderr, "client_requests: the session did not log in\n");
    } else {
        const std::string loop =
            "integer i; for (i = 0; i < " + std::to_string(kRoundTrips) + "; i++) commit;";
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
    return qx::bench::run_in_server_root("client_requests", "qxclientbench", kServerName, run);
}
