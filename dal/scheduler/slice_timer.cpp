#include "dal/scheduler/slice_timer.h"

#include <sys/time.h>

#include <csignal>
#include <cstring>

#include "dal/vm/dispatch.h"

namespace qx::vm {

namespace {

enum class TimerState { kNotInstalled, kUsable, kUnusable };

TimerState timer_state = TimerState::kNotInstalled;

void install() {
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = wakeup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGALRM, &action, &before) != 0) {
        timer_state = TimerState::kUnusable;
        return;
    }
    const bool default_before = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL;
    if (!default_before) {
        sigaction(SIGALRM, &before, nullptr);
        timer_state = TimerState::kUnusable;
        return;
    }
    timer_state = TimerState::kUsable;
}

// A handler someone installed after ours takes the alarm: the slices then check their
// deadline themselves rather than wait for a wakeup that never comes.
bool still_ours() {
    struct sigaction now {};
    if (sigaction(SIGALRM, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
        now.sa_handler == wakeup)
        return true;
    timer_state = TimerState::kUnusable;
    return false;
}

}  // namespace

void wakeup(int) {
    yield_execution = 1;
}

int start_timer(uint32_t ms) {
    if (timer_state == TimerState::kNotInstalled) install();
    if (timer_state != TimerState::kUsable || !still_ours()) return 0;
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    value.it_value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    // A zero value would disarm: the slice has no time left, so it ends at once.
    if (ms == 0) value.it_value.tv_usec = 1;
    return setitimer(ITIMER_REAL, &value, nullptr) == 0 ? 1 : 0;
}

void stop_timer() {
    if (timer_state != TimerState::kUsable) return;
    itimerval zero{};
    setitimer(ITIMER_REAL, &zero, nullptr);
}

}  // namespace qx::vm
