// Login, logout, input, runs, breaks, priorities and the output of sessions.
#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "server/control/control_state.h"
#include "server/hooks/client_layer.h"
#include "server/sessions/console_sessions.h"
#include "server/sessions/session_internal.h"

namespace qx {
namespace {

// Drives the DAL sessions through the CL calls. A login takes a session from open to idle,
// session_input sends its lines with CLSend, and session_run starts them with CLExec and sets it
// running. From then on each turn given by session_service comes to execute_session, which polls
// CLState and has produce_output print at most one item, until a final result makes the session
// idle again. Errors go through error_message, which keeps the last one in the session. Sessions
// of low priority are polled ever more rarely, with pauses counted down by pause_timer.
constexpr int32_t kItemTypesOffered = 64;
constexpr int32_t kItemBytesOffered = 32767;
constexpr int32_t kTextItem = 12;

// In ticks, and meaningful only while pause_running is set. One deadline serves the pauses of all
// sessions.
uint32_t pause_deadline = 0;
bool pause_running = false;

void comment(ConsoleSession* session, const char* text) {
    print_string(&session->comment, text);
    print_char(&session->comment, '\n');
}

// Reads the widest signed integer that fits the length: 8 bytes or more as 64 bits, 4 to 7 as 32,
// 2 or 3 as 16, a single byte as 8, and none as 0. The copies avoid reading through a misaligned
// pointer.
int64_t item_integer(const unsigned char* data, int32_t length) {
    if (length >= 8) {
        int64_t v;
        std::memcpy(&v, data, 8);
        return v;
    }
    if (length >= 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
    if (length >= 2) {
        int16_t v;
        std::memcpy(&v, data, 2);
        return v;
    }
    return length == 1 ? static_cast<int8_t>(data[0]) : 0;
}

// Takes two bytes for the year and one each for the other parts, without padding, as in 2024\3\9.
// The caller checks that four bytes are there.
void print_date(Printer* p, const unsigned char* data) {
    int16_t year;
    std::memcpy(&year, data, 2);
    char text[32];
    std::snprintf(text, sizeof text, "%d\\%d\\%d", year, data[2], data[3]);
    print_string(p, text);
}

void print_time(Printer* p, const unsigned char* data) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%d:%d.%d", data[0], data[1], data[2], data[3]);
    print_string(p, text);
}

// Prints one item according to the type number CLGetItem returned. Dates and times shorter than
// their layout print nothing, and an unknown type prints its number.
void print_value(Printer* p, int32_t type, const unsigned char* data, int32_t length) {
    char text[64];
    switch (type) {
        case 1: {
            int64_t v = item_integer(data, length);
            static const char* const kTruth[] = {"$false", "$true", "$maybe"};
            if (v >= 0 && v <= 2) {
                print_string(p, kTruth[v]);
            } else {
                std::snprintf(text, sizeof text, "$boolean?(%d)", static_cast<int>(v));
                print_string(p, text);
            }
            break;
        }
        case 2:
            std::snprintf(text, sizeof text, "%d", static_cast<int>(item_integer(data, length)));
            print_string(p, text);
            break;
        case 3:
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(item_integer(data, length)));
            print_string(p, text);
            break;
        case 4:
        case 5: {
            double v = 0;
            // Four bytes are a float and eight or more a double; with any other length the value
            // stays 0.
            if (length == 4) {
                float f;
                std::memcpy(&f, data, 4);
                v = f;
            } else if (length >= 8) {
                std::memcpy(&v, data, 8);
            }
            std::snprintf(text, sizeof text, "%f", v);
            print_string(p, text);
            break;
        }
        case 6:
            if (length >= 4) print_date(p, data);
            break;
        case 7:
            if (length >= 4) print_time(p, data);
            break;
        case 8:
            if (length >= 8) {
                // The time lies in the first four bytes and the date in the next four, but the
                // date is printed first.
                print_date(p, data + 4);
                print_char(p, ' ');
                print_time(p, data);
            }
            break;
        case 9:
        case 12:
        case 14:
            print_data(p, data, length);
            break;
        case 10:
        case 11:
        case 13:
            // The three types share the hexadecimal form and only 13 gets the prefix: bytes 1 and
            // 255 print as 01FF, or as 0x01FF for type 13.
            if (type == 13) print_string(p, "0x");
            for (int32_t i = 0; i < length; ++i) {
                std::snprintf(text, sizeof text, "%02X", data[i]);
                print_string(p, text);
            }
            break;
        case 16:
            std::snprintf(text, sizeof text, "Cursor#%ld", static_cast<long>(item_integer(data, length)));
            print_string(p, text);
            break;
        default:
            std::snprintf(text, sizeof text, "Type?[%d]", static_cast<int>(type));
            print_string(p, text);
            break;
    }
}

// Bit 0x02 suppresses the separator and wins over bit 0x01, which chooses a new line instead of a
// space.
void end_item(Printer* p, int32_t flags) {
    if ((flags & 0x02) != 0) return;
    print_char(p, (flags & 0x01) != 0 ? '\n' : ' ');
}

// Anything other than a busy answer returns a low-priority session to its fastest level; high
// priority, level 0, is left alone.
void back_to_level_one(ConsoleSession* session) {
    if (session->priority_level == 0) return;
    session->priority_level = 1;
    session->polls_left = kPriorityLevels[1].yields;
    session->pause = 0;
}

// States 0 and 1 mean an item can be fetched, and the result of the fetch then replaces the state;
// any other state is itself the result. Results 0 and 1 leave the session running for its next
// turn, the others make it idle.
void produce_output(ConsoleSession* session, int32_t state) {
    int32_t result = state;
    int32_t type = kItemTypesOffered;
    int32_t length = kItemBytesOffered;
    int32_t flags = 0;
    char* buffer = control_buffer();
    if (state == 0 || state == 1) {
        if (buffer == nullptr) return;
        result = CLGetItem(session->handle, -1, &type, &length, &flags, buffer);
        // The length comes back from the call and drives the byte loops of print_value, so it is
        // held between 0 and the size offered.
        if (length < 0) length = 0;
        if (length > kItemBytesOffered) length = kItemBytesOffered;
    }
    switch (result) {
        case 0:
            print_value(&session->output, type, reinterpret_cast<unsigned char*>(buffer), length);
            end_item(&session->output, flags);
            break;
        case 1:
            print_string(&session->output, "$null");
            end_item(&session->output, flags);
            break;
        case -7:
            // Output still held in the printer goes out before the comment, so the front end sees
            // the two in order.
            flush_printer(&session->output);
            comment(session, "Connection was lost!");
            set_session_status(session, kSessionIdle);
            error_message(session);
            break;
        case -5:
            flush_printer(&session->output);
            comment(session, "Interrupted!");
            set_session_status(session, kSessionIdle);
            break;
        case -2:
            flush_printer(&session->output);
            comment(session, "Done OK.");
            set_session_status(session, kSessionIdle);
            break;
        case -1:
            flush_printer(&session->output);
            set_session_status(session, kSessionIdle);
            error_message(session);
            break;
        default:
            // An unexpected result breaks the run, since the session is no longer polled once it
            // is idle.
            CLBreak(session->handle, 0);
            set_session_status(session, kSessionIdle);
            if ((control_server.message_filter & kFilterFlush) != 0) print_flush(&session->output);
            break;
    }
}

}  // namespace

// Fetches the error of the session's handle, sends it as one line and keeps it as the last error.
// The text is built in the shared control buffer, so an item fetched into that buffer must have
// been printed before.
Result32 error_message(ConsoleSession* session) {
    char* buffer = control_buffer();
    if (buffer == nullptr) return make_result(kInternalError);
    int32_t code = 0;
    int32_t secondary = 0;
    char item[256] = "";
    char position[256] = "";
    char message[256] = "";
    int32_t r = CLGetErr(session->handle, &code, &secondary, item, position, message);
    item[255] = position[255] = message[255] = '\0';
    // A secondary of -1 is a primary code sign-extended on its way here: there is none.
    if (secondary == -1) secondary = 0;
    // When the error itself cannot be fetched, the failure of CLGetErr takes its place, so the
    // result is not mistaken for success.
    if (r < 0 && code == 0) {
        std::snprintf(buffer, kControlBufferSize, "#%d : Error getting error.", static_cast<int>(r));
        code = r;
    } else if (code == 0) {
        std::snprintf(buffer, kControlBufferSize, "No error.");
    } else {
        // With code -100, secondary -5, item T, position 3 and message "Not found" the line reads
        // "#-100 (#-5) : T (3) : Not found."
        int n = secondary != 0 ? std::snprintf(buffer, kControlBufferSize, "#%ld (#%ld) : ",
                                               static_cast<long>(code), static_cast<long>(secondary))
                               : std::snprintf(buffer, kControlBufferSize, "#%ld : ",
                                               static_cast<long>(code));
        size_t used = n > 0 ? static_cast<size_t>(n) : 0;
        auto add = [&](const char* format, const char* text) {
            // snprintf returns the length it wanted, so after a cut the used count can pass the
            // buffer size; without this test the remaining size would wrap to a huge number.
            if (used >= kControlBufferSize) return;
            int k = std::snprintf(buffer + used, kControlBufferSize - used, format, text);
            if (k > 0) used += static_cast<size_t>(k);
        };
        if (item[0] != '\0') add("%s ", item);
        if (position[0] != '\0') add("(%s) ", position);
        if (item[0] != '\0' || position[0] != '\0') add("%s", ": ");
        add("%s.", message);
    }
    send_text_message(kMsgError, session->number, 0, buffer);
    session->last_error = make_result(static_cast<ResultCode>(code), static_cast<ResultCode>(secondary));
    return session->last_error;
}

Result32 session_error(int16_t number) {
    ConsoleSession* session = session_at(number);
    return session != nullptr ? session->last_error : 0;
}

// Logs in an open session only; in any other status it does nothing and returns 0. User sessions
// need the server online, while slot 0 may log in in any state.
Result32 session_login(int16_t number, int console, const char* text) {
    ConsoleSession* session = session_at(number);
    if (session == nullptr || session->status != kSessionOpen) return 0;
    if (control_server.internal_state != kStateOnline || number == 0) {
        if (number != 0) {
            comment(session, "Login failed.");
            send_text_message(kMsgError, number, 0, "The server is not online.");
            return make_result(kInternalError);
        }
        if (background_handle() != 0) {
            // Slot 0 borrows the handle of the background session instead of connecting again;
            // session_logout recognises it and does not end it.
            session->handle = background_handle();
            comment(session, "Connected.");
            set_session_status(session, kSessionIdle);
            return 0;
        }
    }
    char user[33];
    char password[33];
    const char* rest = read_word(text != nullptr ? text : "", user, sizeof user);
    read_word(rest, password, sizeof password);
    char options[160];
    std::snprintf(options, sizeof options, "\\c%s console\\n%s%s", control_server.server_name,
                  control_server.server_name, console != 0 ? "\\sa" : "");
    int32_t handle = 0;
    int32_t r = CLInit(&handle, control_server.server_name, user, password, options);
    // Unlike a plain memset, explicit_bzero is not optimised away. It stands before the test of
    // the result, so the copy is wiped whether or not the login succeeded.
    explicit_bzero(password, sizeof password);
    if (r == 0) {
        session->handle = handle;
        session->line_number = 1;
        comment(session, "Connected.");
        set_session_status(session, kSessionIdle);
        return 0;
    }
    comment(session, "Login failed.");
    Result32 code = error_message(session);
    // A failed login must not return 0, even when no error code could be read.
    return code != 0 ? code : make_result(kInternalError);
}

// Leaves the session open, not free, so it can log in again; close_session frees the slot
// afterwards. A session that is not logged in is left untouched.
void session_logout(int16_t number) {
    ConsoleSession* session = session_at(number);
    if (session == nullptr) return;
    if (session->status != kSessionIdle && session->status != kSessionRunning) return;
    if (session->handle != background_handle() || background_handle() == 0) {
        CLEnd(session->handle);
    }
    session->handle = 0;
    comment(session, "Disconnected.");
    set_session_status(session, kSessionOpen);
}

// Commands are tried first, in any status. Other text goes to a running session as an input item
// and to an idle one as statement text to be run later; in the remaining statuses it is dropped
// without a message.
Result32 session_input(int16_t number, const char* line) {
    ConsoleSession* session = session_at(number);
    if (line == nullptr) return 0;
    if (IsCommand(line)) {
        if (do_command(number, line) == 0 && session != nullptr) comment(session, "Unknown command.");
        return 0;
    }
    if (session == nullptr) return 0;
    if (session->status == kSessionRunning) {
        if (CLSendItem(session->handle, kTextItem, static_cast<int32_t>(std::strlen(line)), line) <
            0) {
            return error_message(session);
        }
        return 0;
    }
    if (session->status == kSessionIdle) {
        session->last_error = 0;
        record_input(session, line);
        ++session->line_number;
        if (CLSend(session->handle, line, -1) < 0) return error_message(session);
    }
    return 0;
}

// Runs what session_input has already sent, so a text passed here is refused, as is a session that
// is not idle.
Result32 session_run(int16_t number, const char* text) {
    ConsoleSession* session = session_at(number);
    if (text != nullptr || session == nullptr || session->status != kSessionIdle) {
        return make_result(kInternalError);
    }
    session->line_number = 1;
    // A run at low priority starts at level 1 again, whatever level the last one had reached.
    if (session->priority_level != 0) {
        session->priority_level = 1;
        session->polls_left = kPriorityLevels[1].yields;
    }
    if (CLExec(session->handle) < 0) return error_message(session);
    set_session_status(session, kSessionRunning);
    return 0;
}

void session_break(int16_t number) {
    ConsoleSession* session = session_at(number);
    if (session == nullptr || session->status != kSessionRunning) return;
    CLBreak(session->handle, 0);
    flush_printer(&session->output);
    comment(session, "Interrupted!");
    set_session_status(session, kSessionIdle);
}

// A word other than high or low changes nothing and gives no message. Clearing the pause lets a
// waiting session be polled at its next turn.
void session_priority(int16_t number, const char* word) {
    ConsoleSession* session = session_at(number);
    if (session == nullptr || word == nullptr) return;
    if (strcasecmp(word, "high") == 0) {
        session->priority_level = 0;
        comment(session, "Priority set high.");
    } else if (strcasecmp(word, "low") == 0) {
        session->priority_level = 1;
        session->polls_left = kPriorityLevels[1].yields;
        comment(session, "Priority set low.");
    } else {
        return;
    }
    session->pause = 0;
}

// User sessions may use the commands at any time, the system session only in the two standby
// states.
bool command_allowed(int16_t number) {
    if (number != 0) return true;
    int32_t state = control_server.internal_state;
    return state == kStateStandby || state == kStateStandbyError;
}

void execute_session(ConsoleSession* session) {
    int32_t state = CLState(session->handle);
    if (state == -6) {
        if (session->priority_level != 0) {
            // Counts busy polls, state -6. Level 1 allows 300 without a pause; the 300th moves on
            // to level 2, with a pause of 1 second for each of 120 polls, then level 3 pauses 10
            // seconds and level 4 pauses 60. Level 4 is the last entry of kPriorityLevels, so the
            // level stays there.
            if (--session->polls_left <= 0) {
                if (session->priority_level < 4) ++session->priority_level;
                session->polls_left = kPriorityLevels[session->priority_level].yields;
            }
            session->pause = kPriorityLevels[session->priority_level].pause;
            // A timer already running keeps its deadline, so a pause that begins in the middle of
            // a second may be up to a second shorter.
            if (session->pause != 0 && !pause_running) {
                pause_running = true;
                pause_deadline = get_ticks() + 1000;
            }
        }
    } else {
        produce_output(session, state);
        back_to_level_one(session);
    }
    if ((control_server.message_filter & kFilterFlush) != 0) poll_printer(&session->output);
}

void pause_timer() {
    // The signed difference keeps the comparison right when the tick count wraps: a deadline of
    // 0x100 seen at 0xFFFFFF00 gives -512, not yet due.
    if (!pause_running || static_cast<int32_t>(get_ticks() - pause_deadline) < 0) return;
    bool decreased = false;
    for (int16_t i = 0; i < session_count(); ++i) {
        ConsoleSession* session = session_at(i);
        if (session->pause > 0) {
            --session->pause;
            decreased = true;
        }
    }
    // The timer runs on for one more second after the last pause reaches 0, then finds nothing to
    // decrease and stops until execute_session starts it again.
    pause_running = decreased;
    if (decreased) pause_deadline = get_ticks() + 1000;
}

}  // namespace qx
