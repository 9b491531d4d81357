// tikm: the ticker of the resource space.
//
// It keeps the shared tick counter current (about every 2 ms) and records its pid in
// the space, so that every process of the family reads one millisecond count. It is
// started by the first data server that finds no live ticker, and ends:
//   - on SIGTERM, clearing the ticker pid (only while it still names itself);
//   - after 5 seconds alone in the space, removing the space with its last detach;
//   - at once (status 0) when another live ticker is recorded.
// It never creates a space: with nothing there it exits with status 1.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "common/base/app_type.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_settings.h"
#include "comms/ticks/shared_ticks.h"
#include "comms/ticks/ticker_launch.h"

namespace {

constexpr long kIntervalNs = 2 * 1000 * 1000;
constexpr int64_t kAloneLimitMs = 5000;
constexpr int kAloneCheckEvery = 50;  // intervals between two looks at the attach count
constexpr int kSpaceLock = 2;

volatile sig_atomic_t stop_requested = 0;

void on_terminate(int) {
    stop_requested = 1;
}

int64_t now_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// A background program: its own session, no terminal, standard streams on /dev/null.
void leave_terminal() {
    (void)::setsid();
    int null_device = ::open("/dev/null", O_RDWR);
    if (null_device < 0) return;
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_device, fd);
    if (null_device > 2) ::close(null_device);
}

int32_t recorded_ticker() {
    int32_t* counter = nullptr;
    int32_t* ticker = nullptr;
    qx::get_ticker_info(&counter, &ticker);
    return ticker != nullptr ? std::atomic_ref<int32_t>(*ticker).load() : 0;
}

// Becomes the ticker unless another live one is recorded; under semaphore 2, like
// every start of a ticker.
bool claim_ticker() {
    if (qx::lock_resource(kSpaceLock) != 0) return false;
    qx::init_ticker();
    int32_t recorded = recorded_ticker();
    bool other = recorded != 0 && recorded != qx::get_my_pid() && qx::is_ticker_alive();
    if (!other) qx::init_ticker_proc();
    qx::unlock_resource(kSpaceLock);
    return !other;
}

}  // namespace

int main() {
    qx::sql_what_am_i = qx::kAppSharedMemoryManager;
    leave_terminal();

    struct sigaction action {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);

    if (const char* key = std::getenv(qx::kMemoryKeyVariable)) qx::set_memory_key(key);
    if (qx::init_shared_resources(nullptr, nullptr, 0) != 0) return 1;
    // Settings and folders are read; keep no folder of the installation busy.
    (void)::chdir("/");

    if (!claim_ticker()) {
        qx::deinit_shared_resources();
        return 0;
    }

    const int32_t me = qx::get_my_pid();
    int64_t alone_since = -1;
    for (int round = 0; !stop_requested; ++round) {
        struct timespec interval {
            0, kIntervalNs
        };
        ::nanosleep(&interval, nullptr);  // a signal only shortens one interval
        qx::inc_ticks(2);
        if (recorded_ticker() != me) break;  // another ticker took over
        if (round % kAloneCheckEvery != 0) continue;
        if (qx::num_connected_to_shared_resources() <= 1) {
            int64_t now = now_ms();
            if (alone_since < 0) alone_since = now;
            if (now - alone_since >= kAloneLimitMs) break;
        } else {
            alone_since = -1;
        }
    }
    qx::deinit_ticker_proc();
    qx::deinit_shared_resources();
    return 0;
}
