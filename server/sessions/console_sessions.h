// Console sessions: numbered DAL sessions of the console, served in turns. Slot 0 is
// the system session, which the control layer uses during start-up and shut-down.
// Each session's output, comments and errors reach the front end through its
// printers; its DAL session is opened through the client layer (hooks/client_layer.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "server/control/printers.h"

namespace qx {

inline constexpr int kHistoryLines = 20;

struct ConsoleSession {
    int16_t number;
    int16_t status;  // 0 free, 1 open, 2 logged in and idle, 3 running
    int32_t handle;
    int32_t last_error;
    int16_t line_number;
    int16_t priority_level;
    int16_t polls_left;
    int16_t pause;
    int16_t history_position;
    char* history[kHistoryLines];
    Printer output;
    Printer comment;
};

inline constexpr int16_t kSessionFree = 0;
inline constexpr int16_t kSessionOpen = 1;
inline constexpr int16_t kSessionIdle = 2;
inline constexpr int16_t kSessionRunning = 3;

// Table (system heap); false when it cannot be made.
bool create_session_table();
void free_session_table();
// Slots in the table (the count), and a slot's record (null beyond).
int16_t session_count();
ConsoleSession* session_at(int16_t number);

// Front-end interface.
int16_t CreateSession();
void DeleteSession(int16_t number);
int16_t SessionStatus(int16_t number);
int16_t SessionLine(int16_t number);
const char* SessionHistory(int16_t number, int direction);

// Control-layer interface.
bool create_system_session();
void delete_system_session();
Result32 open_system_session();
void close_system_session();
void system_comment(const char* text);
bool system_running();
void say_system();
Result32 session_error(int16_t number);
Result32 session_input(int16_t number, const char* line);
Result32 session_run(int16_t number, const char* text);
Result32 server_down_error(int16_t number);
bool install_script_exists(char* path, size_t size);
void close_user_sessions();
void open_background_session();
void close_background_session();
void system_status_changed();
void session_service();
// The system session's visible status.
int16_t system_visible_status();

// Command interface.
Result32 session_login(int16_t number, int console, const char* text);
void session_logout(int16_t number);
void session_break(int16_t number);
void session_priority(int16_t number, const char* word);
bool command_allowed(int16_t number);

// Console words.
bool IsCommand(const char* line);
// Null when the line is not the word; else a pointer to the argument ("" for none).
const char* match_command(const char* line, const char* word);
const char* SessionCommand(const char* line, const char* word);
int do_command(int16_t number, const char* line);
// Reads one word or quoted text; the position after it.
const char* read_word(const char* text, char* buffer, size_t size);

// The per-run secret of the system user (30 hexadecimal characters), made once per
// process from the host's random source; never logged.
const char* system_secret();

// Low-priority levels: pause in seconds and yields before the next level.
struct PriorityLevel {
    int16_t pause;
    int16_t yields;
};
inline constexpr PriorityLevel kPriorityLevels[5] = {{0, 0}, {0, 300}, {1, 120}, {10, 120},
                                                     {60, 30000}};

}  // namespace qx
