/*
 * Keeps the program lines typed at the console in a file and hands that file to the editor. vi_log
 * opens the log at the first line, vi_break completes it, and vi_edit renames it to the edit log
 * and signals the channel. The shared state decides which step has an effect, so vi_edit does
 * nothing while the log is still open. vi_init has to follow the parsing of the options, since it
 * reads unbackgrounded.
 */
#include "server/entry/command_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "comms/consoles/console_rings.h"
#include "comms/wakeup/signal_pipe.h"
#include "server/entry/command_line.h"

namespace qx {
namespace {

enum : int { kOff = 0, kOpen = 1, kComplete = 2, kHandedOver = 3, kLoggingOff = 4 };

int state = kOff;
int log_fd = -1;
int32_t signal_chan = 0;
char command_log[1024] = "";
char edit_log[1024] = "";

void close_log() {
    if (log_fd >= 0) ::close(log_fd);
    log_fd = -1;
}

}  // namespace

bool edit_log_path(int32_t pid, char* buffer, size_t size) {
    const char* root = get_pipe_root();
    if (root[0] == '\0') return false;
    int n = std::snprintf(buffer, size, "%svi.%d.log", root, static_cast<int>(pid));
    return n > 0 && static_cast<size_t>(n) < size;
}

void set_vi_signal_chan(int32_t channel) {
    signal_chan = channel;
}

int vi_state() {
    return state;
}

void vi_init() {
    close_log();
    if (entry_options.unbackgrounded || get_pipe_root()[0] == '\0') {
        state = kLoggingOff;
        return;
    }
    int pid = static_cast<int>(::getpid());
    int n = std::snprintf(command_log, sizeof command_log, "%svilogB%d", get_pipe_root(), pid);
    bool fits = n > 0 && static_cast<size_t>(n) < sizeof command_log &&
                edit_log_path(pid, edit_log, sizeof edit_log);
    state = fits ? kOff : kLoggingOff;
}

void vi_log(const char* line) {
    if (state == kLoggingOff || line == nullptr) return;
    // After a break or a hand-over the next line starts a new log, so lines of separate programs
    // do not mix. An edit log already handed over has its own name and is not touched here.
    if (state != kOpen) {
        // A fresh file every time: never through a link planted under the name.
        ::unlink(command_log);
        log_fd = ::open(command_log, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (log_fd < 0) {
            std::perror("Could not open vi edit log file");
            state = kLoggingOff;
            return;
        }
        state = kOpen;
    }
    size_t length = std::strlen(line);
    while (length > 0) {
        ssize_t n = ::write(log_fd, line, length);
        if (n <= 0) break;
        line += n;
        length -= static_cast<size_t>(n);
    }
}

void vi_break() {
    if (state != kOpen) return;
    close_log();
    state = kComplete;
}

void vi_edit() {
    if (state == kComplete) {
        ::unlink(edit_log);
        // A failed rename leaves the state at complete, so the next call tries again. Once handed
        // over, a further call only repeats the signal.
        if (::rename(command_log, edit_log) == 0) state = kHandedOver;
    }
    if (state == kHandedOver) set_signal(signal_chan, kConsoleSignalEdit);
}

void vi_deinit() {
    close_log();
    if (!entry_options.unbackgrounded && command_log[0] != '\0') {
        ::unlink(command_log);
        ::unlink(edit_log);
    }
    command_log[0] = '\0';
    edit_log[0] = '\0';
    state = kOff;
}

}  // namespace qx
