#include "dal/scheduler/slice_timer.h"

#include <sys/time.h>

#include <csignal>
#include <cstring>

#include "common/process/ticks_and_wait.h"
#include "dal/vm/dispatch.h"

namespace qx::vm {

namespace {

enum class TimerState { kNotInstalled, kUsable, kUnusable };

TimerState timer_state = TimerState::kNotInstalled;

// Rule 3: the deadline the timer is armed for, when armed through arm_timer_until.
bool armed = false;
bool deadline_known = false;
uint32_t armed_deadline = 0;
volatile std::sig_atomic_t fired = 0;
uint64_t armings = 0;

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
    fired = 1;
}

int start_timer(uint32_t ms) {
    if (timer_state == TimerState::kNotInstalled) install();
    if (timer_state != TimerState::kUsable || !still_ours()) return 0;
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    value.it_value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    // A zero value would disarm: the slice has no time left, so it ends at once.
    if (ms == 0) value.it_value.tv_usec = 1;
    deadline_known = false;
    fired = 0;
    ++armings;
    armed = setitimer(ITIMER_REAL, &value, nullptr) == 0;
    return armed ? 1 : 0;
}

int arm_timer_until(uint32_t deadline) {
    if (armed && deadline_known && !fired && armed_deadline == deadline) return 1;
    const uint32_t now = get_ticks();
    const uint32_t left = static_cast<int32_t>(now - deadline) >= 0 ? 0 : deadline - now;
    if (!start_timer(left)) return 0;
    deadline_known = true;
    armed_deadline = deadline;
    return 1;
}

void stop_timer() {
    if (!armed) return;
    armed = false;
    deadline_known = false;
    if (fired) return;
    itimerval zero{};
    setitimer(ITIMER_REAL, &zero, nullptr);
}

uint64_t timer_armings() {
    return armings;
}

}  // namespace qx::vm
