/*
 * Makes sure a ticker is alive, starting its process only when none is, and supplies a sleep and
 * the local time offset.
 */
#include "common/process/ticker_start.h"

#include <time.h>

#include "common/process/ticks_and_wait.h"

namespace qx {

int init_timer() {
    init_ticker();
    if (is_ticker_alive()) return 1;
    return start_ticker_process() == 0 ? 1 : 0;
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
    // Seconds east of UTC, daylight saving included: 3600 for UTC+1.
    return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace qx
