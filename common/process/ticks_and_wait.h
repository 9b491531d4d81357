// The process's tick count, its one place of waiting, and process liveness.
//
// Every wait of the process happens in go_to_sleep: a poll over the watched
// descriptors (the read and write sets) and a private wake-up pipe, so that a
// signal handler or another part of the process can end the wait at once.
//
// Services of the shared-memory resource space (the shared tick counter, the
// ticker's process id, the identity of listed processes, the console channels of a
// background server) and the hooks around the wait are reached through registration
// points (tick_source, ticker_info, process_identity, console_channels and
// sleep_hooks.point); until something registers, their defaults apply. The ticks are
// read through the clock seam (common/time/clock_source.point).
//
// Descriptors found permanently ready (bad_wakeup) are left out of the wait while
// they stay ready; the wait then lasts at most 1000 ms, so the caller still polls.
//
// What the wait's poll found is kept until the next wait, so that the poll service
// which runs right after it need not poll the same descriptors again.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/process/console_channels.h"
#include "common/process/process_identity.h"
#include "common/process/sleep_hooks.h"
#include "common/process/tick_source.h"
#include "common/process/ticker_info.h"
#include "common/time/clock_source.h"

namespace qx {

// ---- Ticks ----------------------------------------------------------------

// Milliseconds of the local monotonic clock: 0 at the first call, then the
// milliseconds since the start of the second of that first call. Wraps at 2^32.
// The host's coarse monotonic clock when its steps are at most 4 ms (as the shared
// counter, which the ticker moves every 2 ms, the count then moves in steps), else
// the precise one.
uint32_t get_tick_count();

// get_ticks() (clock_source.point): the clock seam's ticks, by default the tick source
// (tick_source.point), else get_tick_count(). Compare ages by unsigned subtraction.

// Records the own process id and returns it.
int32_t init_ticker();

// 1 when a ticker process id is published and that process exists, else 0.
int is_ticker_alive();

// ---- Processes -------------------------------------------------------------

// 0 for pid <= 0 or a process that does not exist; 1 otherwise. Without a
// registered identity check (process_identity.point) a process that may not be
// signalled counts as alive; with one, it does not, and a live pid counts only when
// the check accepts it.
int ping_process(pid_t pid);
// This process's pid, kept across fork without a system call each time.
pid_t get_my_pid();

// ---- Waiting ----------------------------------------------------------------

// Adds the descriptor to the read and/or write set watched by go_to_sleep.
// Always 1.
int set_wakeup(int descriptor, int read, int write);

// Removes the descriptor from the read and/or write set and from the matching bad
// set (lowering its count).
void clear_wakeup(int descriptor, int read, int write);

// Adds (on != 0) or removes the descriptor from the exception set: its urgent data
// (POLLPRI) ends the wait too, so its owner must read that data away.
void set_exception_wakeup(int descriptor, int on);

// Marks a descriptor of the read (write) set as permanently ready: the wait leaves
// it out while it stays ready and caps itself at 1000 ms.
void bad_wakeup(int descriptor, int read, int write);
// Descriptors in the bad read and bad write sets.
int get_bad_read_set_cnt();
int get_bad_write_set_cnt();

// Removes every watched descriptor that is no longer open from both sets, logging
// " File handle %d removed from sleep list! errno = %d\n" (level 1) for each.
void cleanup_file_handles();

// Waits at most `milliseconds` (at least 1) for a watched descriptor to become
// ready or for a wake-up. A wake-up given before the call makes it return at
// once. An interrupted wait is no error; another failure (a closed descriptor
// among them) weeds out the broken descriptors and returns at once. Afterwards the
// signal pipe is drained and ended children are collected. The sleep hooks
// (sleep_hooks.point) run just before and just after the poll.
void go_to_sleep(uint32_t milliseconds);

// The next go_to_sleep waits at most `milliseconds` (at least 1), whatever its caller
// asks: for work left pending a short while that no descriptor will announce (commits
// gathered for a group flush). The shortest limit asked since the last wait holds, for
// that wait only. next_wait_limit: the limit now asked, UINT32_MAX when none.
void limit_next_wait(uint32_t milliseconds);
uint32_t next_wait_limit();

// What the last wait's poll asked for one descriptor and what it found (revents):
// asked 0 when that wait did not poll it (not watched, or a bad descriptor left out).
struct WaitReadiness {
    short asked;
    short found;
};
// The number of the last wait whose poll completed (timed out or found something),
// never 0; 0 while the last wait polled nothing (a wake-up was pending) or its poll
// failed or was interrupted. Every such wait has a new number.
uint32_t wait_readiness_serial();
// The readiness of the descriptor found by the wait numbered `serial`: 1, or 0 when
// that is not the last wait (nothing is known then). A snapshot: bytes read or
// written since, or a descriptor closed and its number reused, make it stale, so a
// reader takes "ready" as a hint (the read may find nothing), and "not ready" holds
// only until the next wait, which reports anything that arrived meanwhile.
int wait_readiness(uint32_t serial, int descriptor, WaitReadiness* readiness);

// Wakes the process's wait (now or the next one). Safe in a signal handler;
// its argument is the signal number, unused.
void wakeup_call(int signal);

// The SIGCHLD handler: only notes that a child ended; the next go_to_sleep
// collects every ended child.
void child_terminated(int signal);

// The highest watched descriptor, -1 when none.
int get_max_fh();

// The read end of this process's wake-up FIFO (-1 when none): go_to_sleep drains
// it after every wait. Set by the owner of the FIFO.
int get_my_signal_pipe();
void set_my_signal_pipe(int descriptor);

// Always 0.
int spin_check(uint32_t milliseconds);
// Gives up the processor for 10 microseconds.
void free_cpu();
// Gives up the processor until the word reads 0 twice in a row; 0.
int WaitInUse(int32_t* word);

}  // namespace qx
