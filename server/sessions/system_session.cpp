// The system session (slot 0) as the control layer uses it, the background session
// and the system user's per-run secret.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "datadic/passwords/builtin_password.h"
#include "server/control/control_state.h"
#include "server/entry/host_folders.h"
#include "server/hooks/client_layer.h"
#include "server/sessions/console_sessions.h"
#include "server/sessions/session_internal.h"

namespace qx {
namespace {

int32_t background = 0;
char secret[kBuiltinPasswordLength + 1] = "";  // this run's, from mpw

// server_down_error sends these strings one by one in this order, and the braces open and close
// across entries, so no line can be moved alone. Nothing is printed when the fetch finds no row or
// PrimaryError is 0. A SecondaryError equal to SystemError is skipped, so the same code isn't
// printed twice.
const char* const kDownErrorProgram[] = {
    "server down error into $cursor;",
    "fetch next;",
    "if ($sqlcode != $sqlnotfound) {",
    " if (->PrimaryError == 0)",
    "  ;",
    " else {",
    "  print $format('Database disk image in error:');",
    "  print $format('Primary error.......: (%d) %s.', ->PrimaryError, $errorstring(->PrimaryError));",
    "  if (->SecondaryError != 0 and ->SecondaryError != ->SystemError) {",
    "   if ($errorstring(->SecondaryError) != '')",
    "    print $format('Secondary error.....: (%d) %s.', ->SecondaryError, $errorstring(->SecondaryError));",
    "   else",
    "    print $format('Secondary error.....: %d.', ->SecondaryError);",
    "  }",
    "  if (->SystemError != 0) {",
    "   if ($errorstring(->SystemError) != '')",
    "    print $format('System error........: (%d) %s.', ->SystemError, $errorstring(->SystemError));",
    "   else",
    "    print $format('System error........: %d.', ->SystemError);",
    "  }",
    "  print $format('Operation attempted.: %s', ->FunctionName);",
    "  if (->SeekPosition is not null)",
    "  print $format('Seek position.......: %d', ->SeekPosition);",
    "  if (->TransferSize is not null)",
    "  print $format('Bytes transfered....: %d', ->TransferSize);",
    "  if (->DatabaseID is not null)",
    "  if (->DatabaseID > 0)",
    "  print $format('Datatabase ID.......: %d', ->DatabaseID);",
    "  if (->FileName is not null)",
    "  print $format('File/path name......: %s', ->FileName);",
    "  }",
    "}",
};

// Escapes "\" and "'" for read_word inside single quotes.
void quote_into(char* out, size_t size, size_t* used, const char* text) {
    // Drops what no longer fits and keeps one byte for the terminator; *used must be below size on
    // entry. The text a'b comes out as 'a\'b', quotes included.
    auto put = [&](char c) {
        if (*used + 1 < size) out[(*used)++] = c;
    };
    put('\'');
    for (; *text != '\0'; ++text) {
        if (*text == '\\' || *text == '\'') put('\\');
        put(*text);
    }
    put('\'');
    out[*used] = '\0';
}

}  // namespace

// Fetched by mpw on the first call and kept for later ones. A failing mpw leaves the buffer empty,
// so the caller gets an empty string and the next call tries again.
const char* system_secret() {
    if (secret[0] == '\0' && mpw(secret, sizeof secret) != 0) secret[0] = '\0';
    return secret;
}

// Logs slot 0 in as the system user. A missing slot or a status other than kSessionOpen returns 0
// without a login, so 0 doesn't prove that this call logged in.
Result32 open_system_session() {
    bool created = create_system_session();
    ConsoleSession* session = session_at(0);
    if (session == nullptr || session->status != kSessionOpen) return 0;
    print_string(&session->comment, "System session connecting...\n");
    char text[96];
    size_t used = 0;
    quote_into(text, sizeof text, &used, "system");
    if (used + 1 < sizeof text) text[used++] = ' ';
    quote_into(text, sizeof text, &used, system_secret());
    Result32 r = session_login(0, 1, text);
    // The buffer holds the secret in plain form, and an ordinary memset before the return could be
    // optimized away.
    explicit_bzero(text, sizeof text);
    // A session that existed before the call survives a failed login.
    if (r != 0 && created) delete_system_session();
    return r;
}

void close_system_session() {
    session_logout(0);
}

// Callers leave out the newline. Without a session in slot 0 the text is dropped, so they need no
// check.
void system_comment(const char* text) {
    ConsoleSession* session = session_at(0);
    if (session == nullptr) return;
    print_string(&session->comment, text);
    print_char(&session->comment, '\n');
}

bool system_running() {
    ConsoleSession* session = session_at(0);
    return session != nullptr && session->status == kSessionRunning;
}

void say_system() {
    ConsoleSession* session = session_at(0);
    say_printer(session != nullptr ? &session->comment : nullptr);
}

// Only submits the program, stopping at the first line that fails; the shut-down machine starts it
// afterwards with session_run.
Result32 server_down_error(int16_t number) {
    for (const char* line : kDownErrorProgram) {
        Result32 r = session_input(number, line);
        if (r != 0) return r;
    }
    return 0;
}

bool install_script_exists(char* path, size_t size) {
    return find_install_script(path, size);
}

int32_t background_handle() {
    return background;
}

void open_background_session() {
    if (background != 0) return;
    char options[64];
    // The option text starts with a backslash and the letter n, not with a newline.
    std::snprintf(options, sizeof options, "\\n%s", control_server.server_name);
    int32_t handle = 0;
    // On failure background stays 0 and the error isn't reported, so a later call tries again.
    if (CLInit(&handle, control_server.server_name, "system", system_secret(), options) == 0) {
        background = handle;
    }
}

void close_background_session() {
    if (background == 0) return;
    CLEnd(background);
    background = 0;
}

}  // namespace qx
