// The console front end: the program's one loop. It owns the terminal (or the console
// channels of a background server), prompts for the current console session, feeds
// keys to the line editor, hands complete lines to the control layer and prints the
// control messages it returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/control/control_message.h"

namespace qx {

// The process exit status: 0 after an end announced as state 0 without error, 1
// otherwise (also for "-h", "-v" and a failed start).
int qxserver_main(int argc, char** argv);
// Enters the executable's folder and runs qxserver_main.
int program_main(int argc, char** argv);

// identify_command results.
inline constexpr int kNotAWord = 0;
inline constexpr int kWordInput = 1;
inline constexpr int kWordSwitch = 2;
inline constexpr int kWordNewSession = 3;
inline constexpr int kWordEdit = 4;

int identify_command(const char* line);
int16_t switch_session();
void do_message(const ControlMessage* message);
int wait_for_any_key(int32_t id);
void print_cons(const char* text);
void strmaxcpy(char* destination, const char* source, size_t size);

// Front-end state that tests look at.
int16_t current_session();
void set_current_session(int16_t session);
bool quit_requested();
bool auto_shutdown_set();
// Back to the state of a new process.
void reset_front_end();

}  // namespace qx
