/*
 * Runs the server's console: it reads lines, turns them into control commands and prints the
 * messages that come back. qxserver_main starts the service and loops over prompt and ReadLine; a
 * finished line goes to enter, a history key to browse, and a pass without a key serves one
 * control message through do_message. These share the one record fe, which reset_front_end must
 * prepare before the loop. The loop ends when do_message sees the server reach state 0 or -1, and
 * the teardown follows.
 */
#include "server/entry/front_end.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "server/entry/host_folders.h"
#include "common/hooks/control_hooks.h"
#include "common/process/console.h"
#include "common/process/line_editor.h"
#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_channels.h"
#include "server/control/control_state.h"
#include "server/entry/command_line.h"
#include "server/entry/command_log.h"
#include "server/entry/service_start.h"
#include "server/sessions/console_sessions.h"

namespace qx {
namespace {

constexpr int32_t kInputSize = 4108;
constexpr int32_t kLastInputSize = 121;
// Each prompt is 11 columns wide, for example "%2d: %5d> " with 2 + 2 + 5 + 2. A new prompt text
// has to keep this width, because wipe_line passes it to ClearLine for all of them.
constexpr int16_t kPromptColumns = 11;
constexpr uint32_t kFinalDrainMs = 2000;

struct FrontEnd {
    int16_t currentsession = 0;
    bool quit_application = false;
    bool auto_shutdown = false;
    bool ended_well = false;
    char read_input[kInputSize] = {};
    char last_input[kLastInputSize] = {};
    // Empty while the login name is still asked for; once set, the same open session is prompted
    // for the password.
    char user_name[32] = {};
    ConsoleLine line = {};
    // Net steps away from the typed line: Previous adds 1, Next takes 1 off, and 0 is the typed
    // line itself.
    int history_position = 0;
    char last_shown[kInputSize] = {};
    // False after a pass with neither key nor message, so that polling does not print the prompt
    // again and again.
    bool reprint = true;
    // The status the prompt was drawn for. enter goes by this one, so a line is handled as the
    // prompt asked for it even if the session has moved on since.
    int16_t prompt_status = 0;
};
FrontEnd fe;

void wipe_line() {
    ClearLine(&fe.line, kPromptColumns);
}

void empty_line() {
    fe.line.length = 0;
    fe.line.cursor = 0;
    fe.read_input[0] = '\0';
}

void reset_browsing() {
    fe.history_position = 0;
    fe.last_shown[0] = '\0';
}

void prompt() {
    int16_t session = fe.currentsession;
    int16_t status = SessionStatus(session);
    fe.prompt_status = status;
    char text[32];
    // Both flags belong to a single prompt, so those of the previous one are dropped before the
    // status sets its own.
    fe.line.flags &= ~(kLinePassword | kLineCountCalls);
    switch (status) {
        case kSessionOpen:
            if (fe.user_name[0] != '\0') {
                std::snprintf(text, sizeof text, " Password: ");
                fe.line.flags |= kLinePassword;
            } else {
                std::snprintf(text, sizeof text, "%2d: Login: ", session);
            }
            break;
        case kSessionIdle:
            std::snprintf(text, sizeof text, "%2d: %5d> ", session, SessionLine(session));
            break;
        case kSessionRunning:
            std::snprintf(text, sizeof text, "%2d:  Busy> ", session);
            fe.line.flags |= kLineCountCalls;
            break;
        default:
            std::snprintf(text, sizeof text, "--:      > ");
            fe.line.flags |= kLineCountCalls;
            break;
    }
    print_cons(text);
    InitLine(&fe.line);
}

// Replaces the line with its neighbour in the session's history. The typed line is set aside in
// last_input when browsing starts and comes back when the steps cancel out: Previous, Previous,
// Next, Next gives positions 1, 2, 1, 0, and at 0 last_input is shown.
void browse(int key) {
    wipe_line();
    fe.read_input[fe.line.length] = '\0';
    // A recalled line that was edited differs from last_shown. It then counts as newly typed:
    // browsing restarts at 0 and the edited text is what gets set aside, cut to 120 characters.
    if (fe.history_position != 0 && std::strcmp(fe.read_input, fe.last_shown) != 0) {
        fe.history_position = 0;
    }
    if (fe.history_position == 0) strmaxcpy(fe.last_input, fe.read_input, sizeof fe.last_input);
    fe.history_position += key == kLinePrevious ? 1 : -1;
    const char* entry = SessionHistory(fe.currentsession, key == kLinePrevious ? 0 : 1);
    const char* shown = fe.history_position == 0 ? fe.last_input : entry;
    // The limit keeps recalled text to 4095 characters, which leaves room in read_input for the
    // newline that enter appends.
    strmaxcpy(fe.read_input, shown, 4096);
    strmaxcpy(fe.last_shown, fe.read_input, sizeof fe.last_shown);
    fe.line.length = static_cast<int32_t>(std::strlen(fe.read_input));
    if (fe.line.cursor > fe.line.length) fe.line.cursor = fe.line.length;
}

// "'user' 'password'" with "\" and "'" escaped for read_word.
void login_text(char* out, size_t size, const char* user, const char* password) {
    size_t used = 0;
    auto put = [&](char c) {
        // One byte stays reserved for the terminator; characters beyond the room are dropped.
        if (used + 1 < size) out[used++] = c;
    };
    auto quoted = [&](const char* text, size_t limit) {
        put('\'');
        for (size_t i = 0; text[i] != '\0' && i < limit; ++i) {
            // The limit counts characters of the source, not the added escapes, so a pair is never
            // split by it: it's becomes 'it\'s'.
            if (text[i] == '\\' || text[i] == '\'') put('\\');
            put(text[i]);
        }
        put('\'');
    };
    quoted(user, 31);
    put(' ');
    quoted(password, 31);
    out[used] = '\0';
}

// Handles a finished line according to the status its prompt was drawn for. Command words are
// looked up first in each status from 1 to 3, so they work at the login prompt too; other text is
// a login name or password, input for a running program, or a program line. The line is emptied at
// the end in each case.
void enter(int key) {
    reset_browsing();
    // A full buffer has length equal to kInputSize, so the terminator then replaces the last
    // character.
    fe.read_input[fe.line.length < kInputSize ? fe.line.length : kInputSize - 1] = '\0';
    int16_t status = fe.prompt_status;
    int16_t session = fe.currentsession;
    if (status == 0 || status == -1) {
        wipe_line();
    } else if (status >= 1 && status <= 3) {
        int word = identify_command(fe.read_input);
        if (word != kNotAWord) {
            wipe_line();
            char echo[16];
            std::snprintf(echo, sizeof echo, "%2d:      > ", session);
            print_cons(echo);
            print_cons(fe.read_input);
            print_cons("\n");
            switch (word) {
                case kWordInput:
                    ControlCommand(kCommandInput, session, fe.read_input);
                    break;
                case kWordSwitch:
                    fe.currentsession = switch_session();
                    break;
                case kWordNewSession: {
                    // If no session could be created, the current one stays selected.
                    int16_t created = CreateSession();
                    if (created > 0) fe.currentsession = created;
                    break;
                }
                case kWordEdit:
                    vi_edit();
                    break;
                default:
                    break;
            }
        } else if (status == kSessionOpen) {
            print_cons("\n");
            // Login takes two passes: the first line is stored as the name, which makes the next
            // prompt ask for the password, and the second sends both.
            if (fe.user_name[0] == '\0') {
                strmaxcpy(fe.user_name, fe.read_input, sizeof fe.user_name);
            } else {
                // Nothing is cut here: a word of 31 characters grows to at most 62 with escapes
                // and 64 with quotes, so both need 64 + 1 + 64 characters and a terminator, 130
                // bytes.
                char text[160];
                login_text(text, sizeof text, fe.user_name, fe.read_input);
                ControlCommand(kCommandLogin, session, text);
                // The name and password are wiped once the command has been given. explicit_bzero
                // is used because a plain memset of a dying buffer may be optimised away. The
                // emptied user_name also brings the prompt back to asking for a name.
                explicit_bzero(text, sizeof text);
                explicit_bzero(fe.user_name, sizeof fe.user_name);
                explicit_bzero(fe.read_input, sizeof fe.read_input);
            }
        } else if (status == kSessionRunning) {
            print_cons("\n");
            ControlCommand(kCommandInput, session, fe.read_input);
        } else {
            print_cons("\n");
            size_t length = std::strlen(fe.read_input);
            // The newline separates the lines in the command log as well as in the program. It is
            // left out when the buffer has no room for it and the terminator.
            if (length + 1 < static_cast<size_t>(kInputSize)) {
                fe.read_input[length] = '\n';
                fe.read_input[length + 1] = '\0';
            }
            ControlCommand(kCommandInput, session, fe.read_input);
            vi_log(fe.read_input);
            // The last line has to be sent and logged before this point: the run needs it in the
            // program, and vi_break closes the log.
            if (key == kLineExecute) {
                ControlCommand(kCommandRun, session, nullptr);
                vi_break();
            }
        }
    }
    empty_line();
}

bool word_in(const char* line, const char* const* words, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (SessionCommand(line, words[i]) != nullptr) return true;
    }
    return false;
}

// The last error line the console showed: what a "-b" parent is told of a failed start.
char last_error_line[200] = "";

}  // namespace

int16_t current_session() {
    return fe.currentsession;
}
void set_current_session(int16_t session) {
    fe.currentsession = session;
}
bool quit_requested() {
    return fe.quit_application;
}
bool auto_shutdown_set() {
    return fe.auto_shutdown;
}

void reset_front_end() {
    fe = FrontEnd{};
    // The line editor works directly in fe.read_input. Assigning a fresh FrontEnd clears that
    // pointer, so it has to be set again after each reset.
    fe.line = ConsoleLine{fe.read_input, kInputSize, 0, 0, 0, 0};
}

// Flushes on each call, so that text without a newline, such as a prompt, is not held back.
void print_cons(const char* text) {
    if (text == nullptr) return;
    quib_put_buffer(text, static_cast<int32_t>(std::strlen(text)));
    quib_flush_console();
}

// Copies at most size - 1 characters and terminates the result, except for size 0, where nothing
// is written.
void strmaxcpy(char* destination, const char* source, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    while (n + 1 < size && source[n] != '\0') {
        destination[n] = source[n];
        ++n;
    }
    destination[n] = '\0';
}

// Waits for output to be read rather than for a key: it returns 1 once the attached console has
// taken all unread text or has detached, and 0 at once without an id or a console. There is no
// time limit.
int wait_for_any_key(int32_t id) {
    int32_t unread = 0;
    if (id == 0 || is_console_attached(id, &unread) == 0) return 0;
    while (is_console_attached(id, &unread) != 0 && unread > 0) {
        quib_poll_console(0);
        go_to_sleep(10);
    }
    return 1;
}

// Classifies a line and also acts on some words, so it should be called once per entered line. A
// shutdown word clears auto_shutdown, and a run word completes the command log, because a run
// given as a word does not pass through the kLineExecute branch of enter.
int identify_command(const char* line) {
    static const char* const kSwitch[] = {"swb", "switch"};
    static const char* const kNew[] = {"swn", "login", "new"};
    static const char* const kShutdown[] = {"shutdown", "restart", "halt"};
    static const char* const kRun[] = {"go", "exec", "run"};
    static const char* const kEdit[] = {"vi"};
    if (line == nullptr || !IsCommand(line)) return kNotAWord;
    if (word_in(line, kSwitch, 2)) return kWordSwitch;
    if (word_in(line, kNew, 3)) return kWordNewSession;
    if (word_in(line, kShutdown, 3)) {
        fe.auto_shutdown = false;
        return kWordInput;
    }
    if (word_in(line, kEdit, 1)) return kWordEdit;
    if (word_in(line, kRun, 3)) vi_break();
    return kWordInput;
}

// Finds the next session with a status from 1 to 3, going round from the current one. With
// sessions 0 to 3 and start 2 it looks at 3, finds -1 at 4, wraps to 0, then 1, and stops on
// reaching 2. If no other qualifies, it keeps the start when that is live, else creates a session,
// and falls back to 0 if that fails.
int16_t switch_session() {
    int16_t start = fe.currentsession;
    int16_t count = session_count();
    // The walk ends only when n meets start. A start beyond the last session would never be met,
    // as n wraps to 0 before it.
    if (count > 0 && start >= count) start = static_cast<int16_t>(count - 1);
    fe.currentsession = start;
    int16_t n = start;
    for (;;) {
        ++n;
        int16_t status = SessionStatus(n);
        if (status == -1) n = 0, status = SessionStatus(0);
        if (n == start) break;
        if (status >= 1 && status <= 3) return n;
    }
    int16_t status = SessionStatus(start);
    if (status != 0 && status != -1) return start;
    int16_t created = CreateSession();
    return created > 0 ? created : 0;
}

// Prints a control message and, for the two state codes, also tells a waiting parent about the
// start and decides whether the loop ends. Values 1, 2 and 3 only report; 0 and -1 go on to set
// quit_application.
void do_message(const ControlMessage* m) {
    char head[32];
    const char* text = m->length != 0 ? m->text() : "";
    switch (m->code) {
        case kMsgState:
        case kMsgStateError: {
            static const char* const kStatus[] = {
                "   STATUS: Aborted.\n", "   STATUS: Synced.\n", "   STATUS: Error.\n",
                "   STATUS: Standby.\n", "   STATUS: Online.\n"};
            // The table begins at value -1, hence the offset: value 3 picks entry 4, Online.
            if (m->value >= -1 && m->value <= 3) print_cons(kStatus[m->value + 1]);
            // A "-b" parent waits for the start to come Online or end in error.
            if (m->code == kMsgState && m->value == 3) report_start(true, nullptr);
            if (m->code == kMsgStateError || m->value == 1 || m->value == -1) {
                // A state message may come without text; the error line printed last then serves
                // as the reason.
                report_start(false, text[0] != '\0' ? text : last_error_line);
            }
            fe.auto_shutdown = m->origin == kOriginStartup;
            if (m->value != 0 && m->value != -1) break;
            if (m->code == kMsgStateError) {
                print_cons(m->origin == kOriginStartup
                               ? " 0:      : An error occured during startup of the server.\n"
                               : " 0:      : An error occured during shutdown of the server.\n");
            }
            if (m->value == -1) {
                print_cons(" 0:      : The physical state of the server on disk is in error. This problem\n");
                print_cons(" 0:      : can only be corrected by restarting the server without error.\n");
            }
            if (m->code == kMsgStateError) {
                print_cons("    ERROR: ");
                print_cons(text);
                print_cons("\n");
            }
            // Only a plain state message with value 0 counts as a good end, and it alone makes the
            // exit code 0.
            fe.ended_well = m->code == kMsgState && m->value == 0;
            // When the server ended during its own startup, the console gets time to read why
            // before the loop is left.
            if (fe.auto_shutdown) wait_for_any_key(service_id());
            fe.quit_application = true;
            break;
        }
        case kMsgOutput:
            std::snprintf(head, sizeof head, "%2d:      > ", m->origin);
            print_cons(head);
            print_cons(text);
            print_cons("\n");
            break;
        case kMsgError:
            // Kept for a later state message that has no text of its own; longer errors are cut to
            // 199 characters.
            std::snprintf(last_error_line, sizeof last_error_line, "%s", text);
            std::snprintf(head, sizeof head, "%2d: ERROR> ", m->origin);
            print_cons(head);
            print_cons(text);
            print_cons("\n");
            break;
        case kMsgComment:
            std::snprintf(head, sizeof head, "%2d:      : ", m->origin);
            print_cons(head);
            print_cons(text);
            print_cons("\n");
            break;
        case kMsgFlush:
            std::snprintf(head, sizeof head, "%2d: FLUSH>\n", m->origin);
            print_cons(head);
            break;
        case kMsgDump:
            print_cons("     DUMP: ");
            print_cons(text);
            print_cons("\n");
            break;
        case kMsgText:
            print_cons(text);
            break;
        default:
            break;
    }
}

// The order matters: both resets come before init_service, which takes the arguments, and the
// control layer is in place before the first prompt. The teardown runs the other way round, with
// deinit_service last.
int qxserver_main(int argc, char** argv) {
    reset_front_end();
    reset_entry_options();
    ServiceError error{};
    int32_t id = init_service(argc, argv, &error);
    if (id == 0) {
        // No service and no error code means there is nothing to show, which counts as success.
        if (error.code == 0) return 0;
        quib_unbackground_console();
        init_console();
        print_cons(error.text);
        size_t length = std::strlen(error.text);
        if (length == 0 || error.text[length - 1] != '\n') print_cons("\n");
        // The name field carries a second text here; commandline puts the option list of "-h" in
        // it.
        if (error.name != nullptr && error.name[0] != '\0') {
            print_cons(error.name);
            print_cons("\n");
        }
        wait_for_any_key(service_id());
        exit_console();
        return 1;
    }
    install_control_layer();
    if (init_console() == 0) {
        uninstall_control_layer();
        deinit_service(id);
        return 1;
    }
    while (!fe.quit_application) {
        int16_t status = SessionStatus(fe.currentsession);
        // The current session has ended or does not exist, so another is chosen before prompting.
        // History position and cursor belong to the old one and are reset when the session
        // changes.
        if (status == 0 || status == -1) {
            int16_t next = switch_session();
            if (next != fe.currentsession) {
                reset_browsing();
                fe.line.cursor = 0;
            }
            fe.currentsession = next;
        }
        if (fe.reprint) prompt();
        int32_t cursor = fe.line.cursor;
        int key = ReadLine(&fe.line);
        // A moved cursor or an entered line is input: the passes after it do not sleep
        // before the command it gave was served.
        if (fe.line.cursor != cursor || key != kLinePending) control_server.input_activity = 1;
        fe.reprint = true;
        switch (key) {
            case kLinePending: {
                // A running program counts as activity even when nobody types.
                if (control_server.input_activity == 0 &&
                    SessionStatus(fe.currentsession) == kSessionRunning) {
                    control_server.input_activity = 1;
                }
                // One message is taken per pass, so keys are still read between messages. The
                // prompt is cleared first and drawn again on the next pass.
                const ControlMessage* message = GetControlMessage();
                if (message != nullptr) {
                    wipe_line();
                    do_message(message);
                } else {
                    fe.reprint = false;
                }
                break;
            }
            case kLineBreak:
                wipe_line();
                // A break is not sent for session 0.
                if (fe.currentsession != 0) ControlCommand(kCommandBreak, fe.currentsession, nullptr);
                break;
            case kLinePrevious:
            case kLineNext:
                browse(key);
                break;
            case kLineComplete:
            case kLineExecute:
                enter(key);
                break;
            default:
                break;
        }
    }
    ExitControl();
    // The rings go with the ServiceRecord: an attached console gets a moment to read
    // the last lines first, even when the end does not wait for it.
    uint32_t limit = get_ticks() + kFinalDrainMs;
    int32_t unread = 0;
    // The signed difference keeps the limit right when the tick counter wraps: with limit 0x6D0
    // and ticks 0xFFFFFFF0 it is negative, so the wait goes on.
    while (is_console_attached(id, &unread) != 0 && unread > 0 &&
           static_cast<int32_t>(get_ticks() - limit) < 0) {
        go_to_sleep(10);
    }
    exit_console();
    uninstall_control_layer();
    deinit_service(id);
    return fe.ended_well ? 0 : 1;
}

// Enters the program's own folder and cuts argv[0] to the bare name: "/opt/x/qxds" enters "/opt/x"
// and leaves "qxds". A name without a slash keeps the current folder. This comes before the
// options are parsed, so a relative "-r" folder starts from there.
int program_main(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr) {
        char* slash = std::strrchr(argv[0], '/');
        if (slash != nullptr) {
            char folder[1024];
            size_t length = static_cast<size_t>(slash - argv[0]);
            if (length == 0) length = 1;  // "/qxds": the root folder
            // A folder of 1024 characters or more is not entered, but the name is still shortened.
            if (length < sizeof folder) {
                std::memcpy(folder, argv[0], length);
                folder[length] = '\0';
                enter_folder(folder);
            }
            argv[0] = slash + 1;
        }
    }
    return qxserver_main(argc, argv);
}

}  // namespace qx
