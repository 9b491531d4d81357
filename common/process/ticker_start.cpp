#include "common/process/ticker_start.h"

#include <time.h>

#include "common/process/launcher.h"
#include "common/process/ticks_and_wait.h"

namespace qx {
namespace {

int16_t launch_ticker() {
    return launch_executable("tikm");
}

TickerStartServices ticker_start{.start_ticker = launch_ticker};

}  // namespace

void register_ticker_start(const TickerStartServices& services) {
    ticker_start = services;
    if (ticker_start.start_ticker == nullptr) ticker_start.start_ticker = launch_ticker;
}

void unregister_ticker_start() {
    ticker_start = TickerStartServices{.start_ticker = launch_ticker};
}

int init_timer() {
    init_ticker();
    if (is_ticker_alive()) return 1;
    return ticker_start.start_ticker() == 0 ? 1 : 0;
}

int exit_timer() {
    return 1;
}

void standard_go_to_sleep(uint32_t milliseconds) {
    go_to_sleep(milliseconds);
}

int32_t timezonedelta() {
    ::tzset();
    time_t now = ::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace qx
