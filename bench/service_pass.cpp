// The data server's idle service pass: passes per second and microseconds per pass
// with every component open and nothing to do, and the same with ten periodic
// routines run at every pass. An idle pass should cost a few microseconds, so a
// server waiting in standby leaves the processor idle.
//
// Runs the real components in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures, only how to
// make the optimised one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/bench_root.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "server/core/service_routines.h"
#include "server/startup/server_environment.h"
#include "trans/hooks/service_hook.h"

namespace {

constexpr int64_t kPasses = 20000;
constexpr int kRoutines = 10;

int routine_work = 0;
template <int N>
int routine(uint32_t) {
    ++routine_work;
    return 0;
}
template <int... N>
bool register_routines(std::integer_sequence<int, N...>) {
    return ((qx::register_service_func(routine<N>, 0, 1000) == 0) && ...);
}

std::string rate(double ns) {
    char text[96];
    std::snprintf(text, sizeof text, "%.0f passes/s, %.2f us per pass", 1e9 / ns, ns / 1000.0);
    return text;
}

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "service_pass: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    using namespace qx;
    if (!qx::bench::make_bench_root("qxpassbench")) {
        std::fprintf(stderr, "service_pass: cannot make a folder under %s\n",
                     qx::bench::bench_root().c_str());
        qx::bench::remove_bench_root();
        return 1;
    }
    const std::string& root = qx::bench::bench_root();
    // The ticker of the server's resource space, found in the home's bin/ as in an
    // installation.
    const std::string bin = root + "/home/bin";
    if (::mkdir(bin.c_str(), 0700) != 0 || ::symlink(QX_BENCH_TIKM_PROGRAM, (bin + "/tikm").c_str()) != 0) {
        std::fprintf(stderr, "service_pass: the ticker could not be linked into %s\n", bin.c_str());
        qx::bench::remove_bench_root();
        return 1;
    }
    int status = 1;
    {
        sql_what_am_i = kAppDataServer;
        if (ds_init_environment(3, 0) == 0 && put_setting_text(kItemServerName, "passbench") == 0 &&
            put_setting_text(kItemServerRoot, root.c_str()) == 0) {
            const Result32 opened = init_server(nullptr, nullptr);
            if (opened != 0) {
                std::fprintf(stderr, "service_pass: the server did not open: 0x%08x\n",
                             static_cast<unsigned>(opened));
            } else {
                bench::Report report;
                auto idle = [] {
                    for (int64_t i = 0; i < kPasses; ++i) bench::keep(Service_Server(nullptr));
                };
                auto with_routines = [] {
                    for (int64_t i = 0; i < kPasses; ++i) {
                        bench::keep(Service_Server(nullptr) + call_service_routines(0));
                    }
                };
                const double alone = bench::time_interleaved({{"Service_Server", idle}}, kPasses)[0];
                report.add({"Service_Server", "idle pass, every component open", alone, "", 0, 0});
                bench::Report::note("idle pass: " + rate(alone));
                if (register_routines(std::make_integer_sequence<int, kRoutines>{})) {
                    const double routines =
                        bench::time_interleaved({{"Service_Server", with_routines}}, kPasses)[0];
                    report.add({"Service_Server + call_service_routines",
                                "idle pass, 10 periodic routines", routines, "", 0, 0});
                    bench::Report::note("idle pass with 10 routines: " + rate(routines));
                }
                exit_server();
                status = report.finish();
            }
        }
        ds_exit_environment();
    }
    qx::bench::remove_bench_root();
    return status;
}
