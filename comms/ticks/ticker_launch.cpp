/*
 * Launches the ticker program when none is alive and records its pid in the shared space. The
 * registered start takes the space lock around start_ticker_locked; a caller that already holds
 * the lock calls that function directly. The key variable is changed just for the launch, so the
 * child inherits the right key name and this process keeps its own environment.
 */
#include "comms/ticks/ticker_launch.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "common/process/launcher.h"
#include "common/process/ticker_start.h"
#include "common/process/ticks_and_wait.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_settings.h"

namespace qx {
namespace {

constexpr int kSpaceLock = 2;

// Sets the key variable to the explicit key name (or removes it, so that a value
// inherited by this process cannot send the ticker to another space) and puts the
// old value back when it goes.
class KeyVariableForLaunch {
  public:
    KeyVariableForLaunch() {
        const char* old = std::getenv(kMemoryKeyVariable);
        // Kept apart from old_, so that a variable set to an empty string is restored as empty and
        // an unset one is removed.
        had_ = old != nullptr;
        // Copied, because the setenv or unsetenv below may invalidate the pointer from getenv.
        if (had_) old_ = old;
        const char* key = get_memory_key();
        if (key != nullptr) {
            ::setenv(kMemoryKeyVariable, key, 1);
        } else {
            ::unsetenv(kMemoryKeyVariable);
        }
    }
    ~KeyVariableForLaunch() {
        if (had_) {
            ::setenv(kMemoryKeyVariable, old_.c_str(), 1);
        } else {
            ::unsetenv(kMemoryKeyVariable);
        }
    }

  private:
    bool had_ = false;
    std::string old_;
};

int16_t start_ticker_under_lock() {
    // Without an attached space there is neither a lock to take nor a pid word to fill, so the
    // program is launched directly.
    if (shared_space_base() == nullptr) return launch_executable(kTickerProgram);
    int16_t status = lock_resource(kSpaceLock);
    if (status != 0) return status;
    status = start_ticker_locked();
    unlock_resource(kSpaceLock);
    return status;
}

}  // namespace

int16_t start_ticker_locked() {
    init_ticker();
    // Asked with the lock held: another process may have started the ticker while this one waited.
    if (is_ticker_alive()) return 0;
    pid_t pid = 0;
    int16_t status;
    {
        KeyVariableForLaunch key_variable;
        status = launch_process(kTickerProgram, nullptr, &pid);
    }
    if (status != 0) return status;
    int32_t* ticker = nullptr;
    int32_t* counter = nullptr;
    get_ticker_info(&counter, &ticker);
    if (ticker != nullptr) {
        std::atomic_ref<int32_t>(*ticker).store(static_cast<int32_t>(pid),
                                                std::memory_order_release);
    }
    return 0;
}

void install_ticker_start() {
    register_ticker_start(TickerStartServices{start_ticker_under_lock});
}

void uninstall_ticker_start() {
    unregister_ticker_start();
}

}  // namespace qx
