// Console words: recognising them and carrying them out.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "comms/tcp/tcp_api.h"
#include "server/control/control_state.h"
#include "server/core/server_global.h"
#include "server/core/server_settings.h"
#include "server/core/service_report.h"
#include "server/sessions/console_sessions.h"
#include "server/sessions/session_internal.h"
#include "server/startup/control_machine.h"

namespace qx {
namespace {

// Recognises console words and carries them out. IsCommand decides whether a line is a command at
// all, match_command tests it against one word and yields the argument, and do_command runs the
// first word that matches. The words for shut-down, closing and logout are tried before
// command_allowed, the rest after it. Answers go mostly to the session's comment printer, while
// the time slice is reported through sayf. The two limits here are in milliseconds.
constexpr uint32_t kMinSlice = 5;
constexpr uint32_t kMaxSlice = 10000;

// One flag for the process: tcptrace typed in one session ends a trace started from another.
bool tcp_trace_on = false;

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char* skip_blanks(const char* p) {
    while (blank(*p)) ++p;
    return p;
}

// Words that IsCommand accepts without a leading #, provided nothing follows them. Others, such as
// logout or timeslice, need the #; without it session_input treats the line as ordinary text.
const char* const kPlainWords[] = {"go",    "status", "swb",    "swn",   "halt",
                                   "bye",   "vi",     "cls",    "ticks", "errinfo",
                                   "about", "memory", "help",   "keyhelp"};

void comment(int16_t number, const char* text) {
    ConsoleSession* session = session_at(number);
    if (session == nullptr) return;
    print_string(&session->comment, text);
    print_char(&session->comment, '\n');
}

void time_slice(const char* argument) {
    while (blank(*argument)) ++argument;
    if (*argument == '\0') {
        sayf("Time slice: %d ms.\n", static_cast<int>(server_global.time_slice));
        return;
    }
    // Text that is no number reads as 0 and is raised to the minimum: "abc" or "2" gives 5, and
    // "20000" gives 10000.
    long wanted = std::strtol(argument, nullptr, 10);
    uint32_t slice = wanted < static_cast<long>(kMinSlice)   ? kMinSlice
                     : wanted > static_cast<long>(kMaxSlice) ? kMaxSlice
                                                            : static_cast<uint32_t>(wanted);
    uint32_t old = server_global.time_slice;
    set_time_slice(slice);
    char seconds[32];
    // The setting is stored in seconds, the global in milliseconds: 250 is written as "0.250000".
    std::snprintf(seconds, sizeof seconds, "%f", slice / 1000.0);
    put_setting_text(kItemTimeSlice, seconds);
    sayf("Old Time slice: %d ms.\n", static_cast<int>(old));
    sayf("New Time slice: %d ms.\n", static_cast<int>(slice));
}

}  // namespace

// The result points into the line itself. "#priority low" matched with "priority" yields "low",
// and "go" yields "". "goal" is not "go", because a blank or the end must follow the word, and "go
// now" fails because only the # form may carry an argument.
const char* match_command(const char* line, const char* word) {
    if (line == nullptr || word == nullptr) return nullptr;
    const char* p = skip_blanks(line);
    bool hash = *p == '#';
    if (hash) ++p;
    size_t n = std::strlen(word);
    if (strncasecmp(p, word, n) != 0) return nullptr;
    p += n;
    if (*p != '\0' && !blank(*p)) return nullptr;
    p = skip_blanks(p);
    if (!hash && *p != '\0') return nullptr;
    return p;
}

// After a # any run of letters and digits counts, known or not, so "#foo" reaches do_command and
// is answered as unknown instead of being sent as text. A lone "#" or "#a-b" is no command.
bool IsCommand(const char* line) {
    if (line == nullptr) return false;
    const char* p = skip_blanks(line);
    if (*p == '#') {
        ++p;
        const char* start = p;
        while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
        return p != start && (*p == '\0' || blank(*p));
    }
    for (const char* word : kPlainWords) {
        if (match_command(line, word) != nullptr) return true;
    }
    return false;
}

const char* SessionCommand(const char* line, const char* word) {
    return IsCommand(line) ? match_command(line, word) : nullptr;
}

// A word too long for the buffer is cut, but the returned position still lies behind the whole
// word, so the next read starts correctly. Inside quotes a backslash keeps the character after it:
// 'a\'b' gives a'b.
const char* read_word(const char* text, char* buffer, size_t size) {
    size_t used = 0;
    const char* p = skip_blanks(text);
    auto keep = [&](char c) {
        if (used + 1 < size) buffer[used++] = c;
    };
    if (*p == '\'' || *p == '"') {
        char quote = *p++;
        while (*p != '\0' && *p != quote) {
            if (*p == '\\' && p[1] != '\0') ++p;
            keep(*p++);
        }
        if (*p == quote) ++p;
    } else {
        while (*p != '\0' && !blank(*p)) keep(*p++);
    }
    if (size > 0) buffer[used] = '\0';
    return p;
}

// Returns 1 when the line has been dealt with, even if nothing could be done, and 0 when no word
// matched.
int do_command(int16_t number, const char* line) {
    static const char* const kShutdown[] = {"halt", "shutdown", "restart", "quit"};
    for (const char* word : kShutdown) {
        if (match_command(line, word) != nullptr) {
            control_shutdown(kOriginShutdown);
            return 1;
        }
    }
    if (match_command(line, "cls") != nullptr || match_command(line, "bye") != nullptr) {
        if (number != 0) DeleteSession(number);
        return 1;
    }
    if (match_command(line, "logout") != nullptr) {
        session_logout(number);
        return 1;
    }
    // For slot 0 outside the standby states a command is swallowed silently; other text returns 0.
    if (!command_allowed(number)) return IsCommand(line) ? 1 : 0;
    ConsoleSession* session = session_at(number);
    const char* argument = nullptr;
    if (match_command(line, "go") != nullptr || match_command(line, "run") != nullptr ||
        match_command(line, "exec") != nullptr) {
        // The result can be dropped, since session_run reports a failed CLExec itself.
        session_run(number, nullptr);
    } else if (match_command(line, "ticks") != nullptr) {
        char text[48];
        std::snprintf(text, sizeof text, "Ticks: %ld.", static_cast<long>(get_ticks()));
        comment(number, text);
    } else if (match_command(line, "errinfo") != nullptr || match_command(line, "error") != nullptr) {
        if (session != nullptr) error_message(session);
    } else if (match_command(line, "brk") != nullptr || match_command(line, "break") != nullptr ||
               match_command(line, "stop") != nullptr) {
        session_break(number);
    } else if ((argument = match_command(line, "priority")) != nullptr) {
        char word[16];
        read_word(argument, word, sizeof word);
        session_priority(number, word);
    } else if (match_command(line, "help") != nullptr) {
        if (session != nullptr) print_help(&session->comment);
    } else if (match_command(line, "keyhelp") != nullptr) {
        if (session != nullptr) print_keyhelp(&session->comment);
    } else if (match_command(line, "about") != nullptr) {
        if (session != nullptr) print_about(&session->comment);
    } else if (match_command(line, "status") != nullptr) {
        if (session != nullptr) print_status(number, &session->comment);
    } else if (match_command(line, "memory") != nullptr) {
        if (session != nullptr) print_memory(&session->comment);
    } else if (match_command(line, "tcptrace") != nullptr) {
        tcp_trace_on = !tcp_trace_on;
        if (tcp_trace_on) {
            TCP_Start_Trace();
        } else {
            TCP_End_Trace();
        }
    } else if ((argument = match_command(line, "timeslice")) != nullptr) {
        time_slice(argument);
    } else {
        return 0;
    }
    return 1;
}

}  // namespace qx
