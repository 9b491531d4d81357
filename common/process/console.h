// The terminal console: raw, non-blocking keyboard input and text output on the
// controlling terminal, or, for a server running in the background, the console
// channels (common/ticks_and_wait.h) that a separate console program attaches to.
//
// Signals only set a flag and wake the main loop's wait. Their actions (the
// interrupt's orderly shut-down request, installed handlers) run at the next
// console entry (quib_get_char, ReadLine, quib_poll_console, quib_sleep) or when
// the main loop calls quib_dispatch_signals.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace qx {

// ---- Installation and signals ----

// Installs the console (raw mode unless in the background) and makes SIGINT ask
// the control layer for an orderly shut-down (ControlCommand(2, 0, none)).
// 1, or 0 when the installation failed.
int init_console();
// Removes the console: restores the terminal and the previous signal actions.
void exit_console();

// Starts raw mode once; null on success, else a text naming what failed.
const char* quib_install_console();
// Stops raw mode once, restoring the saved terminal settings and flags.
void quib_remove_console();

// type 1: SIGINT, type 2: SIGHUP. The signal later calls handler(type, reference).
using ConsoleSignalHandler = void (*)(int type, void* reference);
void quib_install_handler(int type, ConsoleSignalHandler handler, void* reference);

// Runs the actions of signals that arrived since the last call.
void quib_dispatch_signals();

// Switches input and output to the console channels and restores the terminal.
void quib_background_console(int32_t service_id, int32_t in_channel, int32_t out_channel);
// Back to the terminal; raw mode starts again when the console is installed.
void quib_unbackground_console();

// Nothing to do on this platform.
void quib_set_console_title(const char* title);
void quib_set_about_text(const char* text);

// ---- Output (quiet while the console is neither installed nor in the background) ----

void quib_put_char(int character);
// n copies of the character.
void quib_put_repeat(int character, int n);
// The byte count of the last write, or -1 when a write failed.
int32_t quib_put_string(const char* text);
// Writes all bytes; the byte count of the last write (0 for none), or 0 after
// printing "quib_put_string() write failed" when a write fails.
int32_t quib_put_buffer(const void* data, int32_t length);
// Forces standard output to the device (not in the background).
void quib_flush_console();

void ConsolePrintString(const char* text);
// Formats into 4096 bytes, cut to at most 4094 characters.
void ConsolePrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsolePrintFormatV(const char* format, va_list arguments);
// The current local time as "MM/DD/YYYY hh:mm:ss", without a line end.
void ConsolePrintNow();

// ---- Input ----

// The next input character (0 to 255), or -1 when none is waiting.
int quib_get_char();
// Waits n * 10 ms in the main loop's wait, which input ends early; n = 0 returns at once.
void quib_poll_console(int n);
// The same wait, also for n = 0.
void quib_sleep(int n);

// The terminal's erase character (8 without terminal settings) and kill
// character (21 without), read once.
int GetBackspaceChar();
int GetKillChar();

}  // namespace qx
