// The process's tick count, its one place of waiting, and process liveness.
//
// Every wait of the process happens in go_to_sleep: a poll over the watched
// descriptors (the read and write sets) and a private wake-up pipe, so that a
// signal handler or another part of the process can end the wait at once.
//
// Services of the shared-memory resource space (the shared tick counter, the
// ticker's process id, the console channels of a background server) are reached
// through registration points; until something registers, the defaults below apply.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qx {

// ---- Ticks ----------------------------------------------------------------

// A source of ticks other than the local count (the shared counter of the
// resource space). Null: the local count.
using TickSource = uint32_t (*)();
void register_tick_source(TickSource source);

// The ticker's process id as published in the resource space, 0 when none.
// Null (the default): no ticker is known.
using TickerInfo = int32_t (*)();
void register_ticker_info(TickerInfo info);

// Milliseconds of the local monotonic clock: 0 at the first call, then the
// milliseconds since the start of the second of that first call. Wraps at 2^32.
uint32_t get_tick_count();

// The registered tick source, else get_tick_count(). Compare ages by unsigned
// subtraction.
uint32_t get_ticks();

// Records the own process id and returns it.
int32_t init_ticker();

// 1 when a ticker process id is published and that process exists, else 0.
int is_ticker_alive();

// ---- Processes -------------------------------------------------------------

// 0 for pid <= 0 or a process that does not exist; 1 otherwise (a process that
// may not be signalled counts as alive).
int ping_process(pid_t pid);
pid_t get_my_pid();

// ---- Waiting ----------------------------------------------------------------

// Adds the descriptor to the read and/or write set watched by go_to_sleep.
// Always 1.
int set_wakeup(int descriptor, int read, int write);

// Removes the descriptor from the read and/or write set.
void clear_wakeup(int descriptor, int read, int write);

// Waits at most `milliseconds` (at least 1) for a watched descriptor to become
// ready or for a wake-up. A wake-up given before the call makes it return at
// once. An interrupted wait is no error; another failure returns at once.
void go_to_sleep(uint32_t milliseconds);

// Wakes the process's wait (now or the next one). Safe in a signal handler;
// its argument is the signal number, unused.
void wakeup_call(int signal);

// The highest watched descriptor, -1 when none.
int get_max_fh();

// ---- Console channels of a background server -------------------------------

// channel: channel index (0 or 1) in the low 16 bits, console number in the high 16.
struct ConsoleChannels {
    int32_t (*write)(int32_t channel, const void* data, int32_t length);
    int32_t (*read)(int32_t channel, void* buffer, int32_t length);
};

// Registers the provider of the console channels; nulls restore the default (-1).
void register_console_channels(ConsoleChannels channels);

// Appends up to length bytes to the channel's output; the bytes taken, or -1
// when the channel is invalid or not connected (or no provider is registered).
int32_t write_console(int32_t channel, const void* data, int32_t length);

// Takes up to length bytes from the channel's input; the bytes taken (0 when
// none waits), or -1 as above.
int32_t read_console(int32_t channel, void* buffer, int32_t length);

}  // namespace qx
