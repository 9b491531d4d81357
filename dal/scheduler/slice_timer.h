// The one-shot timer that cuts a time slice: SIGALRM from setitimer(ITIMER_REAL) sets
// yield_execution and nothing else.
//
// Rules:
// 1. The handler is installed at the first start_timer, with SA_RESTART so that the
//    file and socket calls a slice makes are not broken off by the alarm. When
//    sigaction fails, or another handler than the default was installed before (that
//    one is put back), the timer is never used in this program run: start_timer
//    returns 0 and slices are bounded by tick checks.
// 2. The timer is disarmed after every slice, or after the last slice of a run when
//    the scheduler holds it across the slices of one run (time_slices.h), so no alarm
//    reaches code outside the machine; a slice inside a slice re-arms it for the rest
//    of the outer deadline.
// 3. arm_timer_until leaves a timer that is armed for the same deadline and has not
//    fired as it is: the slices of one run share one arming.
#pragma once

#include <cstdint>

namespace qx::vm {

// Arms the one-shot timer for ms milliseconds; 1 when armed, 0 when the timer cannot
// be used (rule 1) or setitimer failed.
int start_timer(uint32_t ms);
// Arms the timer to fire at the deadline tick, unless it is armed for that deadline
// already (rule 3: then not even the clock is read); 1 when armed, 0 as start_timer.
int arm_timer_until(uint32_t deadline);
// Disarms the timer; nothing to do when it is not armed.
void stop_timer();
// The times the timer was set so far (each a system call).
uint64_t timer_armings();
// The SIGALRM handler.
void wakeup(int signal_number);

}  // namespace qx::vm
