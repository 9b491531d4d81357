// qxcon: the console program of a background server.
//
//   qxcon <service id>            attach to the server of that ServiceRecord
//   qxcon <server name> [brand]   attach to a running server by name
//
// It attaches to the resource space without creating it or starting a ticker,
// connects to the service's console rings (asking a held console to let go and
// retrying for 5 seconds), shows the server's earlier lines, and then copies keys
// into the server's input ring and the output ring onto the terminal, sleeping in
// the wait on standard input and its wake-up pipe. Ctrl-R ends it and leaves the
// server running. Signal 2 on the output ring hands the console to another program;
// signal 3 opens the server's edit log in "vi". When the server ends it drains the
// output, restores the terminal and exits with the server's status when the server
// is its child.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/app_type.h"
#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_channels.h"
#include "comms/consoles/console_rings.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/space/space_settings.h"
#include "comms/ticks/ticker_launch.h"
#include "server/entry/command_log.h"

namespace {

constexpr int kCtrlR = 0x12;
constexpr int kReleaseSignal = 2;
constexpr int kEditSignal = 3;
constexpr int64_t kAttachRetryMs = 5000;
constexpr uint32_t kWaitMs = 1000;

struct termios saved_terminal;
bool terminal_saved = false;

// Raw keys without echo; the terminal's interrupt key stays (ISIG).
void raw_terminal() {
    if (!::isatty(0)) return;
    if (!terminal_saved) {
        if (::tcgetattr(0, &saved_terminal) != 0) return;
        terminal_saved = true;
    }
    struct termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &raw);
}

void restore_terminal() {
    if (terminal_saved) ::tcsetattr(0, TCSANOW, &saved_terminal);
}

void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void say(const char* text) {
    write_all(2, text, std::strlen(text));
}

int64_t now_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Copies what the output ring holds to the terminal; the bytes copied.
int32_t drain_output(int32_t channel) {
    char buffer[4096];
    int32_t total = 0;
    for (;;) {
        int32_t n = qx::read_console(channel, buffer, sizeof buffer);
        if (n <= 0) return total;
        write_all(1, buffer, static_cast<size_t>(n));
        total += n;
    }
}

// Opens the server's edit log in "vi" and waits for it.
void edit_log(pid_t server) {
    char path[1024];
    if (!qx::edit_log_path(server, path, sizeof path)) return;
    restore_terminal();
    pid_t child = ::fork();
    if (child == 0) {
        char program[] = "vi";
        char* const arguments[] = {program, path, nullptr};
        ::execvp(program, arguments);
        ::_exit(127);
    }
    if (child > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    raw_terminal();
}

int32_t find_service(int argc, char** argv) {
    char* end = nullptr;
    long number = std::strtol(argv[1], &end, 10);
    if (end != argv[1] && *end == '\0') return static_cast<int32_t>(number);
    qx::ServiceError error{};
    const char* brand = argc > 2 ? argv[2] : "Quarlinde";
    return qx::get_service_id(0, argv[1], brand, 7, &error);
}

// 1 attached, 0 failed.
int attach(int32_t id, int32_t* read_channel, int32_t* write_channel) {
    int64_t start = now_ms();
    bool asked = false;
    for (;;) {
        int r = qx::connect_console(id, read_channel, write_channel);
        if (r == 1) return 1;
        if (r == 0) return 0;
        if (!asked) {
            qx::request_console(id);
            asked = true;
        }
        if (now_ms() - start > kAttachRetryMs) return 0;
        qx::go_to_sleep(100);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qx::sql_what_am_i = qx::kAppConsole;
    if (argc < 2) {
        say("usage: qxcon <service id> | qxcon <server name> [brand]\n");
        return 1;
    }
    ::signal(SIGINT, SIG_IGN);
    if (const char* key = std::getenv(qx::kMemoryKeyVariable)) qx::set_memory_key(key);
    if (qx::init_shared_resources(nullptr, nullptr, 0) != 0) {
        say("qxcon: no server is running here\n");
        return 1;
    }
    int32_t id = find_service(argc, argv);
    int32_t from_server = 0;
    int32_t to_server = 0;
    if (id == 0 || attach(id, &from_server, &to_server) == 0) {
        say("qxcon: cannot attach to the server's console\n");
        qx::deinit_shared_resources();
        return 1;
    }
    // The server of a default start is this process's child: its status is ours, so
    // the wait must not collect it.
    ::signal(SIGCHLD, SIG_DFL);
    pid_t server = qx::get_service_pid(id, nullptr);
    qx::set_console_history(from_server);
    raw_terminal();
    qx::set_wakeup(0, 1, 0);

    char pending[512];
    size_t pending_length = 0;
    bool stdin_open = true;
    int status = 0;
    bool released = false;
    for (;;) {
        drain_output(from_server);
        int32_t signal = qx::get_signal(from_server);
        if (signal == kReleaseSignal) {
            say("\r\nReleasing the console to another process.\r\n");
            released = true;
            break;
        }
        if (signal == kEditSignal) edit_log(server);
        if (qx::get_service_pid(id, nullptr) == 0) break;
        if (stdin_open && pending_length < sizeof pending) {
            char keys[256];
            size_t room = sizeof pending - pending_length;
            ssize_t n = ::read(0, keys, room < sizeof keys ? room : sizeof keys);
            if (n == 0 && !::isatty(0)) {
                stdin_open = false;
                qx::clear_wakeup(0, 1, 0);
            }
            bool quit = false;
            for (ssize_t i = 0; i < n; ++i) {
                if (keys[i] == kCtrlR) {
                    quit = true;
                    break;
                }
                pending[pending_length++] = keys[i];
            }
            if (quit) break;
        }
        if (pending_length > 0) {
            int32_t taken = qx::write_console(to_server, pending, static_cast<int32_t>(pending_length));
            if (taken > 0) {
                std::memmove(pending, pending + taken, pending_length - static_cast<size_t>(taken));
                pending_length -= static_cast<size_t>(taken);
            }
        }
        // Keys still waiting for room in the ring: look again soon.
        qx::go_to_sleep(pending_length > 0 ? 10 : kWaitMs);
    }
    drain_output(from_server);
    if (!released) qx::disconnect_console(id);
    restore_terminal();
    if (server > 0 && qx::get_service_pid(id, nullptr) == 0) {
        int child_status = 0;
        pid_t reaped = ::waitpid(server, &child_status, 0);
        if (reaped == server && WIFEXITED(child_status)) status = WEXITSTATUS(child_status);
    }
    qx::deinit_shared_resources();
    return status;
}
