// Invariants:
// 1. Raw mode is started and stopped as a pair: the file-status flags and (on a
//    terminal) the settings saved at the start are exactly what the stop restores,
//    also at exit (the atexit hook) and when the server goes to the background.
// 2. Standard input that is not a terminal gets no terminal calls; it is only made
//    non-blocking and watched. At end of input (or EIO) it leaves the wait set for
//    good, so the main loop's wait does not return at once forever.
// 3. Signal handlers only set a volatile sig_atomic_t flag and call wakeup_call;
//    everything else runs in quib_dispatch_signals, outside signal context.
//
// States: not installed -> init_console -> installed in the foreground (raw mode)
//   <-> quib_background_console / quib_unbackground_console <-> installed in the
//   background (channels, terminal restored); exit_console -> not installed.
#include "common/process/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/hooks/control_hooks.h"
#include "common/process/ticks_and_wait.h"

namespace qx {
namespace {

constexpr int kInterrupt = 1;  // handler type of SIGINT
constexpr int kHangUp = 2;     // handler type of SIGHUP

struct SignalSlot {
    int signal_number = 0;
    bool action_saved = false;
    struct sigaction previous {};
    ConsoleSignalHandler handler = nullptr;
    void* reference = nullptr;
};

struct TerminalConsole {
    bool installed = false;
    bool started = false;  // raw mode active
    bool background = false;
    int32_t service_id = 0;
    int32_t in_channel = 0;
    int32_t out_channel = 0;
    bool is_terminal = false;  // standard input was a terminal when raw mode started
    int saved_flags = 0;
    struct termios saved_settings {};
    bool input_closed = false;  // end of input seen (invariant 2)
    bool shut_down_on_interrupt = false;
    bool exit_hook_registered = false;
    SignalSlot slots[3] = {{}, {SIGINT}, {SIGHUP}};  // indexed by handler type
    bool keys_read = false;
    int erase_char = 8;
    int kill_char = 21;
};

TerminalConsole console;

volatile sig_atomic_t signal_pending[3] = {0, 0, 0};

void on_console_signal(int signal_number) {
    if (signal_number == SIGINT) signal_pending[kInterrupt] = 1;
    if (signal_number == SIGHUP) signal_pending[kHangUp] = 1;
    wakeup_call(signal_number);
}

void catch_signal(int type) {
    SignalSlot& slot = console.slots[type];
    struct sigaction action {};
    action.sa_handler = on_console_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous;
    if (::sigaction(slot.signal_number, &action, &previous) == 0 && !slot.action_saved) {
        slot.previous = previous;
        slot.action_saved = true;
    }
}

void release_signal(int type) {
    SignalSlot& slot = console.slots[type];
    if (slot.action_saved) ::sigaction(slot.signal_number, &slot.previous, nullptr);
    slot.action_saved = false;
    slot.handler = nullptr;
    slot.reference = nullptr;
    signal_pending[type] = 0;
}

bool output_active() {
    return console.installed || console.background;
}

// Writes all bytes to standard output. Standard output may share the terminal's
// non-blocking file description: EAGAIN waits until it can take more.
// Returns the byte count of the last write, or -1 when a write failed.
int64_t write_all(const char* data, size_t length) {
    int64_t last = 0;
    while (length > 0) {
        ssize_t written = ::write(STDOUT_FILENO, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
                ::poll(&out, 1, 1000);
                continue;
            }
            return -1;
        }
        last = written;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return last;
}

// Console output: the byte count of the last write, or -1 when a write failed;
// in the background the result of write_console.
int64_t put_bytes(const char* data, size_t length) {
    if (!output_active()) return 0;
    if (console.background) {
        return write_console(console.out_channel, data, static_cast<int32_t>(length));
    }
    return write_all(data, length);
}

// A terminal read with no byte waiting returns 0 (minimum 0): it is the end of
// input only when the terminal has hung up.
bool terminal_hung_up() {
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    return ::poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void restore_at_exit() {
    quib_remove_console();
}

void read_terminal_keys() {
    if (console.keys_read) return;
    console.keys_read = true;
    struct termios settings;
    if (console.started && console.is_terminal) {
        settings = console.saved_settings;
    } else if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &settings) != 0) {
        return;  // defaults 8 and 21
    }
    console.erase_char = settings.c_cc[VERASE];
    console.kill_char = settings.c_cc[VKILL];
}

}  // namespace

const char* quib_install_console() {
    if (console.started) return nullptr;
    int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0) return "Cannot read the flags of standard input";
    console.is_terminal = ::isatty(STDIN_FILENO) != 0;
    if (console.is_terminal) {
        if (::tcgetattr(STDIN_FILENO, &console.saved_settings) != 0) {
            return "Cannot read the terminal settings";
        }
        struct termios raw = console.saved_settings;
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ICANON);
        raw.c_cc[VMIN] = 0;  // reads return at once
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
            return "Cannot set the terminal settings";
    }
    if (::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
        if (console.is_terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &console.saved_settings);
        return "Cannot make standard input non-blocking";
    }
    console.saved_flags = flags;
    console.started = true;
    console.input_closed = false;
    console.keys_read = false;  // the keys are those of the terminal installed now
    set_wakeup(STDIN_FILENO, 1, 0);
    if (!console.exit_hook_registered) {
        console.exit_hook_registered = true;
        std::atexit(restore_at_exit);
    }
    return nullptr;
}

void quib_remove_console() {
    if (!console.started) return;
    console.started = false;
    clear_wakeup(STDIN_FILENO, 1, 0);
    ::fcntl(STDIN_FILENO, F_SETFL, console.saved_flags);
    if (console.is_terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &console.saved_settings);
}

int init_console() {
    if (!console.background && quib_install_console() != nullptr) return 0;
    console.installed = true;
    console.shut_down_on_interrupt = true;
    catch_signal(kInterrupt);
    return 1;
}

void exit_console() {
    quib_remove_console();
    console.installed = false;
    console.shut_down_on_interrupt = false;
    release_signal(kInterrupt);
    release_signal(kHangUp);
}

void quib_install_handler(int type, ConsoleSignalHandler handler, void* reference) {
    if (type != kInterrupt && type != kHangUp) return;
    console.slots[type].handler = handler;
    console.slots[type].reference = reference;
    catch_signal(type);
}

void quib_dispatch_signals() {
    for (int type : {kInterrupt, kHangUp}) {
        if (!signal_pending[type]) continue;
        signal_pending[type] = 0;
        const SignalSlot& slot = console.slots[type];
        if (slot.handler != nullptr) {
            slot.handler(type, slot.reference);
        } else if (type == kInterrupt && console.shut_down_on_interrupt) {
            ControlCommand(2, 0, nullptr);
        }
    }
}

void quib_background_console(int32_t service_id, int32_t in_channel, int32_t out_channel) {
    console.service_id = service_id;
    console.in_channel = in_channel;
    console.out_channel = out_channel;
    console.background = true;
    quib_remove_console();
}

void quib_unbackground_console() {
    console.background = false;
    if (console.installed) quib_install_console();
}

void quib_set_console_title(const char*) {}

void quib_set_about_text(const char*) {}

void quib_put_char(int character) {
    char byte = static_cast<char>(character);
    put_bytes(&byte, 1);
}

void quib_put_repeat(int character, int n) {
    char run[64];
    std::memset(run, character, sizeof run);
    while (n > 0) {
        int part = n < static_cast<int>(sizeof run) ? n : static_cast<int>(sizeof run);
        if (put_bytes(run, static_cast<size_t>(part)) < 0) return;
        n -= part;
    }
}

int32_t quib_put_string(const char* text) {
    if (text == nullptr) return 0;
    return static_cast<int32_t>(put_bytes(text, std::strlen(text)));
}

int32_t quib_put_buffer(const void* data, int32_t length) {
    if (!output_active() || length <= 0) return 0;
    int64_t result = put_bytes(static_cast<const char*>(data), static_cast<size_t>(length));
    if (result < 0 && !console.background) {
        std::perror("quib_put_string() write failed");
        return 0;
    }
    return static_cast<int32_t>(result);
}

void quib_flush_console() {
    if (!output_active() || console.background) return;
    ::fsync(STDOUT_FILENO);
}

void ConsolePrintString(const char* text) {
    quib_put_string(text);
}

void ConsolePrintFormatV(const char* format, va_list arguments) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, arguments);
    text[4094] = '\0';
    quib_put_string(text);
}

void ConsolePrintFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ConsolePrintFormatV(format, arguments);
    va_end(arguments);
}

void ConsolePrintNow() {
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%4d %02d:%02d:%02d", local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    quib_put_string(text);
}

int quib_get_char() {
    quib_dispatch_signals();
    if (console.background) {
        unsigned char byte;
        return read_console(console.in_channel, &byte, 1) == 1 ? byte : -1;
    }
    if (!console.started || console.input_closed) return -1;
    for (;;) {
        unsigned char byte;
        ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 && console.is_terminal && !terminal_hung_up()) return -1;
        if (got == 0 || errno == EIO) {
            // End of input: stop watching it (invariant 2).
            console.input_closed = true;
            clear_wakeup(STDIN_FILENO, 1, 0);
        }
        return -1;
    }
}

void quib_poll_console(int n) {
    quib_dispatch_signals();
    if (n <= 0) return;
    go_to_sleep(static_cast<uint32_t>(n) * 10);
    quib_dispatch_signals();
}

void quib_sleep(int n) {
    quib_dispatch_signals();
    go_to_sleep(n > 0 ? static_cast<uint32_t>(n) * 10 : 0);
    quib_dispatch_signals();
}

int GetBackspaceChar() {
    read_terminal_keys();
    return console.erase_char;
}

int GetKillChar() {
    read_terminal_keys();
    return console.kill_char;
}

}  // namespace qx
